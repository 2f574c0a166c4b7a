/*
 * Checks the text helpers against fixed inputs, with expected keys, digests and escapes mostly
 * written out as literals, so a change in their output shows up even when the helpers still agree
 * with each other. The cases share no data and can run in any order. Font sizes depend on the
 * current screen, so the case that compares them installs its own screen first. A small record
 * type stands in for the app's records and shows what the parser and copy templates ask of one.
 */
#include "app/foundation/string_additions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/foundation/screen_metrics.h"
#include "app/foundation/vl_color.h"
#include "platform/ui/screen.h"

namespace {

// At 29 bytes the 20-byte head and 10-byte tail overlap, and at 30 they meet with nothing between,
// so both lengths must take the digest. The first digest is a literal, which pins the fallback
// itself and not just its agreement with toSHA1.
TEST(CacheKey, ShortLinksUseTheSha1OfTheText) {
  const std::string link29 = "https://img.example.com/a.jpg";
  ASSERT_EQ(link29.size(), 29u);
  EXPECT_EQ(md5(link29), "042aed2945f6bec61260b914d2c59a97dd848130");
  const std::string link30 = link29 + "g";
  EXPECT_EQ(md5(link30), toSHA1(link30));
  EXPECT_EQ(md5(""), toSHA1(""));
}

// Both avatar links reduce to "uavatar75": the cut falls after "_75", and the extra slash in the
// second middle is dropped. In the last case the literal is split because "\xA9a" would be read as
// one longer hex escape.
TEST(CacheKey, LongLinksUseTheLettersAndDigitsOfTheirMiddle) {
  struct Case {
    std::string link;
    std::string key;
  };
  // In the first link the head ends with the slash after the host and the tail is "34.jpg?v=1",
  // leaving "photos/ab-12/CD_". Dropping the slashes, hyphen and underscore gives the key, with
  // letter case kept.
  const Case cases[] = {
      // 20 bytes of head, the middle, 10 bytes of tail.
      {"https://cdn.host.io/photos/ab-12/CD_34.jpg?v=1", "photosab12CD"},
      {"01234567890123456789X0123456789", "X"},
      {"abcdefghijabcdefghij/a.b-c_D9/0123456789", "abcD9"},
  };
  for (const auto& c : cases) EXPECT_EQ(md5(c.link), c.key) << c.link;
  // Links that differ only in their first 20 or last 10 bytes share a key.
  EXPECT_EQ(md5("https://one.example/u/avatar_750x1334.png"),
            md5("http://two.example.c/u/avatar_750x1334.jpg"));
  // Nothing but punctuation in the middle falls back to the digest.
  const std::string punct = "01234567890123456789/-_.~/-_.0123456789";
  // The middle here is nine punctuation bytes, so the fallback depends on what survives the
  // filter, not on length alone.
  EXPECT_EQ(md5(punct), toSHA1(punct));
  // Bytes beyond ASCII in the middle never count.
  EXPECT_EQ(md5("01234567890123456789\xC3\xA9"
                "a0123456789"),
            "a");
}

TEST(CacheKey, KeyedTextComputesOnceAndKeepsWhatIsSet) {
  VLKeyedText text("01234567890123456789middle0123456789");
  // The pointer refers to the string held inside the object, so the comparison below shows that
  // both calls return that same string rather than a fresh one.
  const std::string* first = &text.md5();
  EXPECT_EQ(*first, "middle");
  EXPECT_EQ(&text.md5(), first) << "the kept key is read, not computed again";
  text.setMd5("custom");
  EXPECT_EQ(text.md5(), "custom");
}

// The "é" takes two bytes in UTF-8, so hashing UTF-16 units or Latin-1 bytes would give other
// digests than these.
TEST(Digests, CoverEveryUtf8Byte) {
  EXPECT_EQ(toMD5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(toSHA1("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(toMD5("café"), "07117fe4a1ebd544965dc19573183da2");
  EXPECT_EQ(toSHA1("café"), "f424452a9673918c6f09b0cdd35b20be8e6ae7d7");
}

TEST(NumberReadings, CharAndUnsignedValuesOfTexts) {
  struct Case {
    const char* text;
    char want;
  };
  // Any nonzero value must become 1, not the number itself: "2" and "-3" both give 1. Leading
  // spaces are skipped and reading stops at the first non-digit, so "  7x" counts as 7.
  for (const Case& c : {Case{"0", 0}, Case{"2", 1}, Case{"abc", 0}, Case{"", 0}, Case{"-3", 1},
                        Case{"  7x", 1}, Case{"00", 0}}) {
    EXPECT_EQ(charValue(c.text), c.want) << c.text;
  }
  EXPECT_EQ(unsignedLongLongValue("1234567890123"), 1234567890123ull);
  // The signed value -1 is converted modulo 2^64, which gives 2^64 - 1.
  EXPECT_EQ(unsignedLongLongValue("-1"), 18446744073709551615ull);
  EXPECT_EQ(unsignedLongLongValue("x"), 0ull);
}

// The templates need a static table() and a type that can be value-initialised. A field left out
// of the table would be neither filled by the parser nor copied, and the copy case relies on the
// member order for its braced initialiser.
struct Row {
  std::string name;
  int64_t age = 0;
  bool vip = false;

  static const base::RecordTable<Row>& table() {
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    static const auto t = base::RecordTable<Row>()
                              .field("name", &Row::name)
                              .field("age", &Row::age)
                              .field("vip", &Row::vip);
    return t;
  }
};

// Three elements give two rows because the bare string is skipped without leaving a blank row. The
// unknown "height" is ignored, the number 1 fills a bool, and an object in place of the array
// gives no rows.
TEST(Records, ParserMakesOneRecordPerDictionaryAndIgnoresUnknownKeys) {
  auto rows = parser<Row>(base::Json::parse(
      R"([{"name":"Ana","age":"31","height":170}, "text", {"name":"Bo","age":null,"vip":1}])"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "Ana");
  EXPECT_EQ(rows[0].age, 31) << "numeric text fills a number";
  EXPECT_EQ(rows[1].name, "Bo");
  EXPECT_EQ(rows[1].age, 0) << "null leaves the scalar 0";
  EXPECT_TRUE(rows[1].vip);
  EXPECT_TRUE(parser<Row>(base::Json::object()).empty());
}

TEST(Records, CopyModelCopiesEveryField) {
  Row from{"Cy", 44, true};
  Row to = vl_copyModel(from);
  EXPECT_EQ(to.name, "Cy");
  EXPECT_EQ(to.age, 44);
  EXPECT_TRUE(to.vip);
}

TEST(UrlFromText, EncodesExactlyThirteenCharacters) {
  const std::string encoded = "\"#+<>[\\]^`{|}";
  const char* want[] = {"%22", "%23", "%2B", "%3C", "%3E", "%5B", "%5C",
                        "%5D", "%5E", "%60", "%7B", "%7C", "%7D"};
  // The two lists run in parallel, so their order must match. Testing one character per URL ties a
  // failure to that character.
  for (size_t i = 0; i < encoded.size(); ++i) {
    auto url = nowURLWithString("https://h.example/p?q=" + std::string(1, encoded[i]));
    EXPECT_EQ(url.string(), std::string("https://h.example/p?q=") + want[i]) << encoded[i];
  }
  // Everything else passes as written, an escape already present included.
  const std::string kept = "https://u:p@h.example:8080/a/b-c_d.e~f;g,h=i!$&'()*?x=%41&y=/@:";
  EXPECT_EQ(nowURLWithString(kept).string(), kept);
}

// The optional overload is used throughout, so the missing text and the empty text take separate
// paths to the same empty URL. Braces and the two bytes of "é" are escaped before parsing, which
// is why those links survive while the one with a space does not.
TEST(UrlFromText, NeverFailsButGivesTheEmptyUrl) {
  struct Case {
    std::optional<std::string> text;
    std::string want;
  };
  const Case cases[] = {
      {std::nullopt, ""},
      {"", ""},
      {"https://h.example/a b", ""},  // a space is not encoded, so the URL does not parse
      {"not a url", ""},
      {"https://h.example/{id}", "https://h.example/%7Bid%7D"},
      {"https://h.example/caf\xC3\xA9", "https://h.example/caf%C3%A9"},
  };
  for (const auto& c : cases) {
    auto url = nowURLWithString(c.text);
    EXPECT_EQ(url.string(), c.want) << c.text.value_or("(none)");
    EXPECT_EQ(url.empty(), c.want.empty());
  }
}

TEST(StyledText, SegmentsTakeTheirFontsAndColoursInOrder) {
  vl_internal::ResetScreenMetrics();
  ui::ScopedScreen use(ui::Screen::notched414());
  auto text =
      attribute("abcdefg", {3, 4}, {2, 1}, {10, 20}, std::vector<uint32_t>{0xFF0000, 0x00FF00});
  ASSERT_EQ(text.runs().size(), 2u);
  // Pins the scale on this screen to 1.104, since the font checks below call VLScaled themselves
  // and would pass with any factor.
  EXPECT_DOUBLE_EQ(VLScaled(10), 11.04);
  EXPECT_EQ(text.runs()[0].text, "abc");
  EXPECT_EQ(text.runs()[0].attributes.font, ui::Font::bold(VLScaled(10)));
  EXPECT_EQ(text.runs()[0].attributes.color, VLColorRGB(0xFF0000));
  EXPECT_EQ(text.runs()[1].text, "defg");
  EXPECT_EQ(text.runs()[1].attributes.font, ui::Font::italic(VLScaled(20)));
  EXPECT_EQ(text.runs()[1].attributes.color, VLColorRGB(0x00FF00));

  // One colour for two segments: the first takes red and the second has none, so the runs stay
  // apart although their fonts are equal.
  auto plain = attribute("ab", {1, 1}, {0, 7}, {12, 12}, std::vector<ui::Color>{ui::Color::red()});
  ASSERT_EQ(plain.runs().size(), 2u);
  EXPECT_EQ(plain.runs()[0].attributes.font, ui::Font::system(VLScaled(12)));
  EXPECT_EQ(plain.runs()[1].attributes.font, ui::Font::system(VLScaled(12)))
      << "an unknown kind is the plain system font";
  EXPECT_FALSE(plain.runs()[1].attributes.color.has_value()) << "no colour given, none set";
  vl_internal::ResetScreenMetrics();
}

// Of the five units, the first segment takes two and the second asks for ten but gets the
// remaining three. The third would start past the end and adds no run. Counting bytes would have
// split the "é".
TEST(StyledText, SegmentsPastTheEndAreCutThere) {
  auto text =
      attribute("héllo", {2, 10, 5}, {0, 2, 0}, {10, 10, 10}, std::vector<uint32_t>{1, 2, 3});
  EXPECT_EQ(text.string(), "héllo");
  ASSERT_EQ(text.runs().size(), 2u);
  EXPECT_EQ(text.runs()[0].text, "hé") << "lengths count UTF-16 units";
  EXPECT_EQ(text.runs()[1].text, "llo");
}

TEST(StyledText, FromImageHoldsOnlyTheAttachment) {
  // A null image is enough here, as only the bounds and the length are checked; the attachment
  // counts as one unit of text.
  auto text = fromImage(nullptr, ui::Rect{{0, -3}, {14, 14}});
  ASSERT_EQ(text.runs().size(), 1u);
  ASSERT_TRUE(text.runs()[0].attachment.has_value());
  EXPECT_EQ(text.runs()[0].attachment->bounds, (ui::Rect{{0, -3}, {14, 14}}));
  EXPECT_EQ(text.length(), 1u);
}

// Runs of spaces and the newline between tags collapse to one space, title and style contents are
// dropped, and each paragraph ends with a newline. The colour is found behind another declaration,
// "#0f0" expands to 00FF00, and an unknown entity stays as written.
TEST(StyledText, FromHtmlReadsBlocksStylesEntitiesAndColours) {
  auto text = fromHtml(
      "<html><head><title>t</title><style>p{}</style></head><body>"
      "<p>Hello   <b>bold</b>\n&amp; <i>slanted</i></p>"
      "<p>line<br>two <font color=\"#FF0000\">red</font> <span style=\"font-weight:1; "
      "color: #0f0\">green</span>&#33;&#x21;&bogus;</p></body></html>");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->string(), "Hello bold & slanted\nline\ntwo red green!!&bogus;\n");
  // The flags start false, so a styled word that is missing or merged into a neighbouring run
  // fails the checks below.
  bool saw_bold = false, saw_italic = false, saw_red = false, saw_green = false;
  for (const auto& run : text->runs()) {
    if (run.text == "bold") saw_bold = run.attributes.font->weight() == ui::FontWeight::Bold;
    if (run.text == "slanted") saw_italic = run.attributes.font->isItalic();
    if (run.text == "red") saw_red = run.attributes.color == VLColorRGB(0xFF0000);
    if (run.text == "green") saw_green = run.attributes.color == VLColorRGB(0x00FF00);
  }
  EXPECT_TRUE(saw_bold);
  EXPECT_TRUE(saw_italic);
  EXPECT_TRUE(saw_red);
  EXPECT_TRUE(saw_green);
  EXPECT_FALSE(fromHtml("\xFF\xFE<p>x</p>").has_value()) << "bytes that are not UTF-8";
  EXPECT_EQ(fromHtml("")->string(), "");
}

}  // namespace
