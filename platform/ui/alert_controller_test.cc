// Alerts and action sheets answered through the touch driver.
#include "platform/ui/alert_controller.h"

#include <gtest/gtest.h>

#include "platform/ui/internal/test_env.h"

namespace ui {
namespace {

// Presents alerts and sheets over a plain root controller and answers them through the test
// driver, checking button placement, refused additions, field text and the order of dismissal and
// handler. Dismissal runs on the test clock, so each test advances 0.35 s, just past the 0.3 s
// fade, before it checks what the answer led to.
class AlertTest : public testing::UiTest {
 protected:
  // Default member initialisers run before this body, so screen already holds a controller here.
  AlertTest() { window_->setRootViewController(screen); }
  std::shared_ptr<ViewController> screen = std::make_shared<ViewController>();
};

TEST_F(AlertTest, ActionHandlerRunsOnlyAfterTheAlertIsGone) {
  auto alert = AlertController::make("Log Out", "Are you sure?", AlertController::Style::Alert);
  // Starts as true so that the later check passes only if the handler ran and found the view
  // removed.
  bool alert_on_screen_when_handled = true;
  int handled = 0;
  alert->addAction(AlertAction::make("Cancel", AlertAction::Style::Cancel));
  alert->addAction(AlertAction::make("Log Out", AlertAction::Style::Destructive, [&](AlertAction&) {
    ++handled;
    alert_on_screen_when_handled = alert->view()->superview() != nullptr;
  }));
  ASSERT_TRUE(screen->present(alert, true));
  advance(0.35);
  EXPECT_EQ(driver_->visibleAlert(), alert);
  // Titles and message are on screen; the two buttons share a row, cancel on the left.
  EXPECT_TRUE(driver_->findByText("Are you sure?"));
  auto cancel = alert->buttonFor(*alert->actions()[0]);
  auto logout = alert->buttonFor(*alert->actions()[1]);
  EXPECT_LT(cancel->frame().x(), logout->frame().x());
  EXPECT_EQ(cancel->frame().y(), logout->frame().y());

  ASSERT_TRUE(driver_->answerAlert("Log Out"));
  // The answer has only begun the dismissal; the handler waits for its completion.
  EXPECT_EQ(handled, 0);
  advance(0.35);
  EXPECT_EQ(handled, 1);
  EXPECT_FALSE(alert_on_screen_when_handled);
  EXPECT_FALSE(screen->presentedViewController());
  EXPECT_FALSE(driver_->answerAlert("Log Out"));
}

TEST_F(AlertTest, SheetListsChoicesAndCancelCloses) {
  auto sheet =
      AlertController::make(std::nullopt, std::nullopt, AlertController::Style::ActionSheet);
  std::vector<std::string> chosen;
  for (const char* t : {"Camera", "Library"}) {
    sheet->addAction(AlertAction::make(t, AlertAction::Style::Default,
                                       [&](AlertAction& a) { chosen.push_back(*a.title()); }));
  }
  sheet->addAction(AlertAction::make("Cancel", AlertAction::Style::Cancel));
  // The sheet already holds a cancel action, so this one is refused and the count below stays at
  // three.
  EXPECT_FALSE(sheet->addAction(AlertAction::make("Again", AlertAction::Style::Cancel)));
  EXPECT_FALSE(sheet->addTextField());
  screen->present(sheet, false);
  EXPECT_EQ(sheet->actions().size(), 3u);
  // The cancel button sits below the choices.
  auto camera = sheet->buttonFor(*sheet->actions()[0]);
  auto cancel = sheet->buttonFor(*sheet->actions()[2]);
  // The two buttons sit in different boxes, so their frames cannot be compared directly; both
  // origins are converted to one common space first.
  EXPECT_GT(cancel->convertPointTo({0, 0}, nullptr).y, camera->convertPointTo({0, 0}, nullptr).y);
  ASSERT_TRUE(driver_->answerAlert("Cancel"));
  advance(0.35);
  EXPECT_TRUE(chosen.empty());
  EXPECT_FALSE(screen->presentedViewController());
}

TEST_F(AlertTest, TextFieldIsConfiguredAndReadInTheHandler) {
  auto alert = AlertController::make("Quantity", std::nullopt, AlertController::Style::Alert);
  std::string read;
  alert->addTextField([](TextField& f) {
    f.traits().keyboardType = KeyboardType::NumberPad;
    f.setPlaceholder("1");
  });
  // The alert owns the action and the action owns this handler, so capturing a shared pointer
  // would form a cycle. The lock still succeeds because tapAction() keeps the controller alive
  // until the handler returns.
  std::weak_ptr<AlertController> weak = alert;
  alert->addAction(
      AlertAction::make("OK", AlertAction::Style::Default, [&read, weak](AlertAction&) {
        if (auto a = weak.lock()) read = a->textFields()[0]->text();
      }));
  screen->present(alert, false);
  ASSERT_EQ(alert->textFields().size(), 1u);
  EXPECT_EQ(alert->textFields()[0]->traits().keyboardType, KeyboardType::NumberPad);
  // The tap gives the field focus, so the typed text goes to it.
  ASSERT_TRUE(driver_->tap(alert->textFields()[0]));
  driver_->type("12");
  driver_->answerAlert("OK");
  advance(0.35);
  EXPECT_EQ(read, "12");
}

}  // namespace
}  // namespace ui
