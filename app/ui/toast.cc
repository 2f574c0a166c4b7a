// Toasts, request and loading overlays, frame shortcuts, shadows and keyboard avoidance.
#include "app/ui/toast.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/foundation/screen_metrics.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_display.h"
#include "app/foundation/vl_thread.h"
#include "app/ui/lable.h"
#include "app/ui/loadings.h"
#include "app/ui/none_view.h"
#include "platform/base/log.h"
#include "platform/ui/animation.h"
#include "platform/ui/image.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/window.h"

namespace {

// Puts short messages and full-size overlays on top of any view, and moves views out of the
// keyboard's way. Each overlay is kept in a slot of its host view under one of these keys, always
// with the same type: the show functions return early if the slot is filled, and the remove
// functions take the overlay off the screen and clear the slot. The request and loading overlays
// run their frame animation through cycleFrames, which they start at the end of didBecomeShared.
// Toasts use no slot and remove themselves. Delayed and animated blocks hold their views weakly,
// so a view may go away while one is pending.
constexpr char kRequestSlot[] = "vl_request_vieu";
constexpr char kLoadingSlot[] = "vl_loadin_vieu";
constexpr char kNoneSlot[] = "vl_none_vieu";
// Counted in UTF-16 units. A longer text is not cut but replaced by the default error text.
constexpr size_t kMaxToastLength = 100;

// The spinner turns once every 1.5 s, without end, under the key "basic".
void spin(ui::View& view, double seconds) {
  auto turn = ui::BasicAnimation::withKeyPath("transform.rotation.z");
  // One full turn; the minus sign sets its direction.
  turn->toValue = -2 * M_PI;
  turn->duration = seconds;
  // The largest float stands for "without end".
  turn->repeatCount = std::numeric_limits<float>::max();
  turn->removedOnCompletion = false;
  turn->fillMode = ui::FillMode::Forwards;
  view.layer().addAnimation(*turn, "basic");
}

// Platform string length: UTF-16 code units.
size_t utf16Length(const std::string& s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    // An invalid lead byte counts as one byte and one unit, so the loop moves forward on any
    // input. A sequence cut off at the end may carry `i` past the size, which ends the loop as
    // well.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // Four-byte sequences lie above U+FFFF and need a surrogate pair: "a" and an emoji are 5 bytes
    // but 3 units.
    n += len == 4 ? 2 : 1;
    i += len;
  }
  return n;
}

// Every tick shows frame `count` of the fish animation and moves on, 90 frames in 1.5 s. The
// owner is held weakly; its display stops when the owner releases it.
template <class T>
void cycleFrames(T& owner) {
  // The owner holds the display and the display holds this block, so a strong pointer here would
  // form a cycle and neither would be freed.
  std::weak_ptr<T> weak = std::static_pointer_cast<T>(owner.shared_from_this());
  owner.display = VLDisplay::display();
  owner.display->display(1, [weak] {
    auto self = weak.lock();
    if (!self) return;
    const auto& frames = VLLoadings::loadings();
    // Without frames the remainders below would divide by zero.
    if (frames.empty()) return;
    self->loadin_vieu->setImage(frames[static_cast<size_t>(self->count) % frames.size()]);
    // Wraps at the end: with 90 frames, 89 is followed by 0.
    self->count = (self->count + 1) % static_cast<int64_t>(frames.size());
  });
}

// Looks at direct subviews only, not deeper, and returns null if none is a navigation bar.
std::shared_ptr<ui::View> firstNavigationBar(ui::View& view) {
  for (const auto& sub : view.subviews()) {
    if (std::dynamic_pointer_cast<ui::NavigationBar>(sub)) return sub;
  }
  return nullptr;
}

template <class T>
std::shared_ptr<T> slotView(ui::View& view, const char* key) {
  // An empty slot and a slot that holds a null pointer both come back as null, so callers need a
  // single test.
  auto* held = view.findSlot<std::shared_ptr<T>>(key);
  return held ? *held : nullptr;
}

}  // namespace

VLRequestView::VLRequestView(const ui::Rect& frame) : ui::View(frame) {}

