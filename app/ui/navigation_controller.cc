// The application's navigation controller and root tab bar.
#include "app/ui/navigation_controller.h"

#include <atomic>

#include "app/foundation/user_model.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "app/ui/alert.h"
#include "platform/base/log.h"
#include "platform/device/app_services.h"
#include "platform/ui/image.h"
#include "platform/ui/tab_bar.h"

namespace {

// Holds the tab registry and builds the tab bar and its navigation stacks from it. registerTabs()
// has to run before a tab bar's view loads: viewDidLoad() reads the registry, makes each root,
// wraps it in a VLNavigationController and copies the entry to tabs_. Later taps use that copy, so
// a new registration affects tab bars loaded afterwards. The stacks hide the platform bar, mark
// screens above the root to hide the tab bar, and take the status-bar style from the top screen.
std::vector<VLTabRoot>& tabRegistry() {
  static std::vector<VLTabRoot> tabs;
  return tabs;
}

std::shared_ptr<ui::Image> original(const std::string& name) {
  auto image = ui::Image::named(name);
  return image ? image->asOriginal() : nullptr;
}

}  // namespace

void VLNavigationController::create(const std::string& title, const std::string& normal,
                                    const std::string& select, int64_t tag) {
  auto item =
      std::make_shared<ui::TabBarItem>(VLLocalized(title), original(normal), original(select));
  item->setTag(tag);
  setTabBarItem(item);
}

void VLNavigationController::viewDidLoad() {
  ui::NavigationController::viewDidLoad();
  setNavigationBarHidden(true);
  view()->setBackgroundColor(VLColorRGB(0x161934));
}

bool VLNavigationController::pushViewController(std::shared_ptr<ui::ViewController> controller,
                                                bool animated) {
  // Read before the push: an empty stack means this is the root, which keeps the tab bar; with one
  // or more screens below, the bar is hidden.
  if (controller) controller->setHidesBottomBarWhenPushed(!viewControllers().empty());
  return ui::NavigationController::pushViewController(std::move(controller), animated);
}

void VLNavigationController::setViewControllers(
    std::vector<std::shared_ptr<ui::ViewController>> controllers, bool animated) {
  for (size_t i = 1; i < controllers.size(); ++i) {
    if (controllers[i]) controllers[i]->setHidesBottomBarWhenPushed(true);
  }
  ui::NavigationController::setViewControllers(std::move(controllers), animated);
}

ui::StatusBarStyle VLNavigationController::preferredStatusBarStyle() const {
  auto top = topViewController();
  return static_cast<ui::StatusBarStyle>(top ? vl_sbStyle(*top) : 0);
}

void VLTabBarController::viewDidLoad() {
  ui::TabBarController::viewDidLoad();
  view()->setBackgroundColor(VLColorRGB(0x161934));
  tabBar()->setBarTintColor(VLColorRGB(0x161934));
  tabBar()->setTranslucent(false);
  setDelegate(std::static_pointer_cast<VLTabBarController>(shared_from_this()));

  std::vector<std::shared_ptr<ui::ViewController>> navs;
  std::vector<std::shared_ptr<ui::ViewController>> load_now;
  tabs_.clear();
  int64_t tag = 0;
  for (const VLTabRoot& tab : tabRegistry()) {
    auto root = tab.make ? tab.make() : nullptr;
    if (!root) {
      base::log_error("ui", "tab \"" + tab.title + "\" has no root screen; left out");
      continue;
    }
    // Added only past the check above, so tabs_, navs and the tag keep the same index. If the
    // second of three tabs is left out, the third gets index 1 in all of them.
    tabs_.push_back(tab);
    if (tab.loadAtOnce) load_now.push_back(root);
    auto nav = std::make_shared<VLNavigationController>(root);
    nav->create(tab.title, tab.normal, tab.select, tag++);
    navs.push_back(nav);
  }
  setViewControllers(navs);
  // Their set-up (and the observers it registers) runs before the member opens the tabs.
  for (auto& root : load_now) root->loadViewIfNeeded();
  VLUserModel::all_start();
}

void VLTabBarController::registerTabs(std::vector<VLTabRoot> tabs) {
  tabRegistry() = std::move(tabs);
}

const std::vector<VLTabRoot>& VLTabBarController::registeredTabs() { return tabRegistry(); }

bool VLTabBarController::shouldSelectViewController(ui::TabBarController& t,
                                                    ui::ViewController& controller) {
  const auto& tabs = t.viewControllers();
  // One past the end stands for "not found"; the check after the loop then allows the switch
  // without calling a handler.
  size_t index = tabs.size();
  for (size_t i = 0; i < tabs.size(); ++i) {
    if (tabs[i].get() == &controller) index = i;
  }
  if (index >= tabs_.size()) return true;
  auto* nav = dynamic_cast<ui::NavigationController*>(&controller);
  auto root = nav && !nav->viewControllers().empty() ? nav->viewControllers().front() : nullptr;
  if (!root) return true;
  const VLTabRoot& tab = tabs_[index];
  // The selection has not changed yet at this point: an equal controller means a re-tap, another
  // one a switch.
  if (t.selectedViewController().get() == &controller) {
    if (tab.reselected) tab.reselected(*root);
  } else if (tab.entered) {
    tab.entered(*root);
  }
  return true;
}

void VLTabBarController::reviewStar() {
  static std::atomic<bool> asked{false};
  // exchange() sets the flag and returns its old value in one step, so of two threads calling at
  // once just one goes on to ask.
  if (asked.exchange(true)) return;
  device::AppServices::shared().request_review();
}
