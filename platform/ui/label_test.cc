/*
 * Pins down the fixed text measurer's arithmetic, the splitting of attributed strings into runs,
 * and the label sizing and font fitting that build on them. Under the fixed metric a UTF-16 unit
 * is half the font size wide and a line is 1.2 times the font size high, so the expected numbers
 * can be worked out by hand. The label tests run on the shared UI fixture, while the measurer
 * tests create their own measurer.
 */
#include "platform/ui/label.h"

#include <gtest/gtest.h>

#include "platform/ui/internal/test_env.h"

namespace ui {
namespace {

using LabelTest = testing::UiTest;

// At 5 points a unit, "aaa bbb" needs 35. A width of 30 therefore puts each word on its own line,
// 3 x 12 = 36 high, while 40 holds two words on the first line.
TEST(FixedTextMeasurer, MeasuresUnitsLinesAndLimits) {
  FixedTextMeasurer m;
  Font f = Font::system(10);  // 5 points a unit, 12 a line
  struct Case {
    const char* name;
    std::string text;
    double width;
    int lines;
    Size size;
    int line_count;
    bool truncated;
  } cases[] = {
      {"one line", "hello", 0, 0, {25, 12}, 1, false},
      {"empty", "", 0, 0, {0, 0}, 0, false},
      {"wraps at spaces", "aaa bbb ccc", 30, 0, {15, 36}, 3, false},
      {"two words fit a line", "aaa bbb ccc", 40, 0, {35, 24}, 2, false},
      {"long word breaks", "abcdefghij", 20, 0, {20, 36}, 3, false},
      {"line limit cuts", "aaa bbb ccc", 30, 2, {15, 24}, 2, true},
      {"line breaks", "a\nbb", 0, 0, {10, 24}, 2, false},
      {"utf-16 units", "\xF0\x9F\x98\x80", 0, 0, {10, 12}, 1, false},  // one emoji: 2 units
      {"single line truncates", "abcdefghij", 20, 1, {20, 12}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextLayoutOptions o;
    // A width of 0 in the table means no limit, so maxWidth stays unset.
    if (c.width > 0) o.maxWidth = c.width;
    o.maxLines = c.lines;
    TextLayoutResult r = m.measure(AttributedString(c.text), f, o);
    EXPECT_EQ(r.size, c.size);
    EXPECT_EQ(r.lineCount, c.line_count);
    EXPECT_EQ(r.truncated, c.truncated);
  }
}

TEST(FixedTextMeasurer, RunsUseTheirOwnFontsAndAttachments) {
  FixedTextMeasurer m;
  AttributedString s("ab", {.font = Font::system(20)});
  s.append("cd");
  s.append(AttributedString::withAttachment({nullptr, {0, -2, 14, 30}}));
  TextLayoutResult r = m.measure(s, Font::system(10), {});
  // "ab" takes 2 x 10 in its own size 20, "cd" falls back to the size 10 passed in and takes 2 x
  // 5, and the attachment adds 14. The attachment's 30 is also the tallest part and sets the
  // height.
  EXPECT_EQ(r.size, (Size{20 + 10 + 14, 30}));
}

TEST(AttributedString, AddAttributesSplitsRunsByUtf16Ranges) {
  AttributedString s("I like \xF0\x9F\x98\x80 you");  // the emoji is 2 units at 7..8
  // The arguments are a start and a length. Seven units precede the emoji and the range covers
  // both its units, so the string is cut into three runs.
  s.addAttributes({.color = Color::red(), .underline = LineStyle::Single}, 7, 2);
  ASSERT_EQ(s.runs().size(), 3u);
  EXPECT_EQ(s.runs()[0].text, "I like ");
  EXPECT_EQ(s.runs()[1].text, "\xF0\x9F\x98\x80");
  EXPECT_EQ(s.runs()[1].attributes.color, Color::red());
  EXPECT_EQ(s.runs()[2].text, " you");
  EXPECT_FALSE(s.runs()[2].attributes.color.has_value());
  // 7 + 2 + 4 units.
  EXPECT_EQ(s.length(), 13u);
  EXPECT_EQ(s.string(), "I like \xF0\x9F\x98\x80 you");
}

TEST_F(LabelTest, SizeThatFitsWrapsOnlyWithMoreThanOneLine) {
  auto label = make<Label>();
  label->setFont(Font::system(16));                // 8 a unit, 19.2 a line
  label->setText("An unexpected error occurred");  // 28 units
  // A single line ignores the offered width of 100: 28 x 8 = 224, and 19.2 rounds up to 20.
  EXPECT_EQ(label->sizeThatFits({100, 0}), (Size{224, 20}));
  label->setNumberOfLines(0);
  // 100 points hold 12 units, and even "An unexpected" needs 13, so each word gets a line. The
  // widest has 10 units, or 80 points, and four lines of 19.2 make 76.8, rounded up to 77.
  EXPECT_EQ(label->sizeThatFits({100, 0}), (Size{80, 77}));  // "An" "unexpected" "error" "occurred"
  label->sizeToFit();
  EXPECT_EQ(label->frame().size, (Size{224, 20}));  // at its own width everything fits a line
  label->setText("");
  EXPECT_EQ(label->sizeThatFits({100, 0}), (Size{0, 0}));
}

TEST_F(LabelTest, FontShrinksToFitTheWidthDownToTheMinimumScale) {
  auto label = make<Label>(Rect{0, 0, 100, 20});
  label->setFont(Font::bold(10));
  label->setText("12345678901234567890");  // 100 points at size 10
  EXPECT_EQ(label->displayFont().size(), 10);
  label->setText("1234567890123456789012345678901234567890");  // 200 points
  EXPECT_EQ(label->displayFont().size(), 10);                  // not allowed to shrink
  label->setAdjustsFontSizeToFitWidth(true);
  // 100 / 200 halves the font size.
  EXPECT_DOUBLE_EQ(label->displayFont().size(), 5);
  EXPECT_EQ(label->displayFont().weight(), FontWeight::Bold);
  label->setMinimumScaleFactor(0.8);
  // The needed scale of 0.5 is below the minimum, so 0.8 applies.
  EXPECT_DOUBLE_EQ(label->displayFont().size(), 8);
}

TEST_F(LabelTest, TextRectIsCentredVertically) {
  auto label = make<Label>(Rect{0, 0, 100, 40});
  label->setFont(Font::system(10));
  label->setText("hi");
  // One line is 12 high, so the offset is (40 - 12) / 2 = 14. The width is that of the bounds, not
  // the text's 10.
  EXPECT_EQ(label->textRect(), (Rect{0, 14, 100, 12}));
}

TEST_F(LabelTest, AttributedTextKeepsItsRunsAndPlainTextReplacesThem) {
  auto label = make<Label>();
  AttributedString s("3", {.font = Font::bold(20)});
  s.append("/5", {.color = Color::gray()});
  label->setAttributedText(s);
  EXPECT_EQ(label->text(), "3/5");
  EXPECT_EQ(label->attributedText(), s);
  label->setText("4/5");
  EXPECT_FALSE(label->hasAttributedText());
  // The bold size 20 run went with the attributed text, so the new run takes the label's own font.
  EXPECT_EQ(label->attributedText().runs().front().attributes.font, label->font());
}

}  // namespace
}  // namespace ui
