// Colours from 0xRRGGBB integers, colours with a dark-appearance twin, and the two two-colour
// gradient directions the kit's gradient labels, buttons and layers use.
#pragma once

#include <cstdint>

#include "platform/ui/color.h"
#include "platform/ui/layer.h"

// Opaque colour of 0xRRGGBB.
ui::Color VLColorRGB(uint32_t rgb);
// The same with `alpha` (0 to 1).
ui::Color VLColorRGBA(uint32_t rgb, double alpha);

// The deep blue behind the pages and their rows.
constexpr uint32_t kPageBackground = 0x161934;

// Colours that follow the dark appearance.
struct VLColors {
  // Resolves to `dark` under the dark interface style, to `normal` otherwise.
  static ui::Color normal(const ui::Color& normal, const ui::Color& dark);
  // The colour of `rgb`, with 0xFFFFFF - rgb (each channel inverted) as its dark twin.
  static ui::Color colorWithRGB(uint32_t rgb);
  static ui::Color RGB(uint32_t rgb, double alpha);
  // White, and 0x161616 in the dark appearance.
  static ui::Color whiteBlackColor();
};

// Replaces the layer's colours with `from` and `dest` (as they resolve now) and runs them left
// to right (`h_from:dest:`) or top to bottom (`v_from:dest:`); locations stay evenly spread.
void h_from(ui::GradientLayer& layer, const ui::Color& from, const ui::Color& dest);
void v_from(ui::GradientLayer& layer, const ui::Color& from, const ui::Color& dest);
