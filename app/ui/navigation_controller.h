// The application's navigation controller and the signed-in member's root tab bar: stacks that
// hide the platform bar (each screen draws its own), hide the tab bar for pushed screens and let
// the top screen choose the status-bar style; five tabs with re-tap scrolling.
#pragma once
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

class VLTabBarController : public ui::TabBarController, public ui::TabBarControllerDelegate {
 public:
  void viewDidLoad() override;
  bool shouldSelectViewController(ui::TabBarController& t, ui::ViewController& controller) override;
  // Asks for the store rating prompt the first time in a run; later calls do nothing.
  static void reviewStar();
};
