// Toasts and overlays attached to a view: a short text that rises from the bottom and fades
// after 2.5 s, a blocking request overlay with the fish animation on a light blur, a page
// loading overlay, and the empty state; at most one overlay of each kind per view, kept in the
// view's slots. Also the frame shortcuts, a shadow, and keyboard avoidance for forms.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/notification_center.h"
#include "platform/ui/animation.h"
#include "platform/ui/image_view.h"
#include "platform/ui/view.h"

class VLLable;
class VLDisplay;
class VLNoneView;
class VLBlurView;

// A box of VLScaled(85) points on a light blur, cycling the 90 fish frames at 60 a second;
// takes every touch over its area.
class VLRequestView : public ui::View {
 public:
  explicit VLRequestView(const ui::Rect& frame);
  ~VLRequestView() override;
  std::shared_ptr<ui::View> box;
  std::shared_ptr<VLBlurView> blur;
  std::shared_ptr<ui::ImageView> loadin_vieu;
  // Index of the next frame.
  int64_t count = 0;
  // Stops with the overlay.
  std::shared_ptr<VLDisplay> display;
  void addDisplay();

 protected:
  void didBecomeShared() override;
};

// Covers a screen's content with the fish animation and two lines of text.
class VLLoadingView : public ui::View {
 public:
  explicit VLLoadingView(const ui::Rect& frame);
  ~VLLoadingView() override;
  std::shared_ptr<VLLable> title_wrte;
  std::shared_ptr<VLLable> value_wrte;
  std::shared_ptr<ui::ImageView> loadin_vieu;
  int64_t count = 0;
  std::shared_ptr<VLDisplay> display;
  void showAnimation();

 protected:
  void didBecomeShared() override;
};

// A small turning "loading" image that cells and forms embed; hiding stops it, showing restarts
// it from the start.
class VLImageIndicator : public ui::View {
 public:
  using ui::View::View;
  std::shared_ptr<ui::ImageView> loadin_vieu;
  void setHidden(bool hidden) override;
  void addAnimations();

 protected:
  void didBecomeShared() override;
};

inline constexpr char kVLDefaultErrorText[] = "An unexpected error occurred, please try again";
inline constexpr double kVLToastSeconds = 2.5;

// Empty or over 100 characters shows kVLDefaultErrorText instead.
void vl_showText(ui::View& view, const std::optional<std::string>& text);
void vl_showRequestView(ui::View& view);
void vl_removeRequestView(ui::View& view);
void vl_showLoadingView(ui::View& view);
void vl_removeLoadingView(ui::View& view);
std::shared_ptr<VLRequestView> vl_request_vieu(ui::View& view);
std::shared_ptr<VLLoadingView> vl_loadin_vieu(ui::View& view);
// The empty state: attached once per view, below the view's own navigation bar when it has one.
void vl_addNoneView(ui::View& view);
void vl_removeNone(ui::View& view);
// vl_addNoneView, then the state of `type` (1 to 17) with `call` as the button's action (no
// button without one); a second call with another type reuses the attached view.
void vl_showNone(ui::View& view, int64_t type, std::function<void()> call);
std::shared_ptr<VLNoneView> vl_none_vieu(ui::View& view);
void setVl_request_vieu(ui::View& view, std::shared_ptr<VLRequestView> overlay);
void setVl_loadin_vieu(ui::View& view, std::shared_ptr<VLLoadingView> overlay);
void setVl_none_vieu(ui::View& view, std::shared_ptr<VLNoneView> none);

double OriginX(const ui::View& view);
double OriginY(const ui::View& view);
double WIDTH(const ui::View& view);
double HEIGHT(const ui::View& view);
// Shadow of `color` at opacity 0.3 along the current rounded bounds; stops clipping.
void vl_shadowing(ui::View& view, const ui::Color& color);

// The animation duration (0 when missing) and curve a keyboard notification carries.
double vl_keyboardDuration(const base::Notification& noti);
ui::AnimationOptions vl_keyboardCurve(const base::Notification& noti);
// Moves `view` up so that `reference`'s bottom plus `distance` clears the keyboard's top; a
// scroll view also ends at the keyboard's top.
void vl_keyboardAppear(ui::View& view, const ui::View& reference, const base::Notification& noti,
                       double distance);
// Animates `view` back to `frame` with the keyboard's duration; a scroll view also gives back
// what it scrolled beyond its content.
void vl_keyboardDisappear(ui::View& view, const ui::Rect& frame, const base::Notification& noti);
