// Collection views: flow layout placement, custom layouts, reuse, selection and batch updates.
#include "platform/ui/collection_view.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/ui/internal/test_env.h"
#include "platform/ui/label.h"

namespace ui {
namespace {

// Runs a 375 by 500 collection view in a test window and checks where cells land, which ones
// exist, and when update callbacks fire. The fixture wires one flow layout and one Items object,
// acting as both data source and delegate, into the view. A test edits the counts, sizes or layout
// settings, calls reloadData or performBatchUpdates, then reads back frames, offsets and cells.
// Animated or dragged changes also need advance() to move time on before their end state is
// checked.
class TextCell : public CollectionViewCell {
 public:
  using CollectionViewCell::CollectionViewCell;
  std::shared_ptr<Label> label = make<Label>();
  int reuses = 0;
  void prepareForReuse() override { ++reuses; }
};

// Adds nothing to its base; a distinct class is enough to register and dequeue section headers.
class Header : public CollectionReusableView {
 public:
  using CollectionReusableView::CollectionReusableView;
};

// Model the tests mutate directly. The view learns of a changed count only through a reload or a
// batch update, so each edit must be paired with one of them.
class Items : public CollectionViewDataSource, public CollectionViewDelegate {
 public:
  std::vector<int> counts{5};
  // Holds only the exceptions: a path missing here yields nullopt, and the flow layout then uses
  // its itemSize.
  std::map<IndexPath, Size> sizes;
  std::vector<IndexPath> selected;
  bool headers = false;
  int64_t numberOfSections(CollectionView&) override { return counts.size(); }
  int64_t numberOfItems(CollectionView&, int64_t s) override { return counts[s]; }
  std::shared_ptr<CollectionViewCell> cellForItem(CollectionView& c, const IndexPath& p) override {
    // Parity picks the identifier, so a test can tell from the row which reuse pool a cell must
    // have come from. Both names have to match those registered in the fixture.
    return c.dequeueReusableCell(p.row % 2 ? "odd" : "even", p);
  }
  std::shared_ptr<CollectionReusableView> viewForSupplementaryElement(CollectionView& c,
                                                                      const std::string& kind,
                                                                      const IndexPath& p) override {
    return c.dequeueReusableSupplementaryView(kind, "header", p);
  }
  std::optional<Size> sizeForItem(CollectionView&, const IndexPath& p) override {
    auto it = sizes.find(p);
    if (it == sizes.end()) return std::nullopt;
    return it->second;
  }
  void didSelectItem(CollectionView&, const IndexPath& p) override { selected.push_back(p); }
};

class CollectionViewTest : public testing::UiTest {
 protected:
  // Member initialisers have already run, so flow and items exist here although they are declared
  // below. Cell and header classes are registered before the data source is attached, so every
  // identifier it dequeues is known.
  CollectionViewTest() {
    flow->itemSize = {100, 50};
    flow->minimumInteritemSpacing = 10;
    flow->minimumLineSpacing = 10;
    view = make<CollectionView>(Rect{0, 0, 375, 500}, flow);
    view->registerClass<TextCell>("even");
    view->registerClass<TextCell>("odd");
    view->registerSupplementaryClass<Header>(kCollectionElementKindSectionHeader, "header");
    view->setDataSource(items);
    view->setDelegate(items);
    window_->addSubview(view);
  }
  // Layout frames of section 0 in row order, taken from the attributes rather than from the cells.
  std::vector<Rect> frames() {
    std::vector<Rect> out;
    for (int64_t i = 0; i < view->numberOfItems(0); ++i) {
      out.push_back(view->layoutAttributesForItem({0, i})->frame);
    }
    return out;
  }
  std::shared_ptr<CollectionViewFlowLayout> flow = std::make_shared<CollectionViewFlowLayout>();
  std::shared_ptr<CollectionView> view;
  std::shared_ptr<Items> items = std::make_shared<Items>();
};

// Three 100-point items need 320 points with their minimum gaps and a fourth would need 430, so a
// line holds three. The 75 points left over make two gaps of 37.5, giving x = 0, 137.5 and 275. A
// lone item sits at (375 - 100) / 2 = 137.5.
TEST_F(CollectionViewTest, FlowSpreadsFullLinesAndCentresALoneItem) {
  struct Case {
    int count;
    std::vector<Rect> expected;
  } cases[] = {
      {1, {{137.5, 0, 100, 50}}},
      {2, {{0, 0, 100, 50}, {275, 0, 100, 50}}},
      {4, {{0, 0, 100, 50}, {137.5, 0, 100, 50}, {275, 0, 100, 50}, {137.5, 60, 100, 50}}},
  };
  for (const auto& c : cases) {
    items->counts = {c.count};
    view->reloadData();
    EXPECT_EQ(frames(), c.expected) << c.count << " items";
  }
  // Still the four-item case, the last one loaded: two 50-point lines and one 10-point gap.
  EXPECT_EQ(view->contentSize(), (Size{375, 110}));
}

TEST_F(CollectionViewTest, FlowHonoursInsetsDelegateSizesAndHeaders) {
  // Top, left, bottom, right: the side insets leave 345 points, so the gaps shrink to (345 - 300)
  // / 2 = 22.5 and the items stand at x = 15, 137.5 and 260.
  flow->sectionInset = {10, 15, 20, 15};
  flow->headerReferenceSize = {0, 30};
  items->counts = {3, 1};
  // One taller item sets the height of its whole line: the line starts at 30 + 10 = 40, and its
  // 50-point neighbours drop by (80 - 50) / 2 to 55.
  items->sizes[{0, 1}] = {100, 80};
  view->reloadData();
  // Header, then the inset; the short items are centred in the 80-point line.
  EXPECT_EQ(view->layoutAttributesForItem({0, 0})->frame, (Rect{15, 55, 100, 50}));
  EXPECT_EQ(view->layoutAttributesForItem({0, 1})->frame, (Rect{137.5, 40, 100, 80}));
  EXPECT_EQ(view->layoutAttributesForItem({0, 2})->frame, (Rect{260, 55, 100, 50}));
  // Section 1 starts after section 0's bottom inset and its own header.
  EXPECT_EQ(view->layoutAttributesForItem({1, 0})->frame,
            (Rect{137.5, 30 + 10 + 80 + 20 + 30 + 10, 100, 50}));
  auto header = view->supplementaryView(kCollectionElementKindSectionHeader, {1, 0});
  ASSERT_TRUE(header);
  // The reference size gave a width of 0, yet the header spans the view: in vertical flow only its
  // height counts.
  EXPECT_EQ(header->frame(), (Rect{0, 140, 375, 30}));
}

TEST_F(CollectionViewTest, HorizontalFlowFillsColumns) {
  flow->scrollDirection = ScrollDirection::Horizontal;
  view->setFrame({0, 0, 375, 120});
  items->counts = {5};
  view->reloadData();
  // Two items fit in a 120-point column: spread to its top and bottom edges.
  EXPECT_EQ(frames()[0], (Rect{0, 0, 100, 50}));
  EXPECT_EQ(frames()[1], (Rect{0, 70, 100, 50}));
  EXPECT_EQ(frames()[2], (Rect{110, 0, 100, 50}));
  // The fifth item is alone in the third column, so it is centred: (120 - 50) / 2 = 35.
  EXPECT_EQ(frames()[4], (Rect{220, 35, 100, 50}));
  EXPECT_EQ(view->contentSize(), (Size{320, 120}));
}

TEST_F(CollectionViewTest, VisibleCellsFollowTheBoundsAndReuseEachIdentifier) {
  items->counts = {300};
  view->reloadData();
  // 500 points show lines 0..8 (60 points each): 9 lines of 3.
  EXPECT_EQ(view->visibleCells().size(), 27u);
  // Baseline taken after the first screenful. The jump below shows 27 other items with the same
  // split, 14 even and 13 odd, so the old cells can serve them; the margin of 3 allows one extra
  // line.
  size_t made = view->cellsCreated();
  view->setContentOffset({0, 3000});
  view->layoutIfNeeded();
  EXPECT_EQ(view->indexPathsForVisibleItems().front(), (IndexPath{0, 150}));
  EXPECT_LE(view->cellsCreated(), made + 3);
  for (const auto& p : view->indexPathsForVisibleItems()) {
    EXPECT_EQ(view->cellForItem(p)->reuseIdentifier(), p.row % 2 ? "odd" : "even");
  }
}

TEST_F(CollectionViewTest, ReloadedShorterContentBringsTheViewBackWithinIt) {
  // 300 items (100 lines of 60 points), scrolled to line 50; then reloaded with fewer.
  struct Case {
    int count;
    double offset;  // where the view stands after the reload
  } cases[] = {
      {300, 3000},  // as long as before: stays
      {180, 3000},  // 60 lines, 3590 points: still room below line 50
      {90, 1290},   // 30 lines: the last screenful (1790 - 500)
      {6, 0},       // shorter than the view: its top
      {0, 0},
  };
  for (const Case& c : cases) {
    items->counts = {300};
    view->reloadData();
    view->setContentOffset({0, 3000});
    view->layoutIfNeeded();
    items->counts = {c.count};
    view->reloadData();
    EXPECT_DOUBLE_EQ(view->contentOffset().y, c.offset) << c.count;
    // At offset 1290 the screen still cuts nine lines, 21 to 29, hence 27 cells there too.
    EXPECT_EQ(view->visibleCells().size(), std::min<size_t>(c.count, 27)) << c.count;
  }
}

TEST_F(CollectionViewTest, BatchDeleteMovesTheRestAndCompletesAfterTheMove) {
  view->reloadData();
  // Keeps the cell itself, to prove below that the same object moves from row 2 to row 1 instead
  // of being replaced.
  auto third = view->cellForItem({0, 2});
  bool done = false;
  view->performBatchUpdates(
      [&] {
        // The model shrinks inside the update block, together with the deletion that explains it:
        // 5 - 1 = 4.
        items->counts = {4};
        view->deleteItems({{0, 0}});
      },
      [&](bool finished) { done = finished; });
  EXPECT_FALSE(done);
  EXPECT_EQ(view->cellForItem({0, 1}), third);
  // The frame is already the final one while the animation runs; only the completion waits for
  // time to pass.
  EXPECT_EQ(third->frame(), (Rect{137.5, 0, 100, 50}));
  advance(0.35);
  EXPECT_TRUE(done);
  EXPECT_EQ(view->numberOfItems(0), 4);
  EXPECT_EQ(view->visibleCells().size(), 4u);
}

TEST_F(CollectionViewTest, AGridDroppedDuringADeletionFreesItAndTheLeavingCell) {
  view->reloadData();
  // Weak references, so the test does not itself keep alive the objects whose release it checks.
  std::weak_ptr<CollectionViewCell> leaving = view->cellForItem({0, 0});
  std::weak_ptr<CollectionView> grid = view;
  ASSERT_FALSE(leaving.expired());
  view->performBatchUpdates([&] {
    items->counts = {4};
    view->deleteItems({{0, 0}});
  });
  advance(0.1);  // the cell is still fading out
  EXPECT_FALSE(leaving.expired());
  // Both the window and the fixture own the grid, so both must let go. The fixture still holds the
  // layout and the data source, and neither may keep the grid alive.
  view->removeFromSuperview();
  view.reset();
  EXPECT_TRUE(grid.expired());
  EXPECT_TRUE(leaving.expired());
}

TEST_F(CollectionViewTest, BatchThatDoesNotMatchReloadsAndStillCompletes) {
  view->reloadData();
  bool done = false;
  // One deletion from five items predicts four, but the source still reports five. The view falls
  // back to the source's count, and the completion must run all the same.
  view->performBatchUpdates(
      [&] {
        view->deleteItems({{0, 0}});
      },  // data unchanged
      [&](bool) { done = true; });
  advance(0.01);
  EXPECT_TRUE(done);
  EXPECT_EQ(view->numberOfItems(0), 5);
}

TEST_F(CollectionViewTest, TapSelectsAnItem) {
  view->reloadData();
  ASSERT_TRUE(driver_->tap(view->cellForItem({0, 4})));
  EXPECT_EQ(items->selected, (std::vector<IndexPath>{{0, 4}}));
  EXPECT_TRUE(view->cellForItem({0, 4})->isSelected());
}

// Items stacked full-width, re-prepared whenever the bounds move (as spring layouts are).
class StackLayout : public CollectionViewLayout {
 public:
  int prepares = 0;
  std::vector<LayoutAttributes> all;
  // Rebuilds the list from scratch at a pitch of 100 points for 90-point items, covering section 0
  // only.
  void prepareLayout() override {
    ++prepares;
    all.clear();
    auto cv = collectionView();
    for (int64_t i = 0; i < cv->numberOfItems(0); ++i) {
      all.push_back({{0, i}, ElementCategory::Cell, "", {0, i * 100.0, 375, 90}});
    }
  }
  std::vector<LayoutAttributes> layoutAttributesForElementsInRect(const Rect& r) override {
    std::vector<LayoutAttributes> out;
    for (auto a : all) {
      if (a.frame.intersects(r)) out.push_back(a);
    }
    return out;
  }
  std::optional<LayoutAttributes> layoutAttributesForItem(const IndexPath& p) override {
    // Looks up by row alone, which suffices for one section; at() throws if the row is out of
    // range.
    return all.at(p.row);
  }
  Size collectionViewContentSize() override { return {375, all.size() * 100.0}; }
  bool shouldInvalidateLayoutForBoundsChange(const Rect&) override { return true; }
};

TEST_F(CollectionViewTest, CustomLayoutPlacesCellsAndIsAskedAtEachScroll) {
  auto stack = std::make_shared<StackLayout>();
  view->setCollectionViewLayout(stack);
  items->counts = {20};
  view->reloadData();
  EXPECT_EQ(view->contentSize(), (Size{375, 2000}));
  EXPECT_EQ(view->cellForItem({0, 3})->frame(), (Rect{0, 300, 375, 90}));
  int before = stack->prepares;
  view->setContentOffset({0, 250});
  view->layoutIfNeeded();
  // One scroll step costs exactly one further prepare, even with the explicit layout pass after
  // it.
  EXPECT_EQ(stack->prepares, before + 1);
  // Item 1 ends at 190 and item 2 covers 200 to 290, so item 2 is the first to reach offset 250.
  EXPECT_EQ(view->indexPathsForVisibleItems().front(), (IndexPath{0, 2}));
}

TEST_F(CollectionViewTest, PagingSnapsToWholePages) {
  flow->scrollDirection = ScrollDirection::Horizontal;
  flow->itemSize = {375, 500};
  // Without a gap each column is exactly one 375-point page, so page stops and item edges
  // coincide.
  flow->minimumLineSpacing = 0;
  view->setPagingEnabled(true);
  items->counts = {4};
  view->reloadData();
  // Dragging 250 of 375 points leaves the view between pages; it must settle on the second.
  driver_->drag(*view, {-250, 0}, 500, true);
  advance(1);
  EXPECT_EQ(view->contentOffset(), (Point{375, 0}));
}

}  // namespace
}  // namespace ui
