// Navigation controllers: stack changes with slide transitions and appearance calls.
#include "platform/ui/navigation_controller.h"

#include <algorithm>

#include "platform/base/log.h"
#include "platform/ui/animation.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/window.h"

namespace ui {
namespace {

// Keeps a stack of view controllers and shows the top one beneath a navigation bar. Pushes, pops
// and whole-stack replacements all build a new stack and pass it to changeStack, which updates
// child links, bar items and the tab bar, then swaps the views. A swap in progress is held in
// transition_; finishTransition completes it, either when the slide ends or early, when another
// change arrives. While it is set, layoutContent leaves the content views alone. Appearance calls
// are paired: begun in changeStack, ended in finishTransition.
constexpr char kTag[] = "ui.navigation";

// Hands layout to the controller through a callback, so a change of size places the bar and the
// top view again.
class NavigationView : public View {
 public:
  using View::View;
  std::function<void()> onLayout;
  void layoutSubviews() override {
    if (onLayout) onLayout();
  }
};

}  // namespace

// One swap of the top view. appearance records whether begin calls were made, so that the matching
// end calls follow.
struct NavigationController::Transition {
  std::shared_ptr<ViewController> from, to;
  std::vector<std::shared_ptr<ViewController>> removed;
  bool appearance = false;
  bool done = false;
};

NavigationController::NavigationController() = default;

// The root goes on the stack at once, but becoming its parent waits for adoptRoot, because no
// shared pointer to this object exists during construction.
NavigationController::NavigationController(std::shared_ptr<ViewController> root)
    : pending_root_(root) {
  if (root) stack_.push_back(std::move(root));
}

void NavigationController::adoptRoot() {
  if (!pending_root_) return;
  auto root = std::move(pending_root_);
  pending_root_.reset();
  // The root may have been given this parent in the meantime; the check avoids adding it twice.
  if (root->parentViewController().get() != this) addChildViewController(root);
}

std::shared_ptr<NavigationController> NavigationController::withRoot(
    std::shared_ptr<ViewController> root) {
  auto nav = std::make_shared<NavigationController>();
  nav->setViewControllers({std::move(root)}, false);
  return nav;
}

std::shared_ptr<ViewController> NavigationController::visibleViewController() const {
  auto top = topViewController();
  if (!top) return nullptr;
  auto shown = top;
  while (auto p = shown->presentedViewController()) shown = p;
  return shown;
}

void NavigationController::loadView() {
  auto v = make<NavigationView>(Screen::main().bounds());
  // Weak, because the controller owns the view and the view owns this callback; a strong pointer
  // would keep both alive forever.
  std::weak_ptr<ViewController> weak = weakSelf();
  v->onLayout = [weak] {
    if (auto self = std::static_pointer_cast<NavigationController>(weak.lock())) {
      self->layoutContent();
    }
  };
  v->setBackgroundColor(Color::white());
  setView(v);
}

void NavigationController::viewDidLoad() {
  ViewController::viewDidLoad();
  adoptRoot();
  view()->addSubview(navigationBar());
  if (auto top = topViewController()) {
    view()->insertSubview(top->view(), 0);
    layoutContent();
  }
}

const std::shared_ptr<NavigationBar>& NavigationController::navigationBar() {
  if (!bar_) {
    // Made on first use, possibly after controllers were stacked, so it starts with the items of
    // the whole stack.
    bar_ = make<NavigationBar>();
    std::vector<std::shared_ptr<NavigationItem>> items;
    for (auto& c : stack_) items.push_back(c->navigationItem());
    bar_->setItems(items);
  }
  return bar_;
}

void NavigationController::setNavigationBarHidden(bool hidden, bool /*animated*/) {
  bar_hidden_ = hidden;
  navigationBar()->setHidden(hidden);
  if (isViewLoaded()) layoutContent();
}

// The full bounds: content reaches under the bar. The loaded check keeps a mere question about the
// frame from loading the view.
Rect NavigationController::contentFrame() const {
  return isViewLoaded() ? const_cast<NavigationController*>(this)->view()->bounds() : Rect{};
}

void NavigationController::layoutContent() {
  if (!isViewLoaded()) return;
  Rect b = view()->bounds();
  double status = 0;
  if (auto w = view()->window()) status = w->safeAreaInsets().top;
  // With a top inset of 20 the bar is 64 high, and its buttons stay in the lower 44.
  navigationBar()->setFrame({0, 0, b.width(), status + NavigationBar::kContentHeight});
  view()->bringSubviewToFront(navigationBar().get());
  if (transition_) return;  // the transition places the views it moves
  if (auto top = topViewController(); top && top->isViewLoaded()) {
    if (top->view()->superview() == view()) top->view()->setFrame(contentFrame());
  }
}

bool NavigationController::pushViewController(std::shared_ptr<ViewController> controller,
                                              bool animated) {
  if (!controller) return false;
  // A controller has one place at a time: one that is stacked here, has a parent or is presented
  // is refused, and the stack stays as it was.
  if (std::find(stack_.begin(), stack_.end(), controller) != stack_.end() ||
      controller->parentViewController() || controller->presentingViewController()) {
    base::log_warning(kTag, "push refused: the controller is already shown");
    return false;
  }
  auto stack = stack_;
  stack.push_back(std::move(controller));
  changeStack(std::move(stack), animated, Direction::Forward);
  return true;
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated) {
  // The last controller is not popped; null tells the caller that nothing changed.
  if (stack_.size() < 2) return nullptr;
  auto top = stack_.back();
  auto stack = stack_;
  stack.pop_back();
  changeStack(std::move(stack), animated, Direction::Back);
  return top;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewController(
    bool animated) {
  if (stack_.size() < 2) return {};
  return popToViewController(stack_.front(), animated);
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(
    const std::shared_ptr<ViewController>& controller, bool animated) {
  auto it = std::find(stack_.begin(), stack_.end(), controller);
  if (it == stack_.end() || it + 1 == stack_.end()) return {};
  // Copied before changeStack replaces stack_, which ends the use of the iterator and, when called
  // from popToRootViewController, of the controller reference.
  std::vector<std::shared_ptr<ViewController>> popped(it + 1, stack_.end());
  changeStack({stack_.begin(), it + 1}, animated, Direction::Back);
  return popped;
}

void NavigationController::setViewControllers(
    std::vector<std::shared_ptr<ViewController>> controllers, bool animated) {
  // Duplicates keep their first place.
  std::vector<std::shared_ptr<ViewController>> unique;
  for (auto& c : controllers) {
    if (c && std::find(unique.begin(), unique.end(), c) == unique.end()) unique.push_back(c);
  }
  // Slides back if the new top was already on the stack: A, B, C to A, B goes back, while A, B to
  // A, C goes forward.
  bool forward = unique.empty() || stack_.empty() ||
                 std::find(stack_.begin(), stack_.end(), unique.back()) == stack_.end();
  changeStack(std::move(unique), animated, forward ? Direction::Forward : Direction::Back);
}

void NavigationController::changeStack(std::vector<std::shared_ptr<ViewController>> stack,
                                       bool animated, Direction direction) {
  adoptRoot();
  // Completes a running slide first, so that its appearance calls are closed and its views settled
  // before from is read.
  finishTransition();
  auto from = topViewController();
  // Holds this controller alive through the callbacks below, which may drop the last outside
  // reference.
  auto keep = self();
  std::vector<std::shared_ptr<ViewController>> removed;
  for (auto& c : stack_) {
    if (std::find(stack.begin(), stack.end(), c) == stack.end()) removed.push_back(c);
  }
  for (auto& c : stack) {
    if (c->parentViewController().get() != this) addChildViewController(c);
  }
  stack_ = std::move(stack);
  for (auto& c : removed) c->removeFromParentViewController();
  auto to = topViewController();
  std::vector<std::shared_ptr<NavigationItem>> items;
  for (auto& c : stack_) items.push_back(c->navigationItem());
  navigationBar()->setItems(items);
  updateTabBar();
  if (!isViewLoaded()) return;
  // Controllers beneath an unchanged top may differ, but no view has to move.
  if (from == to) return;

  auto t = std::make_shared<Transition>();
  t->from = from;
  t->to = to;
  t->removed = removed;
  t->appearance = appearance_ == Appearance::Visible || appearance_ == Appearance::Appearing;
  bool visible = appearance_ == Appearance::Visible && view()->window() != nullptr;
  // A slide needs two views and a visible window; otherwise the swap happens at once.
  animated = animated && visible && from && to;
  if (t->appearance) {
    if (from) from->beginAppearance(false, animated);
    if (to) to->beginAppearance(true, animated);
  }
  Rect frame = contentFrame();
  if (to) {
    auto v = to->view();
    if (direction == Direction::Forward || !from) {
      view()->insertSubviewBelow(v, navigationBar().get());
    } else {
      // Going back, the new view lies under the old one, which slides off and uncovers it.
      view()->insertSubviewBelow(v, from->view().get());
    }
  }
  // Set before any frame changes, since finishTransition works on it and layoutContent checks it.
  transition_ = t;
  if (!animated) {
    if (to) to->view()->setFrame(frame);
    finishTransition();
    return;
  }
  double w = frame.width();
  auto to_view = to->view(), from_view = from->view();
  // Start frames must take effect at once, even inside a caller's animation. At width 320, a push
  // starts the new view at 320 and moves the old one to -96; a pop starts the new one at -96 and
  // moves the old one to 320.
  performWithoutAnimation([&] {
    to_view->setFrame(direction == Direction::Forward ? frame.offsetBy(w, 0)
                                                      : frame.offsetBy(-w * 0.3, 0));
    from_view->setFrame(frame);
  });
  std::weak_ptr<Transition> weak_t = t;
  std::weak_ptr<ViewController> weak = weakSelf();
  animate(
      kTransitionSeconds,
      [=] {
        to_view->setFrame(frame);
        from_view->setFrame(direction == Direction::Forward ? frame.offsetBy(-w * 0.3, 0)
                                                            : frame.offsetBy(w, 0));
      },
      [weak, weak_t](bool) {
        auto self = std::static_pointer_cast<NavigationController>(weak.lock());
        // If this slide was cut short and another has begun, the pointers differ and the late
        // completion leaves the new one alone.
        if (self && self->transition_ == weak_t.lock()) self->finishTransition();
      });
}

void NavigationController::finishTransition() {
  auto t = transition_;
  if (!t || t->done) return;
  t->done = true;
  // Cleared before views and controllers are called, so a nested call finds no transition and
  // returns.
  transition_.reset();
  auto keep = self();
  Rect frame = contentFrame();
  if (t->from && t->from != t->to && t->from->isViewLoaded()) {
    t->from->view()->removeFromSuperview();
    // Puts the slid-away view back to the full frame, so it is not offset when shown again.
    t->from->view()->setFrame(frame);
  }
  if (t->to) t->to->view()->setFrame(frame);
  if (t->appearance) {
    if (t->from) t->from->endAppearance();
    if (t->to) t->to->endAppearance();
  }
}

void NavigationController::forwardAppearance(bool appearing, bool animated) {
  if (auto top = topViewController()) top->beginAppearance(appearing, animated);
}

void NavigationController::forwardEndAppearance() {
  if (auto top = topViewController()) top->endAppearance();
}

void NavigationController::updateTabBar() {
  auto tab = tabBarController();
  if (!tab) return;
  // One such controller anywhere in the stack hides the tab bar, so it stays hidden for those
  // pushed on top of it.
  bool hide = std::any_of(stack_.begin(), stack_.end(),
                          [](const auto& c) { return c->hidesBottomBarWhenPushed(); });
  tab->setTabBarHiddenFor(*this, hide);
}

}  // namespace ui
