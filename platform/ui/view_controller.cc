// View controllers: lazy views, appearance bookkeeping, containment and modal presentation.
#include "platform/ui/view_controller.h"

#include "platform/base/log.h"
#include "platform/ui/animation.h"
#include "platform/ui/internal/scheduler.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/screen.h"
#include "platform/ui/tab_bar.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/window.h"

namespace ui {
namespace {

// Takes a controller through loading, appearing and disappearing, and shows one controller's view
// over another's in the window. The state in appearance_ goes Hidden, Appearing, Visible,
// Disappearing and back: beginAppearance takes the first half of a change and runs the will hook,
// endAppearance takes the second and runs the did hook, so callers must pair them. present and
// dismiss make such pairs for the presented controller and, unless it keeps the presenter visible,
// for the presenter's topmost parent; the ending halves sit in a closure that runs after the
// animation, or at once without one. Parents and presenters own the other controller, and the
// links back are weak.
constexpr char kTag[] = "ui.controller";

// The root view of a controller that did not load its own: tells the controller around layout.
class ControllerView : public View {
 public:
  // The owner is held weakly because the controller owns this view; a strong pointer would keep
  // both alive for good.
  ControllerView(const Rect& frame, std::weak_ptr<ViewController> owner)
      : View(frame), owner_(std::move(owner)) {}
  void layoutSubviews() override {
    if (auto c = owner_.lock()) c->viewWillLayoutSubviews();
    View::layoutSubviews();
    // Locked afresh, since a hook or the layout may have released the controller.
    if (auto c = owner_.lock()) c->viewDidLayoutSubviews();
  }

