// The fixed-metric measurer and the process-wide measurer slot.
#include "platform/ui/text_measure.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "platform/base/utf16.h"

namespace ui {
namespace {

// Computes text sizes from the font size alone and holds the one measurer the process uses.
// Measuring flattens the runs into glyphs, breaks those greedily into lines, then adds up the
// lines that the limit lets through. The installed measurer sits in a slot guarded by this mutex,
// and a null one puts the fixed measurer back.
std::mutex g_mu;
// Hands out a reference to the shared pointer itself, so callers must hold g_mu while they use it.
std::shared_ptr<const TextMeasurer>& slot() {
  static std::shared_ptr<const TextMeasurer> m = std::make_shared<FixedTextMeasurer>();
  return m;
}

struct Glyph {
  double width = 0;
  double height = 0;  // line height it asks for
  bool space = false;
  bool newline = false;
};

struct Line {
  double width = 0;
  double height = 0;
};

}  // namespace

Size TextMeasurer::measureLine(const std::string& text, const Font& font) const {
  TextLayoutOptions o;
  o.maxLines = 1;
  return measure(AttributedString(text), font, o).size;
}

TextLayoutResult FixedTextMeasurer::measure(const AttributedString& text, const Font& font,
                                            const TextLayoutOptions& options) const {
  // Empty text has zero height and zero lines, unlike a lone space or line break.
  if (text.empty()) return {};
  std::vector<Glyph> glyphs;
  double line_spacing = 0;
  if (auto p = text.paragraphStyle()) line_spacing = p->lineSpacing;
  for (const auto& run : text.runs()) {
    Font f = run.attributes.font.value_or(font);
    double h = f.size() * kLineHeight;
    if (run.attachment) {
      glyphs.push_back(
          {run.attachment->bounds.width(), std::max(h, run.attachment->bounds.height())});
      continue;
    }
    for (char16_t u : base::to_utf16(run.text)) {
      // A character outside the BMP is two UTF-16 units and so counts as two glyphs, 20 points
      // wide at size 20.
      Glyph g{f.size() * kUnitWidth + run.attributes.kern, h};
      g.space = u == u' ' || u == u'\t';
      g.newline = u == u'\n';
      if (g.newline) g.width = 0;
      glyphs.push_back(g);
    }
  }
  double font_height = font.size() * kLineHeight;
  double max_w = options.maxWidth > 0 ? options.maxWidth : std::numeric_limits<double>::infinity();
  bool wraps =
      options.lineBreak == LineBreakMode::WordWrap || options.lineBreak == LineBreakMode::CharWrap;
  if (options.maxLines == 1) wraps = false;

  std::vector<Line> lines;
  size_t i = 0, n = glyphs.size();
  while (i < n || lines.empty()) {
    Line line;
    size_t start = i, last_break = SIZE_MAX;
    while (i < n) {
      const Glyph& g = glyphs[i];
      if (g.newline) {
        ++i;
        break;
      }
      // The small tolerance absorbs rounding in the summed widths. Requiring i > start leaves at
      // least one glyph on each line, so a box narrower than a glyph cannot stall the loop.
      if (wraps && line.width + g.width > max_w + 1e-9 && i > start) {
        if (g.space) {
          ++i;  // the space that wraps is not drawn
          break;
        }
        if (options.lineBreak == LineBreakMode::WordWrap && last_break != SIZE_MAX) {
          // At 10 points a unit and a width of 40, "aa bbb" overflows at index 4 and goes back to
          // index 3, giving "aa" and "bbb". Without a space the word is cut where it overflows.
          i = last_break + 1;  // back to just after the last space
        }
        break;
      }
      if (g.space) last_break = i;
      line.width += g.width;
      line.height = std::max(line.height, g.height);
      ++i;
    }
    // Width without the spaces that end a wrapped line, and the real line's glyphs.
    double w = 0, h = 0;
    size_t end = i;
    while (end > start && (glyphs[end - 1].newline || glyphs[end - 1].space)) --end;
    for (size_t k = start; k < end; ++k) {
      w += glyphs[k].width;
      h = std::max(h, glyphs[k].height);
    }
    // Trailing spaces and breaks add no width but still count for height, so a blank line takes
    // the height of its own font.
    for (size_t k = start; k < i; ++k) h = std::max(h, glyphs[k].height);
    lines.push_back({w, h > 0 ? h : font_height});
    if (i >= n) {
      // The loop would otherwise stop here and report "a\n" as one line instead of two.
      if (n > 0 && glyphs[n - 1].newline && i == n && start != n) {
        // A trailing line break opens an empty last line.
        lines.push_back({0, font_height});
      }
      break;
    }
  }

  TextLayoutResult r;
  size_t shown = lines.size();
  if (options.maxLines > 0 && shown > static_cast<size_t>(options.maxLines)) {
    shown = static_cast<size_t>(options.maxLines);
    r.truncated = true;
  }
  double width = 0, height = 0;
  for (size_t k = 0; k < shown; ++k) {
    double lw = lines[k].width;
    if (lw > max_w) {
      lw = max_w;  // clipped or truncated to the box
      r.truncated = true;
    }
    width = std::max(width, lw);
    height += lines[k].height;
    if (k + 1 < shown) height += line_spacing;
  }
  if (glyphs.empty()) width = 0;
  r.size = {width, height};
  r.lineCount = static_cast<int>(shown);
  return r;
}

const TextMeasurer& textMeasurer() {
  std::lock_guard<std::mutex> lock(g_mu);
  // The lock covers only the lookup. The reference lasts as long as its measurer is kept alive, so
  // do not swap measurers while one is in use.
  return *slot();
}

void setTextMeasurer(std::shared_ptr<const TextMeasurer> measurer) {
  std::lock_guard<std::mutex> lock(g_mu);
  slot() = measurer ? std::move(measurer) : std::make_shared<FixedTextMeasurer>();
}

ScopedTextMeasurer::ScopedTextMeasurer(std::shared_ptr<const TextMeasurer> measurer) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    previous_ = slot();
  }
  // Called after the inner block has released g_mu, because the setter locks it again and
  // std::mutex is not recursive.
  setTextMeasurer(std::move(measurer));
}

ScopedTextMeasurer::~ScopedTextMeasurer() { setTextMeasurer(previous_); }

}  // namespace ui
