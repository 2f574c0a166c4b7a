// Colours of the UI model: straight RGBA components in 0..1, optionally with a dark-appearance twin
// that is chosen by the current interface style when the colour is resolved (drawing reads
// resolved()).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>

namespace ui {

enum class InterfaceStyle { Light, Dark };

// The appearance dynamic colours resolve against; light unless a run or test sets dark.
InterfaceStyle interfaceStyle();
void setInterfaceStyle(InterfaceStyle style);

struct Rgba {
  double r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

class Color {
 public:
  constexpr Color() = default;  // clear
  constexpr Color(double r, double g, double b, double a = 1) : light_{r, g, b, a} {}

  // 0xRRGGBB: red in bits 16..23, green 8..15, blue 0..7.
  static Color rgb(uint32_t hex, double alpha = 1);
  static Color white(double w, double alpha = 1) { return {w, w, w, alpha}; }
  static Color dynamic(const Color& light, const Color& dark);

  static Color clear() { return {}; }
  static Color black() { return {0, 0, 0, 1}; }
  static Color white() { return {1, 1, 1, 1}; }
  static Color red() { return {1, 0, 0, 1}; }
  static Color green() { return {0, 1, 0, 1}; }
  static Color blue() { return {0, 0, 1, 1}; }
  static Color gray() { return {0.5, 0.5, 0.5, 1}; }
  static Color lightGray() { return {2.0 / 3, 2.0 / 3, 2.0 / 3, 1}; }
  static Color darkGray() { return {1.0 / 3, 1.0 / 3, 1.0 / 3, 1}; }

  bool isDynamic() const { return dark_.has_value(); }
  // The components under the current interface style.
  Rgba resolved() const { return resolved(interfaceStyle()); }
  Rgba resolved(InterfaceStyle style) const;
  double alpha() const { return resolved().a; }
  Color withAlpha(double a) const;

  bool operator==(const Color&) const = default;

 private:
  Rgba light_;
  std::optional<Rgba> dark_;
};

std::ostream& operator<<(std::ostream& os, const Color& c);

}  // namespace ui