 private:
  std::weak_ptr<ViewController> owner_;
};

std::shared_ptr<ViewController> rootOf(std::shared_ptr<ViewController> c) {
  while (auto p = c->parentViewController()) c = p;
  return c;
}

}  // namespace

ViewController::ViewController() = default;

ViewController::~ViewController() {
  if (view_) view_->setViewController({});
}

// While loadView runs, loading_ makes a nested view() return what is set so far, possibly null,
// instead of recursing. The flag drops and view_ is set before viewDidLoad, so that hook can use
// view() freely. The default view needs weakSelf(), so a shared_ptr must already own the
// controller: not for use in constructors.
std::shared_ptr<View> ViewController::view() {
  if (!view_ && !loading_) {
    loading_ = true;
    loadView();
    // Covers a loadView override that set no view.
    if (!view_) view_ = make<ControllerView>(Screen::main().bounds(), weakSelf());
    view_->setViewController(weak_from_this());
    loading_ = false;
    viewDidLoad();
  }
  return view_;
}

void ViewController::loadView() {
  view_ = make<ControllerView>(Screen::main().bounds(), weakSelf());
  view_->setBackgroundColor(Color::white());
}

void ViewController::runWillHook(bool appearing, bool animated) {
  if (appearing) {
    viewWillAppear(animated);
  } else {
    viewWillDisappear(animated);
  }
}

// Repeating the current direction does nothing. A change of direction halfway is accepted:
// Appearing followed by a call with false becomes Disappearing, and the next endAppearance then
// runs viewDidDisappear with no viewDidAppear before it.
void ViewController::beginAppearance(bool appearing, bool animated) {
  Appearance target = appearing ? Appearance::Appearing : Appearance::Disappearing;
  if (appearance_ == target) return;
  if (appearing && appearance_ == Appearance::Visible) return;
  if (!appearing && appearance_ == Appearance::Hidden) return;
  // The view is loaded before the state changes, so viewDidLoad comes ahead of viewWillAppear.
  view();
  appearance_ = target;
  pending_animated_ = animated;
  // Holds the controller while its hooks run, as they may drop the last other reference to it.
  auto keep = self();
  runWillHook(appearing, animated);
  forwardAppearance(appearing, animated);
}

void ViewController::endAppearance() {
  auto keep = self();
  if (appearance_ == Appearance::Appearing) {
    appearance_ = Appearance::Visible;
    viewDidAppear(pending_animated_);
  } else if (appearance_ == Appearance::Disappearing) {
    appearance_ = Appearance::Hidden;
    viewDidDisappear(pending_animated_);
  } else {
    // No change was begun, so the children are not told either.
    return;
  }
  forwardEndAppearance();
}

void ViewController::forwardAppearance(bool appearing, bool animated) {
  for (const auto& c : children_) c->beginAppearance(appearing, animated);
}

void ViewController::forwardEndAppearance() {
  for (const auto& c : children_) c->endAppearance();
}

void ViewController::setTitle(const std::optional<std::string>& title) {
  title_ = title;
  navigationItem()->setTitle(title);
}

std::shared_ptr<NavigationItem> ViewController::navigationItem() {
  if (!navigation_item_) navigation_item_ = std::make_shared<NavigationItem>(title_);
  return navigation_item_;
}

std::shared_ptr<TabBarItem> ViewController::tabBarItem() {
  if (!tab_bar_item_) {
    tab_bar_item_ = std::make_shared<TabBarItem>();
    // The item takes the title the controller has when the item is first asked for.
    tab_bar_item_->setTitle(title_);
  }
  return tab_bar_item_;
}

void ViewController::setTabBarItem(std::shared_ptr<TabBarItem> item) {
  tab_bar_item_ = std::move(item);
  if (auto tab = tabBarController()) tab->tabItemsChanged();
}

StatusBarStyle ViewController::effectiveStatusBarStyle() const {
  const ViewController* c = this;
  // The limit of 32 steps ends the walk even if the forwarding forms a loop.
  for (int depth = 0; depth < 32; ++depth) {
    auto child = c->childViewControllerForStatusBarStyle();
    if (!child) break;
    c = child.get();
  }
  return c->preferredStatusBarStyle();
}

// Moves the child here from another parent; adding it again to the same parent keeps its place in
// the list. No appearance hooks run, so that part is up to the container.
void ViewController::addChildViewController(std::shared_ptr<ViewController> child) {
  if (!child || child.get() == this) return;
  if (auto old = child->parentViewController(); old.get() == this) return;
  child->removeFromParentViewController();
  child->parent_ = weakSelf();
  children_.push_back(std::move(child));
}

void ViewController::removeFromParentViewController() {
  auto parent = parentViewController();
  if (!parent) return;
  // The parent's list may hold the last reference, and parent_ is still written after the erase.
  auto keep = self();
  auto& list = parent->children_;
  list.erase(std::remove(list.begin(), list.end(), keep), list.end());
  parent_.reset();
}

std::shared_ptr<NavigationController> ViewController::navigationController() const {
  // The search starts at the parent, so a navigation controller does not find itself, and the
  // nearest one wins.
  for (auto p = parentViewController(); p; p = p->parentViewController()) {
    if (auto nav = std::dynamic_pointer_cast<NavigationController>(p)) return nav;
  }
  return nullptr;
}

std::shared_ptr<TabBarController> ViewController::tabBarController() const {
  for (auto p = parentViewController(); p; p = p->parentViewController()) {
    if (auto tab = std::dynamic_pointer_cast<TabBarController>(p)) return tab;
  }
  return nullptr;
}

bool ViewController::keepsPresenterVisible() const {
  return presentation_style_ == ModalPresentationStyle::OverFullScreen ||
         presentation_style_ == ModalPresentationStyle::OverCurrentContext;
}

bool ViewController::present(std::shared_ptr<ViewController> controller, bool animated,
                             std::function<void()> completion) {
  if (!controller || controller.get() == this) return false;
  // Asks isViewLoaded first so that a refused call does not load the view.
  auto window = isViewLoaded() ? view_->window() : nullptr;
  if (!window) {
    base::log_warning(kTag, "present refused: the presenting view is not in a window");
    return false;
  }
  if (presented_) {
    base::log_warning(kTag, "present refused: already presenting a controller");
    return false;
  }
  if (controller->presentingViewController() || controller->parentViewController()) {
    base::log_warning(kTag, "present refused: the controller is shown elsewhere");
    return false;
  }
  // The modal covers the whole window, so what disappears is the outermost container, not just the
  // controller that presents.
  auto presenter_root = rootOf(self());
  presented_ = controller;
  controller->presenting_ = weakSelf();
  controller->being_presented_ = true;
  bool keep_presenter = controller->keepsPresenterVisible();
  auto v = controller->view();
  Rect full = window->bounds();
  if (!keep_presenter) presenter_root->beginAppearance(false, animated);
  controller->beginAppearance(true, animated);
  window->addSubview(v);
  std::weak_ptr<ViewController> weak_presented = controller, weak_root = presenter_root;
  // Shared by both paths. The presenter's side finishes before the presented one's, and completion
  // comes last. If the presented controller has died meanwhile, nothing here runs, completion
  // included.
  auto arrived = [weak_presented, weak_root, keep_presenter, completion](bool) {
    auto presented = weak_presented.lock();
    if (!presented) return;
    presented->being_presented_ = false;
    if (auto root = weak_root.lock(); root && !keep_presenter) {
      root->endAppearance();
      // Hidden only on arrival, because the presenter shows beneath the view during the slide.
      if (root->isViewLoaded()) root->view_->setHidden(true);
    }
    presented->endAppearance();
    if (completion) completion();
  };
  if (!animated) {
    v->setFrame(full);
    arrived(true);
    return true;
  }
  // Sets the starting point without animating it. In a window 800 high the view starts at y = 800
  // and slides to 0; one that keeps its presenter visible fades in on the spot instead.
  performWithoutAnimation([&] {
    if (keep_presenter) {
      v->setFrame(full);
      v->setAlpha(0);
    } else {
      v->setFrame(full.offsetBy(0, full.height()));
    }
  });
  animate(
      kModalSeconds,
      [v, full] {
        v->setFrame(full);
        v->setAlpha(1);
      },
      arrived);
  return true;
}

// A controller that presents something dismisses that, even if it is itself presented; otherwise
// the call passes to its presenter. With neither, completion is still scheduled.
void ViewController::dismiss(bool animated, std::function<void()> completion) {
  auto presented = presented_;
  if (!presented) {
    if (auto presenter = presentingViewController()) {
      presenter->dismiss(animated, std::move(completion));
    } else if (completion) {
      internal::runAfter(0, std::move(completion));
    }
    return;
  }
  if (presented->being_dismissed_) return;
  // Whatever the presented controller presents goes first, at once.
  if (presented->presented_) presented->dismiss(false);
  presented->being_dismissed_ = true;
  bool keep_presenter = presented->keepsPresenterVisible();
  auto presenter_root = rootOf(self());
  presented->beginAppearance(false, animated);
  if (!keep_presenter) {
    // Shown before the slide starts, so the presenter is there as the modal uncovers it.
    if (presenter_root->isViewLoaded()) presenter_root->view_->setHidden(false);
    presenter_root->beginAppearance(true, animated);
  }
  auto v = presented->view();
  std::weak_ptr<ViewController> weak_self = weakSelf(), weak_root = presenter_root;
  // Holds the presented controller strongly, since clearing presented_ may drop the last other
  // reference before its hooks have run. The links are cleared before completion, which can
  // therefore present again.
  auto gone = [weak_self, presented, weak_root, keep_presenter, completion](bool) {
    presented->view()->removeFromSuperview();
    presented->being_dismissed_ = false;
    presented->presenting_.reset();
    if (auto me = weak_self.lock(); me && me->presented_ == presented) me->presented_.reset();
    presented->endAppearance();
    if (auto root = weak_root.lock(); root && !keep_presenter) root->endAppearance();
    if (completion) completion();
  };
  if (!animated) {
    gone(true);
    return;
  }
  Rect f = v->frame();
  animate(
      kModalSeconds,
      [v, f, keep_presenter] {
        if (keep_presenter) {
          v->setAlpha(0);
        } else {
          v->setFrame(f.offsetBy(0, f.height()));
        }
      },
      gone);
}

// The view passes events to its controller, so this goes on from the view's superview; returning
// the view itself would loop.
std::shared_ptr<Responder> ViewController::nextResponder() const {
  if (view_) {
    if (auto s = view_->superview()) return s;
  }
  return nullptr;
}

// Both halves run together as there is no animation to wait for.
void ViewController::didBecomeWindowRoot() {
  beginAppearance(true, false);
  endAppearance();
}

void ViewController::didStopBeingWindowRoot() {
  beginAppearance(false, false);
  endAppearance();
}

}  // namespace ui
