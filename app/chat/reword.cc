/*
 * Runs the daily reward pop-up from status request to claim. pullStatus stores the server's index
 * in the shared model and asks for the pop-up on the application window; the panel paints its
 * seven days from that index. The main button claims while unselected and closes once selected.
 * The window's reword_vieu slot names the current pop-up: it is filled before the entrance and
 * emptied after the closing animation, which keeps a second one from opening meanwhile.
 */
#include "app/chat/reword.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/chat/gift.h"
#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/url.h"
#include "app/foundation/user_model.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "app/foundation/vl_thread.h"
#include "app/ui/toast.h"
#include "app/ui/window_overlays.h"
#include "platform/ui/animation.h"
#include "platform/ui/image.h"
#include "platform/ui/text_measure.h"

namespace {

double s(double n) { return VLScaled(n); }

// The one length of the panel scaled by the screen's height.
double heightScaled(double n) {
  // Computed once from a reference height of 667: there 3 stays 3, and on a screen 1334 high it
  // becomes 6.
  static const double factor = VLScreenHeight() / 667.0;
  return n * factor;
}

// The buttons' actions live inside the window's own view tree, so a strong reference in them would
// be a cycle.
std::weak_ptr<ui::Window> weakWindow(ui::Window& window) {
  return std::static_pointer_cast<ui::Window>(window.shared_from_this());
}

std::shared_ptr<VLRewordView> popupOf(ui::Window& window) {
  return std::dynamic_pointer_cast<VLRewordView>(reword_vieu(window));
}

// Days count from 1 here: day 3 in state "h" gives "day3_h". The buffer holds the longest 64-bit
// number with a one-letter state.
std::string dayImage(int64_t day, const char* state) {
  char name[32];
  std::snprintf(name, sizeof name, "day%lld_%s", static_cast<long long>(day), state);
  return name;
}

}  // namespace

// ---- status ----

VLRewordModel& VLRewordModel::share() {
  static VLRewordModel model;
  return model;
}

void VLRewordModel::pullStatus() {
  auto member = VLUserModel::shared();
  // Without a signed-in member nothing is asked and no retry is scheduled.
  if (!member || member->token.empty()) return;
  VLRequest::shared().get(
      VLURL::getRewords(), std::nullopt, false,
      [](const base::Json& result) {
        VLRewordModel& model = share();
        // An integer replaces the index and an explicit null resets it to 0; a missing key or
        // another type keeps the previous value.
        if (result.is_object() && result.contains("index")) {
          const base::Json& v = result["index"];
          if (v.is_number_integer()) model.index = v.get<int64_t>();
          else if (v.is_null()) model.index = 0;
        }
        // The window is remembered weakly and looked up again once it is gone.
        auto window = model.window_.lock();
        if (!window) {
          window = VLApplicationWindow();
          model.window_ = window;
        }
        if (window) showRewordView(*window);
      },
      [](const base::Error&) {
        // Failures are retried without a limit, but each retry repeats the member check above, so
        // the chain ends after a sign-out.
        VLThread::shared().delay_main(kRetrySeconds, [] { share().pullStatus(); });
      },
      nullptr);
}

// ---- the pop-up ----

VLRewordTakeView::VLRewordTakeView(const ui::Rect& frame)
    : ui::View(frame, std::make_shared<ui::GradientLayer>()) {}

VLRewordView::VLRewordView(const ui::Rect& frame) : ui::View(frame) {
  // Starts fully transparent, the same state that disappear fades back to.
  setBackgroundColor(ui::Color::black().withAlpha(0));
}

