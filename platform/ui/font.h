// Fonts of the UI model: the system font at a size, with a weight and an optional italic slant.
// Measurement and drawing map it to real faces (see text_measure.h).
#pragma once

#include <ostream>
#include <string>

namespace ui {

enum class FontWeight { Regular, Medium, Semibold, Bold };

class Font {
 public:
  Font() = default;
  static Font system(double size, FontWeight weight = FontWeight::Regular) {
    return Font(size, weight, false);
  }
  static Font bold(double size) { return system(size, FontWeight::Bold); }
  static Font italic(double size, FontWeight weight = FontWeight::Regular) {
    return Font(size, weight, true);
  }

  double size() const { return size_; }
  FontWeight weight() const { return weight_; }
  bool isItalic() const { return italic_; }
  Font withSize(double size) const { return Font(size, weight_, italic_); }

  bool operator==(const Font&) const = default;

 private:
  Font(double size, FontWeight weight, bool italic)
      : size_(size), weight_(weight), italic_(italic) {}
  double size_ = 17;
  FontWeight weight_ = FontWeight::Regular;
  bool italic_ = false;
};

std::ostream& operator<<(std::ostream& os, const Font& f);

}  // namespace ui
