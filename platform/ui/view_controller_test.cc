// View controllers: lazy views, titles, children and modal presentation on the clock.
#include "platform/ui/view_controller.h"

#include <gtest/gtest.h>

#include "platform/ui/internal/test_env.h"
#include "platform/ui/navigation_bar.h"

namespace ui {
namespace {

// Checks loading, titles, containment and modal presentation through a controller that counts its
// finished hooks. Modal tests put a controller in the fixture's window, then move the clock by
// hand with advance, so they can look at the state before and after a slide ends. Counts rise on
// the did hooks, which shows that a transition has finished and not merely begun.
class Counting : public ViewController {
 public:
  int loads = 0, appears = 0, disappears = 0;
  void viewDidLoad() override { ++loads; }
  void viewDidAppear(bool) override { ++appears; }
  void viewDidDisappear(bool) override { ++disappears; }
};

using ViewControllerTest = testing::UiTest;

TEST_F(ViewControllerTest, ViewLoadsOnceOnFirstUse) {
  auto c = std::make_shared<Counting>();
  EXPECT_FALSE(c->isViewLoaded());
  auto v = c->view();
  // The second call must return the same view without loading again.
  EXPECT_EQ(c->view(), v);
  EXPECT_EQ(c->loads, 1);
  EXPECT_EQ(v->viewController(), c);
  EXPECT_EQ(v->frame(), Screen::main().bounds());
}

TEST_F(ViewControllerTest, TitleGoesToTheNavigationItem) {
  auto c = std::make_shared<Counting>();
  c->setTitle("Profile");
  EXPECT_EQ(c->navigationItem()->title(), "Profile");
  c->setTitle(std::nullopt);
  EXPECT_FALSE(c->navigationItem()->title());
}

TEST_F(ViewControllerTest, ModalDismissalCompletesAfterItsSlideOnTheClock) {
  auto base = std::make_shared<Counting>();
  window_->setRootViewController(base);
  auto modal = std::make_shared<Counting>();
  bool presented = false, dismissed = false;
  ASSERT_TRUE(base->present(modal, true, [&] { presented = true; }));
  EXPECT_EQ(base->presentedViewController(), modal);
  EXPECT_EQ(modal->presentingViewController(), base);
  EXPECT_FALSE(presented);
  EXPECT_EQ(modal->view()->frame().y(), 0);  // the model is at its end; the slide is recorded
  // Just past the 0.3 s slide, so the completion and both did hooks have run.
  advance(ViewController::kModalSeconds + 0.01);
  EXPECT_TRUE(presented);
  EXPECT_EQ(modal->appears, 1);
  EXPECT_EQ(base->disappears, 1);
  EXPECT_TRUE(base->view()->isHidden());

  modal->dismiss(true, [&] { dismissed = true; });
  // At 0.25 s the view is still in the window; the further 0.06 s makes 0.31 s and ends the slide.
  advance(ViewController::kModalSeconds - 0.05);
  EXPECT_FALSE(dismissed);
  EXPECT_TRUE(modal->view()->superview());
  advance(0.06);
  EXPECT_TRUE(dismissed);
  EXPECT_FALSE(modal->view()->superview());
  EXPECT_FALSE(base->presentedViewController());
  // Once as the window's root and once on coming back from under the modal.
  EXPECT_EQ(base->appears, 2);
  EXPECT_FALSE(base->view()->isHidden());
}

TEST_F(ViewControllerTest, PresentIsRefusedOutsideAWindowOrWhilePresenting) {
  auto loose = std::make_shared<Counting>();
  bool ran = false;
  EXPECT_FALSE(loose->present(std::make_shared<Counting>(), false, [&] { ran = true; }));
  auto base = std::make_shared<Counting>();
  window_->setRootViewController(base);
  EXPECT_TRUE(base->present(std::make_shared<Counting>(), false));
  // Refused because the controller presented just above is still up.
  EXPECT_FALSE(base->present(std::make_shared<Counting>(), false, [&] { ran = true; }));
  // Gives a wrongly scheduled completion time to run before the check.
  advance(1);
  EXPECT_FALSE(ran);
}

TEST_F(ViewControllerTest, ChildrenKnowTheirParent) {
  auto parent = std::make_shared<Counting>();
  auto child = std::make_shared<Counting>();
  parent->addChildViewController(child);
  EXPECT_EQ(child->parentViewController(), parent);
  // The local pointers keep both controllers alive, so the empty links come from the removal
  // itself.
  child->removeFromParentViewController();
  EXPECT_TRUE(parent->childViewControllers().empty());
  EXPECT_FALSE(child->parentViewController());
}

}  // namespace
}  // namespace ui
