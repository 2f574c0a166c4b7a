// Navigation and tab bar controllers: appearance order, stacks, tab bar hiding, tab taps.
#include "platform/ui/navigation_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/internal/test_env.h"
#include "platform/ui/tab_bar_controller.h"

namespace ui {
namespace {

using Log = std::vector<std::string>;

// Runs navigation and tab bar controllers in a test window and checks the order in which their
// screens are told what happens. Each Screen_ appends "name.hook" to the one log of the fixture,
// so a single list shows how the hooks of several screens interleave. Animated changes move on
// when a test calls advance(), which lets it check the state at the start of a slide and again
// after its end. TabBarTest reuses the fixture with two navigation stacks under one tab bar and
// clears the log after setup.
class Screen_ : public ViewController {
 public:
  Screen_(std::string name, Log* log) : name_(std::move(name)), log_(log) {}
  void viewDidLoad() override { log_->push_back(name_ + ".load"); }
  void viewWillAppear(bool) override { log_->push_back(name_ + ".willAppear"); }
  void viewDidAppear(bool) override { log_->push_back(name_ + ".didAppear"); }
  void viewWillDisappear(bool) override { log_->push_back(name_ + ".willDisappear"); }
  void viewDidDisappear(bool) override { log_->push_back(name_ + ".didDisappear"); }

