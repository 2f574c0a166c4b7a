/*
 * Checks the text helpers against literal byte sequences and tables of input and expected output.
 * One mixed string, with characters of one, two, three and four UTF-8 bytes, serves both the
 * conversion and the cutting tests, so byte counts and unit counts differ visibly. The other
 * tables concentrate on limits: malformed sequences, the ends of the 64-bit range and text that
 * holds no number.
 */
#include "platform/base/utf16.h"

#include <gtest/gtest.h>

#include <limits>

namespace base {
namespace {

// "a", e-acute, a CJK character and an emoji (a surrogate pair in UTF-16).
const std::string kMixed = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";

TEST(Utf16, ConvertsBothWaysAndCountsUnits) {
  std::u16string u = to_utf16(kMixed);
  // Ten bytes become five units: one for each of the first three characters and two for the emoji.
  ASSERT_EQ(u.size(), 5u);
  EXPECT_EQ(u[0], u'a');
  EXPECT_EQ(u[1], 0x00E9);
  EXPECT_EQ(u[2], 0x4E2D);
  EXPECT_EQ(u[3], 0xD83D);
  EXPECT_EQ(u[4], 0xDE00);
  EXPECT_EQ(to_utf8(u), kMixed);
  EXPECT_EQ(utf16_length(kMixed), 5u);
  EXPECT_EQ(utf16_length(""), 0u);
}

TEST(Utf16, InvalidBytesAndLoneSurrogatesBecomeReplacementCharacters) {
  // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
  // one.
  EXPECT_EQ(to_utf16("a\xFF"
                     "b"),
            (std::u16string{u'a', 0xFFFD, u'b'}));
  EXPECT_EQ(to_utf16("\xE4\xB8"), (std::u16string{0xFFFD, 0xFFFD}));  // truncated sequence
  EXPECT_EQ(to_utf16("\xC0\xAF"), (std::u16string{0xFFFD, 0xFFFD}));  // overlong form
  // The high surrogate is followed by an ordinary letter, so only the surrogate is replaced and
  // the letter survives.
  EXPECT_EQ(to_utf8(std::u16string{0xD83D, u'x'}), "\xEF\xBF\xBDx");
  EXPECT_EQ(to_utf8(std::u16string{0xDE00}), "\xEF\xBF\xBD");
}

TEST(Utf8, WellFormedTextIsKeptAndEachBadByteBecomesAReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string text;
    bool valid;
    std::string made_valid;
  } cases[] = {
      {"", true, ""},
      {"ascii", true, "ascii"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true,
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {r, true, r},  // a replacement character that came as such
      {"\xFF\xFE", false, r + r},
      {"a\xC3", false, "a" + r},
      {"\xC3(", false, r + "("},
      {"\xC0\xAF", false, r + r},                  // overlong
      {"\xED\xA0\x80", false, r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", false, r + r + r + r},  // past U+10FFFF
      {"\xE2\x82", false, r + r},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_utf8(c.text), c.valid) << c.text;
    EXPECT_EQ(valid_utf8(c.text), c.made_valid) << c.text;
    // The repaired text must itself pass the check, so repairing it again would change nothing.
    EXPECT_TRUE(is_utf8(valid_utf8(c.text))) << c.text;
  }
}

TEST(Utf16, CutNeverSplitsASurrogatePair) {
  struct Case {
    size_t max;
    std::string expected;
  };
  const Case cases[] = {
      {0, ""},
      {1, "a"},
      {2, "a\xC3\xA9"},
      {3, "a\xC3\xA9\xE4\xB8\xAD"},
      {4, "a\xC3\xA9\xE4\xB8\xAD"},  // the emoji needs two units: left out whole
      {5, kMixed},
      {50, kMixed},
  };
  // Both overloads must cut at the same character, whether they count units while decoding UTF-8
  // or index UTF-16 directly.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max);
    EXPECT_EQ(cut_utf16(kMixed, c.max), c.expected);
    std::u16string cut16 = cut_utf16(to_utf16(kMixed), c.max);
    EXPECT_EQ(to_utf8(cut16), c.expected);
    EXPECT_LE(cut16.size(), c.max);
  }
}

TEST(Utf16, LosslessAsciiOnlyForSevenBitText) {
  EXPECT_TRUE(is_lossless_ascii("Hello, world! ~"));
  EXPECT_TRUE(is_lossless_ascii(""));
  EXPECT_FALSE(is_lossless_ascii("caf\xC3\xA9"));
}

// "- 5" gives 0 because no space is allowed between sign and digits. The two 20-digit rows go past
// the range and saturate, while "-9223372036854775808" must be reached exactly.
TEST(Utf16, IntegerValueReadsLeadingNumber) {
  struct Case {
    const char* text;
    int64_t expected;
  };
  const Case cases[] = {
      {"57", 57},
      {"  -12abc", -12},
      {"+7", 7},
      {"\t\n42 ", 42},
      {"abc", 0},
      {"", 0},
      {"- 5", 0},
      {"3.9", 3},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"99999999999999999999", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"-99999999999999999999", std::numeric_limits<int64_t>::min()},
  };
  for (const auto& c : cases) EXPECT_EQ(integer_value(c.text), c.expected) << c.text;
}

TEST(Utf16, DoubleAndBoolValues) {
  EXPECT_DOUBLE_EQ(double_value(" 0.3"), 0.3);
  // The exponent belongs to the number and the "x" ends it: -2.5 times 100.
  EXPECT_DOUBLE_EQ(double_value("-2.5e2x"), -250.0);
  EXPECT_DOUBLE_EQ(double_value("nan"), 0.0);
  EXPECT_DOUBLE_EQ(double_value("0x10"), 0.0);
  EXPECT_DOUBLE_EQ(double_value("x1"), 0.0);
  // Only the first character after spaces, sign and zeros decides, so "YES" and "true" pass on
  // their first letter and "-3" on its digit.
  for (const char* t : {"YES", "yes", "true", "T", "1", "  007", "-3"})
    EXPECT_TRUE(bool_value(t)) << t;
  for (const char* t : {"NO", "false", "0", "", "000", "abc"}) EXPECT_FALSE(bool_value(t)) << t;
}

TEST(Utf16, TrimRemovesWhitespaceAndLineBreaksAtBothEnds) {
  EXPECT_EQ(trim("  a b \n\t"), "a b");
  EXPECT_EQ(trim("\r\n"), "");
  EXPECT_EQ(trim("x"), "x");
}

}  // namespace
}  // namespace base