void VLRewordView::didBecomeShared() {
  ui::View::didBecomeShared();
  const double W = frame().width(), H = frame().height();
  takeV = ui::make<VLRewordTakeView>(ui::Rect{W / 2 - s(122), H / 2 - s(202), s(244), s(404)});
  v_from(takeV->gradient(), VLColorRGB(0xFEDE9A), VLColorRGB(0xD9A34C));
  takeV->layer().setCornerRadius(s(3));
  addSubview(takeV);
  const double pw = takeV->frame().width(), ph = takeV->frame().height();

  // The plate is 6 narrower and 6 lower than the panel, so the gradient shows around it as a
  // border.
  auto plate = ui::make<ui::View>(ui::Rect{s(3), heightScaled(3), s(238), s(398)});
  plate->setBackgroundColor(VLColorRGB(0x4649A5));
  takeV->addSubview(plate);

  topIv = ui::make<ui::ImageView>(ui::Image::named(VLLocalized("bonus")));
  topIv->setContentMode(ui::ContentMode::ScaleAspectFit);
  // Half of its height of 30 lies above the panel, so the title straddles the top edge.
  topIv->setFrame({pw / 2 - s(83), s(-15), s(166), s(30)});
  takeV->addSubview(topIv);

  ivs.reserve(kDays);
  for (int i = 0; i < kDays; ++i) {
    auto iv = ui::make<ui::ImageView>();
    if (i < 6) {
      // Three columns by two rows: i = 4 is column 1, row 1, at x = 90 and y = 130 before scaling.
      iv->setFrame({s(17 + 73 * (i % 3)), s(40 + 90 * (i / 3)), s(63), s(80)});
    } else {
      // The seventh day takes a third row of its own, about as wide as the three tiles above.
      iv->setFrame({s(17), s(220), s(210), s(73)});
    }
    takeV->addSubview(iv);
    ivs.push_back(iv);
  }

  show_des = ui::make<VLLable>();
  show_des->setNumberOfLines(2);
  show_des->setAdjustsFontSizeToFitWidth(true);
  show_des->setFrame({s(17), s(305), s(210), s(35)});
  takeV->addSubview(show_des);

  handle_btn = ui::make<VLButton>(ui::Rect{pw / 2 - s(73), s(351), s(146), s(35)});
  handle_btn->normal(VLLocalized("reword"), "reword_taken");
  takeV->addSubview(handle_btn);

  // Placed 10 below the panel and so outside its parent's bounds, which is why hitTest has a
  // special case for it.
  cancel_btn = ui::make<VLButton>(ui::Rect{pw / 2 - s(20), ph + s(10), s(40), s(40)});
  cancel_btn->setImage(ui::Image::named("cancelChat"), ui::kStateNormal);
  takeV->addSubview(cancel_btn);

  // Must come last, since config touches the tiles, the message label and the button created
  // above.
  config(VLRewordModel::share().index, false);
}

// n is the number of days already taken. With n = 2, days 1 and 2 show "s", day 3 shows "h" and
// the rest "n". `clicked` tells a repaint after a claim from the first display, where the button
// must stay unselected so that it can claim.
void VLRewordView::config(int64_t n, bool clicked) {
  for (int64_t i = 0; i < static_cast<int64_t>(ivs.size()); ++i) {
    const char* state = i < n ? "s" : i == n ? "h" : "n";
    ivs[i]->setImage(ui::Image::named(dayImage(i + 1, state)));
  }
  if (n < kDays) {
    const bool taken = clicked && n >= 0;
    handle_btn->setSelected(taken);
    // After the first claim n is 1, so the message announces day 2.
    showMessage(taken ? attrForDay(n + 1) : welcome());
  } else {
    // With all seven taken there is no next day to announce, and the selected button can only
    // close.
    handle_btn->setSelected(true);
    showMessage(attrFormTxt(ui::AttributedString("Success!")));
  }
}

void VLRewordView::showMessage(ui::AttributedString text) {
  // The label's own shrinking works on one line only; each of the two lines must fit here.
  // Text widths do not scale exactly with the size, so a few steps close in on the width.
  const double width = show_des->bounds().width();
  const auto natural = [&text] {
    return ui::textMeasurer().measure(text, ui::Font::system(s(14)), ui::TextLayoutOptions{}).size.width;
  };
  // Has to start from the size attrFormTxt sets, because the shrink factor is applied to it.
  double size = s(14);
  for (int step = 0; step < 6 && width > 0; ++step) {
    const double w = natural();
    if (w <= width) break;
    // For a width of 210 and text 300 wide the factor is 0.7 * 0.98 = 0.686, so 14 becomes about
    // 9.6. At 600 wide the factor would be 0.343 and is held at 0.5. The 0.98 aims slightly under
    // the width so that fewer steps are needed.
    size *= std::max(0.5, width / w * 0.98);
    ui::TextAttributes smaller;
    smaller.font = ui::Font::system(size, ui::FontWeight::Semibold);
    text.addAttributes(smaller, 0, text.length());
  }
  show_des->setAttributedText(text);
}

ui::AttributedString VLRewordView::attrFormTxt(ui::AttributedString text) {
  ui::TextAttributes style;
  style.color = VLColorRGB(0xFFB14E);
  // The platform has no serif face by name; its semibold system font stands in.
  style.font = ui::Font::system(s(14), ui::FontWeight::Semibold);
  ui::ParagraphStyle paragraph;
  paragraph.alignment = ui::TextAlignment::Center;
  style.paragraph = paragraph;
  text.addAttributes(style, 0, text.length());
  return text;
}

ui::AttributedString VLRewordView::welcome() {
  return attrFormTxt(ui::AttributedString(VLLocalized("Welcome~\nCome back for new reward!")));
}

