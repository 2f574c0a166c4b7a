// Scroll view: dragging, release, deceleration, paging, insets, observers and zoom.
#include "platform/ui/scroll_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/internal/test_env.h"

namespace ui {
namespace {

// Drives a scroll view with simulated drags and a stepped clock, then checks where the offset
// rests and what the delegate heard. The fixture shows 400 points of a 2000 point tall content, so
// without insets the vertical offset rests between 0 and 1600. The recorder logs delegate calls as
// strings in order, but only counts didScroll, so the number of frames does not disturb exact
// comparisons of the log. It can also replace the release target or supply the view to zoom.
class Recorder : public ScrollViewDelegate {
 public:
  std::vector<std::string> events;
  std::shared_ptr<View> zoomed;
  std::optional<Point> override_target;
  Point last_velocity;
  void scrollViewDidScroll(ScrollView&) override { ++scrolls; }
  void scrollViewWillBeginDragging(ScrollView&) override { events.push_back("begin"); }
  void scrollViewWillEndDragging(ScrollView&, Point v, Point* target) override {
    last_velocity = v;
    events.push_back("willEnd");
    // Written through the scroll view's own pointer, so the motion after the release heads here;
    // with no override the proposed target stands.
    if (override_target) *target = *override_target;
  }
  void scrollViewDidEndDragging(ScrollView&, bool decelerate) override {
    events.push_back(decelerate ? "endDragging+decel" : "endDragging");
  }
  void scrollViewDidEndDecelerating(ScrollView&) override { events.push_back("endDecel"); }
  void scrollViewDidEndScrollingAnimation(ScrollView&) override { events.push_back("endAnim"); }
  std::shared_ptr<View> viewForZooming(ScrollView&) override { return zoomed; }
  void scrollViewDidZoom(ScrollView&) override { events.push_back("zoom"); }
  int scrolls = 0;
};

class ScrollViewTest : public testing::UiTest {
 protected:
  ScrollViewTest() {
    scroll = make<ScrollView>(Rect{0, 100, 375, 400});
    scroll->setContentSize({375, 2000});
    // The scroll view keeps its delegate weakly; the fixture's own pointer is what keeps the
    // recorder alive.
    scroll->setDelegate(recorder);
    window_->addSubview(scroll);
  }
  std::shared_ptr<ScrollView> scroll;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(ScrollViewTest, PullBeyondTopInsetThenHoldSpringsBackToInset) {
  scroll->setContentInset({20, 0, 0, 0});
  scroll->setContentOffset({0, -20});
  std::vector<double> seen;
  scroll->addContentOffsetObserver([&](Point p) { seen.push_back(p.y); });
  ASSERT_TRUE(driver_->drag(*scroll, {0, 80}, 400, /*holdBeforeLift=*/true));
  // The finger's whole movement moves the content one to one.
  ASSERT_FALSE(seen.empty());
  // The offset starts at -20 and the finger pulls 80 points down, so the lowest value is -20 - 80
  // = -100, with no resistance past the edge.
  EXPECT_DOUBLE_EQ(*std::min_element(seen.begin(), seen.end()), -100);
  // The hold leaves no speed, yet deceleration is announced, because the offset lies outside the
  // inset and still has to spring back.
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"begin", "willEnd", "endDragging+decel"}));
  EXPECT_TRUE(scroll->isDecelerating());
  advance(1);
  EXPECT_EQ(scroll->contentOffset(), (Point{0, -20}));
  EXPECT_EQ(recorder->events.back(), "endDecel");
  EXPECT_FALSE(scroll->isDecelerating());
}

TEST_F(ScrollViewTest, FlickUpCoastsOnTheClockAndStopsInsideTheContent) {
  ASSERT_TRUE(driver_->drag(*scroll, {0, -150}, 3000));
  double at_release = scroll->contentOffset().y;
  // The finger moves up, but the velocity is given in the direction of the offset, so it is
  // positive.
  EXPECT_GT(recorder->last_velocity.y, 1000);
  advance(0.1);
  double after_a_moment = scroll->contentOffset().y;
  EXPECT_GT(after_a_moment, at_release);
  advance(4);
  EXPECT_GT(scroll->contentOffset().y, after_a_moment);
  EXPECT_LE(scroll->contentOffset().y, 2000 - 400);
  EXPECT_EQ(recorder->events.back(), "endDecel");
}

TEST_F(ScrollViewTest, FlickPastTheEndRestsAtTheLastOffset) {
  scroll->setContentOffset({0, 1500});
  // The drag alone would carry the offset to 1500 + 150 = 1650, already past the last offset of
  // 2000 - 400 = 1600.
  driver_->drag(*scroll, {0, -150}, 4000);
  advance(4);
  EXPECT_EQ(scroll->contentOffset(), (Point{0, 1600}));
}