void VLRequestView::didBecomeShared() {
  ui::View::didBecomeShared();
  const ui::Rect frame = this->frame();
  const double side = VLScaled(85);
  // Centred in the overlay. The 60-unit image inside the 85-unit box leaves 12.5 design units on
  // each side.
  box = ui::make<ui::View>(
      ui::Rect{frame.width() / 2 - side / 2, frame.height() / 2 - side / 2, side, side});
  box->layer().setCornerRadius(VLScaled(10));
  // Without clipping, the square blur view would cover the rounded corners.
  box->setClipsToBounds(true);
  blur = ui::make<VLBlurView>(ui::Rect{0, 0, side, side});
  box->addSubview(blur);
  const double inner = VLScaled(60);
  loadin_vieu =
      ui::make<ui::ImageView>(ui::Rect{side / 2 - inner / 2, side / 2 - inner / 2, inner, inner});
  loadin_vieu->setContentMode(ui::ContentMode::ScaleAspectFit);
  box->addSubview(loadin_vieu);
  addSubview(box);
  // Comes last because each tick writes to loadin_vieu, and it needs shared_from_this, which a
  // constructor could not use.
  addDisplay();
}

VLRequestView::~VLRequestView() { base::log_info("ui", "---VLRequestView--destoried---"); }

// A second call puts a new display in place of the old one; `count` is kept, so the animation goes
// on from the same frame.
void VLRequestView::addDisplay() { cycleFrames(*this); }

VLLoadingView::VLLoadingView(const ui::Rect& frame) : ui::View(frame) {}

void VLLoadingView::didBecomeShared() {
  ui::View::didBecomeShared();
  const ui::Rect frame = this->frame();
  const double w = frame.width(), h = frame.height();
  setBackgroundColor(VLColorRGB(0x161936));
  // The three parts are placed around the middle: the image ends at it, the title starts 40 design
  // units below and the explanation 75 below.
  title_wrte = VLLable::font(16, ui::FontWeight::Bold, VLColorRGB(0x2A3B73), "Just a moment~~~");
  title_wrte->setFrame({0, h / 2 + VLScaled(40), w, VLScaled(23)});
  title_wrte->setTextAlignment(ui::TextAlignment::Center);
  title_wrte->setAdjustsFontSizeToFitWidth(true);
  addSubview(title_wrte);
  value_wrte = VLLable::font(12, ui::FontWeight::Regular, VLColorRGB(0x9B9B9B),
                             "This page is loading, please allow some time...");
  value_wrte->setTextAlignment(ui::TextAlignment::Center);
  value_wrte->setNumberOfLines(0);
  // The huge height leaves only the width as a limit, so the text wraps at 315 design units and
  // reports the height it needs.
  const ui::Size fit = value_wrte->sizeThatFits({VLScaled(315), 1e9});
  value_wrte->setFrame({w / 2 - fit.width / 2, h / 2 + VLScaled(75), fit.width, fit.height + 5});
  addSubview(value_wrte);
  loadin_vieu = ui::make<ui::ImageView>(
      ui::Rect{w / 2 - VLScaled(36), h / 2 - VLScaled(72), VLScaled(72), VLScaled(72)});
  loadin_vieu->setContentMode(ui::ContentMode::ScaleAspectFit);
  addSubview(loadin_vieu);
  showAnimation();
}

VLLoadingView::~VLLoadingView() { base::log_info("ui", "---VLLoadingView--destoried---"); }

void VLLoadingView::showAnimation() { cycleFrames(*this); }

void VLImageIndicator::didBecomeShared() {
  ui::View::didBecomeShared();
  const ui::Rect b = bounds();
  loadin_vieu = ui::make<ui::ImageView>(ui::Rect{
      b.width() / 2 - VLScaled(10), b.height() / 2 - VLScaled(10), VLScaled(20), VLScaled(20)});
  loadin_vieu->setContentMode(ui::ContentMode::ScaleAspectFit);
  loadin_vieu->setImage(ui::Image::named("loading"));
  addSubview(loadin_vieu);
  addAnimations();
}

void VLImageIndicator::addAnimations() {
  // setHidden can come before didBecomeShared has made the image view, hence the test. A turn
  // takes 0.7 s here.
  if (loadin_vieu) spin(*loadin_vieu, 0.7);
}

// Hiding removes the animations and showing has to add them again, otherwise the image would come
// back standing still.
void VLImageIndicator::setHidden(bool hidden) {
  ui::View::setHidden(hidden);
  if (hidden) {
    layer().removeAllAnimations();
    if (loadin_vieu) loadin_vieu->layer().removeAllAnimations();
  } else {
    addAnimations();
  }
}

