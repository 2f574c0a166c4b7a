// Left, centre and spring layouts.
#include "app/ui/layouts.h"

#include <algorithm>
#include <cmath>

#include "app/foundation/vl_display.h"

namespace {

// Rearranges what the platform's flow layout has computed. The left and centre layouts take its
// attributes for a rectangle, regroup them into rows by their y and rewrite only x. The spring
// layout instead turns each element into a spring once, in prepareLayout, and from then on answers
// queries from the springs' items. A scroll step displaces those items and wakes the animator,
// which steps them on the project clock, asks for a new layout after each step and pauses once all
// are at rest.
constexpr double kRowTolerance = 0.1;
constexpr double kResistance = 750;
constexpr double kFrameSeconds = 1.0 / 60;

bool isSupplementary(const ui::LayoutAttributes& a) {
  return a.category == ui::ElementCategory::SupplementaryView;
}

}  // namespace

// Walks the elements in order with a running left edge. With an inset of 15 and a spacing of 10,
// widths 80, 100 and 90 land at x = 15, 105 and 215.
std::vector<ui::LayoutAttributes> VLLeftLayout::layoutAttributesForElementsInRect(
    const ui::Rect& rect) {
  std::vector<ui::LayoutAttributes> copies =
      ui::CollectionViewFlowLayout::layoutAttributesForElementsInRect(rect);
  double left = sectionInset.left;
  double row = sectionInset.top;
  for (auto& a : copies) {
    // Supplementary views and elements with almost no width keep their place and do not advance
    // the edge, so they open no gap in the row.
    if (isSupplementary(a) || std::fabs(a.frame.width()) < kRowTolerance) continue;
    // Rows are told apart by y with a tolerance, so tiny rounding differences do not start a new
    // row.
    if (std::fabs(a.frame.y() - row) >= kRowTolerance) {
      left = sectionInset.left;
      row = a.frame.y();
    }
    a.frame.origin.x = left;
    left += a.frame.width() + minimumInteritemSpacing;
  }
  return copies;
}

std::vector<ui::LayoutAttributes> VLCenterLayout::layoutAttributesForElementsInRect(
    const ui::Rect& rect) {
  std::vector<ui::LayoutAttributes> copies =
      ui::CollectionViewFlowLayout::layoutAttributesForElementsInRect(rect);
  if (copies.empty()) return copies;
  if (scrollDirection == ui::ScrollDirection::Horizontal) {
    horizontal(copies);
  } else {
    vertical(copies);
  }
  return copies;
}

// Shares the free width among one more gap than there are elements. Two items of 100 in a width of
// 375 without insets give (375 - 200) / 3 = 58.33, so they start at 58.33 and 216.67.
void VLCenterLayout::horizontal(std::vector<ui::LayoutAttributes>& row) const {
  if (row.empty()) return;
  auto view = collectionView();
  const double width = view ? view->bounds().width() : 0;
  const ui::EdgeInsets content = view ? view->contentInset() : ui::EdgeInsets{};
  const double available =
      width - sectionInset.left - sectionInset.right - content.left - content.right;
  const ui::LayoutAttributes& last = row.back();
  // A horizontally scrolling row that already fills the width keeps its flow positions, since
  // spreading it would squeeze the gaps or make them negative. Rows of a vertical layout are
  // spread regardless.
  if (last.frame.x() + last.frame.width() >= available &&
      scrollDirection == ui::ScrollDirection::Horizontal)
    return;
  double total = 0;
  for (const auto& a : row) total += a.frame.width();
  const double gap = (available - total) / static_cast<double>(row.size() + 1);
  double x = sectionInset.left + gap;
  for (auto& a : row) {
    a.frame.origin.x = x;
    x += a.frame.width() + gap;
  }
}

void VLCenterLayout::vertical(std::vector<ui::LayoutAttributes>& all) const {
  if (all.empty()) return;
  size_t start = 0;
  double line = all.front().frame.y();
  // Works on the half-open range [from, to): horizontal() spreads the whole vector it is given, so
  // a row is copied out and written back to the same places.
  auto spread = [&](size_t from, size_t to) {
    std::vector<ui::LayoutAttributes> row(all.begin() + from, all.begin() + to);
    horizontal(row);
    std::copy(row.begin(), row.end(), all.begin() + from);
  };
  for (size_t i = 0; i < all.size(); ++i) {
    if (std::fabs(all[i].frame.y() - line) >= kRowTolerance) {
      spread(start, i);
      start = i;
      line = all[i].frame.y();
    }
  }
  // The loop closes a row only when the next one begins, so the last row is spread here.
  spread(start, all.size());
}

// ---- Springs ----------------------------------------------------------------------------

VLDynamicAnimator::VLDynamicAnimator(std::function<void()> stepped)
    : stepped_(std::move(stepped)) {}

VLDynamicAnimator::~VLDynamicAnimator() = default;

void VLDynamicAnimator::addBehavior(std::shared_ptr<VLAttachmentBehavior> behavior) {
  behaviors_.push_back(std::move(behavior));
}

// Tests the items where the springs hold them now, not at their anchors, and returns copies.
std::vector<ui::LayoutAttributes> VLDynamicAnimator::itemsInRect(const ui::Rect& rect) const {
  std::vector<ui::LayoutAttributes> items;
  for (const auto& b : behaviors_) {
    if (b->item.frame.intersects(rect)) items.push_back(b->item);
  }
  return items;
}

