// The location banner and the window slots driven on the manual clock.
#include "app/ui/window_overlays.h"

#include <gtest/gtest.h>

#include "app/foundation/user_model.h"
#include "app/ui/kit_test_env.h"

namespace {

// Signs a member in first, since no banner is built without one, and clears the shared model
// afterwards so that the member does not leak into other tests.
class Banner : public KitTest {
 protected:
  Banner() { signIn("4711"); }
  ~Banner() override { VLUserModel::resetModel(nullptr); }
  void signIn(const std::string& id) {
    auto member = std::make_shared<VLUserModel>();
    member->userId = id;
    VLUserModel::resetModel(member);
  }
  // Dereferences the slot, so call it only once a banner has been built.
  double y() { return authV(*window_)->frame().y(); }
  // Counts the views really in the window, which the slot alone could not show: it holds one
  // banner even if several were added.
  size_t bannersInWindow() {
    size_t n = 0;
    for (auto& v : window_->subviews())
      n += std::dynamic_pointer_cast<VLAddrAuthView>(v) != nullptr;
    return n;
  }
};

struct BannerCase {
  const char* name;
  ui::Screen screen;
  double shown_y;
};

class BannerPlaces : public Banner, public ::testing::WithParamInterface<BannerCase> {};

TEST_P(BannerPlaces, SlidesFromAboveTheTopToBelowTheStatusArea) {
  useScreen(GetParam().screen);
  showAddrAuthV(*window_);
  EXPECT_EQ(authV(*window_), nullptr);  // scheduled, not run at once
  advance(0.01);
  auto banner = authV(*window_);
  ASSERT_NE(banner, nullptr);
  EXPECT_EQ(window_->subviews().back(), banner);
  // 0.5 s outlasts the 0.4 s slide, so the frame is at its final place. The x of 8.5 is 375 / 2 -
  // 179.
  advance(0.5);
  EXPECT_EQ(banner->frame(), (ui::Rect{8.5, GetParam().shown_y, 358, 68}));
}

INSTANTIATE_TEST_SUITE_P(Screens, BannerPlaces,
                         ::testing::Values(BannerCase{"notched", ui::Screen::notched375(), 54},
                                           BannerCase{"classic", ui::Screen::classic375(), 34}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Banner, SwipedAwayItComesBackAfterTenSeconds) {
  showAddrAuthV(*window_);
  advance(0.5);
  ASSERT_TRUE(driver_->swipe(*authV(*window_), ui::kSwipeUp, 60, 1200));
  advance(0.5);
  EXPECT_DOUBLE_EQ(y(), -68);
  // 9.5 s after the swipe the timer has not fired yet. The next step reaches 10.7 s, past both the
  // 10 s wait and the 0.4 s slide.
  advance(9);
  EXPECT_DOUBLE_EQ(y(), -68);
  advance(1.2);
  EXPECT_DOUBLE_EQ(y(), 34);
  EXPECT_EQ(bannersInWindow(), 1u);
}

TEST_F(Banner, ReShowInBetweenLeavesOneReShowTenSecondsAfterTheLastSwipe) {
  showAddrAuthV(*window_);
  advance(0.5);
  clearAddrAuthV(*window_);
  advance(4);
  showAddrAuthV(*window_);
  advance(0.5);
  EXPECT_DOUBLE_EQ(y(), 34);
  clearAddrAuthV(*window_);
  // Counted from the start, the swipes are at 0.5 s and 5 s, and this step ends at 12 s. The first
  // timer would have fired at 10.5 s; the second is due at 15 s, and the last step ends at 15.5 s,
  // after its slide.
  advance(7);  // the first swipe's ten seconds have passed
  EXPECT_DOUBLE_EQ(y(), -68);
  advance(3.5);
  EXPECT_DOUBLE_EQ(y(), 34);
}

TEST_F(Banner, GrantedWhileSwipedAwayItStaysAway) {
  showAddrAuthV(*window_);
  advance(0.5);
  clearAddrAuthV(*window_);
  advance(2);
  removeAddrAuthV(*window_);
  // 17 s after the swipe in all, well past the moment a surviving timer would have fired.
  advance(15);
  EXPECT_DOUBLE_EQ(y(), -68);
  EXPECT_EQ(tmp(*window_), nullptr);
  // The same banner comes back on the next request.
  auto banner = authV(*window_);
  showAddrAuthV(*window_);
  advance(0.5);
  EXPECT_EQ(authV(*window_), banner);
  EXPECT_DOUBLE_EQ(y(), 34);
}

TEST_F(Banner, TwoRequestsMakeOneBannerAndNobodySignedInMakesNone) {
  showAddrAuthV(*window_);
  // Both calls are posted before either runs: the first builds the banner, the second finds it in
  // the slot.
  showAddrAuthV(*window_);
  advance(0.5);
  EXPECT_EQ(bannersInWindow(), 1u);

  // A fresh window is needed because the fixture's already has its banner, which would be reused
  // without looking at the member. The new member has an empty id, which counts as signed out.
  auto other = ui::make<ui::Window>();
  VLUserModel::resetModel(std::make_shared<VLUserModel>());
  showAddrAuthV(*other);
  advance(0.5);
  EXPECT_EQ(authV(*other), nullptr);
}

TEST_F(Banner, TimerReleasedBeforeTenSecondsNeverCalls) {
  int calls = 0;
  auto kept = AddrAuthTMP::make();
  kept->call = [&] { ++calls; };
  {
    auto dropped = AddrAuthTMP::make();
    // Adding 100 makes a call from the released timer stand out from the single call expected of
    // the kept one.
    dropped->call = [&] { calls += 100; };
  }
  advance(9.9);
  EXPECT_EQ(calls, 0);
  advance(0.2);
  EXPECT_EQ(calls, 1);
}

TEST_F(Banner, CollectionSlotLapsesWithItsViewOthersKeepWhatTheyHold) {
  EXPECT_EQ(signout_vieu(*window_), nullptr);
  auto notice = ui::make<ui::View>();
  setSignout_vieu(*window_, notice);
  EXPECT_EQ(signout_vieu(*window_), notice);
  {
    // `grid` is the view's only owner, so the slot lapses when this block ends.
    auto grid = ui::make<ui::View>();
    setCollections_vieu(*window_, grid);
    EXPECT_EQ(collections_vieu(*window_), grid);
  }
  EXPECT_EQ(collections_vieu(*window_), nullptr);
  setKeys_name(*window_, "photo");
  EXPECT_EQ(keys_name(*window_), "photo");
}

}  // namespace
