// Collection views: items (and supplementary views such as section headers) placed by a layout
// object in a scroll view. Only elements whose frames meet the visible bounds get views, reused
// per identifier. The flow layout fills lines along its scroll direction with items of a fixed
// or delegate-given size, spreading each full line's leftover space between its items; custom
// layouts override prepare, the attributes queries, the content size and the bounds-change test.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/index_path.h"
#include "platform/ui/scroll_view.h"

namespace ui {

class CollectionView;

inline constexpr char kCollectionElementKindSectionHeader[] =
    "UICollectionElementKindSectionHeader";
inline constexpr char kCollectionElementKindSectionFooter[] =
    "UICollectionElementKindSectionFooter";

enum class ElementCategory { Cell, SupplementaryView };
enum class ScrollDirection { Vertical, Horizontal };

// Where one element goes; layouts hand out copies.
struct LayoutAttributes {
  IndexPath indexPath;
  ElementCategory category = ElementCategory::Cell;
  std::string kind;  // of a supplementary view
  Rect frame;
  double alpha = 1;
  bool hidden = false;
  int zIndex = 0;

  Point center() const { return frame.center(); }
  void setCenter(Point c) { frame.origin = {c.x - frame.width() / 2, c.y - frame.height() / 2}; }
  bool operator==(const LayoutAttributes&) const = default;
};

class CollectionViewLayout {
 public:
  virtual ~CollectionViewLayout() = default;
  std::shared_ptr<CollectionView> collectionView() const { return view_.lock(); }

  // Called before the first query after an invalidation.
  virtual void prepareLayout() {}
  virtual std::vector<LayoutAttributes> layoutAttributesForElementsInRect(const Rect& rect) = 0;
  virtual std::optional<LayoutAttributes> layoutAttributesForItem(const IndexPath& path) = 0;
  virtual std::optional<LayoutAttributes> layoutAttributesForSupplementaryView(
      const std::string& /*kind*/, const IndexPath& /*path*/) {
    return std::nullopt;
  }
  virtual Size collectionViewContentSize() = 0;
  // Asked at each scroll step; true re-prepares the layout.
  virtual bool shouldInvalidateLayoutForBoundsChange(const Rect& /*newBounds*/) { return false; }
  void invalidateLayout();
  bool isPrepared() const { return prepared_; }

 private:
  friend class CollectionView;
  std::weak_ptr<CollectionView> view_;
  bool prepared_ = false;
};

class CollectionViewCell : public View {
 public:
  explicit CollectionViewCell(const Rect& frame = {});
  const std::string& reuseIdentifier() const { return reuse_identifier_; }
  const std::shared_ptr<View>& contentView() const { return content_view_; }
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool s) { selected_ = s; }
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool h) { highlighted_ = h; }
  virtual void prepareForReuse() {}
  virtual void applyLayoutAttributes(const LayoutAttributes& /*a*/) {}
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;

 private:
  friend class CollectionView;
  std::string reuse_identifier_;
  std::shared_ptr<View> content_view_;
  bool selected_ = false, highlighted_ = false;
};

// A header, footer or other supplementary view.
class CollectionReusableView : public View {
 public:
  using View::View;
  const std::string& reuseIdentifier() const { return reuse_identifier_; }
  virtual void prepareForReuse() {}

 private:
  friend class CollectionView;
  std::string reuse_identifier_;
};

class CollectionViewDataSource {
 public:
  virtual ~CollectionViewDataSource() = default;
  virtual int64_t numberOfSections(CollectionView& /*c*/) { return 1; }
  virtual int64_t numberOfItems(CollectionView& c, int64_t section) = 0;
  virtual std::shared_ptr<CollectionViewCell> cellForItem(CollectionView& c,
                                                          const IndexPath& path) = 0;
  virtual std::shared_ptr<CollectionReusableView> viewForSupplementaryElement(
      CollectionView& /*c*/, const std::string& /*kind*/, const IndexPath& /*path*/) {
    return nullptr;
  }
};