std::optional<ui::LayoutAttributes> VLDynamicAnimator::layoutAttributesForCell(
    const ui::IndexPath& path) const {
  for (const auto& b : behaviors_) {
    // The category is checked too, because a supplementary view may carry the same index path as a
    // cell.
    if (b->item.category == ui::ElementCategory::Cell && b->item.indexPath == path) return b->item;
  }
  return std::nullopt;
}

bool VLDynamicAnimator::isRunning() const { return display_ && !display_->isPause(); }

// One clock drives all springs, so whichever item moved, the call only has to start that clock or
// resume it. The display is created on the first call and kept while paused.
void VLDynamicAnimator::updateItemUsingCurrentState(const VLAttachmentBehavior&) {
  if (display_) {
    display_->goOn();
    return;
  }
  // The animator owns the display that holds this callback, so a strong reference would keep both
  // alive for good. shared_from_this needs the animator to be owned by a shared_ptr.
  std::weak_ptr<VLDynamicAnimator> weak = shared_from_this();
  display_ = VLDisplay::display();
  bool first = true;
  // The display also ticks once at once; the first step waits for the next frame.
  display_->display(1, [weak, first]() mutable {
    if (first) {
      first = false;
      return;
    }
    if (auto self = weak.lock()) self->step(kFrameSeconds);
  });
}

void VLDynamicAnimator::step(double seconds) {
  bool moving = false;
  for (auto& b : behaviors_) {
    // A damped spring of the behaviour's frequency and damping ratio pulls the centre back.
    const double omega = 2 * M_PI * b->frequency;
    ui::Point c = b->item.center();
    for (int axis = 0; axis < 2; ++axis) {
      double& x = axis == 0 ? c.x : c.y;
      double& v = axis == 0 ? b->velocity.x : b->velocity.y;
      const double anchor = axis == 0 ? b->anchorPoint.x : b->anchorPoint.y;
      const double a = -omega * omega * (x - anchor) - 2 * b->damping * omega * v;
      // Velocity is updated first and the new value moves the position. At frequency 1, damping 1
      // and 10 points from the anchor, a is about -394.8, v becomes -6.58 and the distance shrinks
      // to about 9.89 after 1/60 s.
      v += a * seconds;
      x += v * seconds;
      // Both must be small: an item passing through its anchor is close but still fast. Snapping
      // to the exact anchor ends the approach, so the clock can pause.
      if (std::fabs(x - anchor) < 0.01 && std::fabs(v) < 0.01) {
        x = anchor;
        v = 0;
      } else {
        moving = true;
      }
    }
    b->item.setCenter(c);
  }
  if (!moving && display_) display_->pause();
  // Called after the last step as well, so the final resting positions are laid out.
  if (stepped_) stepped_();
}

VLSpringLayout::VLSpringLayout() {
  // The layout is its animator's reference: each step lays the collection out again.
  animator = std::make_shared<VLDynamicAnimator>([this] {
    if (auto view = collectionView()) view->setNeedsLayout();
  });
}

void VLSpringLayout::prepareLayout() {
  ui::CollectionViewFlowLayout::prepareLayout();
  // Springs are made once. Building them again on a later pass would double them and bring in
  // items that ignore the current displacement.
  if (!animator->behaviors().empty()) return;
  const ui::Size size = collectionViewContentSize();
  // Asks the base class by name, since this class's override answers from the animator, which is
  // still empty here.
  for (const auto& a : ui::CollectionViewFlowLayout::layoutAttributesForElementsInRect(
           {0, 0, size.width, size.height})) {
    auto spring = std::make_shared<VLAttachmentBehavior>();
    spring->item = a;
    spring->anchorPoint = a.center();
    animator->addBehavior(spring);
  }
}

std::vector<ui::LayoutAttributes> VLSpringLayout::layoutAttributesForElementsInRect(
    const ui::Rect& rect) {
  return animator->itemsInRect(rect);
}

std::optional<ui::LayoutAttributes> VLSpringLayout::layoutAttributesForItem(
    const ui::IndexPath& path) {
  return animator->layoutAttributesForCell(path);
}

// Shifts every item along with the scroll in proportion to its distance from the finger. For a
// step of 10, an item 75 points away has resistance 0.1 and moves 1 point; one 1500 points away
// has 2, which is capped to the full 10 and so stays still on screen until its spring pulls it
// back.
bool VLSpringLayout::shouldInvalidateLayoutForBoundsChange(const ui::Rect& newBounds) {
  auto view = collectionView();
  if (!view) return false;
  // The view still has its old bounds here, so the difference is this scroll step alone.
  const double delta = newBounds.y() - view->bounds().y();
  const ui::Point touch = view->panGestureRecognizer()->locationInView(view.get());
  for (const auto& spring : animator->behaviors()) {
    const double resistance =
        (std::fabs(touch.y - spring->anchorPoint.y) + std::fabs(touch.x - spring->anchorPoint.x)) /
        kResistance;
    const double scaled = delta * resistance;
    // Caps the shift at the step itself in either direction; for a negative step the smaller
    // movement is the larger number.
    const double shift = delta < 0 ? std::max(delta, scaled) : std::min(delta, scaled);
    ui::Point c = spring->item.center();
    c.y += shift;
    spring->item.setCenter(c);
    animator->updateItemUsingCurrentState(*spring);
  }
  return false;
}
