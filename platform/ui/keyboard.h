// The simulated on-screen keyboard. When a text input becomes first responder the keyboard (its
// height set by the screen, plus the input's accessory view) slides up at the window's bottom and
// posts will-show through base::NotificationCenter with its end frame in window coordinates, the
// duration and the curve; when editing ends it posts will-hide and slides away. Moving from one
// input to another posts will-show again without a will-hide in between.
#pragma once

#include <memory>

#include "platform/base/json.h"
#include "platform/ui/screen.h"
#include "platform/ui/view.h"

namespace ui {

class Window;

inline constexpr char kKeyboardWillShowNotification[] = "UIKeyboardWillShowNotification";
inline constexpr char kKeyboardDidShowNotification[] = "UIKeyboardDidShowNotification";
inline constexpr char kKeyboardWillHideNotification[] = "UIKeyboardWillHideNotification";
inline constexpr char kKeyboardDidHideNotification[] = "UIKeyboardDidHideNotification";
inline constexpr char kKeyboardFrameBeginUserInfoKey[] = "UIKeyboardFrameBeginUserInfoKey";
inline constexpr char kKeyboardFrameEndUserInfoKey[] = "UIKeyboardFrameEndUserInfoKey";
inline constexpr char kKeyboardAnimationDurationUserInfoKey[] =
    "UIKeyboardAnimationDurationUserInfoKey";
inline constexpr char kKeyboardAnimationCurveUserInfoKey[] = "UIKeyboardAnimationCurveUserInfoKey";

// Rectangles travel in user info as {"x", "y", "width", "height"}.
base::Json rectToJson(const Rect& r);
// The zero rectangle when the entry is missing or not a rectangle.
Rect rectFromJson(const base::Json& info, const char* key);

class Keyboard {
 public:
  static constexpr double kDuration = 0.25;
  static constexpr int kCurve = 7;

  static Keyboard& shared();
  // The keys' height on a screen: 216 points (226 on wide screens), plus the home indicator
  // area and the word-suggestion strip on screens with a bottom safe area.
  static double heightFor(const Screen& screen);

  bool isVisible() const;
  // Window coordinates of the keyboard with its accessory; null when hidden.
  Rect frame() const;
  const std::shared_ptr<View>& keyboardView() const { return view_; }
  std::shared_ptr<View> accessoryView() const { return accessory_; }

  // Shows (or re-announces) the keyboard in `window` with `accessory` above the keys.
  void show(const std::shared_ptr<Window>& window, std::shared_ptr<View> accessory = nullptr);
  void hide();

  // Text inputs report focus changes here.
  void inputWillBecomeFirstResponder();
  // The focus change did not happen.
  void inputSwitchEnded() { switching_ = false; }
  void inputDidBecomeFirstResponder(View& input, std::shared_ptr<View> accessory);
  void inputDidResign(View& input);

 private:
  void post(const char* name, const Rect& begin, const Rect& end);
  std::weak_ptr<Window> window_;
  std::shared_ptr<View> view_;
  std::shared_ptr<View> accessory_;
  bool visible_ = false;
  bool switching_ = false;
};

}  // namespace ui
