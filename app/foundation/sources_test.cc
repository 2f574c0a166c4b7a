/*
 * Checks the catalogues in two settings: the application's own bundle, whose contents the screens
 * depend on, and a small bundle that a case writes itself. Because catalogues are kept for the
 * whole process, the fixtures choose the bundle path and forget everything read before each case.
 * A case with its own bundle writes the list before the first accessor call, since that call reads
 * the list and keeps what it finds. The title and value-model tests at the end need no bundle.
 */
#include "app/foundation/sources.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/base/bundle.h"
#include "platform/base/container.h"
#include "platform/ui/image.h"

namespace {

namespace fs = std::filesystem;

// The application's own bundle (resources/ of the source tree).
class SourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::Bundle::set_main_path({});
    VLSources::reset();
  }
  void TearDown() override {
    // The path is put back as well as the catalogues, so that a test outside these fixtures does
    // not read from a bundle set here.
    base::Bundle::set_main_path({});
    VLSources::reset();
  }
};

TEST_F(SourcesTest, AgesAreTheTexts18To99) {
  auto ages = VLSources::ages();
  // 99 - 18 + 1 = 82 entries; the position of an age counted from 0 is the age minus 18.
  ASSERT_EQ(ages.size(), 82u);
  EXPECT_EQ(ages.front(), "18");
  EXPECT_EQ(ages.back(), "99");
  EXPECT_EQ(ages[35 - 18], "35");
}

TEST_F(SourcesTest, BundleCataloguesHoldTheChoicesTheScreensRelyOn) {
  // The sign-up defaults index into these lists: height 8, weight 11, religion 13, education 1,
  // distance 4; the filter's defaults take marital bits 0-3 and looking-for bits 0-4.
  EXPECT_GT(VLSources::heights().size(), 8u);
  // Strictly more than 11 means at least 12 entries, so the default 11 is valid whether it is
  // counted from 0 or from 1.
  EXPECT_GT(VLSources::weights().size(), 11u);
  EXPECT_GT(VLSources::religions().size(), 13u);
  EXPECT_GT(VLSources::educations().size(), 1u);
  EXPECT_FALSE(VLSources::drinkings().empty());
  EXPECT_FALSE(VLSources::smokings().empty());
  EXPECT_GT(VLSources::distances().size(), 4u);
  // The whole list is compared, order included, because a filter bit stands for a position: four
  // entries for bits 0-3 here and five for bits 0-4 below.
  EXPECT_EQ(VLSources::maritals(),
            (std::vector<std::string>{"Single", "Married", "Complicated", "Ask me"}));
  EXPECT_EQ(VLSources::lookFors(),
            (std::vector<std::string>{"Online Chat", "Dating", "Casual Dating",
                                      "Long Term Relationship", "Marriage"}));

  auto interests = VLSources::interests();
  ASSERT_FALSE(interests.empty());
  EXPECT_LE(interests.size(), 24u) << "the sign-up grid has room for six rows of four";
  // A set drops repeats, so its size equals the number of interests only if no icon occurs twice.
  std::set<std::string> icons;
  for (const auto& interest : interests) {
    EXPECT_FALSE(interest.icon.empty());
    EXPECT_FALSE(interest.dealTitle().empty());
    EXPECT_FALSE(interest.show.empty());
    icons.insert(interest.icon);
    EXPECT_NE(ui::Image::named(interest.icon), nullptr) << "no artwork for " << interest.icon;
  }
  EXPECT_EQ(icons.size(), interests.size()) << "every interest has its own icon";
}

