// Label and button factories of the interface kit.
#include "app/ui/lable.h"

#include "app/foundation/screen_metrics.h"
#include "app/foundation/vl_common.h"
#include "app/foundation/vl_thread.h"
#include "platform/ui/image.h"

// Both `text` and `size` are converted here: pass the text unlocalized and the size unscaled, or
// the conversion happens twice.
std::shared_ptr<VLLable> VLLable::font(double size, ui::FontWeight weight, const ui::Color& color,
                                       const std::string& text) {
  auto l = ui::make<VLLable>();
  l->setTextColor(color);
  l->setText(VLLocalized(text));
  l->setFont(ui::Font::system(VLScaled(size), weight));
  return l;
}

// The title is localized by this class's setTitle, so it comes in raw. Without a `bgcolor` the
// background stays as it was.
void VLButton::configure(double size, ui::FontWeight weight, const std::string& title,
                         const ui::Color& color, const std::optional<ui::Color>& bgcolor) {
  setTitle(title, ui::kStateNormal);
  setTitleColor(color, ui::kStateNormal);
  if (bgcolor) setBackgroundColor(*bgcolor);
  titleLabel()->setFont(ui::Font::system(VLScaled(size), weight));
}

void VLButton::setTitle(const std::optional<std::string>& title, uint32_t state) {
  ui::Button::setTitle(VLLocalized(title), state);
}

void VLButton::normal(const std::string& normal_name, const std::string& select_name) {
  setImage(ui::Image::named(normal_name), ui::kStateNormal);
  setImage(ui::Image::named(select_name), ui::kStateSelected);
}

// badgeView goes first because it creates the label on the first non-zero count. A zero count
// hides an existing label and creates none.
void VLButton::badge(int64_t count) {
  badgeView(count != 0);
  if (badge_wrte_) badge_wrte_->setText(std::to_string(count));
}

void VLButton::badgeView(bool show) {
  if (!show) {
    if (badge_wrte_) badge_wrte_->setHidden(true);
    return;
  }
  if (!badge_wrte_) {
    badge_wrte_ = VLLable::font(10, ui::FontWeight::Regular, ui::Color::white(), "");
    badge_wrte_->setTextAlignment(ui::TextAlignment::Center);
    badge_wrte_->layer().setBackgroundColor(ui::Color::rgb(0xFF0000));
    // Half of the 20-point side set below, which makes the badge a circle; change both together.
    badge_wrte_->layer().setCornerRadius(10);
    badge_wrte_->setAdjustsFontSizeToFitWidth(true);
    addSubview(badge_wrte_);
  }
  // The frames read below must belong to the current title, so pending layout is done first.
  layoutIfNeeded();
  // Beside the title's end, its centre on the title's top: a title is never covered (an image
  // alone carries the badge on its top-right corner). Placed again each time, for the title of now.
  const bool titled = titleLabel() && !titleLabel()->text().empty();
  const ui::Rect f = titled ? titleLabel()->frame() : imageView()->frame();
  const double x = titled ? f.maxX() + VLScaled(2) : f.maxX() - VLScaled(5);
  badge_wrte_->setFrame(ui::Rect{x, f.y() - VLScaled(10), 20, 20});
  badge_wrte_->setHidden(false);
}

// The first action passes and marks the button; until kQuietSeconds later every further one is
// dropped, whatever its event. Dropped actions don't prolong the wait.
void VLThrottleButton::sendAction(const ui::ControlAction& action, uint32_t event) {
  if (hasSlot(kMarkerKey)) return;
  VLButton::sendAction(action, event);
  slot<int>(kMarkerKey) = 1;
  // The delayed block holds the button weakly, so a waiting timer doesn't keep a removed button
  // alive.
  std::weak_ptr<ui::View> weak = std::static_pointer_cast<ui::View>(shared_from_this());
  VLThread::shared().delay_main(kQuietSeconds, [weak] {
    if (auto self = weak.lock()) self->clearSlot(kMarkerKey);
  });
}

