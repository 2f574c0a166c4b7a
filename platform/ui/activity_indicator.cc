// Activity indicators: spokes as shape layers, turned by a rotation animation.
#include "platform/ui/activity_indicator.h"

#include <cmath>

#include "platform/ui/animation.h"
#include "platform/ui/layer.h"

namespace ui {
namespace {
// Draws a ring of spokes on one container layer and turns that container, so the spokes themselves
// stay as they are while it spins. build() makes the ring from the current style and colour;
// didBecomeShared() calls it first, and setStyle() and setColor() call it again to replace the
// ring. startAnimating() and stopAnimating() add and remove one keyed rotation on the container,
// and animating_ records which state holds.
constexpr int kSpokes = 12;
constexpr char kSpinKey[] = "spin";

bool large(ActivityIndicatorStyle s) {
  return s == ActivityIndicatorStyle::Large || s == ActivityIndicatorStyle::WhiteLarge;
}
}  // namespace

ActivityIndicatorView::ActivityIndicatorView(ActivityIndicatorStyle style)
    : View(Rect{0, 0, large(style) ? 37.0 : 20.0, large(style) ? 37.0 : 20.0}), style_(style) {
  setHidden(true);
  setUserInteractionEnabled(false);
}

void ActivityIndicatorView::didBecomeShared() {
  View::didBecomeShared();
  build();
}

Size ActivityIndicatorView::sizeThatFits(Size) const {
  double s = large(style_) ? 37 : 20;
  return {s, s};
}

Color ActivityIndicatorView::color() const {
  if (color_) return *color_;
  switch (style_) {
    case ActivityIndicatorStyle::White:
    case ActivityIndicatorStyle::WhiteLarge:
      return Color::white();
    default:
      return Color::gray();
  }
}

void ActivityIndicatorView::setStyle(ActivityIndicatorStyle s) {
  style_ = s;
  build();
}

void ActivityIndicatorView::setColor(std::optional<Color> c) {
  color_ = c;
  build();
}

void ActivityIndicatorView::setHidesWhenStopped(bool h) {
  hides_when_stopped_ = h;
  // A running indicator is left visible; stopAnimating() reads the new setting later.
  if (!animating_) setHidden(h);
}

void ActivityIndicatorView::build() {
  if (spokes_) spokes_->removeFromSuperlayer();
  spokes_ = std::make_shared<Layer>();
  spokes_->setName("spokes");
  Size s = sizeThatFits({});
  spokes_->setBounds({0, 0, s.width, s.height});
  spokes_->setPosition(bounds().center());
  double r = s.width / 2;
  for (int i = 0; i < kSpokes; ++i) {
    // Angles run clockwise from the top, since y grows downwards. With r = 10, spoke 3 has a = π/2
    // and runs from (14.5, 10) to (19.5, 10), pointing right.
    double a = 2 * M_PI * i / kSpokes;
    auto spoke = std::make_shared<ShapeLayer>();
    spoke->setFrame({0, 0, s.width, s.height});
    Path p;
    p.moveTo({r + std::sin(a) * r * 0.45, r - std::cos(a) * r * 0.45});
    p.lineTo({r + std::sin(a) * r * 0.95, r - std::cos(a) * r * 0.95});
    spoke->setPath(p);
    spoke->setFillColor(Color::clear());
    // Fading spokes trail the leading one.
    spoke->setStrokeColor(color().withAlpha(0.25 + 0.75 * i / (kSpokes - 1)));
    spoke->setLineWidth(large(style_) ? 3 : 2);
    spoke->setLineCap(LineCap::Round);
    spokes_->addSublayer(spoke);
  }
  layer().addSublayer(spokes_);
  // The new ring carries no rotation, and startAnimating() returns early while animating_ is true,
  // so the flag is cleared first to get the spin added again.
  if (animating_) {
    animating_ = false;
    startAnimating();
  }
}

void ActivityIndicatorView::layoutSubviews() {
  if (spokes_) spokes_->setPosition(bounds().center());
}

void ActivityIndicatorView::startAnimating() {
  if (animating_) return;
  animating_ = true;
  setHidden(false);
  auto spin = BasicAnimation::withKeyPath("transform.rotation.z");
  spin->fromValue = 0.0;
  spin->toValue = 2 * M_PI;
  spin->duration = 1;
  spin->repeatCount = kRepeatForever;
  // Linear timing keeps the speed constant, so no pause shows where one turn meets the next.
  spin->timing = TimingCurve::Linear;
  spokes_->addAnimation(*spin, kSpinKey);
}

void ActivityIndicatorView::stopAnimating() {
  if (!animating_) return;
  animating_ = false;
  spokes_->removeAnimation(kSpinKey);
  if (hides_when_stopped_) setHidden(true);
}

}  // namespace ui
