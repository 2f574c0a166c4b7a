// Switch, gender row and gender badge.
#include "app/ui/switch_view.h"

#include <string>

#include "app/foundation/screen_metrics.h"
#include "app/foundation/vl_color.h"
#include "app/ui/lable.h"
#include "platform/ui/image.h"
#include "platform/ui/layer.h"

VLSwitch::VLSwitch(const ui::Rect& frame) : ui::View(frame) {}

void VLSwitch::didBecomeShared() {
  // The children are built here and not in the constructor, so the public `Switch` pointer is
  // still null until this has run.
  ui::View::didBecomeShared();
  Switch = ui::make<ui::Switch>(frame());
  // The size is read back from the control, so whatever size it settles on is the one placed: a 50
  // by 30 switch in a 100 by 40 view lands at x 50, y 5.
  const ui::Size s = Switch->frame().size;
  Switch->setFrame(
      {bounds().width() - s.width, bounds().height() / 2 - s.height / 2, s.width, s.height});
  Switch->setUserInteractionEnabled(false);
  addSubview(Switch);
}

VLSelectSexView::VLSelectSexView(const ui::Rect& frame) : ui::View(frame) {}

void VLSelectSexView::didBecomeShared() {
  ui::View::didBecomeShared();
  title_wrte = VLLable::font(15, ui::FontWeight::Medium, ui::Color::white(), "");
  addSubview(title_wrte);
  ti_butn = VLButton::font<VLTextImageButton>(15, ui::FontWeight::Medium, "", ui::Color::white());
  ti_butn->setImage(ui::Image::named("tri"), ui::kStateNormal);
  addSubview(ti_butn);
  line = ui::make<ui::View>();
  line->setBackgroundColor(VLColorRGB(0x979797));
  addSubview(line);
}

void VLSelectSexView::layoutSubviews() {
  const double h = bounds().height();
  // The title has to be fitted before its width is read, because the button and the underline both
  // start from that width: a 60-point title puts them at x 61.
  title_wrte->sizeToFit();
  const double w = title_wrte->frame().width() + 1;
  title_wrte->setFrame({0, 0, w, h});
  ti_butn->setFrame({w, 0, VLScaled(85), h});
  line->setFrame({w, h - 1, VLScaled(80), 1});
}

VLSexView::VLSexView(const ui::Rect&)
    : ui::View(ui::Rect{0, 0, VLScaled(26), VLScaled(12)}, std::make_shared<ui::GradientLayer>()) {}

void VLSexView::didBecomeShared() {
  ui::View::didBecomeShared();
  // Half the height rounds the ends fully. The radius is set once, from the size fixed in the
  // constructor.
  layer().setCornerRadius(bounds().height() / 2);
  age_wrte = VLLable::font(10, ui::FontWeight::Regular, ui::Color::white(), "");
  age_wrte->setTextAlignment(ui::TextAlignment::Center);
  age_wrte->setAdjustsFontSizeToFitWidth(true);
  // In design points the age spans 2 to 17 and the icon 17 to 23, so the two never overlap.
  age_wrte->setFrame(VLScaledFrame(false, 2, 0, 15, 12));
  addSubview(age_wrte);
  icons_vieu = ui::make<ui::ImageView>(VLScaledFrame(false, 17, 1, 6, 10));
  icons_vieu->setContentMode(ui::ContentMode::ScaleAspectFit);
  addSubview(icons_vieu);
}

// Call this only once the label and icon exist, as both are used unchecked. The age is printed as
// given, including zero.
void VLSexView::config(int64_t gender, int64_t age) {
  const bool male = gender == 1;
  icons_vieu->setImage(ui::Image::named(male ? "male" : "female"));
  age_wrte->setText(std::to_string(age));
  setBackgroundColor(VLColorRGB(male ? 0x7AB4FF : 0xFD74AE));
}