class CollectionViewDelegate : public ScrollViewDelegate {
 public:
  virtual void didSelectItem(CollectionView& /*c*/, const IndexPath& /*path*/) {}
  virtual void didDeselectItem(CollectionView& /*c*/, const IndexPath& /*path*/) {}
  virtual void willDisplayCell(CollectionView& /*c*/, CollectionViewCell& /*cell*/,
                               const IndexPath& /*path*/) {}
  // Flow layout sizes; unset answers use the layout's own values.
  virtual std::optional<Size> sizeForItem(CollectionView& /*c*/, const IndexPath& /*path*/) {
    return std::nullopt;
  }
  virtual std::optional<EdgeInsets> insetForSection(CollectionView& /*c*/, int64_t /*section*/) {
    return std::nullopt;
  }
  virtual std::optional<double> minimumLineSpacingForSection(CollectionView& /*c*/,
                                                             int64_t /*section*/) {
    return std::nullopt;
  }
  virtual std::optional<double> minimumInteritemSpacingForSection(CollectionView& /*c*/,
                                                                  int64_t /*section*/) {
    return std::nullopt;
  }
  virtual std::optional<Size> referenceSizeForHeader(CollectionView& /*c*/, int64_t /*section*/) {
    return std::nullopt;
  }
  virtual std::optional<Size> referenceSizeForFooter(CollectionView& /*c*/, int64_t /*section*/) {
    return std::nullopt;
  }
};

class CollectionViewFlowLayout : public CollectionViewLayout {
 public:
  ScrollDirection scrollDirection = ScrollDirection::Vertical;
  Size itemSize{50, 50};
  double minimumLineSpacing = 10;
  double minimumInteritemSpacing = 10;
  EdgeInsets sectionInset;
  Size headerReferenceSize, footerReferenceSize;

  void prepareLayout() override;
  std::vector<LayoutAttributes> layoutAttributesForElementsInRect(const Rect& rect) override;
  std::optional<LayoutAttributes> layoutAttributesForItem(const IndexPath& path) override;
  std::optional<LayoutAttributes> layoutAttributesForSupplementaryView(
      const std::string& kind, const IndexPath& path) override;
  Size collectionViewContentSize() override { return content_size_; }
  // Re-flows when the width (vertical) or height (horizontal) changes.
  bool shouldInvalidateLayoutForBoundsChange(const Rect& newBounds) override;

 private:
  std::vector<LayoutAttributes> all_;  // in section, then item order; supplementaries with them
  Size content_size_;
  Size laid_for_;
};

class CollectionView : public ScrollView {
 public:
  CollectionView(const Rect& frame, std::shared_ptr<CollectionViewLayout> layout);
  ~CollectionView() override;

  const std::shared_ptr<CollectionViewLayout>& collectionViewLayout() const { return layout_; }
  void setCollectionViewLayout(std::shared_ptr<CollectionViewLayout> layout);
  std::shared_ptr<CollectionViewDataSource> dataSource() const { return data_source_.lock(); }
  void setDataSource(std::weak_ptr<CollectionViewDataSource> d) { data_source_ = std::move(d); }
  std::shared_ptr<CollectionViewDelegate> collectionDelegate() const {
    return collection_delegate_.lock();
  }
  void setDelegate(std::weak_ptr<CollectionViewDelegate> d);

  // Reuse: each identifier has its factory and its pool.
  template <class T>
  void registerClass(const std::string& identifier) {
    registerCell(identifier, [] { return ui::make<T>(); });
  }
  void registerCell(const std::string& identifier,
                    std::function<std::shared_ptr<CollectionViewCell>()> factory);
  template <class T>
  void registerSupplementaryClass(const std::string& kind, const std::string& identifier) {
    registerSupplementary(kind, identifier, [] { return ui::make<T>(); });
  }
  void registerSupplementary(const std::string& kind, const std::string& identifier,
                             std::function<std::shared_ptr<CollectionReusableView>()> factory);
  // A pooled view or a new one of the registered class; nullptr (with an error logged) when the
  // identifier was never registered.
  std::shared_ptr<CollectionViewCell> dequeueReusableCell(const std::string& identifier,
                                                          const IndexPath& path);
  std::shared_ptr<CollectionReusableView> dequeueReusableSupplementaryView(
      const std::string& kind, const std::string& identifier, const IndexPath& path);
  size_t cellsCreated() const { return cells_created_; }

