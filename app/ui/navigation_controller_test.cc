// The root tab bar and the application's stacks driven like a person.
#include "app/ui/navigation_controller.h"

#include <gtest/gtest.h>

#include "app/chat/chat_controller.h"
#include "app/discovery/home_controller.h"
#include "app/foundation/user_model.h"
#include "app/moments/square_controller.h"
#include "app/profiles/mine_controller.h"
#include "app/ui/alert.h"
#include "app/ui/kit_test_env.h"
#include "app/ui/view_controller.h"
#include "platform/device/app_services.h"
#include "platform/ui/tab_bar.h"

namespace {

class RootTabs : public KitTest {
 protected:
  RootTabs() {
    // No member id: the services the tab bar starts then send nothing anywhere.
    auto member = std::make_shared<VLUserModel>();
    member->userName = "Mara";
    member->avatarImg = "https://img.example/mara.jpg";
    member->age = 29;
    VLUserModel::resetModel(member);
    tabs = std::make_shared<VLTabBarController>();
    window_->setRootViewController(tabs);
    advance(0.1);
  }
  ~RootTabs() override { VLUserModel::resetModel(nullptr); }

  std::shared_ptr<ui::NavigationController> nav(size_t i) {
    return std::dynamic_pointer_cast<ui::NavigationController>(tabs->viewControllers()[i]);
  }
  template <class T>
  std::shared_ptr<T> root(size_t i) {
    return std::dynamic_pointer_cast<T>(nav(i)->viewControllers().front());
  }
  // The tab's button on the bar (a screen's title can read the same).
  std::shared_ptr<ui::View> tab(size_t i) { return tabs->tabBar()->buttons().at(i); }
  std::shared_ptr<VLTabBarController> tabs;
};

TEST_F(RootTabs, FiveTabsInOrderWithTheirImagesAndTags) {
  ASSERT_EQ(tabs->viewControllers().size(), 5u);
  const char* titles[] = {"Browse", "Msg", "I-match", "Moment", "Me"};
  for (size_t i = 0; i < 5; ++i) {
    auto item = tabs->viewControllers()[i]->tabBarItem();
    EXPECT_EQ(item->title(), titles[i]);
    EXPECT_EQ(item->tag(), static_cast<int64_t>(i));
    ASSERT_NE(item->image(), nullptr) << titles[i];
    EXPECT_EQ(item->image()->renderingMode(), ui::ImageRenderingMode::AlwaysOriginal);
    EXPECT_NE(item->selectedImage(), nullptr);
  }
  EXPECT_TRUE(nav(0)->isNavigationBarHidden());
  EXPECT_TRUE(root<VLHomeController>(0));
  EXPECT_TRUE(root<VLChatController>(1));
  EXPECT_TRUE(root<VLSquareController>(3));
  // Tabs 1-4 load at once; each root is a base screen without a back button.
  for (size_t i = 1; i < 5; ++i) {
    auto screen = root<VLViewController>(i);
    ASSERT_TRUE(screen && screen->isViewLoaded());
    EXPECT_EQ(screen->navi_item->leftBarButtonItem(), nullptr);
  }
  EXPECT_EQ(root<VLViewController>(0)->navi_item->leftBarButtonItem(), nullptr);
  auto mine = root<VLMineController>(4);
  ASSERT_TRUE(mine->model());
  EXPECT_EQ(mine->model()->avatarImg, "https://img.example/mara.jpg");
  EXPECT_EQ(mine->model()->userName, "Mara");
  EXPECT_EQ(mine->model()->age, 29);
  EXPECT_FALSE(tabs->tabBar()->isTranslucent());
}

TEST_F(RootTabs, PushingHidesTheTabBarAndPoppingShowsItAgain) {
  auto pushed = std::make_shared<VLViewController>();
  nav(0)->pushViewController(pushed, true);
  advance(0.5);
  EXPECT_TRUE(pushed->hidesBottomBarWhenPushed());
  EXPECT_TRUE(tabs->isTabBarHidden());
  ASSERT_TRUE(driver_->tap(pushed->navi_item->leftBarButtonItem()->view()));
  advance(0.5);
  EXPECT_FALSE(tabs->isTabBarHidden());
}

TEST_F(RootTabs, SettingAStackHidesTheBarForAllButTheFirst) {
  auto a = std::make_shared<VLViewController>();
  auto b = std::make_shared<VLViewController>();
  auto c = std::make_shared<VLViewController>();
  nav(2)->setViewControllers({a, b, c}, false);
  EXPECT_FALSE(a->hidesBottomBarWhenPushed());
  EXPECT_TRUE(b->hidesBottomBarWhenPushed());
  EXPECT_TRUE(c->hidesBottomBarWhenPushed());
}

TEST_F(RootTabs, ReTapOnBrowseScrollsHomeGridsToTopOtherReTapsDoNothing) {
  auto home = root<VLHomeController>(0);
  for (auto& grid : home->grids()) {
    grid->setContentSize({375, 3000});
    grid->setContentOffset({0, 400});
  }
  ASSERT_TRUE(driver_->tap(tab(0)));
  advance(1);
  for (auto& grid : home->grids()) EXPECT_DOUBLE_EQ(grid->contentOffset().y, 0);

  ASSERT_TRUE(driver_->tap(tab(3)));
  advance(0.5);
  auto square = root<VLSquareController>(3);
  square->feed()->setContentSize({375, 3000});
  square->feed()->setContentOffset({0, 250});
  home->grids()[0]->setContentOffset({0, 400});
  ASSERT_TRUE(driver_->tap(tab(3)));
  advance(1);
  EXPECT_DOUBLE_EQ(square->feed()->contentOffset().y, 0);
  EXPECT_DOUBLE_EQ(home->grids()[0]->contentOffset().y, 400);

  ASSERT_TRUE(driver_->tap(tab(4)));
  advance(0.5);
  square->feed()->setContentOffset({0, 250});
  ASSERT_TRUE(driver_->tap(tab(4)));
  advance(1);
  EXPECT_DOUBLE_EQ(square->feed()->contentOffset().y, 250);
}

TEST_F(RootTabs, SwitchingToMsgDropsTheNotificationsListItStillHolds) {
  auto chat = root<VLChatController>(1);
  auto notices = std::make_shared<VLViewController>();
  nav(1)->pushViewController(notices, false);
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

TEST_F(RootTabs, StatusBarFollowsTheTopScreensStyle) {
  EXPECT_EQ(tabs->effectiveStatusBarStyle(), ui::StatusBarStyle::LightContent);
  auto light_page = std::make_shared<VLViewController>();
  setVl_sbStyle(*light_page, 0);
  nav(0)->pushViewController(light_page, false);
  advance(0.5);
  EXPECT_EQ(tabs->effectiveStatusBarStyle(), ui::StatusBarStyle::Default);
}

TEST(StatusBarStyle, PlainControllerReadsZeroUntilSet) {
  auto plain = std::make_shared<ui::ViewController>();
  EXPECT_EQ(vl_sbStyle(*plain), 0);
  setVl_sbStyle(*plain, 1);
  EXPECT_EQ(vl_sbStyle(*plain), 1);
  EXPECT_EQ(vl_sbStyle(*std::make_shared<VLViewController>()), 1);
}

class DerivedNav : public VLNavigationController {
 public:
  using VLNavigationController::VLNavigationController;
};

TEST(NavigationBuild, BuildOnASubclassMakesThatSubclass) {
  auto nav = VLNavigationController::build<DerivedNav>(std::make_shared<VLViewController>());
  EXPECT_TRUE(std::dynamic_pointer_cast<DerivedNav>(nav));
}

// The only caller of reviewStar in this program, so the run's flag starts unset.
TEST(ReviewStar, AsksThePlatformOncePerRun) {
  auto& apps = device::AppServices::shared();
  const int before = apps.review_prompts_shown();
  VLTabBarController::reviewStar();
  VLTabBarController::reviewStar();
  VLTabBarController::reviewStar();
  EXPECT_EQ(apps.review_prompts_shown() - before, 1);
}

}  // namespace
