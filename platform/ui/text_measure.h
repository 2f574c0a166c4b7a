// Text measurement behind one interface: labels, buttons and the app size their text through
// textMeasurer(). Tests use FixedTextMeasurer (every UTF-16 unit 0.5 × the font size wide, lines
// 1.2 × the size high), so frames never depend on the fonts of a machine; real runs install the
// Pango-backed measurer.
#pragma once

#include <limits>
#include <memory>

#include "platform/ui/attributed_string.h"
#include "platform/ui/font.h"
#include "platform/ui/geometry.h"

namespace ui {

struct TextLayoutOptions {
  double maxWidth = std::numeric_limits<double>::infinity();
  int maxLines = 0;  // 0: no limit
  LineBreakMode lineBreak = LineBreakMode::WordWrap;
};

struct TextLayoutResult {
  Size size;          // of the lines shown
  int lineCount = 0;  // lines shown
  bool truncated = false;
};

class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  // Runs without a font use `font`.
  virtual TextLayoutResult measure(const AttributedString& text, const Font& font,
                                   const TextLayoutOptions& options) const = 0;
  // One line of plain text.
  Size measureLine(const std::string& text, const Font& font) const;
};

class FixedTextMeasurer final : public TextMeasurer {
 public:
  static constexpr double kUnitWidth = 0.5;   // × font size, per UTF-16 unit
  static constexpr double kLineHeight = 1.2;  // × font size
  TextLayoutResult measure(const AttributedString& text, const Font& font,
                           const TextLayoutOptions& options) const override;
};

// The process's measurer (the fixed one until another is installed).
const TextMeasurer& textMeasurer();
void setTextMeasurer(std::shared_ptr<const TextMeasurer> measurer);

class ScopedTextMeasurer {
 public:
  explicit ScopedTextMeasurer(std::shared_ptr<const TextMeasurer> measurer);
  ~ScopedTextMeasurer();
  ScopedTextMeasurer(const ScopedTextMeasurer&) = delete;
  ScopedTextMeasurer& operator=(const ScopedTextMeasurer&) = delete;

 private:
  std::shared_ptr<const TextMeasurer> previous_;
};

}  // namespace ui