TEST_F(SourcesTest, CountryListIsAFullListWithCallingCodes) {
  auto flags = VLSources::flags();
  // This must stop the case on failure, because `front()` on an empty list is undefined.
  ASSERT_GT(flags.size(), 200u);
  EXPECT_EQ(flags.front().flag, "US") << "the first entry is every phone field's initial choice";
  EXPECT_EQ(flags.front().area, "1");
  std::set<std::string> iso;
  for (const auto& f : flags) {
    SCOPED_TRACE(f.title);
    EXPECT_EQ(f.flag.size(), 2u);
    EXPECT_FALSE(f.title.empty());
    ASSERT_FALSE(f.area.empty());
    // The calling code is digits alone; the plus sign appears only in the combined text, as in
    // "+44 United Kingdom".
    EXPECT_EQ(f.area.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(f.show, "+" + f.area + " " + f.title);
    iso.insert(f.flag);
  }
  EXPECT_EQ(iso.size(), flags.size()) << "no country twice";
  for (const char* code : {"GB", "DE", "FR", "IN", "BR", "JP", "NG", "AU", "CA", "MX"}) {
    EXPECT_TRUE(iso.count(code)) << code;
  }
}

TEST_F(SourcesTest, OptionValuesCountFromOneAndOutOfRangeShowsNoText) {
  auto heights = VLSources::heights();
  // With two entries or more, first and last are separate positions, so the rows for 1 and n test
  // both ends of the range.
  ASSERT_GE(heights.size(), 2u);
  const int64_t n = static_cast<int64_t>(heights.size());
  struct Case {
    int64_t k;
    std::string want;
  };
  // The two extreme values would go wrong if the index were converted or reduced by one before the
  // range test.
  for (const Case& c : {Case{1, heights.front()}, Case{n, heights.back()}, Case{0, ""},
                        Case{-1, ""}, Case{n + 1, ""}, Case{INT64_MIN, ""}, Case{INT64_MAX, ""}}) {
    EXPECT_EQ(VLSources::text(heights, c.k), c.want) << c.k;
  }
  EXPECT_EQ(VLSources::text({}, 1), "");
}

// A bundle of the test's own, to show localisation, missing keys and damaged lists.
class OwnBundleSources : public SourcesTest {
 protected:
  void SetUp() override {
    // The base set-up must come first: it puts the default path back, which would undo the path
    // chosen at the end of this method.
    SourcesTest::SetUp();
    root_ = dir_.path() / "resources";
    write("Info.plist", "<plist version=\"1.0\"><dict/></plist>");
    // The entry for "180 cm" is a trap: it would show up in the heights if they were localised.
    write("en.lproj/Localizable.strings",
          "\"Buddhist\" = \"Budista\";\n\"180 cm\" = \"not used\";\n\"Hiking\" = \"Senderismo\";\n"
          "\"Trails\" = \"Senderos\";\n");
    base::Bundle::set_main_path(root_);
  }
  void write(const std::string& name, const std::string& text) {
    ASSERT_TRUE(base::Container::write_file_atomically(root_ / name, text).ok());
  }

  // TearDown runs before the members are destroyed, so the bundle path no longer points here when
  // this directory object goes away.
  base::TempDir dir_;
  fs::path root_;
};

// Besides the missing smoking key, this list holds an unknown key "colour", an interest element
// that is plain text, and a title with a line feed inside it, each of which a case below relies
// on.
constexpr char kSourceWithoutSmoking[] = R"(<plist version="1.0"><dict>
  <key>height</key><array><string>170 cm</string><string>180 cm</string></array>
  <key>religion</key><array><string>Buddhist</string><string>Deist</string></array>
  <key>interest</key><array>
    <dict><key>icon</key><string>interest_hiking</string><key>title</key><string>Hiking</string>
          <key>show</key><string>Trails</string><key>colour</key><string>green</string></dict>
    <string>not a dictionary</string>
    <dict><key>title</key><string>Board
Games</string></dict>
  </array>
</dict></plist>)";

TEST_F(OwnBundleSources, TextCataloguesAreLocalisedButHeightsStayAsWritten) {
  write("source.plist", kSourceWithoutSmoking);
  // "Deist" has no entry in the strings file and therefore comes back as its own key.
  EXPECT_EQ(VLSources::religions(), (std::vector<std::string>{"Budista", "Deist"}));
  EXPECT_EQ(VLSources::heights(), (std::vector<std::string>{"170 cm", "180 cm"}));
}

TEST_F(OwnBundleSources, InterestsAreFilledByKeyWithLocalisedTexts) {
  write("source.plist", kSourceWithoutSmoking);
  auto interests = VLSources::interests();
  ASSERT_EQ(interests.size(), 2u) << "elements that are not dictionaries are skipped";
  EXPECT_EQ(interests[0].icon, "interest_hiking");
  EXPECT_EQ(interests[0].title, "Senderismo");
  EXPECT_EQ(interests[0].show, "Senderos");
  // The second dictionary has no icon key, so the field keeps its empty default.
  EXPECT_EQ(interests[1].icon, "");
  EXPECT_EQ(interests[1].dealTitle(), "Board Games");
}

