// Collection layouts: where the left, centre and spring layouts put a few item sets.
#include "app/ui/layouts.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/ui/kit_test_env.h"

namespace {

// Items of given widths (all 40 high) in one section.
class Items : public ui::CollectionViewDataSource, public ui::CollectionViewDelegate {
 public:
  explicit Items(std::vector<double> widths) : widths_(std::move(widths)) {}
  int64_t numberOfItems(ui::CollectionView&, int64_t) override {
    return static_cast<int64_t>(widths_.size());
  }
  std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView& c,
                                                      const ui::IndexPath& path) override {
    // The identifier must match the one grid() registers.
    return c.dequeueReusableCell("item", path);
  }
  std::optional<ui::Size> sizeForItem(ui::CollectionView&, const ui::IndexPath& path) override {
    // Only the row picks the width, which is enough because the tests use a single section.
    return ui::Size{widths_[static_cast<size_t>(path.row)], 40};
  }

 private:
  std::vector<double> widths_;
};

class Layouts : public KitTest {
 protected:
  // Builds a collection view in the test window around the given layout. The data source and
  // delegate are set before reloadData, because the layout needs the item count and sizes from
  // them; afterwards a test can query the layout directly. Each call replaces items_.
  std::shared_ptr<ui::CollectionView> grid(std::shared_ptr<ui::CollectionViewFlowLayout> layout,
                                           std::vector<double> widths,
                                           ui::Rect frame = {0, 0, 375, 600}) {
    items_ = std::make_shared<Items>(std::move(widths));
    auto view = ui::make<ui::CollectionView>(frame, layout);
    view->registerClass<ui::CollectionViewCell>("item");
    view->setDataSource(items_);
    view->setDelegate(items_);
    window_->addSubview(view);
    view->reloadData();
    return view;
  }
  static std::vector<double> xs(const std::vector<ui::LayoutAttributes>& all) {
    std::vector<double> out;
    for (const auto& a : all) out.push_back(a.frame.x());
    return out;
  }
  std::shared_ptr<Items> items_;
};

// The row width is 375 - 30 = 345. The first three items take 270 plus two spacings, 290 in all; a
// fourth of 60 with its spacing would need 360, so it wraps.
TEST_F(Layouts, LeftPacksEachRowAgainstTheInset) {
  auto layout = std::make_shared<VLLeftLayout>();
  layout->sectionInset = {10, 15, 10, 15};
  layout->minimumInteritemSpacing = 10;
  // 80 + 100 + 90 fill the first row (the flow layout spreads them), 60 + 120 wrap.
  auto view = grid(layout, {80, 100, 90, 60, 120});
  auto all = layout->layoutAttributesForElementsInRect({0, 0, 375, 600});
  ASSERT_EQ(all.size(), 5u);
  EXPECT_DOUBLE_EQ(all[0].frame.x(), 15);
  // 15 + 80 + 10, and the next is 105 + 100 + 10 = 215: the inset, then each width with its
  // spacing.
  EXPECT_DOUBLE_EQ(all[1].frame.x(), 105);
  EXPECT_DOUBLE_EQ(all[2].frame.x(), 215);
  // The second row starts at the inset again.
  EXPECT_GT(all[3].frame.y(), all[0].frame.y());
  EXPECT_DOUBLE_EQ(all[3].frame.x(), 15);
  EXPECT_DOUBLE_EQ(all[4].frame.x(), 85);
  // The flow layout's own attributes are untouched: the cells in view sit where they were
  // spread, the copies are what the layout hands out.
  auto flow = layout->CollectionViewFlowLayout::layoutAttributesForElementsInRect({0, 0, 375, 600});
  // The qualified call reads the flow layout's own result; the two lists would be equal if the
  // override had written into it.
  EXPECT_NE(xs(flow), xs(all));
}

TEST_F(Layouts, CentreSpreadsRowsWithEqualGaps) {
  auto layout = std::make_shared<VLCenterLayout>();
  layout->minimumInteritemSpacing = 10;
  auto view = grid(layout, {100, 100});
  auto all = layout->layoutAttributesForElementsInRect({0, 0, 375, 600});
  ASSERT_EQ(all.size(), 2u);
  // (375 - 200) / 3 = 58.33, and the second item starts at 58.33 + 100 + 58.33. The spacing of 10
  // only decides what fits in a row, not the final gaps.
  EXPECT_NEAR(all[0].frame.x(), 58.33, 0.01);
  EXPECT_NEAR(all[1].frame.x(), 216.67, 0.01);

  auto single = std::make_shared<VLCenterLayout>();
  grid(single, {75});
  auto one = single->layoutAttributesForElementsInRect({0, 0, 375, 600});
  ASSERT_EQ(one.size(), 1u);
  // A single item has two gaps of (375 - 75) / 2 = 150, which centres it.
  EXPECT_DOUBLE_EQ(one[0].frame.x(), 150);
}