 private:
  std::string name_;
  // Borrowed from the fixture, which owns the log.
  Log* log_;
};

class NavigationTest : public testing::UiTest {
 protected:
  std::shared_ptr<Screen_> screen(const std::string& name) {
    return std::make_shared<Screen_>(name, &log);
  }
  Log log;
};

TEST_F(NavigationTest, PushAndPopCallAppearanceHooksInOrder) {
  auto a = screen("A");
  auto nav = std::make_shared<NavigationController>(a);
  window_->setRootViewController(nav);
  EXPECT_EQ(log, (Log{"A.load", "A.willAppear", "A.didAppear"}));
  log.clear();

  auto b = screen("B");
  ASSERT_TRUE(nav->pushViewController(b, true));
  // Only the will hooks have run: the did hooks wait for the slide to end. B loads its view
  // between them, as this is its first showing.
  EXPECT_EQ(log, (Log{"A.willDisappear", "B.load", "B.willAppear"}));
  EXPECT_EQ(nav->topViewController(), b);
  EXPECT_EQ(b->navigationController(), nav);
  // The extra 0.05 s puts the clock past the end of the slide instead of exactly on it.
  advance(NavigationController::kTransitionSeconds + 0.05);
  EXPECT_EQ(log,
            (Log{"A.willDisappear", "B.load", "B.willAppear", "A.didDisappear", "B.didAppear"}));
  // A stays in the stack, but its view leaves the hierarchy once it is covered.
  EXPECT_FALSE(a->view()->superview());
  // The pushed view fills the whole window, including the part behind the navigation bar.
  EXPECT_EQ(b->view()->frame(), window_->bounds());
  log.clear();

  // The popped screen is returned at once, while its view is still sliding. A has no second load
  // entry because it kept its view.
  EXPECT_EQ(nav->popViewController(true), b);
  EXPECT_EQ(log, (Log{"B.willDisappear", "A.willAppear"}));
  advance(0.4);
  EXPECT_EQ(log, (Log{"B.willDisappear", "A.willAppear", "B.didDisappear", "A.didAppear"}));
  EXPECT_FALSE(b->view()->superview());
  EXPECT_FALSE(b->parentViewController());
  EXPECT_EQ(nav->popViewController(true), nullptr);  // the root stays
}

TEST_F(NavigationTest, PushDuringATransitionFinishesTheFirstOne) {
  auto nav = std::make_shared<NavigationController>(screen("A"));
  window_->setRootViewController(nav);
  auto b = screen("B"), c = screen("C");
  nav->pushViewController(b, true);
  nav->pushViewController(c, true);
  // No time has passed since the pushes, so B is already off show while C is still sliding in.
  EXPECT_TRUE(b->isVisible() == false);
  advance(0.4);
  EXPECT_TRUE(c->isVisible());
  EXPECT_EQ(nav->viewControllers().size(), 3u);
  // Finishing B's push early must not report its disappearance a second time when C's own
  // transition ends.
  EXPECT_EQ(std::count(log.begin(), log.end(), "B.didDisappear"), 1);
}

TEST_F(NavigationTest, SameControllerCannotBePushedTwice) {
  auto a = screen("A");
  auto nav = std::make_shared<NavigationController>(a);
  window_->setRootViewController(nav);
  EXPECT_FALSE(nav->pushViewController(a, false));
  EXPECT_EQ(nav->viewControllers().size(), 1u);
}

TEST_F(NavigationTest, PopToRootReturnsThePoppedScreens) {
  auto a = screen("A"), b = screen("B"), c = screen("C");
  auto nav = std::make_shared<NavigationController>(a);
  window_->setRootViewController(nav);
  nav->setViewControllers({a, b, c}, false);
  EXPECT_TRUE(c->isVisible());
  auto popped = nav->popToRootViewController(false);
  // Popped screens come back in stack order, bottom to top, without the root.
  EXPECT_EQ(popped, (std::vector<std::shared_ptr<ViewController>>{b, c}));
  EXPECT_TRUE(a->isVisible());
  EXPECT_FALSE(c->isVisible());
  EXPECT_EQ(a->view()->superview(), nav->view());
}

class TabTaps : public TabBarControllerDelegate {
 public:
  std::vector<std::pair<size_t, bool>> asked;  // selected index at the time, re-tap
  bool answer = true;
  bool shouldSelectViewController(TabBarController& t, ViewController& c) override {
    // The tab bar controller asks before it switches, so a first tap on "Msg" records {0, false}
    // and a second one {1, true}.
    asked.push_back({t.selectedIndex(), t.selectedViewController().get() == &c});
    return answer;
  }
};

class TabBarTest : public NavigationTest {
 protected:
  // A fixture's constructor runs before SetUp(), so window_ has to exist by the time the base
  // constructor returns. The final clear drops the entries Home made while the tabs went into the
  // window.
  TabBarTest() {
    nav0 = std::make_shared<NavigationController>(root0);
    nav1 = std::make_shared<NavigationController>(root1);
    nav0->tabBarItem()->setTitle("Browse");
    nav1->tabBarItem()->setTitle("Msg");
    tabs->setViewControllers({nav0, nav1});
    tabs->setDelegate(taps);
    window_->setRootViewController(tabs);
    log.clear();
  }
  // These initialisers run before the constructor body, which wraps both screens. screen() can
  // take the address of log here because the base class has already built it.
  std::shared_ptr<Screen_> root0 = screen("Home"), root1 = screen("Chat");
  std::shared_ptr<NavigationController> nav0, nav1;
  std::shared_ptr<TabBarController> tabs = std::make_shared<TabBarController>();
  std::shared_ptr<TabTaps> taps = std::make_shared<TabTaps>();
};

TEST_F(TabBarTest, PushedScreenHidesTheTabBarAndPoppingShowsIt) {
  EXPECT_FALSE(tabs->isTabBarHidden());
  // The bar sits at the bottom of a 375 by 667 window, so its top is at 667 - 49 = 618.
  EXPECT_EQ(tabs->tabBar()->frame(), (Rect{0, 667 - 49, 375, 49}));
  auto detail = screen("Detail");
  detail->setHidesBottomBarWhenPushed(true);
  nav0->pushViewController(detail, true);
  // The bar counts as hidden from the start of the push, before any of the slide has run.
  EXPECT_TRUE(tabs->isTabBarHidden());
  advance(0.4);
  nav0->popViewController(true);
  advance(0.4);
  EXPECT_FALSE(tabs->isTabBarHidden());
}

TEST_F(TabBarTest, TappingATabAsksTheDelegateAndSwitchesAppearance) {
  ASSERT_TRUE(driver_->tap(driver_->findByText("Msg")));
  EXPECT_EQ(tabs->selectedIndex(), 1u);
  // Chat loads only now, on its tab's first selection. The did hooks follow without advance(), so
  // a tab switch does not wait for the clock.
  EXPECT_EQ(log, (Log{"Home.willDisappear", "Chat.load", "Chat.willAppear", "Home.didDisappear",
                      "Chat.didAppear"}));
  // A re-tap of the selected tab is asked too, and is told apart.
  ASSERT_TRUE(driver_->tap(driver_->findByText("Msg")));
  ASSERT_EQ(taps->asked.size(), 2u);
  EXPECT_FALSE(taps->asked[0].second);
  EXPECT_TRUE(taps->asked[1].second);
  // A refusal leaves the selection alone: index 1 stays although "Browse" was tapped.
  taps->answer = false;
  driver_->tap(driver_->findByText("Browse"));
  EXPECT_EQ(tabs->selectedIndex(), 1u);
}

TEST_F(TabBarTest, ItemShowsSelectedImageBadgeAndStateColours) {
  auto item = nav1->tabBarItem();
  auto normal = Image::fromBitmap({1, 1, {0, 0, 0, 255}});
  auto selected = Image::fromBitmap({1, 1, {255, 0, 0, 255}});
  item->setImage(normal);
  item->setSelectedImage(selected);
  item->setBadgeValue("3");
  item->setTitleTextAttributes({std::nullopt, Color::rgb(0xFF8176)}, kStateSelected);
  // The button already exists when the item changes, so the checks below show that it follows its
  // item. Tab 0 is still selected, hence the normal image first.
  auto button = tabs->tabBar()->buttons()[1];
  EXPECT_EQ(button->imageView()->image(), normal);
  EXPECT_EQ(button->badgeLabel()->text(), "3");
  EXPECT_FALSE(button->badgeLabel()->isHidden());
  tabs->setSelectedIndex(1);
  EXPECT_EQ(button->imageView()->image(), selected);
  EXPECT_EQ(button->titleLabel()->textColor(), Color::rgb(0xFF8176));
  item->setBadgeValue(std::nullopt);
  EXPECT_TRUE(button->badgeLabel()->isHidden());
}

TEST_F(TabBarTest, AReplacedTabItemIsTheOneTheBarShowsAndFollows) {
  tabs->setSelectedIndex(1);
  auto fresh = std::make_shared<TabBarItem>("Likes", nullptr, nullptr);
  nav1->setTabBarItem(fresh);
  auto button = tabs->tabBar()->buttons()[1];
  EXPECT_EQ(button->item(), fresh);
  EXPECT_EQ(button->titleLabel()->text(), "Likes");
  // The selection was made before the item was replaced and has to carry over to the new one.
  EXPECT_TRUE(button->isSelected());
  fresh->setBadgeValue("3");
  EXPECT_EQ(tabs->tabBar()->buttons()[1]->badgeLabel()->text(), "3");
  EXPECT_FALSE(tabs->tabBar()->buttons()[1]->badgeLabel()->isHidden());
}

TEST_F(TabBarTest, StatusBarStyleFollowsTheTopScreenOfTheSelectedTab) {
  class Light : public ViewController {
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }
  };
  EXPECT_EQ(tabs->effectiveStatusBarStyle(), StatusBarStyle::Default);
  // The question passes from the tabs to the selected stack and on to its top screen, so a push
  // alone changes the answer.
  nav0->pushViewController(std::make_shared<Light>(), false);
  EXPECT_EQ(tabs->effectiveStatusBarStyle(), StatusBarStyle::LightContent);
}

TEST_F(NavigationTest, BarShowsTopItemWithButtonsInTheLowerRow) {
  auto a = screen("A");
  auto nav = std::make_shared<NavigationController>(a);
  window_->setRootViewController(nav);
  int taps = 0;
  a->setTitle("Settings");
  a->navigationItem()->setLeftBarButtonItem(BarButtonItem::withTitle("Back", [&] { ++taps; }));
  // Title and button were set after the window took the controller, so layout is run before frames
  // are read.
  window_->layoutIfNeeded();
  auto bar = nav->navigationBar();
  EXPECT_EQ(bar->frame(), (Rect{0, 0, 375, 64}));
  // The bar's 64 points are 20 at the top plus a 44 point row that holds the title and buttons.
  EXPECT_EQ(bar->contentView()->frame(), (Rect{0, 20, 375, 44}));
  EXPECT_EQ(bar->titleLabel()->text(), "Settings");
  ASSERT_TRUE(driver_->tap(driver_->findByText("Back")));
  EXPECT_EQ(taps, 1);
  nav->setNavigationBarHidden(true);
  EXPECT_TRUE(bar->isHidden());
}

}  // namespace
}  // namespace ui