void vl_showText(ui::View& view, const std::optional<std::string>& text) {
  std::string shown = text.value_or("");
  // Nothing, an empty text and one over 100 units all show the default error text, so a toast is
  // never blank.
  if (shown.empty() || utf16Length(shown) > kMaxToastLength) shown = kVLDefaultErrorText;
  auto container = ui::make<ui::View>();
  container->setBackgroundColor(VLColorRGBA(0x000000, 0.9));
  container->layer().setCornerRadius(5);
  container->setClipsToBounds(true);
  view.addSubview(container);
  auto label = VLLable::font(16, ui::FontWeight::Bold, VLColorRGB(0xF0F0F0), shown);
  label->setTextAlignment(ui::TextAlignment::Center);
  label->setNumberOfLines(0);
  // Lines wrap at 70% of the screen's width, whatever the width of `view`.
  const ui::Size fit = label->sizeThatFits({0.7 * VLScreenWidth(), 1e9});
  // The extra 50 and 16 are the margins of the label's frame below, 25 at the sides and 8 above
  // and below: a 100 by 20 text gets a 150 by 36 container. Change them together.
  const double cw = fit.width + 50, ch = fit.height + 16;
  container->setFrame({WIDTH(view) / 2 - cw / 2, HEIGHT(view) - ch - VLScaled(10), cw, ch});
  label->setFrame({25, 8, fit.width, fit.height});
  container->addSubview(label);
  std::weak_ptr<ui::View> weak = container;
  // The toast starts just above the view's bottom edge and rises by this much. With a bottom inset
  // of 34 it moves up 83.
  const double rise = VLBottomInset() + 49;
  ui::animateSpring(1, 0, 0.55, 0.5, ui::AnimationOptions::None, [weak, rise] {
    if (auto c = weak.lock()) {
      // Moves from wherever the container is now, so this block must run only once per toast.
      ui::Rect f = c->frame();
      c->setFrame({f.x(), f.y() - rise, f.width(), f.height()});
    }
  });
  VLThread::shared().delay_main(kVLToastSeconds, [weak] {
    // The toast may have gone with its view by now; then there is nothing to fade.
    if (!weak.lock()) return;
    ui::animate(
        0.5,
        [weak] {
          if (auto c = weak.lock()) c->setAlpha(0);
        },
        [weak](bool) {
          // Removal waits for the end of the fade, or the toast would vanish at once.
          if (auto c = weak.lock()) c->removeFromSuperview();
        });
  });
}

void vl_showRequestView(ui::View& view) {
  // Calls are not counted: after two shows, a single remove takes the overlay away.
  if (slotView<VLRequestView>(view, kRequestSlot)) return;
  const ui::Rect b = view.bounds();
  // The size is taken from the view at this moment, so the view should have its final bounds
  // before the call.
  auto overlay = ui::make<VLRequestView>(ui::Rect{b.x(), 0, b.width(), b.height()});
  view.slot<std::shared_ptr<VLRequestView>>(kRequestSlot) = overlay;
  view.addSubview(overlay);
}

void vl_removeRequestView(ui::View& view) {
  // Both steps are needed: the slot shares ownership, so an overlay left in it would live on and
  // make the next show return early.
  if (auto overlay = slotView<VLRequestView>(view, kRequestSlot)) overlay->removeFromSuperview();
  view.clearSlot(kRequestSlot);
}

void vl_showLoadingView(ui::View& view) {
  if (slotView<VLLoadingView>(view, kLoadingSlot)) return;
  const ui::Rect b = view.bounds();
  auto overlay = ui::make<VLLoadingView>(ui::Rect{b.x(), 0, b.width(), b.height()});
  view.slot<std::shared_ptr<VLLoadingView>>(kLoadingSlot) = overlay;
  view.addSubview(overlay);
  // Keeps the navigation bar above the overlay, so it can still be seen and used while the page
  // loads.
  if (auto bar = firstNavigationBar(view)) view.bringSubviewToFront(bar.get());
}

void vl_removeLoadingView(ui::View& view) {
  if (auto overlay = slotView<VLLoadingView>(view, kLoadingSlot)) overlay->removeFromSuperview();
  view.clearSlot(kLoadingSlot);
}

