// The feed's gender filter bar.
#include "app/moments/filter_view.h"

#include "app/foundation/screen_metrics.h"
#include "app/foundation/vl_color.h"
#include "platform/ui/image.h"

namespace {

// Sets both ends of the gradient in either state; equal ends give the flat grey of an unlit
// button.
void light(VLGradientButton& b, bool lit) {
  if (lit) {
    v_from(b.gradient(), VLColorRGB(0xFF7282), VLColorRGB(0xFFB14E));
  } else {
    v_from(b.gradient(), VLColorRGB(0x56586E), VLColorRGB(0x56586E));
  }
}

// A choice whose touch counts as inside anywhere over its span of the bar, so that a tap the
// bar hands it from above or below the pill also ends inside it.
class VLFilterButton : public VLGradientButton {
 public:
  using VLGradientButton::VLGradientButton;
  // p is in the button's coordinates, so the bar's top edge is at -minY. For a button 20 high at y
  // 20 in a bar 60 high, y from -20 to 40 counts as inside. Outside a bar the normal bounds apply.
  bool pointInside(ui::Point p) const override {
    auto bar = superview();
    if (!bar) return VLGradientButton::pointInside(p);
    const double top = -frame().minY();
    return p.x >= 0 && p.x <= bounds().width() && p.y >= top && p.y <= top + bar->bounds().height();
  }
};

}  // namespace

// Any tag other than 1 or 2 yields both codes.
std::vector<int64_t> VLMomentFilterView::genders(int64_t tag) {
  if (tag == 1) return {1};
  if (tag == 2) return {2};
  return {1, 2};
}

void VLMomentFilterView::didBecomeShared() {
  // Built here rather than in a constructor because shared_from_this needs an owning shared_ptr.
  ui::View::didBecomeShared();
  const double H = bounds().height();
  title_wrte = VLLable::font(13, ui::FontWeight::Medium, VLColorRGB(0x8C64F0), "Show me :");
  title_wrte->setTextAlignment(ui::TextAlignment::Right);
  title_wrte->setAdjustsFontSizeToFitWidth(true);
  title_wrte->setFrame({S(25), H / 2 - S(9), S(65), S(18)});
  // The caption's font shrinks until the text fits its width.
  const double natural = title_wrte->sizeThatFits({1e6, S(18)}).width;
  // Scales the font by the missing width: a 13 point caption 80 wide in a space of 65 becomes
  // about 10.6 points. The call is qualified with ui::Label because VLLable's own static font
  // factory hides the getter.
  if (natural > S(65)) {
    title_wrte->setFont(title_wrte->ui::Label::font().withSize(title_wrte->ui::Label::font().size() * S(65) / natural));
  }
  addSubview(title_wrte);

  std::weak_ptr<VLMomentFilterView> weak =
      std::static_pointer_cast<VLMomentFilterView>(shared_from_this());
  // Each make call moves x past its button, so the order of the three calls is the order on the
  // bar.
  double x = S(100);
  auto make = [&](const char* title, int64_t tag) {
    auto b = VLButton::font<VLFilterButton>(12, ui::FontWeight::Medium, title,
                                              ui::Color::white());
    b->normal("s_gl", "n_gl");
    b->setTag(tag);
    b->sizeToFit();
    b->setFrame({x, H / 2 - S(10), b->frame().width() + S(25), S(20)});
    b->layer().setCornerRadius(S(10));
    b->setClipsToBounds(true);
    x = b->frame().maxX() + S(10);
    // The action holds its own button weakly; a strong pointer would form a cycle.
    std::weak_ptr<VLFilterButton> button = b;
    b->addAction(
        [weak, button](ui::Control&) {
          auto self = weak.lock();
          auto tapped = button.lock();
          if (self && tapped) self->clickBtn(*tapped);
        },
        ui::kTouchUpInside);
    light(*b, tag == 0);
    b->setSelected(tag == 0);
    addSubview(b);
    return b;
  };
  all_butn = make(" All", 0);
  male_butn = make(" Male", 1);
  female_butn = make(" Female", 2);
}

// Choosing the current button again does nothing, so select runs once per change. When it runs,
// cur and the selected flags already show the new choice, while the gradients follow afterwards.
void VLMomentFilterView::clickBtn(VLGradientButton& button) {
  if (button.tag() == cur) return;
  cur = button.tag();
  for (auto* b : {all_butn.get(), male_butn.get(), female_butn.get()}) b->setSelected(false);
  button.setSelected(true);
  if (select) select(genders(cur));
  for (auto* b : {all_butn.get(), male_butn.get(), female_butn.get()}) light(*b, false);
  light(button, true);
}

// Matches on x alone, which gives a button its whole column of the bar.
// VLFilterButton::pointInside covers the same column, so the touch also ends inside. The caption
// and the gaps between buttons take the normal path.
std::shared_ptr<ui::View> VLMomentFilterView::hitTest(ui::Point point) {
  if (!isHidden() && isUserInteractionEnabled() && pointInside(point)) {
    for (const auto& b : {all_butn, male_butn, female_butn}) {
      if (b && point.x >= b->frame().minX() && point.x <= b->frame().maxX()) return b;
    }
  }
  return ui::View::hitTest(point);
}