TEST_F(ScrollViewTest, DelegateMayMoveTheTargetOffset) {
  recorder->override_target = Point{0, 300};
  driver_->drag(*scroll, {0, -100}, 2000);
  advance(4);
  EXPECT_EQ(scroll->contentOffset(), (Point{0, 300}));
}

TEST_F(ScrollViewTest, PagingStopsOnAPageBoundary) {
  scroll->setPagingEnabled(true);
  struct Case {
    double drag, speed;
    double expected;
  } cases[] = {
      {-120, 300, 0},     // short and slow: back to the page it started on
      {-250, 300, 400},   // more than half a page
      {-60, 3000, 400},   // a quick flick turns one page only
  };
  for (const Case& c : cases) {
    scroll->setContentOffset({0, 0});
    // The slow cases hold before lifting, so distance alone decides: 120 is under half of the 400
    // point page and 250 is over it. The fast case covers only 60 points and turns the page by its
    // speed.
    driver_->drag(*scroll, {0, c.drag}, c.speed, c.speed < 1000);
    advance(4);
    EXPECT_EQ(scroll->contentOffset().y, c.expected) << c.drag << " at " << c.speed;
  }
}

TEST_F(ScrollViewTest, HorizontalMoveDoesNotDragAVerticalScrollView) {
  driver_->drag(*scroll, {-120, 0}, 600);
  // The content is exactly as wide as the view, so the pan gives way before a drag begins and the
  // delegate hears nothing.
  EXPECT_TRUE(recorder->events.empty());
  EXPECT_EQ(scroll->contentOffset(), (Point{0, 0}));
}

TEST_F(ScrollViewTest, AnimatedOffsetMovesFrameByFrameThenReportsTheEnd) {
  scroll->setContentOffset({0, 600}, true);
  // Nothing moves until the clock advances, even though the animation has been requested.
  EXPECT_EQ(scroll->contentOffset().y, 0);
  advance(0.15);
  double mid = scroll->contentOffset().y;
  EXPECT_GT(mid, 0);
  EXPECT_LT(mid, 600);
  // Together with the first step this makes 0.35 s, just past the animation's 0.3 s.
  advance(0.2);
  EXPECT_EQ(scroll->contentOffset().y, 600);
  EXPECT_EQ(recorder->events, std::vector<std::string>{"endAnim"});
  EXPECT_GT(recorder->scrolls, 3);
}

TEST_F(ScrollViewTest, WithoutBouncesTheDragStopsAtTheEdge) {
  scroll->setBounces(false);
  driver_->drag(*scroll, {0, 100}, 400, true);
  // The same pull with bouncing on would have reached -100 before springing back.
  EXPECT_EQ(scroll->contentOffset(), (Point{0, 0}));
}

TEST_F(ScrollViewTest, SizeObserverHearsNewSizesOnlyUntilRemoved) {
  std::vector<Size> sizes;
  auto id = scroll->addContentSizeObserver([&](Size s) { sizes.push_back(s); });
  scroll->setContentSize({375, 2500});
  // Setting an equal size is no change, so the observer is not called again.
  scroll->setContentSize({375, 2500});
  scroll->removeObserver(id);
  scroll->setContentSize({375, 100});
  EXPECT_EQ(sizes, (std::vector<Size>{{375, 2500}}));
}

TEST_F(ScrollViewTest, ZoomScalesTheViewWithinLimits) {
  auto image = make<View>(Rect{0, 0, 200, 100});
  scroll->addSubview(image);
  recorder->zoomed = image;
  // Both limits start at 1, so they have to be widened before the scale is set.
  scroll->setMinimumZoomScale(1);
  scroll->setMaximumZoomScale(3);
  scroll->setZoomScale(5);
  EXPECT_EQ(scroll->zoomScale(), 3);
  // The scale of 5 is cut to 3, and the 200 by 100 view becomes 600 by 300; the content size
  // follows it and replaces the fixture's.
  EXPECT_EQ(scroll->contentSize(), (Size{600, 300}));
  EXPECT_EQ(image->frame(), (Rect{0, 0, 600, 300}));
  EXPECT_EQ(recorder->events, std::vector<std::string>{"zoom"});
}

TEST_F(ScrollViewTest, SubviewsMoveWithTheOffset) {
  auto child = make<View>(Rect{0, 500, 50, 50});
  scroll->addSubview(child);
  scroll->setContentOffset({0, 450});
  // In window coordinates the child stands at 100 (the scroll view's top) + 500 - 450 = 150.
  EXPECT_EQ(child->convertPointTo({0, 0}, nullptr), (Point{0, 150}));
}

}  // namespace
}  // namespace ui