TEST_F(OwnBundleSources, MissingKeyIsReadAgainUntilTheListHasIt) {
  write("source.plist", kSourceWithoutSmoking);
  EXPECT_TRUE(VLSources::smokings().empty());
  // Filled by the read that the smoking accessor caused, although that accessor itself found
  // nothing.
  EXPECT_EQ(VLSources::heights().size(), 2u);
  std::string with_smoking = kSourceWithoutSmoking;
  // A replacement of length 0 is an insertion, so the new key goes in front of the height key and
  // nothing is removed.
  with_smoking.replace(with_smoking.find("<key>height</key>"), 0,
                       "<key>smoking</key><array><string>Never</string></array>");
  write("source.plist", with_smoking);
  // No reset comes before this: the smoking catalogue was still unset, which alone makes the
  // accessor read the rewritten file.
  EXPECT_EQ(VLSources::smokings(), (std::vector<std::string>{"Never"}));
}

TEST_F(OwnBundleSources, DamagedOrMissingListsGiveEmptyCatalogues) {
  // The text breaks off inside an element, so the list exists but can't be read.
  write("source.plist", "<plist><dict><key>height</key><array><string>1");
  EXPECT_TRUE(VLSources::heights().empty());
  EXPECT_TRUE(VLSources::interests().empty());
  // "flag.plist" was never written in this case, which covers the missing list next to the damaged
  // one.
  EXPECT_TRUE(VLSources::flags().empty());
  // The ages are computed and need no file, so a damaged bundle leaves them complete.
  EXPECT_EQ(VLSources::ages().size(), 82u);
}

TEST_F(OwnBundleSources, FlagsAreFilledByKeyInFileOrder) {
  // The first entry carries an unknown key, "emoji", that is ignored; the second lacks flag and
  // title and gives its calling code as an integer.
  write("flag.plist", R"(<plist><array>
    <dict><key>show</key><string>+44 United Kingdom</string><key>area</key><string>44</string>
          <key>flag</key><string>GB</string><key>title</key><string>United Kingdom</string>
          <key>emoji</key><string>x</string></dict>
    <dict><key>show</key><string>+353 Ireland</string><key>area</key><integer>353</integer></dict>
  </array></plist>)");
  auto flags = VLSources::flags();
  ASSERT_EQ(flags.size(), 2u);
  EXPECT_EQ(flags[0].show, "+44 United Kingdom");
  EXPECT_EQ(flags[0].flag, "GB");
  EXPECT_EQ(flags[0].title, "United Kingdom");
  EXPECT_EQ(flags[1].area, "353") << "a numeric calling code still reads as text";
}

TEST(VLInterestModel, DealTitlePutsTheTitleOnOneLine) {
  struct Case {
    std::string title;
    std::string want;
  };
  // In "Art /  Design" the space before the slash stays and both after it go. In "\n  Yoga" the
  // leading run shrinks to one space and remains, because only the end is trimmed.
  const Case cases[] = {
      {"", ""},
      {"Travel", "Travel"},
      {"Board  Games\nNight", "Board Games Night"},
      {"Art/\nDesign", "Art/Design"},
      {"Art /  Design", "Art /Design"},
      {"Cooking\n", "Cooking"},
      {"Cooking \n \n", "Cooking"},
      {"\n  Yoga", " Yoga"},
      {"Outdoor\nAdventures", "Outdoor Adventures"},
  };
  for (const auto& c : cases) {
    VLInterestModel m;
    // Assigned directly and not through `setTitle`, so localisation plays no part in the result.
    m.title = c.title;
    EXPECT_EQ(m.dealTitle(), c.want) << '"' << c.title << '"';
  }
}

TEST(VLValueModel, MakeSetsTheThreeFields) {
  auto v = VLValueModel::make("u42", true, 7);
  EXPECT_TRUE(v.select);
  EXPECT_EQ(v.ID, "u42");
  EXPECT_EQ(v.count, 7);
}

}  // namespace