void vl_addNoneView(ui::View& view) {
  if (slotView<VLNoneView>(view, kNoneSlot)) return;
  const ui::Rect b = view.bounds();
  ui::Rect frame{b.x(), 0, b.width(), b.height()};
  // Unlike the loading view, this one starts below the bar instead of lying under it. With bounds
  // 812 high and a navigation height of 88, it gets y 88 and height 724.
  if (firstNavigationBar(view)) {
    frame.origin.y = VLNavigationHeight();
    frame.size.height -= VLNavigationHeight();
  }
  auto none = ui::make<VLNoneView>(frame);
  view.slot<std::shared_ptr<VLNoneView>>(kNoneSlot) = none;
  view.addSubview(none);
}

void vl_removeNone(ui::View& view) {
  if (auto none = slotView<VLNoneView>(view, kNoneSlot)) none->removeFromSuperview();
  view.clearSlot(kNoneSlot);
}

void vl_showNone(ui::View& view, int64_t type, std::function<void()> call) {
  vl_addNoneView(view);
  // Reached for a new and for an existing view alike, so a repeated call updates the type and the
  // callback without adding a second view.
  if (auto none = slotView<VLNoneView>(view, kNoneSlot)) none->noneType(type, std::move(call));
}

std::shared_ptr<VLNoneView> vl_none_vieu(ui::View& view) {
  return slotView<VLNoneView>(view, kNoneSlot);
}

// Changes the slot only. The caller adds the new overlay to the view and takes the old one off;
// null clears the slot, so the next vl_showRequestView makes a fresh one.
void setVl_request_vieu(ui::View& view, std::shared_ptr<VLRequestView> overlay) {
  if (overlay) {
    view.slot<std::shared_ptr<VLRequestView>>(kRequestSlot) = std::move(overlay);
  } else {
    view.clearSlot(kRequestSlot);
  }
}

// Touches only the slot, as setVl_request_vieu does; an overlay on the screen stays there.
void setVl_loadin_vieu(ui::View& view, std::shared_ptr<VLLoadingView> overlay) {
  if (overlay) {
    view.slot<std::shared_ptr<VLLoadingView>>(kLoadingSlot) = std::move(overlay);
  } else {
    view.clearSlot(kLoadingSlot);
  }
}

// Here too the subviews are left alone. A view stored this way is the one vl_showNone then
// configures.
void setVl_none_vieu(ui::View& view, std::shared_ptr<VLNoneView> none) {
  if (none) {
    view.slot<std::shared_ptr<VLNoneView>>(kNoneSlot) = std::move(none);
  } else {
    view.clearSlot(kNoneSlot);
  }
}

std::shared_ptr<VLRequestView> vl_request_vieu(ui::View& view) {
  return slotView<VLRequestView>(view, kRequestSlot);
}

std::shared_ptr<VLLoadingView> vl_loadin_vieu(ui::View& view) {
  return slotView<VLLoadingView>(view, kLoadingSlot);
}

// Position comes from the frame, in the superview's coordinates; WIDTH and HEIGHT read the view's
// own bounds.
double OriginX(const ui::View& view) { return view.frame().x(); }
double OriginY(const ui::View& view) { return view.frame().y(); }
double WIDTH(const ui::View& view) { return view.bounds().width(); }
double HEIGHT(const ui::View& view) { return view.bounds().height(); }

void vl_shadowing(ui::View& view, const ui::Color& color) {
  view.layer().setShadowColor(color);
  view.layer().setShadowOffset({0, 0});
  view.layer().setShadowOpacity(0.3);
  // The shadow lies outside the bounds and would be clipped away. This also undoes clipping that
  // was switched on earlier.
  view.setClipsToBounds(false);
  // The path is a snapshot of the bounds and corner radius, so call this after both are set and
  // again after a change of size.
  view.layer().setShadowPath(ui::Path::roundedRect(view.bounds(), view.layer().cornerRadius()));
}

double vl_keyboardDuration(const base::Notification& noti) {
  const auto& info = noti.user_info;
  // The key is read only once it is known to be there and to hold a number; anything else gives 0,
  // a change without animation.
  if (info.is_object() && info.contains(ui::kKeyboardAnimationDurationUserInfoKey) &&
      info[ui::kKeyboardAnimationDurationUserInfoKey].is_number())
    return info[ui::kKeyboardAnimationDurationUserInfoKey].get<double>();
  return 0;
}

