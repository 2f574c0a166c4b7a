/*
 * Builds the About page once, in viewDidLoad(), as a column of fixed frames: logo, name, version
 * and, near the bottom edge, the notice. Name and version come from VLManager at that moment, so a
 * later change there does not reach the labels. The frames depend on the screen size read at the
 * same time.
 */
#include "app/profiles/settings/about_controller.h"

#include "app/foundation/manager.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/vl_color.h"
#include "app/ui/alert.h"
#include "platform/ui/bar_button_item.h"

// Set during construction, so the style is already in place when viewDidLoad() runs.
VLAboutController::VLAboutController() { setVl_sbStyle(*this, 0); }

void VLAboutController::viewDidLoad() {
  VLViewController::viewDidLoad();
  setTitle("About");
  navi_bar->setTranslucent(true);
  navi_bar->configTitle(ui::Color::black());
  view()->setBackgroundColor(ui::Color::white());
  if (auto back = navi_item->leftBarButtonItem()) {
    auto image = ui::Image::named("back_black");
    // The controller's own navigation item keeps this button, so a strong pointer in the handler
    // would keep the controller alive through itself.
    std::weak_ptr<VLViewController> weak = std::static_pointer_cast<VLViewController>(self());
    navi_item->setLeftBarButtonItem(ui::BarButtonItem::withImage(
        image ? image->asOriginal() : nullptr,
        [weak] {
          if (auto me = weak.lock()) me->gotoback();
        },
        ui::BarButtonItemStyle::Done));
  }
  const double s = VLScaled(1), w = VLScreenWidth(), h = VLScreenHeight();
  // On a screen 667 high the factor is 1 and the logo starts 90 below the navigation height; other
  // heights stretch that gap in proportion.
  const double logo_y = VLNavigationHeight() + (154 - 64) * (h / 667);
  logos_vieu = ui::make<ui::ImageView>(ui::Rect{152 * s, logo_y, 72 * s, 72 * s});
  logos_vieu->setImage(ui::Image::named("logo"));
  logos_vieu->setContentMode(ui::ContentMode::ScaleAspectFit);
  view()->addSubview(logos_vieu);
  name_wrte = VLLable::font(18, ui::FontWeight::Medium, VLColorRGB(0x545454), "");
  name_wrte->setText(VLManager::shared().name());
  name_wrte->setTextAlignment(ui::TextAlignment::Center);
  name_wrte->setFrame({0, logo_y + 90 * s, w, 25 * s});
  view()->addSubview(name_wrte);
  version_wrte = VLLable::font(13, ui::FontWeight::Regular, VLColorRGB(0x979797), "");
  version_wrte->setText("V " + VLManager::shared().version());
  version_wrte->setTextAlignment(ui::TextAlignment::Center);
  version_wrte->setFrame({0, logo_y + 115 * s, w, 20 * s});
  view()->addSubview(version_wrte);
  value_wrte = VLLable::font(11, ui::FontWeight::Regular, VLColorRGB(0x9B9B9B), "");
  value_wrte->setText(kNotice);
  value_wrte->setTextAlignment(ui::TextAlignment::Center);
  value_wrte->setFrame({0, h - 50 * s, w, 15 * s});
  view()->addSubview(value_wrte);
}
