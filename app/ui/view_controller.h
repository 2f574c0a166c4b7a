// The base screen of the application and its own navigation bar: dark background, a bar laid
// over the top of the view with one item, a back button on pushed screens, localised titles,
// keyboard hooks while on screen, and ending of editing on a tap outside the inputs.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/base/notification_center.h"
#include "platform/ui/gesture.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/view_controller.h"

class VLNavigationBar : public ui::NavigationBar {
 public:
  explicit VLNavigationBar(const ui::Rect& frame = {});
  // NO shows the stretched "navi" image; YES leaves the bar see-through. The platform's own
  // translucency stays on either way.
  void setTranslucent(bool translucent);
  // Bold 17-point titles (not scaled) in `color`.
  void configTitle(const ui::Color& color);
  // The background covers the whole bar; the content row (44 points) starts below the status
  // area: 44 on notched screens, else 20.
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
};

class VLViewController : public ui::ViewController {
 public:
  VLViewController();
  ~VLViewController() override;

  std::shared_ptr<VLNavigationBar> navi_bar;
  std::shared_ptr<ui::NavigationItem> navi_item;
  bool vl_keyboard_noti = false;
  bool vl_repeat_in = false;
  // The status-bar style this screen asks for (vl_sbStyle); light content unless set back.
  int64_t sb_style = 1;

  ui::StatusBarStyle preferredStatusBarStyle() const override {
    return static_cast<ui::StatusBarStyle>(sb_style);
  }
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  // The platform title as given; the bar's item shows its localised form.
  void setTitle(const std::optional<std::string>& title) override;
  // Pops this screen, animated.
  virtual void gotoback();
  virtual void keyboardAppear(const base::Notification& noti);
  virtual void keyboardDisappear(const base::Notification& noti);
  // YES unless this screen is the first of its navigation stack.
  bool gestureRecognizerShouldReceiveTouch(const ui::GestureRecognizer& recognizer) const;

  // The class name the destruction log line carries.
  virtual const char* className() const { return "VLViewController"; }

 private:
  bool observing_keyboard_ = false;
  // The subclass's name, taken while virtual calls still reach it (the destructor cannot).
  std::string log_name_ = "VLViewController";
};
