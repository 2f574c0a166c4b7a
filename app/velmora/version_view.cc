/*
 * Draws the update prompt and runs its life through the window's single prompt slot.
 * showVersionView fills the slot, adds the view, starts its entrance and wires the buttons;
 * clickCancel and clickSure then look the prompt up in the slot again instead of being handed it.
 * Cancelling stores the version, fades the prompt out and only then empties the slot, while
 * updating opens the link and leaves the prompt where it is.
 */
#include "app/velmora/version_view.h"

#include <cmath>

#include "app/foundation/manager.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/vl_color.h"
#include "app/ui/window_overlays.h"
#include "platform/base/log.h"
#include "platform/device/app_services.h"
#include "platform/ui/animation.h"
#include "platform/ui/image.h"

namespace {

double s(double n) { return VLScaled(n); }

// The button actions hold the window weakly: the window owns the prompt, the prompt its buttons
// and the buttons these actions, so a strong pointer would close a cycle. The window must itself
// be owned by a shared_ptr.
std::weak_ptr<ui::Window> weakWindow(ui::Window& window) {
  return std::static_pointer_cast<ui::Window>(window.shared_from_this());
}

}  // namespace

VLVersionView::VLVersionView(const VLVersionModel& m)
    : ui::View(ui::Rect{0, 0, VLScreenWidth(), VLScreenHeight()}), model(m) {
  setBackgroundColor(ui::Color::black().withAlpha(0));
}

void VLVersionView::didBecomeShared() {
  ui::View::didBecomeShared();
  const double width = frame().width(), height = frame().height();

  bg_vieu = ui::make<ui::ImageView>(ui::Image::named("update"));
  bg_vieu->setContentMode(ui::ContentMode::ScaleAspectFit);
  bg_vieu->setUserInteractionEnabled(true);
  // Centred by taking half the card's size from the middle of the screen: 103 of 206 across, 152
  // of 304 down.
  bg_vieu->setFrame({width / 2 - s(103), height / 2 - s(152), s(206), s(304)});
  addSubview(bg_vieu);
  const double W = bg_vieu->frame().width(), H = bg_vieu->frame().height();

  value_wrte = VLLable::font(14, ui::FontWeight::Medium, VLColorRGB(0x5C5C5C), kMessage);
  value_wrte->setAdjustsFontSizeToFitWidth(true);
  value_wrte->setNumberOfLines(0);
  value_wrte->setFrame({s(15), s(110), W - s(30), s(100)});
  bg_vieu->addSubview(value_wrte);

  sure_butn =
      VLButton::font<VLGradientButton>(15, ui::FontWeight::Medium, "Update", ui::Color::white());
  sure_butn->titleLabel()->setTextAlignment(ui::TextAlignment::Center);
  sure_butn->titleLabel()->setNumberOfLines(2);
  sure_butn->layer().setCornerRadius(s(20));
  v_from(sure_butn->gradient(), VLColorRGB(0xFF7282), VLColorRGB(0xFFB14E));
  const double row_y = H - s(72), row_h = s(40);
  // At scale 1 the card is 206 wide. Forced, Update alone spans 35 to 171. Otherwise Cancel spans
  // 10 to 98 and Update 108 to 196, two buttons of 88 with a gap of 10. A forced prompt leaves
  // `cancel_butn` null, which showVersionView relies on.
  if (model.isForced) {
    sure_butn->setFrame({s(35), row_y, W - s(70), row_h});
  } else {
    sure_butn->setFrame({W / 2 + s(5), row_y, W / 2 - s(15), row_h});
    cancel_butn = VLButton::font(16, ui::FontWeight::Bold, "Cancel", ui::Color::white(),
                                 VLColorRGB(0xC2C2C2));
    cancel_butn->titleLabel()->setTextAlignment(ui::TextAlignment::Center);
    cancel_butn->titleLabel()->setNumberOfLines(2);
    cancel_butn->layer().setCornerRadius(s(20));
    cancel_butn->setFrame({s(10), row_y, W / 2 - s(15), row_h});
    bg_vieu->addSubview(cancel_butn);
  }
  bg_vieu->addSubview(sure_butn);
}

void VLVersionView::animation() {
  VLPopUpEntrance(*bg_vieu, std::static_pointer_cast<ui::View>(shared_from_this()), 0.75, 0.5,
                  false);
}

// The animation does not keep the view alive by itself. `block` runs at the end whether or not the
// animation finished, so removal placed there is not skipped by an interrupted fade.
void VLVersionView::disappear(std::function<void()> block) {
  std::weak_ptr<VLVersionView> weak = std::static_pointer_cast<VLVersionView>(shared_from_this());
  ui::animate(
      0.5,
      [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->bg_vieu->setTransform(ui::AffineTransform::scale(0.25, 0.25));
        self->bg_vieu->setAlpha(0);
        self->setBackgroundColor(ui::Color::black().withAlpha(0));
      },
      [block](bool) {
        if (block) block();
      });
}

void showVersionView(ui::Window& window, const VLVersionModel& model) {
  // A prompt already in the slot stays as it is, even if this call brings another version or a
  // forced update.
  if (versn_vieu(window)) return;
  auto prompt = ui::make<VLVersionView>(model);
  setVersn_vieu(window, prompt);
  window.addSubview(prompt);
  prompt->animation();
  auto weak = weakWindow(window);
  if (prompt->cancel_butn) {
    prompt->cancel_butn->addAction(
        [weak](ui::Control&) {
          if (auto w = weak.lock()) clickCancel(*w);
        },
        ui::kTouchUpInside);
  }
  prompt->sure_butn->addAction(
      [weak](ui::Control&) {
        if (auto w = weak.lock()) clickSure(*w);
      },
      ui::kTouchUpInside);
}

void clickCancel(ui::Window& window) {
  auto prompt = std::dynamic_pointer_cast<VLVersionView>(versn_vieu(window));
  if (!prompt) return;
  // A forced prompt has no way out.
  if (prompt->model.isForced) return;
  // Stored before the fade starts, so the dismissal is remembered even if the window goes away
  // meanwhile.
  VLManager::shared().storeInteger(prompt->model.version, VLConfig::kVersionNumberKey);
  auto weak = weakWindow(window);
  // Holding `prompt` keeps the view alive until the fade ends. The slot stays taken until then, so
  // showVersionView does nothing meanwhile, and it is cleared only if it still holds this same
  // prompt.
  prompt->disappear([weak, prompt] {
    prompt->removeFromSuperview();
    if (auto w = weak.lock()) {
      if (versn_vieu(*w) == prompt) setVersn_vieu(*w, nullptr);
    }
  });
}

// Without a prompt or a link the tap does nothing.
void clickSure(ui::Window& window) {
  auto prompt = std::dynamic_pointer_cast<VLVersionView>(versn_vieu(window));
  if (!prompt || prompt->model.appStore.empty()) return;
  // The link comes from the server: only a secure web address leaves the app.
  if (device::url_scheme(prompt->model.appStore) != "https") {
    base::log_warning("VLVersionView", "store link refused: not https");
    return;
  }
  VLManager::shared().openURL(prompt->model.appStore);
}
