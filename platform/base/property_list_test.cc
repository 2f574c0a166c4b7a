/*
 * Tests reading from fixture files and inline documents, the refusal of damaged input, and round
 * trips through write and parse. The round trips compare whole Json values, so they also catch a
 * number or byte string that comes back as another kind. Failures are checked by error domain or
 * code where the source of the error matters.
 */
#include "platform/base/property_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "platform/base/container.h"

namespace base {
namespace {

// Without the environment variable the root is found from this source file's path: the three
// parent steps go to platform/base, then platform, then the root.
fs::path testdata(const std::string& name) {
  const char* src = std::getenv("VELMORA_SOURCE_DIR");
  fs::path root =
      src ? fs::path(src) : fs::path(__FILE__).parent_path().parent_path().parent_path();
  return root / "platform" / "base" / "testdata" / name;
}

TEST(PropertyList, FixtureOfEveryKindReadsAsJson) {
  auto r = PropertyList::read_file(testdata("every_kind.plist"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  const Json& v = *r;
  EXPECT_EQ(v["name"], "Velmora & friends");
  // Text in a string element is not trimmed, unlike numbers and dates.
  EXPECT_EQ(v["spaced"], "  two  spaces  ");
  EXPECT_EQ(v["empty"], "");
  EXPECT_EQ(v["unicode"], "caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80");
  EXPECT_EQ(v["count"], -42);
  // This is the largest unsigned 64-bit value, which the signed attempt cannot hold.
  EXPECT_EQ(v["big"].get<uint64_t>(), 18446744073709551615ull);
  EXPECT_DOUBLE_EQ(v["ratio"].get<double>(), 0.3);
  EXPECT_EQ(v["on"], true);
  EXPECT_EQ(v["off"], false);
  // 19789 days of 86400 seconds plus 36000 seconds, which is 2024-03-07 at 10:00 UTC.
  EXPECT_EQ(v["when"], 1709805600);
  ASSERT_TRUE(v["blob"].is_binary());
  const std::vector<uint8_t>& blob = v["blob"].get_binary();
  EXPECT_EQ(blob, (std::vector<uint8_t>{0, 1, 2, 0xFF}));
  EXPECT_EQ(v["list"], Json::parse(R"([1, "two", {"nested": []}])"));
  EXPECT_EQ(v["group"], Json::object());
}

TEST(PropertyList, RootArrayOfDictionaries) {
  auto r = PropertyList::read_file(testdata("root_array.plist"));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[1]["area"], "+33");
}

TEST(PropertyList, BadDocumentsGiveAFormatError) {
  for (const char* name : {"truncated.plist", "key_without_value.plist"}) {
    auto r = PropertyList::read_file(testdata(name));
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().domain, kFormatErrorDomain) << name;
  }
  const char* bad[] = {
      "",
      "not xml at all",
      "<plist><integer>12x</integer></plist>",
      "<plist><integer></integer></plist>",
      "<plist><integer>99999999999999999999999</integer></plist>",
      "<plist><real>abc</real></plist>",
      "<plist><date>2024-13-01T00:00:00Z</date></plist>",
      "<plist><date>yesterday</date></plist>",
      "<plist><data>@@@@</data></plist>",
      "<plist><dict><string>no key</string></dict></plist>",
      "<plist><set/></plist>",
      "<plist></plist>",
      "<plist><true/><false/></plist>",
  };
  for (const char* xml : bad) {
    auto r = PropertyList::parse(xml);
    EXPECT_FALSE(r.ok()) << xml;
  }
  auto missing = PropertyList::read_file(testdata("none.plist"));
  ASSERT_FALSE(missing.ok());
  // The failure comes from reading the file, before any parsing, so it has a different domain.
  EXPECT_EQ(missing.error().domain, kIoErrorDomain);
}

TEST(PropertyList, DeepNestingIsRefusedNotACrash) {
  std::string xml = "<plist>";
  // Far beyond the limit of 256, so convert gives up at depth 257 and never recurses through the
  // rest.
  for (int i = 0; i < 5000; ++i) xml += "<array>";
  for (int i = 0; i < 5000; ++i) xml += "</array>";
  xml += "</plist>";
  EXPECT_FALSE(PropertyList::parse(xml).ok());
}

TEST(PropertyList, WrittenListReadsBackTheSameValue) {
  // A braced list becomes an object when each element is a pair starting with text, and an array
  // otherwise; so flags is an array of two booleans.
  Json v = {{"Voice", {{"AudioEncodingBitRate", 12200}}},
            {"Image", {{"ImageQuality", 0.3}, {"Huge", 1e300}, {"Neg", -0.125}}},
            {"text", "<a & \"b\">"},
            {"flags", {true, false}},
            {"bytes", Json::binary({9, 8, 7})},
            {"types", Json::array({1, 2})},
            {"empty", Json::object()}};
  auto xml = PropertyList::write(v);
  ASSERT_TRUE(xml.ok());
  EXPECT_NE(xml->find("<plist version=\"1.0\">"), std::string::npos);
  auto back = PropertyList::parse(*xml);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, v);

  TempDir dir;
  ASSERT_TRUE(PropertyList::write_file(dir.path() / "KSConfig.plist", v).ok());
  EXPECT_EQ(*PropertyList::read_file(dir.path() / "KSConfig.plist"), v);
}

TEST(PropertyList, NullCannotBeWritten) {
  // The null sits in an array under a key, so the error has to pass up through both containers to
  // reach the caller.
  auto r = PropertyList::write(Json{{"a", {1, nullptr}}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, kFormatUnsupported);
}

TEST(PropertyList, SpecialRealsRoundTrip) {
  // The values are written as +infinity and -infinity, which must come back as reals with their
  // signs.
  auto r = PropertyList::parse(PropertyList::write(Json::array({INFINITY, -INFINITY})).value());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(std::isinf((*r)[0].get<double>()));
  EXPECT_LT((*r)[1].get<double>(), 0);
}

}  // namespace
}  // namespace base
