// View controllers: a screen's root view, loaded on first use, with the appearance calls that
// containers (window, navigation and tab bar controllers, presentations) make as it comes and
// goes; its title, navigation and tab bar items, status bar wishes, children, and modal
// presentation over the window with completions that run once the slide has ended on the clock.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/color.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller_base.h"

namespace ui {

class NavigationController;
class TabBarController;
class NavigationItem;
class TabBarItem;

enum class StatusBarStyle { Default = 0, LightContent = 1, DarkContent = 3 };
enum class ModalPresentationStyle { FullScreen, PageSheet, OverFullScreen, OverCurrentContext };

class ViewController : public ViewControllerBase {
 public:
  ViewController();
  ~ViewController() override;

  std::shared_ptr<ViewController> self() {
    return std::static_pointer_cast<ViewController>(shared_from_this());
  }
  std::weak_ptr<ViewController> weakSelf() { return self(); }

  // The root view, made by loadView() and finished by viewDidLoad() on first use.
  std::shared_ptr<View> view() override;
  bool isViewLoaded() const { return view_ != nullptr; }
  void loadViewIfNeeded() { view(); }

  // Lifecycle hooks for subclasses.
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool /*animated*/) {}
  virtual void viewDidAppear(bool /*animated*/) {}
  virtual void viewWillDisappear(bool /*animated*/) {}
  virtual void viewDidDisappear(bool /*animated*/) {}
  virtual void viewWillLayoutSubviews() {}
  virtual void viewDidLayoutSubviews() {}

  // Containers call these; each hook runs only on a real change of state (appearing twice in a
  // row calls it once).
  void beginAppearance(bool appearing, bool animated);
  void endAppearance();
  bool isVisible() const { return appearance_ == Appearance::Visible; }

  const std::optional<std::string>& title() const { return title_; }
  virtual void setTitle(const std::optional<std::string>& title);
  std::shared_ptr<NavigationItem> navigationItem();
  std::shared_ptr<TabBarItem> tabBarItem();
  void setTabBarItem(std::shared_ptr<TabBarItem> item);
  bool hidesBottomBarWhenPushed() const { return hides_bottom_bar_; }
  void setHidesBottomBarWhenPushed(bool h) { hides_bottom_bar_ = h; }

  // Status bar wishes; containers forward to the child that the override names.
  virtual StatusBarStyle preferredStatusBarStyle() const { return StatusBarStyle::Default; }
  virtual bool prefersStatusBarHidden() const { return false; }
  virtual std::shared_ptr<ViewController> childViewControllerForStatusBarStyle() const {
    return nullptr;
  }
  // The style the status bar shows for this controller, following the forwarding chain.
  StatusBarStyle effectiveStatusBarStyle() const;
  // A forced appearance for the controller's view (nullopt follows the system).
  std::optional<InterfaceStyle> overrideUserInterfaceStyle() const { return forced_style_; }
  void setOverrideUserInterfaceStyle(std::optional<InterfaceStyle> s) { forced_style_ = s; }

  // Containment.
  std::shared_ptr<ViewController> parentViewController() const { return parent_.lock(); }
  const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const {
    return children_;
  }
  void addChildViewController(std::shared_ptr<ViewController> child);
  void removeFromParentViewController();
  std::shared_ptr<NavigationController> navigationController() const;
  std::shared_ptr<TabBarController> tabBarController() const;

  // Modal presentation: the presented controller's view covers the window, sliding up over
  // 0.3 s when animated; `completion` runs when it has arrived. Refused (false, completion not
  // run) when this controller's view is in no window or it already presents one.
  ModalPresentationStyle modalPresentationStyle() const { return presentation_style_; }
  void setModalPresentationStyle(ModalPresentationStyle s) { presentation_style_ = s; }
  bool present(std::shared_ptr<ViewController> controller, bool animated,
               std::function<void()> completion = {});
  // On the presenting controller or the presented one: slides the presented view away and runs
  // `completion` once it is gone.
  void dismiss(bool animated, std::function<void()> completion = {});
  std::shared_ptr<ViewController> presentedViewController() const { return presented_; }
  std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }
  bool isBeingPresented() const { return being_presented_; }
  bool isBeingDismissed() const { return being_dismissed_; }
  // Seconds a modal slide takes.
  static constexpr double kModalSeconds = 0.3;

  // Responder chain: the view's superview after the controller.
  std::shared_ptr<Responder> nextResponder() const override;
  void didBecomeWindowRoot() override;
  void didStopBeingWindowRoot() override;

 protected:
  // For loadView overrides: the controller's root view.
  void setView(std::shared_ptr<View> v) { view_ = std::move(v); }
  // Whether the presented style keeps the presenter on screen (alerts, over-full-screen).
  virtual bool keepsPresenterVisible() const;
  // Lets containers forward appearance to their visible children.
  virtual void forwardAppearance(bool appearing, bool animated);
  virtual void forwardEndAppearance();

 private:
  enum class Appearance { Hidden, Appearing, Visible, Disappearing };
  void runWillHook(bool appearing, bool animated);
  friend class NavigationController;
  friend class TabBarController;

  std::shared_ptr<View> view_;
  bool loading_ = false;
  std::optional<std::string> title_;
  std::shared_ptr<NavigationItem> navigation_item_;
  std::shared_ptr<TabBarItem> tab_bar_item_;
  bool hides_bottom_bar_ = false;
  std::optional<InterfaceStyle> forced_style_;
  std::weak_ptr<ViewController> parent_;
  std::vector<std::shared_ptr<ViewController>> children_;
  ModalPresentationStyle presentation_style_ = ModalPresentationStyle::FullScreen;
  std::shared_ptr<ViewController> presented_;
  std::weak_ptr<ViewController> presenting_;
  bool being_presented_ = false, being_dismissed_ = false;
  Appearance appearance_ = Appearance::Hidden;
  bool pending_animated_ = false;
};

}  // namespace ui
