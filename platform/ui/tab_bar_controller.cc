// Tab bar controllers: tab switching with delegate consent and appearance calls.
#include "platform/ui/tab_bar_controller.h"

#include "platform/ui/navigation_controller.h"
#include "platform/ui/window.h"

namespace ui {
namespace {

// Shows one child controller at a time with a tab bar over it, keeping selection, view hierarchy
// and appearance calls in step. A tap enters through tapTab(), which asks the delegate before
// calling show(); selection from code reaches show() without asking. Views are swapped between
// begin and end appearance calls, made only while this controller is itself visible or appearing.
// This container view passes its layout passes on to layoutContent(), which places both bar and
// content.
class TabView : public View {
 public:
  using View::View;
  std::function<void()> onLayout;
  void layoutSubviews() override {
    if (onLayout) onLayout();
  }
};

}  // namespace

TabBarController::TabBarController() = default;

void TabBarController::loadView() {
  auto v = make<TabView>(Screen::main().bounds());
  // The controller holds the view and the view holds this callback, so the capture is weak to
  // avoid a cycle.
  std::weak_ptr<ViewController> weak = weakSelf();
  v->onLayout = [weak] {
    if (auto self = std::static_pointer_cast<TabBarController>(weak.lock())) self->layoutContent();
  };
  v->setBackgroundColor(Color::white());
  setView(v);
}

void TabBarController::viewDidLoad() {
  ViewController::viewDidLoad();
  view()->addSubview(tabBar());
  // Index 0 puts the content beneath the bar.
  if (auto c = selectedViewController()) view()->insertSubview(c->view(), 0);
  layoutContent();
}

const std::shared_ptr<TabBar>& TabBarController::tabBar() {
  // Created on first use, so tabs can be set and selected before the view is loaded.
  if (!bar_) {
    bar_ = make<TabBar>();
    std::weak_ptr<ViewController> weak = weakSelf();
    bar_->onTap = [weak](size_t i) {
      if (auto self = std::static_pointer_cast<TabBarController>(weak.lock())) self->tapTab(i);
    };
  }
  return bar_;
}

void TabBarController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers,
                                          bool /*animated*/) {
  // Taken before tabs_ is cleared, as its disappearance has to begin while its view is still in
  // place and end after removal.
  auto old = selectedViewController();
  bool shown = appearance_ == Appearance::Visible || appearance_ == Appearance::Appearing;
  if (old && shown) old->beginAppearance(false, false);
  if (old && old->isViewLoaded()) old->view()->removeFromSuperview();
  for (auto& c : tabs_) c->removeFromParentViewController();
  tabs_.clear();
  for (auto& c : controllers) {
    // Nulls are dropped, so tab indexes count only the controllers that were kept.
    if (!c) continue;
    addChildViewController(c);
    if (auto nav = std::dynamic_pointer_cast<NavigationController>(c)) nav->adoptRoot();
    tabs_.push_back(c);
  }
  if (old && shown) old->endAppearance();
  // The first tab is selected even if the old controller is also in the new list.
  selected_ = 0;
  tabItemsChanged();
  if (isViewLoaded() && !tabs_.empty()) {
    auto now = tabs_.front();
    if (shown) now->beginAppearance(true, false);
    view()->insertSubview(now->view(), 0);
    syncTabBarHidden();
    layoutContent();
    if (shown) now->endAppearance();
  }
}

void TabBarController::tabItemsChanged() {
  std::vector<std::shared_ptr<TabBarItem>> items;
  for (auto& c : tabs_) items.push_back(c->tabBarItem());
  tabBar()->setItems(items);
  // setItems() keeps an earlier selected item that is still listed, so the bar is set again from
  // selected_; with no tabs this is skipped.
  if (selected_ < items.size()) tabBar()->setSelectedItem(items[selected_]);
}

std::shared_ptr<ViewController> TabBarController::selectedViewController() const {
  return selected_ < tabs_.size() ? tabs_[selected_] : nullptr;
}

void TabBarController::setSelectedViewController(const std::shared_ptr<ViewController>& c) {
  for (size_t i = 0; i < tabs_.size(); ++i) {
    if (tabs_[i] == c) setSelectedIndex(i);
  }
}

void TabBarController::setSelectedIndex(size_t index) {
  if (index >= tabs_.size() || index == selected_) return;
  show(index);
}

void TabBarController::show(size_t index) {
  auto old = selectedViewController();
  auto now = tabs_[index];
  // Holds this controller alive while the children's appearance calls run, in case one of them
  // releases it.
  auto keep = self();
  bool shown = appearance_ == Appearance::Visible || appearance_ == Appearance::Appearing;
  selected_ = index;
  tabBar()->setSelectedItem(now->tabBarItem());
  // Before loading, only the index and the bar's selection change; viewDidLoad() inserts the
  // chosen view later.
  if (!isViewLoaded()) return;
  if (shown) {
    if (old) old->beginAppearance(false, false);
    now->beginAppearance(true, false);
  }
  if (old && old->isViewLoaded()) old->view()->removeFromSuperview();
  view()->insertSubview(now->view(), 0);
  syncTabBarHidden();
  layoutContent();
  if (shown) {
    if (old) old->endAppearance();
    now->endAppearance();
  }
}

void TabBarController::tapTab(size_t index) {
  if (index >= tabs_.size()) return;
  auto c = tabs_[index];
  auto d = delegate();
  if (d && !d->shouldSelectViewController(*this, *c)) return;
  if (index != selected_) show(index);
  // Also sent for a tap on the current tab, where no switch takes place.
  if (d) d->didSelectViewController(*this, *c);
}

void TabBarController::syncTabBarHidden() {
  bool hide = false;
  if (auto nav = std::dynamic_pointer_cast<NavigationController>(selectedViewController())) {
    // One controller anywhere in the stack is enough to hide the bar, not just the top one.
    for (const auto& c : nav->viewControllers()) hide = hide || c->hidesBottomBarWhenPushed();
  }
  tabBar()->setHidden(hide);
}

bool TabBarController::isTabBarHidden() const { return bar_ && bar_->isHidden(); }

void TabBarController::setTabBarHiddenFor(const ViewController& child, bool hidden) {
  auto selected = selectedViewController();
  // A request from a tab in the background is ignored; syncTabBarHidden() works the state out
  // afresh when that tab is shown.
  if (selected.get() != &child) return;
  tabBar()->setHidden(hidden);
  if (isViewLoaded()) layoutContent();
}

void TabBarController::layoutContent() {
  if (!isViewLoaded()) return;
  Rect b = view()->bounds();
  Size bar = tabBar()->sizeThatFits(b.size);
  tabBar()->setFrame({0, b.height() - bar.height, b.width(), bar.height});
  view()->bringSubviewToFront(tabBar().get());
  if (auto c = selectedViewController(); c && c->isViewLoaded()) {
    // With a bottom inset of 34 the bar is 83 high, so in a view of 812 it starts at 729. Content
    // ends there under an opaque bar, but takes all 812 when the bar is translucent or hidden.
    bool covers = tabBar()->isHidden() || tabBar()->isTranslucent();
    c->view()->setFrame(covers ? b : Rect{0, 0, b.width(), b.height() - bar.height});
  }
}

void TabBarController::forwardAppearance(bool appearing, bool animated) {
  // Only the selected child hears of the container's own appearance; the other tabs are not on
  // screen.
  if (auto c = selectedViewController()) c->beginAppearance(appearing, animated);
}

void TabBarController::forwardEndAppearance() {
  if (auto c = selectedViewController()) c->endAppearance();
}

}  // namespace ui
