// Pango measurement and drawing of text in DejaVu Sans.
#include "platform/ui/pango_text.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/ui/text_measure.h"

#include "platform/ui/render_canvas.h"
#include "platform/ui/render_surface.h"

namespace ui {
namespace {

// The defaults leave the text unwrapped and unlimited: a width of -1 gives one line per paragraph
// and 0 lines means no cap. Wrapping stays by word and ellipsis stays None, so a test that wants
// truncation marks must set `ellipsis` itself.
PangoTextSpec spec(std::string text, double size = 17, double width = -1, int lines = 0) {
  PangoTextSpec s;
  s.text = std::move(text);
  s.font = Font::system(size);
  s.width = width;
  s.max_lines = lines;
  return s;
}

constexpr char kLong[] =
    "Somewhere between the morning coffee and the last train home there was time to write a "
    "longer message than anyone expected.";

TEST(PangoTextLayout, LongerTextIsWiderAndLargerFontIsTaller) {
  PangoTextLayout short_text(spec("Hello"));
  PangoTextLayout long_text(spec("Hello there, world"));
  PangoTextLayout big(spec("Hello", 34));
  EXPECT_GT(short_text.size().width, 20);
  EXPECT_GT(long_text.size().width, short_text.size().width * 2);
  // Twice the font size should give twice the advance. The slack of a tenth of the short width
  // leaves room for rounding of glyph positions at each size.
  EXPECT_NEAR(big.size().width, short_text.size().width * 2, short_text.size().width * 0.1);
  EXPECT_GT(big.size().height, short_text.size().height * 1.8);
  EXPECT_EQ(short_text.lineCount(), 1);
}

TEST(PangoTextLayout, WeightsAndItalicPickDifferentFaces) {
  auto with = [](Font f) {
    PangoTextSpec s = spec("Weighty words");
    s.font = f;
    return PangoTextLayout(s).size().width;
  };
  double regular = with(Font::system(17));
  double bold = with(Font::bold(17));
  EXPECT_GT(bold, regular * 1.05);
  // Equality is allowed here because a family need not have a semibold face: the request may
  // resolve to the regular one or to a heavier one, but must not come out narrower.
  EXPECT_GE(with(Font::system(17, FontWeight::Semibold)), regular);
  PangoTextSpec s = spec("Weighty words");
  s.font = Font::italic(17);
  PangoTextLayout italic(s);
  EXPECT_GT(italic.size().width, 0);
}

TEST(PangoTextLayout, WrappingIncreasesHeightAndLineLimitCapsIt) {
  PangoTextLayout one_line(spec(kLong));
  PangoTextLayout wrapped(spec(kLong, 17, 200));
  PangoTextLayout capped(spec(kLong, 17, 200, 2));
  EXPECT_EQ(one_line.lineCount(), 1);
  EXPECT_GT(wrapped.lineCount(), 3);
  EXPECT_LE(wrapped.size().width, 200);
  EXPECT_GT(wrapped.size().height, one_line.size().height * 3);
  EXPECT_EQ(capped.lineCount(), 2);
  // The cap must shrink the reported height too, not just the count: two shown lines take twice
  // the height of the single line, although the whole text was laid out.
  EXPECT_NEAR(capped.size().height, one_line.size().height * 2, 1);
  EXPECT_TRUE(capped.isTruncated());
  EXPECT_FALSE(wrapped.isTruncated());
  // The limit hides lines without losing their number, so the capped layout still knows how many
  // the same width would need.
  EXPECT_EQ(capped.unlimitedLineCount(), wrapped.lineCount());
}

TEST(PangoTextLayout, TailTruncationFitsTheWidth) {
  PangoTextSpec s = spec(kLong, 17, 150, 1);
  s.ellipsis = PangoEllipsis::Tail;
  PangoTextLayout truncated(s);
  EXPECT_EQ(truncated.lineCount(), 1);
  EXPECT_LE(truncated.size().width, 150);
  // The lower bound shows that the cut text still fills most of the 150 points; a layout reduced
  // to a bare ellipsis would also pass the upper bound.
  EXPECT_GT(truncated.size().width, 100);
  EXPECT_TRUE(truncated.isTruncated());

  // Without truncation one line runs on past the box and reports its full width.
  PangoTextLayout runs_on(spec(kLong, 17, 150, 1));
  // A limit of one without an ellipsis does not wrap at 150, unlike the limit of two in the
  // wrapping test above, which breaks at its width and drops the rest.
  EXPECT_EQ(runs_on.lineCount(), 1);
  EXPECT_GT(runs_on.size().width, 500);
}

TEST(PangoTextLayout, NewlinesMakeLinesAndInvalidUtf8StillLaysOut) {
  PangoTextLayout lines(spec("one\ntwo\nthree"));
  EXPECT_EQ(lines.lineCount(), 3);
  // The literal is split because a hex escape takes every hex digit that follows: "\xfecd" would
  // be read as one escape instead of a byte and two letters. The two invalid bytes must still take
  // up room, so the result is wider than "abcd".
  PangoTextLayout broken(
      spec(std::string("ab\xff\xfe"
                       "cd")));
  EXPECT_GT(broken.size().width, PangoTextLayout(spec("abcd")).size().width);
}

TEST(PangoTextLayout, RunsChangeFontsOfTheirRangeOnly) {
  PangoTextSpec plain = spec("small BIG small");
  PangoTextSpec mixed = plain;
  PangoTextRun big;
  // Offsets are bytes: "small " takes 0 to 5, so start 6 with length 3 covers exactly "BIG".
  big.start = 6;
  big.length = 3;
  big.font = Font::system(34);
  mixed.runs.push_back(big);
  PangoTextRun beyond = big;  // past the end: ignored
  beyond.start = 100;
  beyond.font = Font::system(80);
  mixed.runs.push_back(beyond);
  PangoTextLayout a(plain), b(mixed);
  EXPECT_GT(b.size().width, a.size().width);
  // The line grows with its largest font, 34 / 17 = 2 times, which lies between the two bounds. If
  // the 80 point run were applied anywhere, the ratio would be near 4.7 and break the upper one.
  EXPECT_GT(b.size().height, a.size().height * 1.5);
  EXPECT_LT(b.size().height, a.size().height * 2.5);
}

TEST(PangoTextLayout, MeasuredSizeMatchesDrawnInkAtEveryScale) {
  for (double scale : {1.0, 2.0, 3.0}) {
    PangoTextSpec s = spec("Measure me", 20);
    PangoTextLayout measured(s);
    // The surface is sized in pixels, so 300 by 60 points is multiplied by the scale; the canvas
    // is given the same scale and drawing stays in points.
    RenderSurface surface(static_cast<int>(300 * scale), static_cast<int>(60 * scale));
    int ink_right = -1, ink_bottom = -1;
    {
      // The inner scope ends the layout first and then the canvas it was built on, both before the
      // pixels are read.
      RenderCanvas canvas(surface, scale);
      PangoTextLayout drawn(s, canvas.cairo());
      EXPECT_NEAR(drawn.size().width, measured.size().width, 0.5);
      drawn.draw(canvas.cairo(), 10, 10);
    }
    for (int y = 0; y < surface.height(); ++y) {
      for (int x = 0; x < surface.width(); ++x) {
        // Any alpha above zero counts as ink, which relies on a new surface starting out fully
        // transparent.
        if (surface.pixel(x, y).a > 0) {
          ink_right = std::max(ink_right, x);
          ink_bottom = std::max(ink_bottom, y);
        }
      }
    }
    ASSERT_GE(ink_right, 0) << "nothing drawn at scale " << scale;
    // Dividing by the scale turns pixels back into points, and 10 is where the text was placed.
    // The extra point allows for antialiased edges.
    EXPECT_LE(ink_right / scale, 10 + measured.size().width + 1) << scale;
    // Guards against text that ignores the scale: at scale 2 it would end near 5 + width / 2
    // points, well short of 10 + 0.8 * width.
    EXPECT_GT(ink_right / scale, 10 + measured.size().width * 0.8) << scale;
    EXPECT_LE(ink_bottom / scale, 10 + measured.size().height + 1) << scale;
  }
}

TEST(PangoTextLayout, EmojiCjkAndHangulComeFromTheFallbackFonts) {
  struct Case {
    const char* text;
  } cases[] = {{"See you tonight \U0001F600"},
               {"\U0001F339\U0001F381\u2764\uFE0F"},
               {"\u4F60\u597D\uFF0C\u4E16\u754C\uFF01"},
               {"\u3001\u3002\uFF1F\u300C\u300D"},
               {"\uC548\uB155\uD558\uC138\uC694, \uBC18\uAC11\uC2B5\uB2C8\uB2E4"}};
  for (const Case& c : cases) {
    PangoTextLayout layout(spec(c.text));
    // The count is zero only if the fonts installed where the test runs cover these characters
    // between them, so the result depends on the machine's font set as well as on the code.
    EXPECT_EQ(layout.unknownGlyphs(), 0) << c.text;
  }
  // The emoji is drawn in its own colours, whatever the text's colour.
  PangoTextSpec s = spec("\U0001F600", 40);
  s.color = Color::black().resolved();
  RenderSurface surface(120, 120);
  {
    RenderCanvas canvas(surface, 2);
    PangoTextLayout drawn(s, canvas.cairo());
    drawn.draw(canvas.cairo(), 5, 5);
  }
  int coloured = 0;
  for (int y = 0; y < surface.height(); ++y)
    for (int x = 0; x < surface.width(); ++x) {
      const RenderPixel p = surface.pixel(x, y);
      // Black text has equal channels even where it is antialiased, so its spread is 0 and it is
      // not counted. The alpha test leaves out the faint edge pixels of the emoji.
      if (p.a > 200 && std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) > 80) ++coloured;
    }
  // At 40 points and scale 2 the emoji is roughly 80 pixels across, so 100 coloured pixels is a
  // low bar that stray ones would hardly reach.
  EXPECT_GT(coloured, 100);
}

// How much of the widest ink row of a drawn character lies on its ink's top or bottom edge: a
// box (the sign of a missing glyph) has a full frame there, a drawn syllable never does.
double EdgeShare(const std::string& text) {
  PangoTextSpec s = spec(text, 48);
  s.color = Color::black().resolved();
  RenderSurface surface(120, 120);
  {
    RenderCanvas canvas(surface, 1);
    PangoTextLayout drawn(s, canvas.cairo());
    drawn.draw(canvas.cairo(), 10, 10);
  }
  // These start values mean "no ink yet": `left` begins past the last column and `right` before
  // the first, so they stay crossed if no pixel passes the alpha cut.
  int top = -1, bottom = -1, left = surface.width(), right = -1;
  for (int y = 0; y < surface.height(); ++y)
    for (int x = 0; x < surface.width(); ++x) {
      // Half coverage is the cut, so a faint antialiased fringe above or below the glyph is not
      // taken for its edge row.
      if (surface.pixel(x, y).a < 128) continue;
      if (top < 0) top = y;
      bottom = y;
      left = std::min(left, x);
      right = std::max(right, x);
    }
  // A blank drawing returns -1, outside the 0 to 1 range of a real share, which lets the caller
  // tell "draws nothing" from "draws a glyph". It also avoids dividing by zero or less.
  if (right < left) return -1;
  const auto inked = [&](int y) {
    int n = 0;
    for (int x = left; x <= right; ++x) n += surface.pixel(x, y).a >= 128;
    return n;
  };
  // For ink 30 pixels wide, a frame with all 30 set in its top row gives 1, while a syllable with
  // 12 set in its fuller edge row gives 0.4.
  return static_cast<double>(std::max(inked(top), inked(bottom))) / (right - left + 1);
}

TEST(PangoTextLayout, HangulDrawsItsGlyphsNotBoxes) {
  // A code point no font has is drawn as a box: the measure tells it apart.
  ASSERT_GT(PangoTextLayout(spec("\u0378")).unknownGlyphs(), 0);
  // Shows that the 0.9 threshold does recognise a box with these fonts; without it, the upper
  // bound on the syllables below would prove little.
  EXPECT_GT(EdgeShare("\u0378"), 0.9);
  for (const char* syllable : {"\uD55C", "\uAE00", "\uC0AC", "\uB791", "\uBD04"}) {
    // The glyph count and the drawn pixels are checked separately, since a layout could report
    // every glyph as found and still draw blanks or boxes.
    EXPECT_EQ(PangoTextLayout(spec(syllable)).unknownGlyphs(), 0) << syllable;
    const double share = EdgeShare(syllable);
    EXPECT_GT(share, 0) << syllable << " draws nothing";
    EXPECT_LT(share, 0.9) << syllable << " draws as a box";
  }
}

TEST(PangoTextMeasurer, MeasuresThroughTheModelInterface) {
  PangoTextMeasurer m;
  const Font font = Font::system(15);
  TextLayoutOptions one_line;
  TextLayoutResult short_text = m.measure(AttributedString("Hi"), font, one_line);
  TextLayoutResult long_text = m.measure(AttributedString("Hi, nice to meet you"), font, one_line);
  EXPECT_GT(long_text.size.width, short_text.size.width * 3);
  EXPECT_EQ(short_text.lineCount, 1);
  EXPECT_FALSE(short_text.truncated);

  struct Case {
    double width;
    int lines;
    LineBreakMode mode;
    int expect_lines;
    bool truncated;
  } cases[] = {
      {180, 0, LineBreakMode::WordWrap, 5, false},
      {180, 2, LineBreakMode::WordWrap, 2, true},
      {180, 2, LineBreakMode::TruncateTail, 2, true},
      {180, 1, LineBreakMode::TruncateTail, 1, true},
      {180, 1, LineBreakMode::TruncateHead, 1, true},
      {180, 3, LineBreakMode::CharWrap, 3, true},
      {5000, 0, LineBreakMode::WordWrap, 1, false},
  };
  // The height of one line in the same font serves as the unit, so the heights below can be
  // checked against the line count without fixed numbers.
  const double line = m.measure(AttributedString("x"), font, one_line).size.height;
  for (const Case& c : cases) {
    TextLayoutOptions o;
    o.maxWidth = c.width;
    o.maxLines = c.lines;
    o.lineBreak = c.mode;
    TextLayoutResult r = m.measure(AttributedString(kLong), font, o);
    // An expected count of 5 is a marker for "several lines", checked as at least 4, because the
    // exact breaks depend on glyph widths. The other counts are set by the line limit or the very
    // wide box and must match exactly.
    if (c.expect_lines == 5) {
      EXPECT_GE(r.lineCount, 4) << c.width << "/" << c.lines;
    } else {
      EXPECT_EQ(r.lineCount, c.expect_lines) << c.width << "/" << c.lines;
    }
    EXPECT_EQ(r.truncated, c.truncated) << c.width << "/" << c.lines;
    EXPECT_LE(r.size.width, c.width) << c.width << "/" << c.lines;
    EXPECT_NEAR(r.size.height, line * r.lineCount, 1.5) << c.width << "/" << c.lines;
  }
  // Empty text has no lines at all, rather than one blank line.
  EXPECT_EQ(m.measure(AttributedString(), font, one_line).lineCount, 0);
}

TEST(PangoTextMeasurer, AttributedRunsAttachmentsAndIndentsTakeRoom) {
  PangoTextMeasurer m;
  const Font font = Font::system(15);
  AttributedString plain("coins: 20");
  AttributedString with_icon = plain;
  TextAttachment icon;
  // The box reaches 4 points below the baseline and 30 - 4 = 26 above it, so the line must be
  // taller than 26 even before any descent is added.
  icon.bounds = {0, -4, 30, 30};
  with_icon.append(AttributedString::withAttachment(icon));
  TextLayoutResult a = m.measure(plain, font, {});
  TextLayoutResult b = m.measure(with_icon, font, {});
  EXPECT_NEAR(b.size.width, a.size.width + 30, 1);
  EXPECT_GT(b.size.height, 26);

  AttributedString indented(kLong);
  ParagraphStyle p;
  // Both indents are needed to narrow the whole paragraph: one applies to the first line and the
  // other to those after it.
  p.headIndent = 40;
  p.firstLineHeadIndent = 40;
  TextAttributes attrs;
  attrs.paragraph = p;
  indented.addAttributes(attrs, 0, indented.length());
  TextLayoutOptions o;
  o.maxWidth = 200;
  TextLayoutResult flush = m.measure(AttributedString(kLong), font, o);
  TextLayoutResult moved = m.measure(indented, font, o);
  EXPECT_GT(moved.lineCount, flush.lineCount);  // 160 points of room instead of 200
  EXPECT_LE(moved.size.width, 200);
}

TEST(PangoTextLayout, AttachmentBoxSitsOnTheBaseline) {
  AttributedString s("ab");
  TextAttachment icon;
  icon.bounds = {0, -5, 20, 20};  // 5 points below the baseline
  s.append(AttributedString::withAttachment(icon));
  PangoTextSpec spec = pangoSpec(s, Font::system(17), Color::black());
  PangoTextLayout layout(spec);
  auto boxes = layout.attachments();
  ASSERT_EQ(boxes.size(), 1u);
  // The letters "ab" form attributed run 0 and the appended attachment forms run 1.
  EXPECT_EQ(boxes[0].source_run, 1u);
  EXPECT_GT(boxes[0].box.x(), 10);
  // Layout y grows downwards while an origin of -5 lowers the box, so its bottom edge, y + 20,
  // lands 5 points past the baseline.
  EXPECT_NEAR(boxes[0].box.y() + 20, layout.baseline() + 5, 0.5);
  EXPECT_NEAR(boxes[0].box.width(), 20, 0.01);
}

}  // namespace
}  // namespace ui
