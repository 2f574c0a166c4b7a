// The root tab bar and the application's stacks driven like a person. The tabs are the test's
// own screens, registered the way the program registers the feature screens.
#include "app/ui/navigation_controller.h"

#include <gtest/gtest.h>

#include "app/foundation/user_model.h"
#include "app/ui/alert.h"
#include "app/ui/kit_test_env.h"
#include "app/ui/view_controller.h"
#include "platform/device/app_services.h"
#include "platform/ui/tab_bar.h"

namespace {

// A tab's root that counts what the tab bar asked of it.
class CountingRoot : public VLViewController {
 public:
  // Raised by the handlers RootTabs registers, not by this class; the tests read them to see which
  // handler ran for which root.
  int reselected = 0;
  int entered = 0;
  const char* className() const override { return "CountingRoot"; }
};

// Builds a loaded five-tab bar in the window. Registration, tab bar and window root have to come
// in that order, since the bar reads the registry when its view loads.
class RootTabs : public KitTest {
 protected:
  RootTabs() {
    // No member id: the services the tab bar starts then send nothing anywhere.
    auto member = std::make_shared<VLUserModel>();
    member->userName = "Mara";
    VLUserModel::resetModel(member);
    const char* names[][3] = {{"Browse", "home_n", "home_s"},
                              {"Msg", "chat_n", "chat_s"},
                              {"I-match", "match_n", "match_s"},
                              {"Moment", "square_n", "square_s"},
                              {"Me", "center_n", "center_s"}};
    std::vector<VLTabRoot> tabs;
    for (size_t i = 0; i < 5; ++i) {
      VLTabRoot tab{names[i][0], names[i][1], names[i][2]};
      // Factories run in tab order while the bar is built, so made[i] is the root of tab i. The
      // capture of `this` ties the registry to the fixture's lifetime.
      tab.make = [this] {
        made.push_back(std::make_shared<CountingRoot>());
        return made.back();
      };
      tab.loadAtOnce = i != 0;
      tab.reselected = [](ui::ViewController& root) {
        dynamic_cast<CountingRoot&>(root).reselected++;
      };
      // Only the message tab reacts to being switched to.
      if (i == 1)
        tab.entered = [](ui::ViewController& root) { dynamic_cast<CountingRoot&>(root).entered++; };
      tabs.push_back(tab);
    }
    VLTabBarController::registerTabs(tabs);
    tabs_ = std::make_shared<VLTabBarController>();
    window_->setRootViewController(tabs_);
    advance(0.1);
  }
  // The registry is static and outlives the fixture. Emptying it drops the factories before their
  // `this` dangles, and the member is reset so that the next test starts without it.
  ~RootTabs() override {
    window_->setRootViewController(nullptr);
    VLTabBarController::registerTabs({});
    VLUserModel::resetModel(nullptr);
  }

