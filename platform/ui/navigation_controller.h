// Navigation controllers: a stack of screens, the top one on show under a navigation bar. Push
// slides the new screen in from the right and pop slides the top one away, each over 0.35 s on
// the clock; the screens hear will/did appear and disappear in the platform's order (the leaving
// screen's will-disappear first). A stack in a tab bar controller hides the tab bar while any of
// its screens asks for it (hidesBottomBarWhenPushed).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/navigation_bar.h"
#include "platform/ui/view_controller.h"

namespace ui {

class NavigationController : public ViewController {
 public:
  static constexpr double kTransitionSeconds = 0.35;
  NavigationController();
  // The root becomes the stack's first controller; it is linked to this controller as its child
  // once this one is owned (its view loads, the stack changes, or a container takes it).
  explicit NavigationController(std::shared_ptr<ViewController> root);
  void adoptRoot();
  static std::shared_ptr<NavigationController> withRoot(std::shared_ptr<ViewController> root);

  const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
  virtual void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers,
                                  bool animated);
  std::shared_ptr<ViewController> topViewController() const {
    return stack_.empty() ? nullptr : stack_.back();
  }
  // The top controller, or what it presents.
  std::shared_ptr<ViewController> visibleViewController() const;

  // A controller already in a stack (this or another) is refused.
  virtual bool pushViewController(std::shared_ptr<ViewController> controller, bool animated);
  // Nothing when only the root is left.
  virtual std::shared_ptr<ViewController> popViewController(bool animated);
  std::vector<std::shared_ptr<ViewController>> popToRootViewController(bool animated);
  std::vector<std::shared_ptr<ViewController>> popToViewController(
      const std::shared_ptr<ViewController>& controller, bool animated);
  bool isTransitioning() const { return transition_ != nullptr; }

  const std::shared_ptr<NavigationBar>& navigationBar();
  bool isNavigationBarHidden() const { return bar_hidden_; }
  void setNavigationBarHidden(bool hidden, bool animated = false);

  void viewDidLoad() override;
  std::shared_ptr<ViewController> childViewControllerForStatusBarStyle() const override {
    return topViewController();
  }

 protected:
  void loadView() override;
  void forwardAppearance(bool appearing, bool animated) override;
  void forwardEndAppearance() override;

 private:
  struct Transition;
  enum class Direction { Forward, Back };
  void changeStack(std::vector<std::shared_ptr<ViewController>> stack, bool animated,
                   Direction direction);
  void finishTransition();
  void layoutContent();
  Rect contentFrame() const;
  void updateTabBar();

  std::vector<std::shared_ptr<ViewController>> stack_;
  std::shared_ptr<ViewController> pending_root_;
  std::shared_ptr<NavigationBar> bar_;
  bool bar_hidden_ = false;
  std::shared_ptr<Transition> transition_;
};

}  // namespace ui