ui::AttributedString VLRewordView::attrForDay(int64_t day) {
  ui::AttributedString text(VLLocalized("Success!\nYou will get") + " " +
                            std::to_string(kCoinsPerDay * day) + " ");
  text.append(ui::AttributedString::withAttachment(
      {ui::Image::named("coin"), ui::Rect{0, -1.5, s(12), s(10)}}));
  text.append(" ");
  text.append(VLLocalized("tomorrow"));
  // Styled after everything is appended, so that the range also covers the coin and the last word.
  return attrFormTxt(std::move(text));
}

void VLRewordView::animation() {
  VLPopUpEntrance(*takeV, std::static_pointer_cast<ui::View>(shared_from_this()), 0.5, 0.4, true);
}

void VLRewordView::disappear(std::function<void()> completion) {
  // A running entrance would otherwise compete with the shrinking below for the panel's transform.
  takeV->layer().removeAllAnimations();
  std::weak_ptr<VLRewordView> weak = std::static_pointer_cast<VLRewordView>(shared_from_this());
  ui::animate(
      0.25,
      [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->setBackgroundColor(ui::Color::black().withAlpha(0));
        self->takeV->setTransform(ui::AffineTransform::scale(0.25, 0.25));
        self->takeV->setAlpha(0);
      },
      [completion](bool) {
        // Runs whether or not the animation finished, so the caller's cleanup is not lost.
        if (completion) completion();
      });
}

// Ordinary hit testing does not look at children outside their parent's bounds, so the close
// button is tested first, in the panel's coordinates. A hidden pop-up skips this.
std::shared_ptr<ui::View> VLRewordView::hitTest(ui::Point p) {
  if (cancel_btn && takeV && !isHidden()) {
    const ui::Point inPanel = takeV->convertPointFrom(p, this);
    if (cancel_btn->frame().contains(inPanel)) return cancel_btn;
  }
  return ui::View::hitTest(p);
}

// ---- window operations ----

void showRewordView(ui::Window& window) {
  if (reword_vieu(window)) return;
  const int64_t n = VLRewordModel::share().index;
  // Indexes 0 to 6 have a day left to claim; 7 means all are taken.
  if (n < 0 || n > 6) return;
  auto popup = ui::make<VLRewordView>(window.bounds());
  // Registered before the animation, so that another status answer arriving meanwhile finds it and
  // returns.
  setReword_vieu(window, popup);
  window.addSubview(popup);
  popup->animation();
  auto weak = weakWindow(window);
  popup->cancel_btn->addAction(
      [weak](ui::Control&) {
        if (auto w = weak.lock()) clearRewordView(*w);
      },
      ui::kTouchUpInside);
  popup->handle_btn->addAction(
      [weak](ui::Control& button) {
        if (auto w = weak.lock()) sureRewordView(*w, static_cast<VLButton&>(button));
      },
      ui::kTouchUpInside);
}

void sureRewordView(ui::Window& window, VLButton& button) {
  // Selected means already claimed, so the tap closes the pop-up.
  if (button.isSelected()) {
    clearRewordView(window);
    return;
  }
  auto popup = popupOf(window);
  // One take at a time: a second tap before the answer would claim twice.
  if (popup) {
    if (popup->vl_taking) return;
    popup->vl_taking = true;
  }
  vl_showRequestView(window);
  // The request's callbacks hold the window strongly, so it lives until they are released.
  auto keep = std::static_pointer_cast<ui::Window>(window.shared_from_this());
  std::weak_ptr<VLRewordView> weak_popup = popup;
  VLRequest::shared().postB(
      VLURL::clickReword(), std::nullopt,
      [keep](const base::Json&) {
        // The pop-up is looked up again because it may have been closed while the request ran. The
        // repaint uses the index plus one; the model itself is not changed here.
        if (auto shown = popupOf(*keep)) shown->config(VLRewordModel::share().index + 1, true);
        // The balance shown anywhere is the server's after the take.
        VLCoinModel::shared()->getCoins();
      },
      [keep](const base::Error& error) { vl_showText(*keep, error.domain); },
      [keep, weak_popup] {
        // Clearing the flag lets the member try again after a failed claim.
        if (auto p = weak_popup.lock()) p->vl_taking = false;
        vl_removeRequestView(*keep);
      });
}

void clearRewordView(ui::Window& window) {
  auto popup = popupOf(window);
  if (!popup) return;
  auto weak = weakWindow(window);
  // The completion owns the pop-up, which keeps it alive until it has left the window.
  popup->disappear([weak, popup] {
    popup->removeFromSuperview();
    if (auto w = weak.lock()) {
      // The slot is cleared only if it still names this pop-up, so a different one set in the
      // meantime is kept.
      if (reword_vieu(*w) == popup) setReword_vieu(*w, nullptr);
    }
  });
}