  // operator[] does no range check, so `i` must be below the number of tabs built.
  std::shared_ptr<ui::NavigationController> nav(size_t i) {
    return std::dynamic_pointer_cast<ui::NavigationController>(tabs_->viewControllers()[i]);
  }
  std::shared_ptr<CountingRoot> root(size_t i) {
    return std::dynamic_pointer_cast<CountingRoot>(nav(i)->viewControllers().front());
  }
  // The tab's button on the bar (a screen's title can read the same).
  std::shared_ptr<ui::View> tab(size_t i) { return tabs_->tabBar()->buttons().at(i); }
  std::vector<std::shared_ptr<CountingRoot>> made;
  std::shared_ptr<VLTabBarController> tabs_;
};

TEST_F(RootTabs, FiveRegisteredTabsInOrderWithTheirImagesAndTags) {
  ASSERT_EQ(tabs_->viewControllers().size(), 5u);
  ASSERT_EQ(made.size(), 5u);
  const char* titles[] = {"Browse", "Msg", "I-match", "Moment", "Me"};
  for (size_t i = 0; i < 5; ++i) {
    auto item = tabs_->viewControllers()[i]->tabBarItem();
    EXPECT_EQ(item->title(), titles[i]);
    EXPECT_EQ(item->tag(), static_cast<int64_t>(i));
    ASSERT_NE(item->image(), nullptr) << titles[i];
    EXPECT_EQ(item->image()->renderingMode(), ui::ImageRenderingMode::AlwaysOriginal);
    EXPECT_NE(item->selectedImage(), nullptr);
    EXPECT_EQ(root(i), made[i]);
    EXPECT_EQ(root(i)->navi_item->leftBarButtonItem(), nullptr);
  }
  EXPECT_TRUE(nav(0)->isNavigationBarHidden());
  // Tabs registered to load at once did; the first loads as the selected tab.
  for (size_t i = 1; i < 5; ++i) EXPECT_TRUE(root(i)->isViewLoaded()) << i;
  EXPECT_FALSE(tabs_->tabBar()->isTranslucent());
}

// Tab 0 is selected from the start, so its first tap already counts as a re-tap. Tab 1 is first
// entered, then re-tapped; tab 3 has no `entered` handler, so switching to it raises nothing.
TEST_F(RootTabs, ReTapTellsTheSelectedTabsRootSwitchTellsTheEnteredOne) {
  ASSERT_TRUE(driver_->tap(tab(0)));
  advance(0.5);
  EXPECT_EQ(root(0)->reselected, 1);
  ASSERT_TRUE(driver_->tap(tab(1)));
  advance(0.5);
  EXPECT_EQ(root(1)->entered, 1);
  EXPECT_EQ(root(1)->reselected, 0);
  ASSERT_TRUE(driver_->tap(tab(1)));
  advance(0.5);
  EXPECT_EQ(root(1)->reselected, 1);
  EXPECT_EQ(root(1)->entered, 1);
  ASSERT_TRUE(driver_->tap(tab(3)));
  advance(0.5);
  EXPECT_EQ(root(3)->reselected, 0);
  EXPECT_EQ(root(0)->reselected, 1);
}

// The first tap enters tab 2, which has no handler for that; the second is the re-tap. Its handler
// still runs, from the copy in tabs_, though the registry is empty by then.
TEST_F(RootTabs, ATabBuiltEarlierKeepsItsTabsWhenTheRegistrationChanges) {
  VLTabBarController::registerTabs({});
  ASSERT_TRUE(driver_->tap(tab(2)));
  advance(0.5);
  ASSERT_TRUE(driver_->tap(tab(2)));
  advance(0.5);
  EXPECT_EQ(root(2)->reselected, 1);
}

using RootTabsRegistration = KitTest;

TEST_F(RootTabsRegistration, ATabWithoutAFactoryIsLeftOut) {
  // B has a null factory, so its entry is logged and skipped, and one controller is left.
  // loadViewIfNeeded() builds the tabs without a window.
  VLTabBarController::registerTabs(
      {{"A", "home_n", "home_s", [] { return std::make_shared<VLViewController>(); }},
       {"B", "chat_n", "chat_s", nullptr}});
  auto tabs = std::make_shared<VLTabBarController>();
  tabs->loadViewIfNeeded();
  EXPECT_EQ(tabs->viewControllers().size(), 1u);
  VLTabBarController::registerTabs({});
}

TEST_F(RootTabs, PushingHidesTheTabBarAndPoppingShowsItAgain) {
  auto pushed = std::make_shared<VLViewController>();
  nav(0)->pushViewController(pushed, true);
  advance(0.5);
  EXPECT_TRUE(pushed->hidesBottomBarWhenPushed());
  EXPECT_TRUE(tabs_->isTabBarHidden());
  // The root screens have no left item; a pushed one has, and tapping it pops back to the root.
  ASSERT_TRUE(driver_->tap(pushed->navi_item->leftBarButtonItem()->view()));
  advance(0.5);
  EXPECT_FALSE(tabs_->isTabBarHidden());
}

TEST_F(RootTabs, SettingAStackHidesTheBarForAllButTheFirst) {
  auto a = std::make_shared<VLViewController>();
  auto b = std::make_shared<VLViewController>();
  auto c = std::make_shared<VLViewController>();
  // Replaces the whole stack at once, so the flag goes by position: index 0 keeps the tab bar, 1
  // and 2 hide it.
  nav(2)->setViewControllers({a, b, c}, false);
  EXPECT_FALSE(a->hidesBottomBarWhenPushed());
  EXPECT_TRUE(b->hidesBottomBarWhenPushed());
  EXPECT_TRUE(c->hidesBottomBarWhenPushed());
}

TEST_F(RootTabs, StatusBarFollowsTheTopScreensStyle) {
  // The roots are VLViewControllers, whose style reads 1, LightContent. The pushed page is set to
  // 0, Default, and takes over as the top screen.
  EXPECT_EQ(tabs_->effectiveStatusBarStyle(), ui::StatusBarStyle::LightContent);
  auto light_page = std::make_shared<VLViewController>();
  setVl_sbStyle(*light_page, 0);
  nav(0)->pushViewController(light_page, false);
  advance(0.5);
  EXPECT_EQ(tabs_->effectiveStatusBarStyle(), ui::StatusBarStyle::Default);
}

TEST(StatusBarStyle, PlainControllerReadsZeroUntilSet) {
  auto plain = std::make_shared<ui::ViewController>();
  EXPECT_EQ(vl_sbStyle(*plain), 0);
  setVl_sbStyle(*plain, 1);
  EXPECT_EQ(vl_sbStyle(*plain), 1);
  // The contrast to the plain controller: a VLViewController reads 1 without being set.
  EXPECT_EQ(vl_sbStyle(*std::make_shared<VLViewController>()), 1);
}

class DerivedNav : public VLNavigationController {
 public:
  using VLNavigationController::VLNavigationController;
};

TEST(NavigationBuild, BuildOnASubclassMakesThatSubclass) {
  // T has to be named, as the argument cannot supply it; without it build() makes a plain
  // VLNavigationController.
  auto nav = VLNavigationController::build<DerivedNav>(std::make_shared<VLViewController>());
  EXPECT_TRUE(std::dynamic_pointer_cast<DerivedNav>(nav));
}

// The only caller of reviewStar in this program, so the run's flag starts unset.
TEST(ReviewStar, AsksThePlatformOncePerRun) {
  auto& apps = device::AppServices::shared();
  // The service is shared, so the test compares with the count before its calls rather than with
  // 0.
  const int before = apps.review_prompts_shown();
  VLTabBarController::reviewStar();
  VLTabBarController::reviewStar();
  VLTabBarController::reviewStar();
  EXPECT_EQ(apps.review_prompts_shown() - before, 1);
}

}  // namespace
