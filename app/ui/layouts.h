// Flow layouts that move where the platform's flow layout puts its elements: items packed
// against the left edge of each row, items spread evenly across each row, and items that trail
// behind the scroll movement on springs, the farther from the finger the more. All keep the
// flow layout's sizes and rows; the left and centre layouts hand out copies.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/collection_view.h"

class VLDisplay;

class VLLeftLayout : public ui::CollectionViewFlowLayout {
 public:
  std::vector<ui::LayoutAttributes> layoutAttributesForElementsInRect(
      const ui::Rect& rect) override;
};

class VLCenterLayout : public ui::CollectionViewFlowLayout {
 public:
  std::vector<ui::LayoutAttributes> layoutAttributesForElementsInRect(
      const ui::Rect& rect) override;
  // Spreads one row in place: equal gaps at both ends and between the elements.
  void horizontal(std::vector<ui::LayoutAttributes>& row) const;
  // Splits into rows by y and spreads each.
  void vertical(std::vector<ui::LayoutAttributes>& all) const;
};

// A spring that ties one element's centre to an anchor (length 0).
struct VLAttachmentBehavior {
  ui::Point anchorPoint;
  double length = 0;
  double damping = 1.0;    // damping ratio
  double frequency = 1.0;  // oscillations per second
  ui::LayoutAttributes item;
  ui::Point velocity;
};

// Moves the items of its attachments towards their anchors, one step per frame of the project
// clock, while any of them is away from its anchor; tells the reference after each step.
class VLDynamicAnimator : public std::enable_shared_from_this<VLDynamicAnimator> {
 public:
  explicit VLDynamicAnimator(std::function<void()> stepped);
  ~VLDynamicAnimator();
  void addBehavior(std::shared_ptr<VLAttachmentBehavior> behavior);
  const std::vector<std::shared_ptr<VLAttachmentBehavior>>& behaviors() const { return behaviors_; }
  std::vector<ui::LayoutAttributes> itemsInRect(const ui::Rect& rect) const;
  std::optional<ui::LayoutAttributes> layoutAttributesForCell(const ui::IndexPath& path) const;
  // The item of `behavior` was moved: the springs run until it is back at rest.
  void updateItemUsingCurrentState(const VLAttachmentBehavior& behavior);
  void step(double seconds);
  bool isRunning() const;

 private:
  std::function<void()> stepped_;
  std::vector<std::shared_ptr<VLAttachmentBehavior>> behaviors_;
  std::shared_ptr<VLDisplay> display_;
};

class VLSpringLayout : public ui::CollectionViewFlowLayout {
 public:
  VLSpringLayout();
  std::shared_ptr<VLDynamicAnimator> animator;

  void prepareLayout() override;
  std::vector<ui::LayoutAttributes> layoutAttributesForElementsInRect(
      const ui::Rect& rect) override;
  std::optional<ui::LayoutAttributes> layoutAttributesForItem(const ui::IndexPath& path) override;
  // Moves the items for the scroll step and answers no.
  bool shouldInvalidateLayoutForBoundsChange(const ui::Rect& newBounds) override;
};
