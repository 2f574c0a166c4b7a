// Colour construction and resolution against the interface style.
#include "platform/ui/color.h"

#include <atomic>

namespace ui {
namespace {
// Keeps one process-wide interface style and builds colours that carry a light value and an
// optional dark one, the style choosing between them at resolution.
std::atomic<InterfaceStyle> g_style{InterfaceStyle::Light};
}

InterfaceStyle interfaceStyle() { return g_style.load(); }
void setInterfaceStyle(InterfaceStyle style) { g_style.store(style); }

Color Color::rgb(uint32_t hex, double alpha) {
  return {((hex >> 16) & 0xFF) / 255.0, ((hex >> 8) & 0xFF) / 255.0, (hex & 0xFF) / 255.0, alpha};
}

// Flattens each argument first, so a dynamic colour passed as dark contributes its own dark value.
Color Color::dynamic(const Color& light, const Color& dark) {
  Color c;
  c.light_ = light.resolved(InterfaceStyle::Light);
  c.dark_ = dark.resolved(InterfaceStyle::Dark);
  return c;
}

Rgba Color::resolved(InterfaceStyle style) const {
  if (style == InterfaceStyle::Dark && dark_) return *dark_;
  return light_;
}

// Changes both variants; otherwise the opacity would jump when the style switches.
Color Color::withAlpha(double a) const {
  Color c = *this;
  c.light_.a = a;
  if (c.dark_) c.dark_->a = a;
  return c;
}

std::ostream& operator<<(std::ostream& os, const Color& c) {
  // Prints fixed styles, so the output does not depend on the current one.
  Rgba l = c.resolved(InterfaceStyle::Light);
  os << "rgba(" << l.r << ", " << l.g << ", " << l.b << ", " << l.a << ")";
  if (c.isDynamic()) {
    Rgba d = c.resolved(InterfaceStyle::Dark);
    os << "/dark(" << d.r << ", " << d.g << ", " << d.b << ", " << d.a << ")";
  }
  return os;
}

}  // namespace ui