VLGradientLabel::VLGradientLabel(const ui::Rect& frame)
    : VLLable(frame, std::make_shared<ui::GradientLayer>()) {}

VLGradientButton::VLGradientButton(const ui::Rect& frame)
    : VLButton(frame, std::make_shared<ui::GradientLayer>()) {}

VLTextImageButton::VLTextImageButton(const ui::Rect& frame) : VLButton(frame) {
  distance = VLScaled(2);
}

// Both rectangles read the widths the title and the image have now: the image is placed
// first, and the title's width kept from the last layout (another title, or none yet) put the
// arrow over the new title.
ui::Rect VLTextImageButton::imageRectForContentRect(const ui::Rect& content) const {
  ui::Rect r = VLButton::imageRectForContentRect(content);
  // The method is const but refreshes the stored widths. Both widths come from the base class's
  // versions: calling the overrides here would make the two methods call each other endlessly.
  auto* me = const_cast<VLTextImageButton*>(this);
  me->imageW = r.width();
  me->titleW = VLButton::titleRectForContentRect(content).width();
  const double w = bounds().width();
  // Title and image are centred as a pair, 2 * distance apart. With width 100, title 40, image 10
  // and distance 2, the title spans 23 to 63 and the image 67 to 77.
  r.origin.x = w / 2 + titleW / 2 - imageW / 2 + distance;
  return r;
}

ui::Rect VLTextImageButton::titleRectForContentRect(const ui::Rect& content) const {
  ui::Rect r = VLButton::titleRectForContentRect(content);
  auto* me = const_cast<VLTextImageButton*>(this);
  me->titleW = r.width();
  me->imageW = VLButton::imageRectForContentRect(content).width();
  const double w = bounds().width();
  r.origin.x = w / 2 - titleW / 2 - imageW / 2 - distance;
  return r;
}

ui::Rect VLImageTextButton::titleRectForContentRect(const ui::Rect& content) const {
  ui::Rect r = VLButton::titleRectForContentRect(content);
  const ui::Rect image = imageRectForContentRect(content);
  r.origin.x = 5;
  // Aligns the bottoms: an image at y 10 with height 40 puts an 18-point title at y 32.
  r.origin.y = image.y() + image.height() - r.height();
  return r;
}

VLMaskView::VLMaskView(const ui::Rect& frame, double radius, const ui::Color& color)
    : ui::View(frame), R(radius), color_(color) {}

void VLMaskView::didBecomeShared() {
  ui::View::didBecomeShared();
  shape = std::make_shared<ui::ShapeLayer>();
  shape->setFillColor(color_);
  shape->setFillRule(ui::FillRule::EvenOdd);
  layer().addSublayer(shape);
  // Touches go to what lies beneath the mask.
  setUserInteractionEnabled(false);
}

void VLMaskView::layoutSubviews() {
  ui::View::layoutSubviews();
  const ui::Rect b = bounds();
  // Under the even-odd rule the area inside both shapes stays empty, so only the corners outside
  // radius R and a half-point rim are filled. The path follows the bounds and is rebuilt at each
  // layout.
  ui::Path path = ui::Path::rect(b.insetBy(-0.5, -0.5));
  path.append(ui::Path::roundedRect(b, R));
  shape->setPath(path);
}

// Creates the image view that layoutSubviews uses unchecked, so this must run before the first
// layout.
void VLGradientMask::didBecomeShared() {
  ui::View::didBecomeShared();
  covr_vieu = ui::make<ui::ImageView>(ui::Image::named("mask"));
  addSubview(covr_vieu);
}

void VLGradientMask::layoutSubviews() {
  ui::View::layoutSubviews();
  const ui::Rect b = bounds();
  // Reaches half a point past each edge: bounds of 100 by 50 give a 101 by 51 image.
  covr_vieu->setFrame({b.x() - 0.5, b.y() - 0.5, b.width() + 1, b.height() + 1});
}
