// A whole flow driven like a person: two tabs, a pushed list whose pull past the top reports
// the events a pull-to-refresh needs, and an alert answered by its button title.
#include <gtest/gtest.h>

#include "platform/ui/alert_controller.h"
#include "platform/ui/internal/test_env.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/table_view.h"

namespace ui {
namespace {

// One object serves as screen, data source and delegate, and records what the table reports so
// that the test can check it after the gesture. Fill rows before the view loads, as the only
// reload happens in viewDidLoad().
class ListScreen : public ViewController, public TableViewDataSource, public TableViewDelegate {
 public:
  std::shared_ptr<TableView> table;
  std::vector<std::string> rows;
  std::function<void(const IndexPath&)> onSelect;
  // What a pull-to-refresh header would see.
  double deepest_pull = 0;
  // Set only at the moment of release, unlike deepest_pull, which follows the offset all the way
  // through.
  bool released_past_threshold = false;
  std::vector<std::string> events;

  void viewDidLoad() override {
    table = make<TableView>(view()->bounds());
    table->setDataSource(std::static_pointer_cast<ListScreen>(self()));
    table->setDelegate(std::static_pointer_cast<ListScreen>(self()));
    view()->addSubview(table);
    // The table keeps these callbacks and the screen keeps the table, so capturing a strong
    // pointer would keep both alive for good.
    std::weak_ptr<ViewController> weak = weakSelf();
    table->addContentOffsetObserver([weak](Point p) {
      auto me = std::static_pointer_cast<ListScreen>(weak.lock());
      if (!me) return;
      // Distance from the resting top: 0 at rest, negative while pulled down. An offset of -80
      // with no top inset gives -80, and the smallest value seen is the deepest pull.
      double d = p.y + me->table->contentInset().top;
      me->deepest_pull = std::min(me->deepest_pull, d);
    });
    table->panGestureRecognizer()->addAction([weak](GestureRecognizer& g) {
      auto me = std::static_pointer_cast<ListScreen>(weak.lock());
      // The recogniser runs its actions for the start and each move as well; only the end counts
      // as a release.
      if (!me || g.state() != GestureRecognizer::State::Ended) return;
      double d = me->table->contentOffset().y + me->table->contentInset().top;
      if (d <= -65) me->released_past_threshold = true;
    });
    table->reloadData();
  }
  int64_t numberOfRows(TableView&, int64_t) override { return rows.size(); }
  std::shared_ptr<TableViewCell> cellForRow(TableView& t, const IndexPath& p) override {
    // A reused cell still carries its former row's text, so the text is set on both paths. New
    // cells get the same identifier, which is what lets them be found for reuse later.
    auto cell = t.dequeueReusableCell("cell");
    if (!cell) cell = make<TableViewCell>(CellStyle::Default, "cell");
    cell->textLabel()->setText(rows[p.row]);
    return cell;
  }
  void didSelectRow(TableView& t, const IndexPath& p) override {
    // The selection is cleared before the callback, which may push another screen over this one.
    t.deselectRow(p, true);
    if (onSelect) onSelect(p);
  }
  void scrollViewWillBeginDragging(ScrollView&) override { events.push_back("begin"); }
  void scrollViewDidEndDragging(ScrollView&, bool) override { events.push_back("end"); }
  void scrollViewDidEndDecelerating(ScrollView&) override { events.push_back("rest"); }
};

using DemoFlow = testing::UiTest;

// The steps build on each other: the pushed list is the one pulled, and it then presents the alert
// whose handler pops it. A failed action stops the test through ASSERT, since later checks would
// mean nothing.
TEST_F(DemoFlow, TabsPushedListPullAndAlert) {
  auto home = std::make_shared<ListScreen>();
  home->rows = {"Members", "Moments"};
  auto chat = std::make_shared<ListScreen>();
  chat->rows = {"Alice"};
  auto nav0 = std::make_shared<NavigationController>(home);
  auto nav1 = std::make_shared<NavigationController>(chat);
  nav0->setNavigationBarHidden(true);
  nav1->setNavigationBarHidden(true);
  nav0->tabBarItem()->setTitle("Browse");
  nav1->tabBarItem()->setTitle("Msg");
  auto tabs = std::make_shared<TabBarController>();
  tabs->setViewControllers({nav0, nav1});
  window_->setRootViewController(tabs);

  // Switch tabs and back.
  ASSERT_TRUE(driver_->tap(driver_->findByText("Msg")));
  EXPECT_TRUE(driver_->findByText("Alice"));
  ASSERT_TRUE(driver_->tap(driver_->findByText("Browse")));

  // A row pushes a list screen that hides the tab bar.
  auto list = std::make_shared<ListScreen>();
  for (int i = 0; i < 40; ++i) list->rows.push_back("Member " + std::to_string(i));
  list->setHidesBottomBarWhenPushed(true);
  // Captures locals by reference, which holds because the taps happen while the test body is still
  // running.
  home->onSelect = [&](const IndexPath&) { nav0->pushViewController(list, true); };
  ASSERT_TRUE(driver_->tap(driver_->findByText("Members")));
  // The push is animated, so time has to move on before the stack, the tab bar and the new rows
  // are checked.
  advance(0.4);
  EXPECT_EQ(nav0->topViewController(), list);
  EXPECT_TRUE(tabs->isTabBarHidden());
  EXPECT_TRUE(driver_->findByText("Member 0"));

  // Pull the list 80 points past its top, hold, release: it springs back to rest.
  ASSERT_TRUE(driver_->drag(*list->table, {0, 80}, 400, true));
  // The 80-point drag must move the content at least 65 points past its top, the same threshold
  // the release is checked against.
  EXPECT_LE(list->deepest_pull, -65);
  EXPECT_TRUE(list->released_past_threshold);
  advance(1);
  EXPECT_EQ(list->table->contentOffset().y, 0);
  // Compares the whole list, so a second drag or a repeated callback would fail as surely as a
  // missing one.
  EXPECT_EQ(list->events, (std::vector<std::string>{"begin", "end", "rest"}));

  // An alert from the list screen; its handler pops back after it closed.
  auto alert = AlertController::make("Block", "Block this member?", AlertController::Style::Alert);
  alert->addAction(AlertAction::make("Cancel", AlertAction::Style::Cancel));
  alert->addAction(AlertAction::make("Block", AlertAction::Style::Default,
                                     [&](AlertAction&) { nav0->popViewController(true); }));
  ASSERT_TRUE(list->present(alert, true));
  advance(0.35);
  ASSERT_TRUE(driver_->answerAlert("Block"));
  advance(0.35);
  // Checked before the next advance: the alert must be gone first, and only then is the pop
  // started by its handler given time to finish.
  EXPECT_FALSE(list->presentedViewController());
  advance(0.4);
  EXPECT_EQ(nav0->topViewController(), home);
  // Popping back to a screen that didn't ask for a hidden bar must bring the tab bar back.
  EXPECT_FALSE(tabs->isTabBarHidden());
}

}  // namespace
}  // namespace ui
