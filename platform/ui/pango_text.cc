// Pango layouts for measuring and drawing text.
#include "platform/ui/pango_text.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/ui/image.h"

namespace ui {
namespace {

// Turns attributed text into Pango layouts, measures them and draws them with cairo. pangoSpec()
// flattens the runs into one UTF-8 string with byte ranges, and applyLayoutOptions() adds the
// width, line limit and truncation. Both PangoTextLayout constructors then pass the spec to
// build(), which lays the text out once and stores the sizes and line counts that the accessors,
// attachments() and draw() rely on. Callers work in points, while Pango works in integers of
// PANGO_SCALE to the point, so values are converted at each crossing.
int pango_weight(FontWeight w) {
  switch (w) {
    case FontWeight::Regular:
      return PANGO_WEIGHT_NORMAL;
    case FontWeight::Medium:
      return PANGO_WEIGHT_MEDIUM;
    case FontWeight::Semibold:
      return PANGO_WEIGHT_SEMIBOLD;
    case FontWeight::Bold:
      return PANGO_WEIGHT_BOLD;
  }
  return PANGO_WEIGHT_NORMAL;
}

// The caller owns the result and has to free it.
PangoFontDescription* describe(const Font& font) {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, kPangoFontFamily);
  // An absolute size is not converted by the context's resolution. Sizes under 1, zero included,
  // are raised to 1.
  pango_font_description_set_absolute_size(d, std::max(1.0, font.size()) * PANGO_SCALE);
  pango_font_description_set_weight(d, static_cast<PangoWeight>(pango_weight(font.weight())));
  pango_font_description_set_style(d, font.isItalic() ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return d;
}

// Unhinted metrics keep widths proportional to the scale, so text measured in points lays out
// the same at 2× and 3×.
void apply_font_options(PangoContext* ctx, bool for_drawing) {
  cairo_font_options_t* o = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
  // Smoothing does not affect measurements, so only drawing contexts set it.
  if (for_drawing) cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(ctx, o);
  // At 72 dots per inch a typographic point equals one unit of the layout.
  pango_cairo_context_set_resolution(ctx, 72);
  cairo_font_options_destroy(o);
}

guint16 channel(double v) {
  // Maps 0 to 1 onto Pango's 16-bit range after clamping, so 0.5 gives 32768 and 1.2 gives 65535.
  return static_cast<guint16>(std::lround(std::clamp(v, 0.0, 1.0) * 65535));
}

// Start and end are byte offsets with the end excluded. The list takes ownership of the attribute,
// so callers must not free it.
void insert(PangoAttrList* list, PangoAttribute* a, size_t start, size_t end) {
  a->start_index = static_cast<guint>(start);
  a->end_index = static_cast<guint>(end);
  pango_attr_list_insert(list, a);
}

PangoAttrList* attributes(const PangoTextSpec& spec, size_t text_length) {
  PangoAttrList* list = pango_attr_list_new();
  for (const PangoTextRun& run : spec.runs) {
    size_t start = std::min(run.start, text_length);
    // The length is cut to what remains before it is added, so a huge length cannot overflow the
    // sum. With 10 bytes of text, a run at 8 of length 5 ends at 8 + 2 = 10.
    size_t end = std::min(text_length, start + std::min(run.length, text_length - start));
    if (start >= end) continue;
    if (run.font) {
      PangoFontDescription* d = describe(*run.font);
      insert(list, pango_attr_font_desc_new(d), start, end);
      // The attribute holds its own copy of the description.
      pango_font_description_free(d);
    }
    if (run.color) {
      insert(list,
             pango_attr_foreground_new(channel(run.color->r), channel(run.color->g),
                                       channel(run.color->b)),
             start, end);
      // Pango's renderer reads alpha 0 as not set and would paint the text opaque, so a fully
      // transparent colour uses 1 of 65535.
      insert(list, pango_attr_foreground_alpha_new(std::max<guint16>(1, channel(run.color->a))),
             start, end);
    }
    if (run.background) {
      insert(list,
             pango_attr_background_new(channel(run.background->r), channel(run.background->g),
                                       channel(run.background->b)),
             start, end);
      insert(list,
             pango_attr_background_alpha_new(std::max<guint16>(1, channel(run.background->a))),
             start, end);
    }
    if (run.underline != LineStyle::None) {
      insert(list,
             pango_attr_underline_new(run.underline == LineStyle::Double ? PANGO_UNDERLINE_DOUBLE
                                                                         : PANGO_UNDERLINE_SINGLE),
             start, end);
    }
    if (run.attachment) {
      // Pango boxes sit on the baseline with y growing downwards.
      const Rect& a = *run.attachment;
      // For a box with y -4 and height 20 the top is -(-4 + 20) = -16, so it reaches 16 points
      // above the baseline and 4 below.
      PangoRectangle r{0, static_cast<int>(-(a.y() + a.height()) * PANGO_SCALE),
                       static_cast<int>(a.width() * PANGO_SCALE),
                       static_cast<int>(a.height() * PANGO_SCALE)};
      // The same rectangle serves as ink and logical extents, so the line makes room for the whole
      // box.
      insert(list, pango_attr_shape_new(&r, &r), start, end);
    }
    if (run.strikethrough) insert(list, pango_attr_strikethrough_new(TRUE), start, end);
    if (run.kern != 0) {
      insert(list, pango_attr_letter_spacing_new(static_cast<int>(run.kern * PANGO_SCALE)), start,
             end);
    }
  }
  return list;
}

PangoEllipsizeMode ellipsize_mode(PangoEllipsis e) {
  switch (e) {
    case PangoEllipsis::None:
      return PANGO_ELLIPSIZE_NONE;
    case PangoEllipsis::Head:
      return PANGO_ELLIPSIZE_START;
    case PangoEllipsis::Middle:
      return PANGO_ELLIPSIZE_MIDDLE;
    case PangoEllipsis::Tail:
      return PANGO_ELLIPSIZE_END;
  }
  return PANGO_ELLIPSIZE_NONE;
}

// The share of the spare width that goes to the left of the text. Left and justified text get 0.
double align_factor(PangoAlign a) {
  switch (a) {
    case PangoAlign::Center:
      return 0.5;
    case PangoAlign::Right:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

// For measuring without a drawing target: the context comes from the default font map.
PangoTextLayout::PangoTextLayout(const PangoTextSpec& spec) {
  context_ = pango_font_map_create_context(pango_cairo_font_map_get_default());
  apply_font_options(context_, false);
  build(spec);
}

// For drawing: the context is created from the cairo context, so it takes on its transformation
// and target.
PangoTextLayout::PangoTextLayout(const PangoTextSpec& spec, cairo_t* cr) {
  context_ = pango_cairo_create_context(cr);
  apply_font_options(context_, true);
  build(spec);
}

PangoTextLayout::~PangoTextLayout() {
  if (layout_) g_object_unref(layout_);
  if (context_) g_object_unref(context_);
}

void PangoTextLayout::build(const PangoTextSpec& spec) {
  spec_ = spec;
  layout_ = pango_layout_new(context_);

  // Pango needs valid UTF-8: undecodable bytes are shown as U+FFFD rather than dropping the text.
  gchar* valid = g_utf8_make_valid(spec.text.data(), static_cast<gssize>(spec.text.size()));
  // Counted again because the repair can change the size: one bad byte becomes the three bytes of
  // U+FFFD.
  const size_t length = std::char_traits<char>::length(valid);
  pango_layout_set_text(layout_, valid, static_cast<int>(length));
  g_free(valid);

  PangoFontDescription* d = describe(spec.font);
  pango_layout_set_font_description(layout_, d);
  pango_font_description_free(d);
  PangoAttrList* attrs = attributes(spec, length);
  // The layout takes its own reference to the list, so ours is released next.
  pango_layout_set_attributes(layout_, attrs);
  pango_attr_list_unref(attrs);
  if (spec.line_spacing > 0) {
    pango_layout_set_spacing(layout_, static_cast<int>(spec.line_spacing * PANGO_SCALE));
  }
  // Pango indents only the first line; a head indent narrows the whole block instead and the
  // first line's indent is taken relative to it.
  const double head = std::max(0.0, spec.head_indent);
  if (spec.first_line_indent != head) {
    // With a head indent of 10 and a first-line indent of 25, Pango is given 15, and draw() shifts
    // the whole block by the other 10.
    pango_layout_set_indent(layout_,
                            static_cast<int>((spec.first_line_indent - head) * PANGO_SCALE));
  }

  const bool single_line = spec.max_lines == 1;
  const bool limited = spec.max_lines > 0;
  // Truncation needs a line limit, an ellipsis position and a box width. If one is missing, extra
  // lines are cut off without an ellipsis.
  const bool ellipsize = limited && spec.ellipsis != PangoEllipsis::None && spec.width >= 0;
  // One line without truncation does not wrap: it runs on and is clipped at the box.
  const bool wraps = spec.width >= 0 && !(single_line && !ellipsize);
  if (wraps) {
    // Pango takes a negative width as no wrapping at all, so a head indent wider than the box
    // still leaves 1 point.
    const double width = std::max(1.0, spec.width - head);
    pango_layout_set_width(layout_, static_cast<int>(std::lround(width * PANGO_SCALE)));
    pango_layout_set_wrap(layout_,
                          spec.wrap == PangoWrap::Char ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
  }
  pango_layout_set_alignment(layout_, spec.align == PangoAlign::Center  ? PANGO_ALIGN_CENTER
                                      : spec.align == PangoAlign::Right ? PANGO_ALIGN_RIGHT
                                                                        : PANGO_ALIGN_LEFT);
  pango_layout_set_justify(layout_, spec.align == PangoAlign::Justified);

  // Lines the whole text takes, before any limit.
  total_lines_ = pango_layout_get_line_count(layout_);
  if (ellipsize) {
    pango_layout_set_ellipsize(layout_, ellipsize_mode(spec.ellipsis));
    // A negative height is a line count for each paragraph, not for the whole text. Two paragraphs
    // under a limit of 1 still give two lines, which is why the count is capped again below.
    pango_layout_set_height(layout_, -spec.max_lines);
  }

  const int laid_out = pango_layout_get_line_count(layout_);
  shown_lines_ = limited ? std::min(laid_out, spec.max_lines) : laid_out;
  // Text also counts as truncated when lines are dropped without an ellipsis: five lines under a
  // limit of 3 show three.
  truncated_ = pango_layout_is_ellipsized(layout_) || total_lines_ > shown_lines_;

  // Widths count each line's own extent (not where alignment put it inside the wrapping
  // width); the first line adds its indent.
  const double indent = spec.first_line_indent - head;
  double widest = 0;
  shown_height_ = 0;
  PangoLayoutIter* it = pango_layout_get_iter(layout_);
  int index = 0;
  do {
    if (index >= shown_lines_) break;
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(it, nullptr, &logical);
    // In a wrapped layout x holds the alignment offset, so it is left out and the first line's
    // indent is added by hand. Without wrapping x is part of the extent.
    double w = static_cast<double>(wraps ? logical.width : logical.x + logical.width) / PANGO_SCALE;
    if (wraps && index == 0) w += std::max(0.0, indent);
    widest = std::max(widest, w);
    // Overwritten for each line, so it ends as the bottom edge of the last line shown, with line
    // spacing included.
    shown_height_ = static_cast<double>(logical.y + logical.height) / PANGO_SCALE;
    ++index;
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  shown_width_ = widest + head;
  // The head indent is added on top of the widest line, so the sum is held to the box width.
  if (wraps) shown_width_ = std::min(shown_width_, spec.width);
}

Size PangoTextLayout::size() const { return {shown_width_, shown_height_}; }
int PangoTextLayout::lineCount() const { return shown_lines_; }
int PangoTextLayout::unlimitedLineCount() const { return total_lines_; }
bool PangoTextLayout::isTruncated() const { return truncated_; }

// Distance from the top of the layout to the baseline of its first line.
double PangoTextLayout::baseline() const {
  return static_cast<double>(pango_layout_get_baseline(layout_)) / PANGO_SCALE;
}

// Finds where each attachment landed by walking the laid-out runs and matching their shape
// attributes to the spec's runs by start byte. Boxes are relative to the point given to draw(),
// and those on lines past the limit are left out.
std::vector<PangoAttachmentBox> PangoTextLayout::attachments() const {
  std::vector<PangoAttachmentBox> out;
  const double head = std::max(0.0, spec_.head_indent);
  double dx = 0;
  if (pango_layout_get_width(layout_) < 0 && spec_.width >= 0) {
    // Must match the shift in draw(), or attachments would drift away from their text.
    dx = (spec_.width - shown_width_) * align_factor(spec_.align);
  }
  PangoLayoutIter* it = pango_layout_get_iter(layout_);
  int line = 0;
  PangoLayoutLine* current = pango_layout_iter_get_line_readonly(it);
  do {
    PangoLayoutLine* l = pango_layout_iter_get_line_readonly(it);
    // The iterator moves by run, not by line, so a change of line pointer marks the next line.
    if (l != current) {
      current = l;
      ++line;
    }
    if (line >= shown_lines_) break;
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
    // Pango ends each line with a null run. The continue still evaluates the loop condition, so
    // the walk goes on to the next line.
    if (!run) continue;
    for (GSList* a = run->item->analysis.extra_attrs; a; a = a->next) {
      auto* attr = static_cast<PangoAttribute*>(a->data);
      if (attr->klass->type != PANGO_ATTR_SHAPE) continue;
      for (const PangoTextRun& r : spec_.runs) {
        if (!r.attachment || r.start != attr->start_index) continue;
        PangoRectangle logical;
        pango_layout_iter_get_run_extents(it, nullptr, &logical);
        const double baseline =
            static_cast<double>(pango_layout_iter_get_baseline(it)) / PANGO_SCALE;
        const Rect& box = *r.attachment;
        // With the baseline at 30, a box with y -4 and height 20 has its top at 30 + 4 - 20 = 14.
        out.push_back({r.source_run,
                       {dx + head + static_cast<double>(logical.x) / PANGO_SCALE,
                        baseline - box.y() - box.height(), box.width(), box.height()}});
      }
    }
  } while (pango_layout_iter_next_run(it));
  pango_layout_iter_free(it);
  return out;
}

void PangoTextLayout::draw(cairo_t* cr, double x, double y) const {
  // Keeps the clip, colour and current point set below from leaking into the caller's drawing.
  cairo_save(cr);
  // Lines past the limit (text that wraps but is not truncated) are cut away.
  if (shown_lines_ < pango_layout_get_line_count(layout_)) {
    // Only the height is meant to cut. The rectangle reaches 10000 points past the box on both
    // sides so that sideways overhang survives.
    cairo_rectangle(cr, x - 1e4, y, 2e4 + std::max(0.0, spec_.width), shown_height_);
    cairo_clip(cr);
  }
  // A layout without a wrapping width aligns by hand inside the box.
  if (pango_layout_get_width(layout_) < 0 && spec_.width >= 0) {
    // Text 80 points wide, centred in a box of 200, moves right by (200 - 80) * 0.5 = 60.
    x += (spec_.width - shown_width_) * align_factor(spec_.align);
  }
  // The colour for text whose run sets none; foreground attributes override it.
  cairo_set_source_rgba(cr, spec_.color.r, spec_.color.g, spec_.color.b, spec_.color.a);
  cairo_move_to(cr, x + std::max(0.0, spec_.head_indent), y);
  pango_cairo_show_layout(cr, layout_);
  cairo_restore(cr);
}

int PangoTextLayout::unknownGlyphs() const {
  return pango_layout_get_unknown_glyphs_count(layout_);
}

// scale_fonts multiplies font sizes only. Kerning, indents, line spacing and attachment boxes keep
// their values.
PangoTextSpec pangoSpec(const AttributedString& text, const Font& font, const Color& color,
                        TextAlignment fallback_align, double scale_fonts) {
  PangoTextSpec spec;
  spec.font = font.withSize(font.size() * scale_fonts);
  spec.color = color.resolved();
  size_t index = 0;
  for (const AttributedString::Run& run : text.runs()) {
    PangoTextRun out;
    // Counts every run, empty ones too, so attachments() can point back to the entry in
    // text.runs().
    out.source_run = index++;
    // Each run is made valid on its own so that the byte ranges of later runs stay right.
    gchar* valid = g_utf8_make_valid(run.text.data(), static_cast<gssize>(run.text.size()));
    // Offsets are bytes, not characters: "é" followed by "ab" gives runs at 0 and 2, each of
    // length 2.
    out.start = spec.text.size();
    spec.text += valid;
    g_free(valid);
    out.length = spec.text.size() - out.start;
    const TextAttributes& a = run.attributes;
    if (a.font) out.font = a.font->withSize(a.font->size() * scale_fonts);
    if (a.color) out.color = a.color->resolved();
    // A clear background is dropped here, as attributes() would raise its alpha to 1.
    if (a.backgroundColor && a.backgroundColor->resolved().a > 0) {
      out.background = a.backgroundColor->resolved();
    }
    out.underline = a.underline;
    out.strikethrough = a.strikethrough != LineStyle::None;
    out.kern = a.kern;
    if (run.attachment) {
      Rect box = run.attachment->bounds;
      // An attachment without a size of its own takes its image's size but keeps its offset.
      if (box.size.empty() && run.attachment->image) box.size = run.attachment->image->size();
      out.attachment = box;
    }
    spec.runs.push_back(out);
  }
  TextAlignment align = fallback_align;
  if (std::optional<ParagraphStyle> p = text.paragraphStyle()) {
    // Natural alignment leaves the choice to the caller's fallback.
    if (p->alignment != TextAlignment::Natural) align = p->alignment;
    spec.line_spacing = p->lineSpacing;
    spec.first_line_indent = p->firstLineHeadIndent;
    spec.head_indent = p->headIndent;
  }
  switch (align) {
    case TextAlignment::Center:
      spec.align = PangoAlign::Center;
      break;
    case TextAlignment::Right:
      spec.align = PangoAlign::Right;
      break;
    case TextAlignment::Justified:
      spec.align = PangoAlign::Justified;
      break;
    default:
      spec.align = PangoAlign::Left;
  }
  return spec;
}

void applyLayoutOptions(PangoTextSpec& spec, double max_width, int max_lines, LineBreakMode mode) {
  // Infinite, NaN and negative widths all become -1, which build() reads as no box to wrap or
  // align in.
  spec.width = std::isfinite(max_width) && max_width >= 0 ? max_width : -1;
  // Zero stands for no limit, and negative counts are treated the same way.
  spec.max_lines = std::max(0, max_lines);
  // The truncating modes break by word. build() treats Clip like Word when a text may take several
  // lines.
  spec.wrap = mode == LineBreakMode::CharWrap ? PangoWrap::Char
              : mode == LineBreakMode::Clip   ? PangoWrap::Clip
                                              : PangoWrap::Word;
  switch (mode) {
    case LineBreakMode::TruncateHead:
      spec.ellipsis = PangoEllipsis::Head;
      break;
    case LineBreakMode::TruncateMiddle:
      spec.ellipsis = PangoEllipsis::Middle;
      break;
    case LineBreakMode::TruncateTail:
      spec.ellipsis = PangoEllipsis::Tail;
      break;
    default:
      spec.ellipsis = PangoEllipsis::None;
  }
}

TextLayoutResult PangoTextMeasurer::measure(const AttributedString& text, const Font& font,
                                            const TextLayoutOptions& options) const {
  // An empty Pango layout would still report one line of the font's height, so empty text returns
  // a zero result here.
  if (text.empty()) return {};
  // The colour has no effect on the size, so a fixed one will do.
  PangoTextSpec spec = pangoSpec(text, font, Color::black());
  applyLayoutOptions(spec, options.maxWidth, options.maxLines, options.lineBreak);
  PangoTextLayout layout(spec);
  return {layout.size(), layout.lineCount(), layout.isTruncated()};
}

}  // namespace ui

// Libraries under the drawing stack keep process-lifetime state by design: fontconfig its font
// cache, and the D-Bus connection SDL opens for input methods. The leak checker of sanitizer
// builds would report them at exit from every program that draws; every renderer and shell
// user links this file. Weak, so a program that lists its own suppressions keeps them.
extern "C" __attribute__((weak, used)) const char* __lsan_default_suppressions() {
  // One pattern per line: a leak is ignored when a pattern matches the module, file or function in
  // its stack.
  return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
