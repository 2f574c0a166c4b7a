// Text laid out and drawn with Pango in "DejaVu Sans": the real measurement behind the model's
// text interface, and the runs the renderer draws for labels and button titles. One point of
// font size is one unit of the layout, at every screen scale.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/attributed_string.h"
#include "platform/ui/color.h"
#include "platform/ui/font.h"
#include "platform/ui/geometry.h"
#include "platform/ui/text_measure.h"

typedef struct _cairo cairo_t;
typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;

namespace ui {

inline constexpr char kPangoFontFamily[] = "DejaVu Sans";

// Attributes over a byte range of the UTF-8 text.
struct PangoTextRun {
  size_t start = 0;   // byte offset
  size_t length = 0;  // bytes
  std::optional<Font> font;
  std::optional<Rgba> color;
  std::optional<Rgba> background;
  LineStyle underline = LineStyle::None;
  bool strikethrough = false;
  double kern = 0;  // extra spacing between characters, points
  // An inline attachment: the run's one character takes this box; its origin.y lifts it from
  // the baseline (negative lowers it), as attachment bounds do.
  std::optional<Rect> attachment;
  size_t source_run = 0;  // index of the attributed run it came from
};

enum class PangoWrap { Word, Char, Clip };
enum class PangoEllipsis { None, Head, Middle, Tail };
enum class PangoAlign { Left, Center, Right, Justified };

struct PangoTextSpec {
  std::string text;  // UTF-8
  Font font;
  Rgba color{0, 0, 0, 1};
  std::vector<PangoTextRun> runs;
  double width = -1;  // wrapping width in points; negative: one line per paragraph
  int max_lines = 0;  // 0: no limit
  PangoWrap wrap = PangoWrap::Word;
  PangoEllipsis ellipsis = PangoEllipsis::None;
  PangoAlign align = PangoAlign::Left;
  double line_spacing = 0;  // extra points between lines
  double first_line_indent = 0;
  double head_indent = 0;
};

// How attributed text is described: runs without a font use `font`, without a colour `color`; the
// first paragraph style gives alignment, spacing and indents (alignment `fallback_align` when
// it says Natural or there is none). `scale_fonts` multiplies every font size (a label
// shrinking its text to fit).
PangoTextSpec pangoSpec(const AttributedString& text, const Font& font, const Color& color,
                        TextAlignment fallback_align = TextAlignment::Natural,
                        double scale_fonts = 1);
// Sets the width, line limit and how lines break and truncate.
void applyLayoutOptions(PangoTextSpec& spec, double max_width, int max_lines, LineBreakMode mode);

// Where an attachment landed, in layout coordinates.
struct PangoAttachmentBox {
  size_t source_run = 0;
  Rect box;
};

// A laid-out block of text. Sizes are in points.
class PangoTextLayout {
 public:
  // Lays out for measurement (no surface needed).
  explicit PangoTextLayout(const PangoTextSpec& spec);
  // Lays out for drawing on `cr` (and only on it), matching the measurement layout.
  PangoTextLayout(const PangoTextSpec& spec, cairo_t* cr);
  ~PangoTextLayout();
  PangoTextLayout(const PangoTextLayout&) = delete;
  PangoTextLayout& operator=(const PangoTextLayout&) = delete;

  // Size of the lines that are shown (at most max_lines).
  Size size() const;
  // Lines shown, after the line limit.
  int lineCount() const;
  // Lines the text would take without the limit.
  int unlimitedLineCount() const;
  bool isTruncated() const;
  // The first line's baseline from the top.
  double baseline() const;
  // Attachments on the shown lines.
  std::vector<PangoAttachmentBox> attachments() const;

  // Draws the shown lines with their top-left at (x, y); the box width aligns them.
  void draw(cairo_t* cr, double x, double y) const;
  // Characters no installed font has a glyph for (drawn as boxes).
  int unknownGlyphs() const;

 private:
  void build(const PangoTextSpec& spec);

  PangoContext* context_ = nullptr;
  PangoLayout* layout_ = nullptr;
  PangoTextSpec spec_;
  int shown_lines_ = 0;
  int total_lines_ = 0;
  double shown_height_ = 0;
  double shown_width_ = 0;
  bool truncated_ = false;
};

// The real measurer: Pango in DejaVu Sans. Installed with setTextMeasurer() by runs that draw.
class PangoTextMeasurer final : public TextMeasurer {
 public:
  TextLayoutResult measure(const AttributedString& text, const Font& font,
                           const TextLayoutOptions& options) const override;
};

}  // namespace ui
