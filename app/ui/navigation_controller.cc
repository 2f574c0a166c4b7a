// The application's navigation controller and root tab bar.
#include "app/ui/navigation_controller.h"

#include <atomic>

#include "app/chat/chat_controller.h"
#include "app/discovery/home_controller.h"
#include "app/discovery/interest_controller.h"
#include "app/foundation/user_model.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "app/moments/square_controller.h"
#include "app/profiles/mine_controller.h"
#include "app/ui/alert.h"
#include "platform/device/app_services.h"
#include "platform/ui/image.h"
#include "platform/ui/tab_bar.h"

namespace {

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

  auto home = std::make_shared<VLHomeController>();
  auto chat = std::make_shared<VLChatController>();
  auto interest = std::make_shared<VLInterestController>();
  auto square = std::make_shared<VLSquareController>();
  auto mine = std::make_shared<VLMineController>();
  mine->setModel(VLCenterModel::vl_copyModel(*VLUserModel::shared()));

  struct Tab {
    std::shared_ptr<ui::ViewController> root;
    const char *title, *normal, *select;
  };
  const Tab tabs[] = {{home, "Browse", "home_n", "home_s"},
                      {chat, "Msg", "chat_n", "chat_s"},
                      {interest, "I-match", "match_n", "match_s"},
                      {square, "Moment", "square_n", "square_s"},
                      {mine, "Me", "center_n", "center_s"}};
  std::vector<std::shared_ptr<ui::ViewController>> navs;
  int64_t tag = 0;
  for (const Tab& tab : tabs) {
    auto nav = std::make_shared<VLNavigationController>(tab.root);
    nav->create(tab.title, tab.normal, tab.select, tag++);
    navs.push_back(nav);
  }
  setViewControllers(navs);
  // Their set-up (and the observers it registers) runs before the member opens the tabs.
  chat->loadViewIfNeeded();
  interest->loadViewIfNeeded();
  square->loadViewIfNeeded();
  mine->loadViewIfNeeded();
  VLUserModel::all_start();
}

bool VLTabBarController::shouldSelectViewController(ui::TabBarController& t,
                                                    ui::ViewController& controller) {
  auto root_of = [](ui::ViewController& c) -> std::shared_ptr<ui::ViewController> {
    auto* nav = dynamic_cast<ui::NavigationController*>(&c);
    return nav && !nav->viewControllers().empty() ? nav->viewControllers().front() : nullptr;
  };
  if (t.selectedViewController().get() == &controller) {
    const size_t index = t.selectedIndex();
    if (index == 0) {
      if (auto home = std::dynamic_pointer_cast<VLHomeController>(root_of(controller)))
        home->scrolToTop();
    }
    if (index == 3) {
      if (auto square = std::dynamic_pointer_cast<VLSquareController>(root_of(controller)))
        square->scrolToTop();
    }
  } else if (t.viewControllers().size() > 1 && t.viewControllers()[1].get() == &controller) {
    if (auto chat = std::dynamic_pointer_cast<VLChatController>(root_of(controller)))
      chat->removePushVC();
  }
  return true;
}

void VLTabBarController::reviewStar() {
  static std::atomic<bool> asked{false};
  if (asked.exchange(true)) return;
  device::AppServices::shared().request_review();
}
