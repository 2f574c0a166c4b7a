// The application's navigation controller and the signed-in member's root tab bar: stacks that
// hide the platform bar (each screen draws its own), hide the tab bar for pushed screens and let
// the top screen choose the status-bar style. The tab bar knows no feature: the program registers
// the tabs (title, images, a factory of the root screen and what a re-tap or a switch does), so
// the kit sits below the screens it serves.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/navigation_controller.h"
#include "platform/ui/tab_bar_controller.h"

class VLNavigationController : public ui::NavigationController {
 public:
  using ui::NavigationController::NavigationController;
  template <class T = VLNavigationController>
  static std::shared_ptr<T> build(std::shared_ptr<ui::ViewController> root) {
    return std::make_shared<T>(std::move(root));
  }
  // The tab item: localised title, images drawn as they are, `tag`.
  void create(const std::string& title, const std::string& normal, const std::string& select,
              int64_t tag);
  void viewDidLoad() override;
  bool pushViewController(std::shared_ptr<ui::ViewController> controller, bool animated) override;
  void setViewControllers(std::vector<std::shared_ptr<ui::ViewController>> controllers,
                          bool animated) override;
  ui::StatusBarStyle preferredStatusBarStyle() const override;
  std::shared_ptr<ui::ViewController> childViewControllerForStatusBarStyle() const override {
    return nullptr;
  }
};

// One tab of the root tab bar, as the program registers it.
struct VLTabRoot {
  std::string title;   // localised by the item
  std::string normal;  // bundle images of the item, drawn as they are
  std::string select;
  // Makes the tab's root screen; called once per tab bar.
  std::function<std::shared_ptr<ui::ViewController>()> make;
  // The root's view is loaded when the tab bar is built, so that it observes what it needs
  // before the member opens the tab.
  bool loadAtOnce = false;
  // A tap on the tab while it is already selected, with the tab's root screen.
  std::function<void(ui::ViewController& root)> reselected;
  // A tap that switches to this tab from another one, with the tab's root screen.
  std::function<void(ui::ViewController& root)> entered;
};

class VLTabBarController : public ui::TabBarController, public ui::TabBarControllerDelegate {
 public:
  // The tabs every tab bar built from now on shows, in order (the item tags are the indexes).
  static void registerTabs(std::vector<VLTabRoot> tabs);
  static const std::vector<VLTabRoot>& registeredTabs();

  void viewDidLoad() override;
  bool shouldSelectViewController(ui::TabBarController& t, ui::ViewController& controller) override;
  // Asks for the store rating prompt the first time in a run; later calls do nothing.
  static void reviewStar();

 private:
  // The registered tabs as they were when this tab bar was built.
  std::vector<VLTabRoot> tabs_;
};
