// The daily reward: which day of the seven-day cycle is due (asked after every start of the
// member's services), and the pop-up over the application's window that shows the seven days and
// takes the day's coins.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/lable.h"
#include "platform/ui/attributed_string.h"
#include "platform/ui/image_view.h"
#include "platform/ui/window.h"

// The reward status: one instance for the life of the process.
class VLRewordModel {
 public:
  // A failed status request is asked again after this long, while a member is signed in.
  static constexpr double kRetrySeconds = 5;

  static VLRewordModel& share();
  // The day of the cycle that can be taken now, 0 (first) to 6 (seventh), as last received.
  int64_t index = 0;
  // Asks the server for the day; on an answer shows the pop-up on the application's window.
  void pullStatus();

 private:
  VLRewordModel() = default;
  std::weak_ptr<ui::Window> window_;
};

// The panel: its backing layer is a gradient layer.
class VLRewordTakeView : public ui::View {
 public:
  explicit VLRewordTakeView(const ui::Rect& frame);
  ui::GradientLayer& gradient() const { return static_cast<ui::GradientLayer&>(layer()); }
};

class VLRewordView : public ui::View {
 public:
  // What each day of the cycle pays, times its number (day 1 pays 5).
  static constexpr int64_t kCoinsPerDay = 5;
  static constexpr int64_t kDays = 7;

  explicit VLRewordView(const ui::Rect& frame);
  std::shared_ptr<VLRewordTakeView> takeV;
  std::shared_ptr<ui::ImageView> topIv;
  std::vector<std::shared_ptr<ui::ImageView>> ivs;  // day 1 first
  std::shared_ptr<VLLable> show_des;
  std::shared_ptr<VLButton> handle_btn;  // selected once the day's reward is taken
  std::shared_ptr<VLButton> cancel_btn;
  // A take is on its way: further taps on the button wait for its answer.
  bool vl_taking = false;

  // Day pictures, button state and message for day index `n`, taken or not.
  void config(int64_t n, bool clicked);
  static ui::AttributedString welcome();
  static ui::AttributedString attrForDay(int64_t day);
  static ui::AttributedString attrFormTxt(ui::AttributedString text);
  void animation();
  void disappear(std::function<void()> completion);
  // The close button lies below the panel and still takes its touches.
  std::shared_ptr<ui::View> hitTest(ui::Point p) override;

 protected:
  void didBecomeShared() override;

 private:
  // Sets the message, its font made smaller when a line is wider than the label.
  void showMessage(ui::AttributedString text);
};

// The window's operations on the pop-up (kept in the window's reword_vieu slot).
void showRewordView(ui::Window& window);
void sureRewordView(ui::Window& window, VLButton& button);
void clearRewordView(ui::Window& window);