ui::AnimationOptions vl_keyboardCurve(const base::Notification& noti) {
  const auto& info = noti.user_info;
  // The curve has to be a whole number, as its value is cast directly to AnimationOptions.
  if (info.is_object() && info.contains(ui::kKeyboardAnimationCurveUserInfoKey) &&
      info[ui::kKeyboardAnimationCurveUserInfoKey].is_number_integer())
    return static_cast<ui::AnimationOptions>(
        info[ui::kKeyboardAnimationCurveUserInfoKey].get<int64_t>());
  return ui::AnimationOptions::None;
}

void vl_keyboardAppear(ui::View& view, const ui::View& reference, const base::Notification& noti,
                       double distance) {
  auto window = VLFirstWindow();
  if (!window) return;
  ui::Rect end;
  if (noti.user_info.is_object() && noti.user_info.contains(ui::kKeyboardFrameEndUserInfoKey))
    end = ui::rectFromJson(noti.user_info, ui::kKeyboardFrameEndUserInfoKey);
  auto sup = reference.superview();
  // A frame is given in its superview's coordinates, so the conversion to the window starts from
  // there.
  const ui::Rect r = sup ? sup->convertRectTo(reference.frame(), window.get()) : reference.frame();
  // `distance` is the gap to keep above the keyboard. With the reference ending at 600, a distance
  // of 10 and the keyboard's top at 500, this is 610 and the overlap 110.
  const double bottom = r.y() + r.height() + distance;
  // The reference and its gap end above the keyboard, so nothing has to move.
  if (bottom < end.y()) return;
  std::weak_ptr<ui::View> weak = std::static_pointer_cast<ui::View>(view.shared_from_this());
  const double end_y = end.y();
  ui::animate(vl_keyboardDuration(noti), 0, vl_keyboardCurve(noti), [weak, bottom, end_y, window] {
    auto v = weak.lock();
    if (!v) return;
    ui::Rect f = v->frame();
    if (auto scroll = std::dynamic_pointer_cast<ui::ScrollView>(v)) {
      // A scroll view keeps its top, below the bar that may be see-through, ends at the
      // keyboard's top and scrolls its content by the overlap instead of sliding up itself.
      auto vs = v->superview();
      const ui::Rect in_window = vs ? vs->convertRectTo(f, window.get()) : f;
      // The height is the distance from the scroll view's top in the window to the keyboard: a top
      // at 88 and a keyboard at 500 give 412.
      f.size.height = end_y - in_window.y();
      v->setFrame(f);
      ui::Point offset = scroll->contentOffset();
      offset.y += bottom - end_y;
      scroll->setContentOffset(offset);
      return;
    }
    // Shifts by the overlap from the current position. In the example the view rises 110, which
    // puts the reference's end at 490. If the reference sits inside the view, the same
    // notification again finds an overlap of 0 and moves nothing.
    f.origin.y -= bottom - end_y;
    v->setFrame(f);
  });
}

// `frame` is the frame to return to, so the caller has to save it before vl_keyboardAppear changes
// it.
void vl_keyboardDisappear(ui::View& view, const ui::Rect& frame, const base::Notification& noti) {
  std::weak_ptr<ui::View> weak = std::static_pointer_cast<ui::View>(view.shared_from_this());
  ui::animate(vl_keyboardDuration(noti), 0, vl_keyboardCurve(noti), [weak, frame] {
    auto v = weak.lock();
    if (!v) return;
    v->setFrame(frame);
    // A scroll view grown back scrolls no further than its content allows: what the keyboard
    // scrolled beyond that goes back.
    if (auto scroll = std::dynamic_pointer_cast<ui::ScrollView>(v)) {
      // Read after setFrame, since the limits depend on the restored height. With 900 of content
      // in a view 700 high and no insets, the largest offset is 200, so 310 goes back to 200.
      const ui::Point lo = scroll->minimumContentOffset(), hi = scroll->maximumContentOffset();
      const ui::Point at = scroll->contentOffset();
      scroll->setContentOffset({std::clamp(at.x, lo.x, hi.x), std::clamp(at.y, lo.y, hi.y)});
    }
  });
}
