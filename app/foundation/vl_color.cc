/*
 * Builds colours from 24-bit RGB numbers, pairs them with dark-mode twins and applies them to
 * gradient layers. The twin is the inverted colour unless one is given explicitly. Gradients
 * resolve their colours when set, so they must be set again after an appearance change.
 */
#include "app/foundation/vl_color.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;

ui::Color channels(uint32_t rgb, double alpha) {
  return ui::Color(static_cast<double>(rgb >> 16) / 255.0,
                   static_cast<double>((rgb >> 8) & 0xFF) / 255.0,
                   static_cast<double>(rgb & 0xFF) / 255.0, alpha);
}

// A layer draws with fixed components, as taken at the moment it is given the colours.
ui::Color fixed(const ui::Color& c) {
  const ui::Rgba v = c.resolved();
  return ui::Color(v.r, v.g, v.b, v.a);
}

void set_gradient(ui::GradientLayer& layer, const ui::Color& from, const ui::Color& dest,
                  ui::Point start, ui::Point end) {
  layer.setColors({fixed(from), fixed(dest)});
  layer.setStartPoint(start);
  layer.setEndPoint(end);
}

}  // namespace

ui::Color VLColorRGB(uint32_t rgb) { return channels(rgb, 1); }

ui::Color VLColorRGBA(uint32_t rgb, double alpha) { return channels(rgb, alpha); }

ui::Color VLColors::normal(const ui::Color& normal, const ui::Color& dark) {
  return ui::Color::dynamic(normal, dark);
}

// Inversion subtracts each channel from 0xFF: 0x161616 becomes 0xE9E9E9.
ui::Color VLColors::colorWithRGB(uint32_t rgb) {
  // Values above 0xFFFFFF have no meaning as colours; their twin keeps to the 24 bits.
  return normal(VLColorRGB(rgb), VLColorRGB((kWhite - rgb) & kWhite));
}

ui::Color VLColors::RGB(uint32_t rgb, double alpha) {
  return normal(VLColorRGBA(rgb, alpha), VLColorRGBA((kWhite - rgb) & kWhite, alpha));
}

// The dark twin is given directly, because inverting white would yield pure black.
ui::Color VLColors::whiteBlackColor() { return normal(ui::Color::white(), VLColorRGB(0x161616)); }

void h_from(ui::GradientLayer& layer, const ui::Color& from, const ui::Color& dest) {
  // Both points share y 0.5 while x goes from 0 to 1, so the colour changes only horizontally;
  // v_from swaps the axes.
  set_gradient(layer, from, dest, {0, 0.5}, {1, 0.5});
}

void v_from(ui::GradientLayer& layer, const ui::Color& from, const ui::Color& dest) {
  set_gradient(layer, from, dest, {0.5, 0}, {0.5, 1});
}
