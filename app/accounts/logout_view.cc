#include "app/accounts/logout_view.h"

#include "app/accounts/entry_controller.h"
#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/vl_color.h"
#include "app/ui/navigation_controller.h"
#include "platform/ui/view_controller.h"
#include "app/ui/toast.h"
#include "app/ui/window_overlays.h"
#include "platform/ui/animation.h"
#include "platform/ui/image.h"

namespace {

double s(double n) { return VLScaled(n); }

const ui::Color kBackdrop = VLColorRGB(0x333333).withAlpha(0.75);

}  // namespace

VLLogoutView::VLLogoutView(const std::string&)
    : ui::View(ui::Rect{0, 0, VLScreenWidth(), VLScreenHeight()}) {
  setBackgroundColor(ui::Color::black().withAlpha(0));
}

void VLLogoutView::didBecomeShared() {
  ui::View::didBecomeShared();
  const double width = frame().width(), height = frame().height();
  bg_vieu = ui::make<ui::ImageView>(ui::Image::named("offline"));
  bg_vieu->setContentMode(ui::ContentMode::ScaleAspectFit);
  bg_vieu->setUserInteractionEnabled(true);
  bg_vieu->setFrame({width / 2 - s(103), height / 2 - s(152), s(206), s(286)});
  addSubview(bg_vieu);
  const double W = bg_vieu->frame().width(), H = bg_vieu->frame().height();

  value_wrte = VLLable::font(14, ui::FontWeight::Medium, VLColorRGB(0x5C5C5C), kText);
  value_wrte->setNumberOfLines(0);
  value_wrte->setAdjustsFontSizeToFitWidth(true);
  value_wrte->setFrame({s(15), s(110), W - s(30), s(80)});
  bg_vieu->addSubview(value_wrte);

  sure_butn = VLButton::font<VLGradientButton>(15, ui::FontWeight::Medium, "OK", ui::Color::white());
  sure_butn->layer().setCornerRadius(s(20));
  v_from(sure_butn->gradient(), VLColorRGB(0xFF7282), VLColorRGB(0xFFB14E));
  sure_butn->setFrame({s(35), H - s(72), W - s(70), s(40)});
  bg_vieu->addSubview(sure_butn);
}

void VLLogoutView::animation() {
  auto scale = ui::BasicAnimation::withKeyPath("transform.scale");
  scale->fromValue = 0.0;
  scale->toValue = 1.0;
  scale->duration = 0.5;
  bg_vieu->layer().addAnimation(*scale, "scale");
  std::weak_ptr<ui::View> weak = std::static_pointer_cast<ui::View>(shared_from_this());
  ui::animate(0.5, [weak] {
    if (auto self = weak.lock()) self->setBackgroundColor(kBackdrop);
  });
}

void showOffline(ui::Window& window, const std::string& text) {
  if (signout_vieu(window)) return;
  auto notice = ui::make<VLLogoutView>(text);
  setSignout_vieu(window, notice);
  window.addSubview(notice);
  notice->animation();
  std::weak_ptr<ui::Window> weak = std::static_pointer_cast<ui::Window>(window.shared_from_this());
  notice->sure_butn->addAction(
      [weak](ui::Control&) {
        if (auto w = weak.lock()) clickLogout(*w);
      },
      ui::kTouchUpInside);
}

void clickLogout(ui::Window& window) {
  if (auto notice = signout_vieu(window)) notice->removeFromSuperview();
  setSignout_vieu(window, nullptr);
  if (auto reward = reword_vieu(window)) reward->removeFromSuperview();
  setReword_vieu(window, nullptr);
  vl_removeLoadingView(window);
  vl_removeRequestView(window);
  // A presented screen (a sheet, a picker) goes with the old root.
  if (auto old_root = std::dynamic_pointer_cast<ui::ViewController>(window.rootViewController())) {
    auto top = old_root;
    while (top->presentedViewController()) top = top->presentedViewController();
    if (top != old_root) old_root->dismiss(false, nullptr);
  }
  window.setRootViewController(VLNavigationController::build(std::make_shared<VLEntryController>()));
  // Popups the signed-in screens left on the window (a match popup, the photo browser) belong
  // to the old member; a pending update prompt and the location banner stay.
  const auto keep_update = versn_vieu(window);
  const auto keep_banner = authV(window);
  auto root_view = window.rootViewController()->view();
  const auto children = window.subviews();
  for (const auto& child : children) {
    if (child == root_view || child == keep_update || child == keep_banner) continue;
    child->removeFromSuperview();
  }
  setIPV(window, nullptr);
}

void VLInstallSignOutNotice() {
  VLRequest::shared().setOfflineNotice(
      [](const std::shared_ptr<ui::Window>& window, const std::string& text) {
        if (window) showOffline(*window, text);
      });
}
