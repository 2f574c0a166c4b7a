// Collection views and the flow layout.
#include "platform/ui/collection_view.h"

#include <algorithm>
#include <cmath>

#include "platform/base/log.h"
#include "platform/ui/animation.h"

namespace ui {
namespace {

constexpr char kTag[] = "ui.collection";
constexpr double kUpdateSeconds = 0.3;

// Geometry along the scroll axis (main) and across it (cross).
struct Axes {
  bool vertical;
  double main(Size s) const { return vertical ? s.height : s.width; }
  double cross(Size s) const { return vertical ? s.width : s.height; }
  // Only the position is swapped between axes; the size stays in width and height terms, so
  // callers pass item sizes unchanged.
  Rect rect(double main_pos, double cross_pos, Size s) const {
    return vertical ? Rect{cross_pos, main_pos, s.width, s.height}
                    : Rect{main_pos, cross_pos, s.width, s.height};
  }
  double insetMainStart(const EdgeInsets& e) const { return vertical ? e.top : e.left; }
  double insetMainEnd(const EdgeInsets& e) const { return vertical ? e.bottom : e.right; }
  double insetCrossStart(const EdgeInsets& e) const { return vertical ? e.left : e.top; }
  double insetCrossEnd(const EdgeInsets& e) const { return vertical ? e.right : e.bottom; }
};

}  // namespace

// Only marks the layout stale and asks for a layout pass; ensurePrepared does the recomputing
// later, so several invalidations before that pass cost one prepare.
void CollectionViewLayout::invalidateLayout() {
  prepared_ = false;
  if (auto v = view_.lock()) v->setNeedsLayout();
}

// --- Cells ---

CollectionViewCell::CollectionViewCell(const Rect& frame) : View(frame) {}

// The content view is created here and not in the constructor, so contentView() is null inside a
// subclass constructor; subclasses should add their content after this has run.
void CollectionViewCell::didBecomeShared() {
  View::didBecomeShared();
  content_view_ = make<View>(bounds());
  addSubview(content_view_);
}

void CollectionViewCell::layoutSubviews() { content_view_->setFrame(bounds()); }

// --- Flow layout ---

void CollectionViewFlowLayout::prepareLayout() {
  // Walks the sections once, moving pos along the scroll axis past header, leading inset, lines of
  // items, trailing inset and footer, and stores one attribute per element. The later queries only
  // search this list, so whatever affects a size or gap must invalidate the layout to take effect.
  all_.clear();
  auto cv = collectionView();
  if (!cv) {
    content_size_ = {};
    return;
  }
  auto d = cv->collectionDelegate();
  Axes ax{scrollDirection == ScrollDirection::Vertical};
  Size view = cv->bounds().size;
  // Remembered so that shouldInvalidateLayoutForBoundsChange can tell a resize from a scroll.
  laid_for_ = view;
  EdgeInsets ci = cv->contentInset();
  // Room across the scroll axis after the content insets. It also becomes the content's cross
  // size, so content plus insets just fill the view in that direction.
  double extent = ax.vertical ? view.width - ci.left - ci.right : view.height - ci.top - ci.bottom;
  double pos = 0;  // along the main axis
  for (int64_t s = 0; s < cv->numberOfSections(); ++s) {
    // For each metric the delegate's answer for this section wins; no delegate, or an unset
    // answer, falls back to the layout's own property.
    EdgeInsets inset = (d ? d->insetForSection(*cv, s) : std::nullopt).value_or(sectionInset);
    double line_gap =
        (d ? d->minimumLineSpacingForSection(*cv, s) : std::nullopt).value_or(minimumLineSpacing);
    double item_gap = (d ? d->minimumInteritemSpacingForSection(*cv, s) : std::nullopt)
                          .value_or(minimumInteritemSpacing);
    Size header =
        (d ? d->referenceSizeForHeader(*cv, s) : std::nullopt).value_or(headerReferenceSize);
    Size footer =
        (d ? d->referenceSizeForFooter(*cv, s) : std::nullopt).value_or(footerReferenceSize);
    // A header with no length along the scroll axis gets no attributes, so the data source is not
    // asked for a view. Footers follow the same rule.
    if (ax.main(header) > 0) {
      LayoutAttributes a;
      a.indexPath = {s, 0};
      a.category = ElementCategory::SupplementaryView;
      a.kind = kCollectionElementKindSectionHeader;
      a.frame = ax.vertical ? Rect{0, pos, view.width, header.height}
                            : Rect{pos, 0, header.width, view.height};
      all_.push_back(a);
      pos += ax.main(header);
    }
    pos += ax.insetMainStart(inset);
    double cross_start = ax.insetCrossStart(inset);
    double available = extent - cross_start - ax.insetCrossEnd(inset);
    int64_t n = cv->numberOfItems(s);
    std::vector<Size> sizes;
    for (int64_t i = 0; i < n; ++i) {
      // Sizes are asked for every item of the section, not just those in view, because each line's
      // breaks and position depend on the items before it.
      sizes.push_back((d ? d->sizeForItem(*cv, {s, i}) : std::nullopt).value_or(itemSize));
    }
    int64_t i = 0;
    bool first_line = true;
    while (i < n) {
      // Fill a line: at least one item, more while they fit with the minimum gap.
      int64_t end = i + 1;
      double used = ax.cross(sizes[i]);
      // With 320 available, items 100 wide and a gap of 10, used grows 100, 210, 320 and three
      // items fit. The small tolerance keeps rounding in fractional widths from pushing the last
      // one to the next line.
      while (end < n && used + item_gap + ax.cross(sizes[end]) <= available + 1e-9) {
        used += item_gap + ax.cross(sizes[end]);
        ++end;
      }
      if (!first_line) pos += line_gap;
      first_line = false;
      double line = 0;
      for (int64_t k = i; k < end; ++k) line = std::max(line, ax.main(sizes[k]));
      int64_t count = end - i;
      // Leftover space is shared between the items of a line. With 300 available, three items of
      // 80 and a gap of 10, used is 260, so the gap becomes 10 + 40 / 2 = 30 and the last item
      // ends at 300. A lone item is centred instead, which also avoids dividing by zero.
      double gap = count > 1 ? item_gap + (available - used) / (count - 1) : 0;
      double at = count > 1 ? cross_start : cross_start + (available - used) / 2;
      for (int64_t k = i; k < end; ++k) {
        LayoutAttributes a;
        a.indexPath = {s, k};
        // Items shorter than the line are centred in it.
        a.frame = ax.rect(pos + (line - ax.main(sizes[k])) / 2, at, sizes[k]);
        all_.push_back(a);
        at += ax.cross(sizes[k]) + gap;
      }
      pos += line;
      // A line takes at least one item, even one wider than the available space, so this moves
      // forward each time and the loop ends.
      i = end;
    }
    pos += ax.insetMainEnd(inset);
    if (ax.main(footer) > 0) {
      LayoutAttributes a;
      a.indexPath = {s, 0};
      a.category = ElementCategory::SupplementaryView;
      a.kind = kCollectionElementKindSectionFooter;
      a.frame = ax.vertical ? Rect{0, pos, view.width, footer.height}
                            : Rect{pos, 0, footer.width, view.height};
      all_.push_back(a);
      pos += ax.main(footer);
    }
  }
  content_size_ = ax.vertical ? Size{extent, pos} : Size{pos, extent};
}

std::vector<LayoutAttributes> CollectionViewFlowLayout::layoutAttributesForElementsInRect(
    const Rect& rect) {
  std::vector<LayoutAttributes> out;
  // A linear scan over all elements of the layout, so each query's cost grows with the total item
  // count, not the visible one.
  for (const auto& a : all_) {
    if (a.frame.intersects(rect)) out.push_back(a);
  }
  return out;
}

std::optional<LayoutAttributes> CollectionViewFlowLayout::layoutAttributesForItem(
    const IndexPath& path) {
  for (const auto& a : all_) {
    if (a.category == ElementCategory::Cell && a.indexPath == path) return a;
  }
  return std::nullopt;
}

std::optional<LayoutAttributes> CollectionViewFlowLayout::layoutAttributesForSupplementaryView(
    const std::string& kind, const IndexPath& path) {
  // Matches by kind and section only; the row in the requested path is ignored, as a section has
  // one header and one footer at most.
  for (const auto& a : all_) {
    if (a.category == ElementCategory::SupplementaryView && a.kind == kind &&
        a.indexPath.section == path.section) {
      return a;
    }
  }
  return std::nullopt;
}

// Looks only at the size across the scroll axis. Scrolling moves the origin and leaves that size
// alone, so it does not trigger a new flow.
bool CollectionViewFlowLayout::shouldInvalidateLayoutForBoundsChange(const Rect& newBounds) {
  return scrollDirection == ScrollDirection::Vertical ? newBounds.width() != laid_for_.width
                                                      : newBounds.height() != laid_for_.height;
}

// --- Collection view ---

CollectionView::CollectionView(const Rect& frame, std::shared_ptr<CollectionViewLayout> layout)
    : ScrollView(frame), layout_(std::move(layout)) {
  setBackgroundColor(Color::black());
}

CollectionView::~CollectionView() = default;

void CollectionView::setCollectionViewLayout(std::shared_ptr<CollectionViewLayout> layout) {
  layout_ = std::move(layout);
  if (layout_) {
    // The link must be set before invalidating, since invalidateLayout reaches this view through
    // it.
    layout_->view_ = std::static_pointer_cast<CollectionView>(self());
    layout_->invalidateLayout();
  }
  setNeedsLayout();
}

// One object serves both roles: it is kept here for the collection callbacks and handed to the
// base class for the scrolling ones. Both references are weak, so the caller must keep the
// delegate alive.
void CollectionView::setDelegate(std::weak_ptr<CollectionViewDelegate> d) {
  collection_delegate_ = d;
  ScrollView::setDelegate(std::weak_ptr<ScrollViewDelegate>(d.lock()));
}

void CollectionView::registerCell(const std::string& identifier,
                                  std::function<std::shared_ptr<CollectionViewCell>()> factory) {
  // Registering an identifier again replaces the factory, but cells already pooled under it are
  // still handed out first.
  factories_[identifier] = std::move(factory);
}

void CollectionView::registerSupplementary(
    const std::string& kind, const std::string& identifier,
    std::function<std::shared_ptr<CollectionReusableView>()> factory) {
  supplementary_factories_[kind + "/" + identifier] = std::move(factory);
}

// Takes the most recently pooled cell, else builds one. State left from the previous use is
// cleared before prepareForReuse, so an override of that hook has the last word. The path plays no
// part in the choice.
std::shared_ptr<CollectionViewCell> CollectionView::dequeueReusableCell(
    const std::string& identifier, const IndexPath& /*path*/) {
  auto& pool = pool_[identifier];
  if (!pool.empty()) {
    auto cell = pool.back();
    pool.pop_back();
    cell->setSelected(false);
    cell->setHighlighted(false);
    // Cells removed by a batch update are pooled after fading to alpha 0, and would otherwise come
    // back invisible.
    cell->setAlpha(1);
    cell->prepareForReuse();
    return cell;
  }
  auto it = factories_.find(identifier);
  if (it == factories_.end()) {
    base::log_error(kTag, "no cell class registered for identifier " + identifier);
    return nullptr;
  }
  auto cell = it->second();
  if (cell) {
    // enqueue files a cell by this identifier; a cell made outside this method has none and is
    // dropped instead of pooled.
    cell->reuse_identifier_ = identifier;
    ++cells_created_;
  }
  return cell;
}

std::shared_ptr<CollectionReusableView> CollectionView::dequeueReusableSupplementaryView(
    const std::string& kind, const std::string& identifier, const IndexPath& /*path*/) {
  std::string key = kind + "/" + identifier;
  auto& pool = supplementary_pool_[key];
  if (!pool.empty()) {
    auto v = pool.back();
    pool.pop_back();
    v->prepareForReuse();
    return v;
  }
  auto it = supplementary_factories_.find(key);
  if (it == supplementary_factories_.end()) {
    base::log_error(kTag, "no supplementary class registered for " + key);
    return nullptr;
  }
  auto v = it->second();
  // Stores the combined kind and identifier, not the identifier alone, so that enqueue can use it
  // directly as the pool key. reuseIdentifier() on such a view therefore returns the combined
  // form.
  if (v) v->reuse_identifier_ = key;
  return v;
}

int64_t CollectionView::numberOfItems(int64_t section) const {
  // Answers from the counts cached by countItems, not from the data source, so layout and cell
  // creation agree on one snapshot until the next recount.
  if (section < 0 || section >= numberOfSections()) return 0;
  return counts_[section];
}

// Takes the snapshot of section and item counts. Negative answers become 0, and a missing data
// source leaves no sections at all.
void CollectionView::countItems() {
  counts_.clear();
  auto ds = dataSource();
  if (!ds) return;
  int64_t n = std::max<int64_t>(0, ds->numberOfSections(*this));
  for (int64_t s = 0; s < n; ++s)
    counts_.push_back(std::max<int64_t>(0, ds->numberOfItems(*this, s)));
}

// Brings the layout up to date before it is queried. It also links the layout to this view on
// first use, since the constructor only stores it.
void CollectionView::ensurePrepared() {
  if (!layout_) return;
  if (layout_->view_.lock().get() != this) {
    layout_->view_ = std::static_pointer_cast<CollectionView>(self());
    layout_->prepared_ = false;
  }
  if (layout_->prepared_) return;
  // Set before preparing, so a layout that queries this view from prepareLayout does not start a
  // second prepare, and an invalidation made during prepareLayout is not overwritten.
  layout_->prepared_ = true;
  layout_->prepareLayout();
  // Must follow prepareLayout, which is where the flow layout works out its size.
  setContentSize(layout_->collectionViewContentSize());
}

// Takes the cell off screen and keeps it for reuse if it has an identifier. The caller must also
// drop it from visible_, or one cell could serve two items.
void CollectionView::enqueue(const std::shared_ptr<CollectionViewCell>& cell) {
  cell->removeFromSuperview();
  if (!cell->reuseIdentifier().empty()) pool_[cell->reuseIdentifier()].push_back(cell);
}

void CollectionView::enqueue(const std::shared_ptr<CollectionReusableView>& view) {
  view->removeFromSuperview();
  if (!view->reuseIdentifier().empty())
    supplementary_pool_[view->reuseIdentifier()].push_back(view);
}

// Rebuilds from scratch. Views go to their pools first so the layout pass can reuse them, and the
// counts are refreshed before that pass because the layout reads them. The selection is lost.
void CollectionView::reloadData() {
  for (auto& [p, c] : visible_) enqueue(c);
  visible_.clear();
  for (auto& [k, v] : supplementaries_) enqueue(v);
  supplementaries_.clear();
  selected_.clear();
  loaded_ = true;
  countItems();
  if (layout_) layout_->invalidateLayout();
  setNeedsLayout();
  layoutIfNeeded();
  // Shorter content (a filtered list, say) must not leave the view scrolled past its end, where
  // it would show nothing.
  const Point max = maximumContentOffset();
  // Without insets, content cut from 2000 to 800 in a view 500 high has a maximum offset of 300,
  // so an offset of 1400 is pulled back to 300. The second layout pass then builds the cells
  // there. A drag in progress is left alone.
  if (!isDragging() && (contentOffset().y > max.y || contentOffset().x > max.x)) {
    setContentOffset({std::min(contentOffset().x, max.x), std::min(contentOffset().y, max.y)},
                     false);
    layoutIfNeeded();
  }
}

// Drops the visible cells at these paths so that the layout pass asks the data source for them
// again. Paths out of view need nothing, as their cells are requested when they appear. The counts
// are not refreshed, so this suits changed items, not added or removed ones.
void CollectionView::reloadItems(const std::vector<IndexPath>& paths) {
  for (const auto& p : paths) {
    auto it = visible_.find(p);
    if (it == visible_.end()) continue;
    enqueue(it->second);
    visible_.erase(it);
  }
  if (layout_) layout_->invalidateLayout();
  setNeedsLayout();
  layoutIfNeeded();
}

void CollectionView::setBounds(const Rect& r) {
  // Asked before the base class applies the new bounds, so the layout still sees the old ones
  // through its view. A layout that is already stale is not asked.
  if (layout_ && layout_->prepared_ && layout_->shouldInvalidateLayoutForBoundsChange(r)) {
    layout_->invalidateLayout();
  }
  ScrollView::setBounds(r);
}

void CollectionView::layoutSubviews() {
  // The first layout pass loads the counts itself, so a view that was never told to reload still
  // shows its items.
  if (!loaded_) {
    loaded_ = true;
    countItems();
    if (layout_) layout_->prepared_ = false;
  }
  ensurePrepared();
  layoutVisible();
}

// Matches the views on screen to the elements the layout reports for the visible bounds: views no
// longer needed are pooled, missing ones are requested, and the rest are only repositioned.
// Pooling comes first so that a cell scrolling out can serve one scrolling in during the same
// pass.
void CollectionView::layoutVisible() {
  if (!layout_) return;
  auto ds = dataSource();
  auto d = collectionDelegate();
  auto attrs = layout_->layoutAttributesForElementsInRect(bounds());
  // Both maps point into attrs, which must stay unchanged until the loops below are done.
  std::map<IndexPath, const LayoutAttributes*> cells;
  std::map<SupplementaryKey, const LayoutAttributes*> extras;
  for (const auto& a : attrs) {
    if (a.category == ElementCategory::Cell) {
      // A custom layout may report items beyond the counted ones; they are skipped so the data
      // source is not asked for them.
      if (a.indexPath.section < numberOfSections() &&
          a.indexPath.row < numberOfItems(a.indexPath.section)) {
        cells[a.indexPath] = &a;
      }
    } else {
      extras[{a.kind, a.indexPath}] = &a;
    }
  }
  for (auto it = visible_.begin(); it != visible_.end();) {
    if (!cells.count(it->first)) {
      enqueue(it->second);
      it = visible_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = supplementaries_.begin(); it != supplementaries_.end();) {
    if (!extras.count(it->first)) {
      enqueue(it->second);
      it = supplementaries_.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [path, a] : cells) {
    // Adds an empty entry for a new path, which is filled below; a cell already there is kept and
    // only gets its attributes again.
    auto& cell = visible_[path];
    bool fresh = !cell;
    if (fresh) {
      cell = ds ? ds->cellForItem(*this, path) : nullptr;
      if (!cell) {
        base::log_error(kTag, "data source gave no cell; showing an empty one");
        cell = make<CollectionViewCell>();
      }
      // Applied after the data source returns, because dequeuing clears the flag. This is how a
      // selected item shows as selected again after scrolling away and back.
      cell->setSelected(selected_.count(path) != 0);
      // Inserted at the back, so cells lie beneath headers and footers, which are added at the
      // front.
      insertSubview(cell, 0);
    }
    cell->setFrame(a->frame);
    cell->setAlpha(a->alpha);
    cell->setHidden(a->hidden);
    cell->applyLayoutAttributes(*a);
    // Called only for newly shown cells, once their frame and attributes are in place.
    if (fresh && d) d->willDisplayCell(*this, *cell, path);
  }
  for (const auto& [key, a] : extras) {
    auto& v = supplementaries_[key];
    if (!v) {
      v = ds ? ds->viewForSupplementaryElement(*this, key.first, key.second) : nullptr;
      if (!v) {
        // Removes the empty entry made by the lookup above, so supplementaries_ holds no null
        // views. The data source is asked again on the next pass.
        supplementaries_.erase(key);
        continue;
      }
      addSubview(v);
    }
    v->setFrame(a->frame);
  }
}

// Knows only items with a view on screen; nullptr may mean scrolled out of view as well as
// nonexistent.
std::shared_ptr<CollectionViewCell> CollectionView::cellForItem(const IndexPath& path) const {
  auto it = visible_.find(path);
  return it == visible_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<CollectionViewCell>> CollectionView::visibleCells() const {
  std::vector<std::shared_ptr<CollectionViewCell>> out;
  for (const auto& [p, c] : visible_) out.push_back(c);
  return out;
}

std::vector<IndexPath> CollectionView::indexPathsForVisibleItems() const {
  std::vector<IndexPath> out;
  for (const auto& [p, c] : visible_) out.push_back(p);
  return out;
}

std::shared_ptr<CollectionReusableView> CollectionView::supplementaryView(
    const std::string& kind, const IndexPath& path) const {
  auto it = supplementaries_.find({kind, path});
  return it == supplementaries_.end() ? nullptr : it->second;
}

std::optional<IndexPath> CollectionView::indexPathForItem(Point p) const {
  // Tests the cells' current frames, so only visible items can be found, and the lowest path wins
  // where cells overlap.
  for (const auto& [path, c] : visible_) {
    if (c->frame().contains(p)) return path;
  }
  return std::nullopt;
}

std::optional<LayoutAttributes> CollectionView::layoutAttributesForItem(const IndexPath& path) {
  // Unlike cellForItem, this answers for items out of view too, so the layout has to be current
  // first.
  ensurePrepared();
  return layout_ ? layout_->layoutAttributesForItem(path) : std::nullopt;
}

void CollectionView::deleteItems(const std::vector<IndexPath>& paths) {
  if (in_batch_) {
    batch_deleted_.insert(batch_deleted_.end(), paths.begin(), paths.end());
    return;
  }
  // Outside a batch, opens one around this same call, which then takes the branch above. The data
  // source must already reflect the deletion by then, as the batch checks its counts.
  performBatchUpdates([&] { deleteItems(paths); });
}

void CollectionView::insertItems(const std::vector<IndexPath>& paths) {
  if (in_batch_) {
    batch_inserted_.insert(batch_inserted_.end(), paths.begin(), paths.end());
    return;
  }
  performBatchUpdates([&] { insertItems(paths); });
}

// Collects the changes, checks them against the data source, renumbers the visible cells and
// animates them to their new places. Deleted paths use the numbering before the batch, inserted
// paths the numbering after it.
void CollectionView::performBatchUpdates(const std::function<void()>& updates,
                                         std::function<void(bool)> completion) {
  batch_deleted_.clear();
  batch_inserted_.clear();
  in_batch_ = true;
  if (updates) updates();
  in_batch_ = false;
  auto deleted = std::move(batch_deleted_);
  auto inserted = std::move(batch_inserted_);
  auto ds = dataSource();
  // Net change per section. With 5 items, two deleted and one inserted it is -1, and the data
  // source must now report 4. The number of sections may not change in a batch.
  std::map<int64_t, int64_t> change;
  for (const auto& p : deleted) --change[p.section];
  for (const auto& p : inserted) ++change[p.section];
  bool consistent = ds && ds->numberOfSections(*this) == numberOfSections();
  for (int64_t s = 0; consistent && s < numberOfSections(); ++s) {
    consistent = ds->numberOfItems(*this, s) == counts_[s] + change[s];
  }
  for (const auto& p : deleted) {
    if (p.row < 0 || p.row >= numberOfItems(p.section)) consistent = false;
  }
  if (!consistent) {
    base::log_error(kTag, "batch update does not match the data source; reloading");
    // Falls back to a full reload, so a mismatch costs the animation but leaves the view in step
    // with the data source.
    reloadData();
    if (completion)
      animate(
          0, [] {}, std::move(completion));
    return;
  }
  // The binary search needs sorted deletions, and renumbering needs inserts in ascending order.
  // Row 3 with row 1 deleted becomes 2; inserts at 0 and 3 then make it 3 and 4. Taken in reverse,
  // the insert at 3 would be missed and the row would end at 3.
  std::sort(deleted.begin(), deleted.end());
  std::sort(inserted.begin(), inserted.end());
  // Renumber the cells in view: deleted ones leave, later items move up, then down past inserts.
  std::map<IndexPath, std::shared_ptr<CollectionViewCell>> moved;
  std::vector<std::shared_ptr<CollectionViewCell>> leaving;
  for (auto& [path, cell] : visible_) {
    if (std::binary_search(deleted.begin(), deleted.end(), path)) {
      leaving.push_back(cell);
      continue;
    }
    IndexPath p = path;
    for (const auto& q : deleted) {
      // Compares with the original row, not the one being lowered, because deletions are given in
      // the old numbering.
      if (q.section == path.section && q.row < path.row) --p.row;
    }
    for (const auto& q : inserted) {
      if (q.section == p.section && q.row <= p.row) ++p.row;
    }
    moved[p] = cell;
  }
  std::map<IndexPath, Rect> before;
  // Records where the surviving cells stand now, keyed by their new paths, before the layout pass
  // moves them.
  for (auto& [p, c] : moved) before[p] = c->frame();
  // With survivors filed under their new paths, the layout pass keeps their views instead of
  // asking the data source for new ones. Leaving cells are in neither the map nor the pool, so
  // they cannot be reused while they fade.
  visible_.swap(moved);
  std::set<IndexPath> still_selected;
  selected_ = still_selected;
  countItems();
  if (layout_) layout_->invalidateLayout();
  // Lays out the final state, then puts survivors back at their old frames and hides inserted
  // cells, all without animating. That gives the animation below its starting point.
  performWithoutAnimation([&] {
    setNeedsLayout();
    layoutIfNeeded();
    for (auto& [p, r] : before) {
      // A survivor whose new place is out of view was pooled by the layout pass, so the lookup
      // finds nothing and it is skipped.
      if (auto c = cellForItem(p)) c->setFrame(r);
    }
    for (const auto& p : inserted) {
      if (auto c = cellForItem(p)) c->setAlpha(0);
    }
    for (auto& c : leaving) bringSubviewToFront(c.get());
  });
  std::map<IndexPath, Rect> after;
  for (auto& [p, c] : visible_) {
    // Target frames come from the layout, since the cells themselves have just been moved back.
    if (auto a = layout_ ? layout_->layoutAttributesForItem(p) : std::nullopt) after[p] = a->frame;
  }
  std::weak_ptr<View> weak = weakSelf();
  // The leaving cells are held weakly: the completion lives on their own layers' animations, and
  // a strong hold would keep them (and the grid they sit in) alive for good when the grid goes
  // before the animation ends. Until then they are the grid's subviews.
  std::vector<std::weak_ptr<CollectionViewCell>> gone(leaving.begin(), leaving.end());
  leaving.clear();
  animate(
      kUpdateSeconds,
      [weak, after, gone] {
        auto self = std::static_pointer_cast<CollectionView>(weak.lock());
        if (!self) return;
        for (auto& [p, r] : after) {
          // Looked up by path when the block runs, so the closure holds no strong reference to the
          // cells.
          if (auto c = self->cellForItem(p)) {
            c->setFrame(r);
            c->setAlpha(1);
          }
        }
        for (auto& w : gone) {
          if (auto c = w.lock()) c->setAlpha(0);
        }
      },
      [weak, gone, completion](bool finished) {
        auto self = std::static_pointer_cast<CollectionView>(weak.lock());
        for (auto& w : gone) {
          auto c = w.lock();
          if (!c) continue;
          if (self) {
            // Pooled only now that the fade has ended. If the grid is gone there is no pool to
            // return to, and the cell is just detached.
            self->enqueue(c);
          } else {
            c->removeFromSuperview();
          }
        }
        if (completion) completion(finished);
      });
}

// Selection from code: updates the set and any visible cell but calls no delegate method. An item
// out of view is only recorded, and layoutVisible marks its cell when it appears.
void CollectionView::selectItem(const IndexPath& path, bool /*animated*/) {
  if (!allows_multiple_) {
    for (const auto& p : selected_) {
      if (auto c = cellForItem(p)) c->setSelected(false);
    }
    selected_.clear();
  }
  selected_.insert(path);
  if (auto c = cellForItem(path)) c->setSelected(true);
}

void CollectionView::deselectItem(const IndexPath& path, bool /*animated*/) {
  selected_.erase(path);
  if (auto c = cellForItem(path)) c->setSelected(false);
}

// Selection by touch, with delegate calls. With multiple selection a tap toggles the item;
// otherwise the others are deselected and reported before the new one. Tapping the selected item
// again in single mode reports another selection and no deselection.
void CollectionView::userSelect(const IndexPath& path) {
  auto d = collectionDelegate();
  if (allows_multiple_ && selected_.count(path)) {
    deselectItem(path, false);
    if (d) d->didDeselectItem(*this, path);
    return;
  }
  if (!allows_multiple_) {
    // A copy, because deselectItem erases from selected_ while the loop runs.
    auto previous = selected_;
    for (const auto& p : previous) {
      if (p == path) continue;
      deselectItem(p, false);
      if (d) d->didDeselectItem(*this, p);
    }
  }
  selectItem(path, false);
  if (d) d->didSelectItem(*this, path);
}

void CollectionView::touchesBegan(const Touches& touches) {
  touch_item_.reset();
  if (touches.empty() || !allows_selection_) return;
  // Only the first touch counts. The item is remembered so that touchesEnded can compare it with
  // where the finger lifts.
  touch_item_ = indexPathForItem(touches.front()->locationInView(this));
  if (touch_item_) {
    if (auto c = cellForItem(*touch_item_)) c->setHighlighted(true);
  }
}

void CollectionView::touchesEnded(const Touches& touches) {
  auto path = touch_item_;
  // Cleared before the delegate is called, so the touch is already finished if the callback
  // changes the view.
  touch_item_.reset();
  if (!path || touches.empty()) return;
  if (auto c = cellForItem(*path)) c->setHighlighted(false);
  // The lift must be over the item where the touch began; sliding to another cell or into a gap
  // selects nothing.
  if (indexPathForItem(touches.front()->locationInView(this)) == path) userSelect(*path);
}

// Removes the highlight and forgets the item, so a cancelled touch changes no selection.
void CollectionView::touchesCancelled(const Touches& /*touches*/) {
  if (touch_item_) {
    if (auto c = cellForItem(*touch_item_)) c->setHighlighted(false);
  }
  touch_item_.reset();
}

}  // namespace ui