  int64_t numberOfSections() const { return static_cast<int64_t>(counts_.size()); }
  int64_t numberOfItems(int64_t section) const;
  // Asks the data source again and lays the view out before returning.
  void reloadData();
  void reloadItems(const std::vector<IndexPath>& paths);
  // Inside `updates` the data source changes and deleteItems / insertItems say how; the
  // layout is redone once and `completion` runs when the 0.3 s move has ended on the clock.
  void performBatchUpdates(const std::function<void()>& updates,
                           std::function<void(bool finished)> completion = {});
  void deleteItems(const std::vector<IndexPath>& paths);
  void insertItems(const std::vector<IndexPath>& paths);

  std::shared_ptr<CollectionViewCell> cellForItem(const IndexPath& path) const;
  std::vector<std::shared_ptr<CollectionViewCell>> visibleCells() const;
  std::vector<IndexPath> indexPathsForVisibleItems() const;
  std::shared_ptr<CollectionReusableView> supplementaryView(const std::string& kind,
                                                            const IndexPath& path) const;
  std::optional<IndexPath> indexPathForItem(Point p) const;
  std::optional<LayoutAttributes> layoutAttributesForItem(const IndexPath& path);

  bool allowsSelection() const { return allows_selection_; }
  void setAllowsSelection(bool a) { allows_selection_ = a; }
  bool allowsMultipleSelection() const { return allows_multiple_; }
  void setAllowsMultipleSelection(bool a) { allows_multiple_ = a; }
  void selectItem(const IndexPath& path, bool animated);
  void deselectItem(const IndexPath& path, bool animated);
  std::vector<IndexPath> indexPathsForSelectedItems() const {
    return {selected_.begin(), selected_.end()};
  }

  void setBounds(const Rect& r) override;
  void layoutSubviews() override;
  void touchesBegan(const Touches& touches) override;
  void touchesEnded(const Touches& touches) override;
  void touchesCancelled(const Touches& touches) override;

 private:
  using SupplementaryKey = std::pair<std::string, IndexPath>;
  void ensurePrepared();
  void countItems();
  void layoutVisible();
  void enqueue(const std::shared_ptr<CollectionViewCell>& cell);
  void enqueue(const std::shared_ptr<CollectionReusableView>& view);
  void userSelect(const IndexPath& path);

  std::shared_ptr<CollectionViewLayout> layout_;
  std::weak_ptr<CollectionViewDataSource> data_source_;
  std::weak_ptr<CollectionViewDelegate> collection_delegate_;
  std::vector<int64_t> counts_;
  std::map<IndexPath, std::shared_ptr<CollectionViewCell>> visible_;
  std::map<SupplementaryKey, std::shared_ptr<CollectionReusableView>> supplementaries_;
  std::map<std::string, std::vector<std::shared_ptr<CollectionViewCell>>> pool_;
  std::map<std::string, std::vector<std::shared_ptr<CollectionReusableView>>> supplementary_pool_;
  std::map<std::string, std::function<std::shared_ptr<CollectionViewCell>()>> factories_;
  std::map<std::string, std::function<std::shared_ptr<CollectionReusableView>()>>
      supplementary_factories_;
  size_t cells_created_ = 0;
  std::set<IndexPath> selected_;
  bool allows_selection_ = true, allows_multiple_ = false;
  std::optional<IndexPath> touch_item_;
  // Batch updates collect their changes here.
  bool in_batch_ = false;
  bool loaded_ = false;
  std::vector<IndexPath> batch_deleted_, batch_inserted_;
};

}  // namespace ui
