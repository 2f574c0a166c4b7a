// The program's tabs assembled on the kit's tab bar and driven like a person.
#include "app/velmora/tab_roots.h"

#include <gtest/gtest.h>

#include "app/chat/chat_controller.h"
#include "app/discovery/home_controller.h"
#include "app/discovery/interest_controller.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/user_model.h"
#include "app/moments/square_controller.h"
#include "app/profiles/mine_controller.h"
#include "app/ui/navigation_controller.h"
#include "platform/ui/internal/test_env.h"
#include "platform/ui/tab_bar.h"

namespace {

// Puts the real five tabs on the test window for each test. The application window, the session
// member and the registered tabs are process-wide, so the destructor undoes each of them;
// otherwise the next test would start with this one's.
class ProgramTabs : public ui::testing::UiTest {
 protected:
  // The order matters: the Me tab loads at once and copies the session's fields when its root is
  // made, so the member must be set before the bar is built, and so must the tab roots the bar is
  // made from.
  ProgramTabs() {
    vl_internal::ResetScreenMetrics();
    VLSetApplicationWindow(window_);
    // No member id: the services the tab bar starts then send nothing anywhere.
    auto member = std::make_shared<VLUserModel>();
    member->userName = "Mara";
    member->avatarImg = "https://img.example/mara.jpg";
    member->age = 29;
    VLUserModel::resetModel(member);
    VLRegisterTabRoots();
    tabs = std::make_shared<VLTabBarController>();
    window_->setRootViewController(tabs);
    advance(0.1);
  }
  // The bar leaves the window while its tabs and member are still registered. The fixture's own
  // `tabs` pointer is released only after this body has run.
  ~ProgramTabs() override {
    window_->setRootViewController(nullptr);
    VLTabBarController::registerTabs({});
    VLUserModel::resetModel(nullptr);
    VLSetApplicationWindow(nullptr);
    vl_internal::ResetScreenMetrics();
  }
  std::shared_ptr<ui::NavigationController> nav(size_t i) {
    return std::dynamic_pointer_cast<ui::NavigationController>(tabs->viewControllers()[i]);
  }
  // The bottom screen of the tab's stack, whatever has been pushed over it. It is null when that
  // screen is not a T, so a bare EXPECT_TRUE on the result checks the screen's class.
  template <class T>
  std::shared_ptr<T> root(size_t i) {
    return std::dynamic_pointer_cast<T>(nav(i)->viewControllers().front());
  }
  std::shared_ptr<ui::View> tab(size_t i) { return tabs->tabBar()->buttons().at(i); }
  std::shared_ptr<VLTabBarController> tabs;
};

TEST_F(ProgramTabs, TheFiveFeatureScreensAreTheRoots) {
  ASSERT_EQ(tabs->viewControllers().size(), 5u);
  // The moments feed, loaded at once, retitles its tab "Moments".
  const char* titles[] = {"Browse", "Msg", "I-match", "Moments", "Me"};
  for (size_t i = 0; i < 5; ++i)
    EXPECT_EQ(tabs->viewControllers()[i]->tabBarItem()->title(), titles[i]);
  EXPECT_TRUE(root<VLHomeController>(0));
  EXPECT_TRUE(root<VLChatController>(1));
  EXPECT_TRUE(root<VLInterestController>(2));
  EXPECT_TRUE(root<VLSquareController>(3));
  ASSERT_TRUE(root<VLMineController>(4));
  // Starts at 1 because Browse is the one tab registered without loadAtOnce; the other four must
  // have their views before anyone selects them.
  for (size_t i = 1; i < 5; ++i) EXPECT_TRUE(nav(i)->viewControllers().front()->isViewLoaded());
  // "Me" shows a copy of the session's fields, set before its view loaded.
  auto mine = root<VLMineController>(4);
  ASSERT_TRUE(mine->model());
  EXPECT_EQ(mine->model()->avatarImg, "https://img.example/mara.jpg");
  EXPECT_EQ(mine->model()->userName, "Mara");
  EXPECT_EQ(mine->model()->age, 29);
}

TEST_F(ProgramTabs, ReTapOnBrowseOrMomentScrollsToTopOtherReTapsDoNothing) {
  auto home = root<VLHomeController>(0);
  // The content is made 3000 high so that an offset of 400 is a real scrolled position, which the
  // re-tap then has to bring back to 0.
  for (auto& grid : home->grids()) {
    grid->setContentSize({375, 3000});
    grid->setContentOffset({0, 400});
  }
  ASSERT_TRUE(driver_->tap(tab(0)));
  advance(1);
  for (auto& grid : home->grids()) EXPECT_DOUBLE_EQ(grid->contentOffset().y, 0);

  // This first tap only switches from Browse to Moment. The second one, below, is the re-tap that
  // must scroll.
  ASSERT_TRUE(driver_->tap(tab(3)));
  advance(0.5);
  auto square = root<VLSquareController>(3);
  square->feed()->setContentSize({375, 3000});
  square->feed()->setContentOffset({0, 250});
  // Browse is moved off its top again, so the 400 checked below proves that the re-tap on Moment
  // reached its own screen alone.
  home->grids()[0]->setContentOffset({0, 400});
  ASSERT_TRUE(driver_->tap(tab(3)));
  advance(1);
  EXPECT_DOUBLE_EQ(square->feed()->contentOffset().y, 0);
  EXPECT_DOUBLE_EQ(home->grids()[0]->contentOffset().y, 400);

  ASSERT_TRUE(driver_->tap(tab(4)));
  advance(0.5);
  // Me has no re-tap action, so the feed's 250 must survive both taps.
  square->feed()->setContentOffset({0, 250});
  ASSERT_TRUE(driver_->tap(tab(4)));
  advance(1);
  EXPECT_DOUBLE_EQ(square->feed()->contentOffset().y, 250);
}

TEST_F(ProgramTabs, SwitchingToMsgDropsTheNotificationsListItStillHolds) {
  auto chat = root<VLChatController>(1);
  auto notices = std::make_shared<VLViewController>();
  nav(1)->pushViewController(notices, false);
  // The message screen finds the list to drop through this pointer. The screen pushed on I-match
  // has no such link and is the counterexample: its stack stays at two.
  chat->weak_push = notices;
  auto other = std::make_shared<VLViewController>();
  nav(2)->pushViewController(other, false);
  advance(0.5);
  ASSERT_TRUE(driver_->tap(tab(1)));
  advance(0.5);
  EXPECT_EQ(nav(1)->viewControllers().size(), 1u);
  ASSERT_TRUE(driver_->tap(tab(2)));
  advance(0.5);
  EXPECT_EQ(nav(2)->viewControllers().size(), 2u);
}

}  // namespace