TEST_F(Layouts, CentreHorizontalSpreadsWhatFitsAndKeepsWhatDoesNot) {
  auto fits = std::make_shared<VLCenterLayout>();
  fits->scrollDirection = ui::ScrollDirection::Horizontal;
  fits->minimumLineSpacing = 10;
  grid(fits, {50, 50, 50}, {0, 0, 375, 40});
  // The rectangle is far wider than the view so that the query takes in the whole row, including
  // elements beyond the visible edge.
  auto spread = fits->layoutAttributesForElementsInRect({0, 0, 2000, 40});
  ASSERT_EQ(spread.size(), 3u);
  // Three items leave four gaps of 56.25, so the third starts at 3 × 56.25 + 100 = 268.75.
  const double gap = (375 - 150) / 4.0;
  EXPECT_DOUBLE_EQ(spread[0].frame.x(), gap);
  EXPECT_DOUBLE_EQ(spread[2].frame.x(), 3 * gap + 100);

  auto wide = std::make_shared<VLCenterLayout>();
  wide->scrollDirection = ui::ScrollDirection::Horizontal;
  grid(wide, std::vector<double>(8, 100), {0, 0, 375, 40});
  auto kept = wide->layoutAttributesForElementsInRect({0, 0, 2000, 40});
  auto flow = wide->CollectionViewFlowLayout::layoutAttributesForElementsInRect({0, 0, 2000, 40});
  // Eight items of 100 need at least 800 points and reach past the 375 available, so the early
  // return leaves the flow positions alone.
  EXPECT_EQ(xs(kept), xs(flow));
}

// Each item is as wide as the view, so every row holds one, and 40 points of height plus 10 of
// spacing put the rows 50 points apart.
TEST_F(Layouts, SpringsLetFarItemsTrailTheScrollAndPullThemBack) {
  auto layout = std::make_shared<VLSpringLayout>();
  layout->minimumLineSpacing = 10;
  auto view = grid(layout, std::vector<double>(40, 375));
  // One spring per element, once.
  EXPECT_EQ(layout->animator->behaviors().size(), 40u);
  // A repeated prepare must find the existing springs and add none.
  layout->prepareLayout();
  EXPECT_EQ(layout->animator->behaviors().size(), 40u);

  // A finger on the first item moves the content up by 10 points.
  ASSERT_TRUE(driver_->drag(*view, {0, 0}, 600, true));
  const ui::Point touch = view->panGestureRecognizer()->locationInView(view.get());
  const auto& springs = layout->animator->behaviors();
  // Dividing by the 50-point row pitch gives the index of the item at the finger's height.
  auto near = springs[static_cast<size_t>(std::floor(touch.y / 50))];
  auto far = springs[30];  // 1500 points down: beyond 750
  // Read beforehand, because the springs are shared with the animator and change in place.
  const double near_before = near->item.center().y, far_before = far->item.center().y;
  ui::Rect moved = view->bounds();
  // Only the proposed bounds move. The view keeps its own, so the layout sees a step of 10.
  moved.origin.y += 10;
  EXPECT_FALSE(layout->shouldInvalidateLayoutForBoundsChange(moved));
  const double near_resistance =
      (std::fabs(touch.y - near->anchorPoint.y) + std::fabs(touch.x - near->anchorPoint.x)) / 750;
  // The resistance sums the distances down and across, so even the item at the finger's height
  // shifts a little when the finger is off its centre: 75 points in total would give 0.1, or 1
  // point.
  EXPECT_NEAR(near->item.center().y - near_before, 10 * near_resistance, 1e-9);
  // The distance alone would give a factor of about 2 or more, but the shift is capped at the step
  // of 10.
  EXPECT_DOUBLE_EQ(far->item.center().y - far_before, 10);
  EXPECT_TRUE(layout->animator->isRunning());
  // The springs bring every item back to its anchor on the clock.
  advance(3);
  // Three seconds are ample for a critically damped spring of one oscillation per second to come
  // within the snapping distance.
  EXPECT_NEAR(far->item.center().y, far->anchorPoint.y, 0.05);
  EXPECT_NEAR(near->item.center().y, near->anchorPoint.y, 0.05);
  // The clock pauses only when no spring is moving, so this speaks for all 40 items, not just the
  // two checked above.
  EXPECT_FALSE(layout->animator->isRunning());
  // The cells follow the springs' items.
  auto attrs = layout->layoutAttributesForItem({0, 3});
  ASSERT_TRUE(attrs);
  // Springs are added in the flow layout's element order, so item 3 of the only section is the
  // spring at index 3.
  EXPECT_EQ(attrs->frame, springs[3]->item.frame);
}

}  // namespace
