// Tab bar controllers: one child per tab with the selected child's view above the tab bar. A tap
// on a tab asks the delegate first (also when the tab is already selected, so re-taps can be
// told apart); selection changes make the old child disappear and the new one appear.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/tab_bar.h"
#include "platform/ui/view_controller.h"

namespace ui {

class TabBarController;

class TabBarControllerDelegate {
 public:
  virtual ~TabBarControllerDelegate() = default;
  virtual bool shouldSelectViewController(TabBarController& /*t*/, ViewController& /*controller*/) {
    return true;
  }
  virtual void didSelectViewController(TabBarController& /*t*/, ViewController& /*controller*/) {}
};

class TabBarController : public ViewController {
 public:
  TabBarController();

  const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return tabs_; }
  void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers,
                          bool animated = false);
  size_t selectedIndex() const { return selected_; }
  void setSelectedIndex(size_t index);
  std::shared_ptr<ViewController> selectedViewController() const;
  void setSelectedViewController(const std::shared_ptr<ViewController>& controller);

  const std::shared_ptr<TabBar>& tabBar();
  // A child replaced its tab item: the bar shows the new one in its place.
  void tabItemsChanged();
  std::shared_ptr<TabBarControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<TabBarControllerDelegate> d) { delegate_ = std::move(d); }

  // What a member's tap on tab `index` does.
  void tapTab(size_t index);
  bool isTabBarHidden() const;
  // A child stack asks for the bar to hide while one of its screens wants it hidden.
  void setTabBarHiddenFor(const ViewController& child, bool hidden);

  void viewDidLoad() override;
  std::shared_ptr<ViewController> childViewControllerForStatusBarStyle() const override {
    return selectedViewController();
  }

 protected:
  void loadView() override;
  void forwardAppearance(bool appearing, bool animated) override;
  void forwardEndAppearance() override;

 private:
  void show(size_t index);
  void layoutContent();
  void syncTabBarHidden();

  std::vector<std::shared_ptr<ViewController>> tabs_;
  size_t selected_ = 0;
  std::shared_ptr<TabBar> bar_;
  std::weak_ptr<TabBarControllerDelegate> delegate_;
};

}  // namespace ui
