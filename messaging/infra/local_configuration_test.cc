/*
 * Checks how settings are derived from a property list: the defaults, the conversion of text to
 * numbers and flags, the fallback for unusable values, and the log line for a file that cannot be
 * used. The table tests build a JSON map in memory and pass it to fromDictionary, while two tests
 * go through fromFile, one with a temporary folder and one with the file in the main bundle. The
 * bundle test also hands the parsed keys to the transport engine, whose key state lies outside the
 * configuration object and remains after the test.
 */
#include "messaging/infra/local_configuration.h"

#include <gtest/gtest.h>

#include "platform/base/bundle.h"
#include "platform/base/container.h"
#include "platform/base/log.h"

namespace {

using base::Json;

TEST(LocalConfiguration, EmptyMapGivesEveryDefault) {
  auto c = KSLocalConfiguration::fromDictionary(Json::object());
  EXPECT_EQ(c.voiceEncodeBitRate(), 5);
  EXPECT_TRUE(c.csSuspendWhenLeave());
  EXPECT_FLOAT_EQ(c.imageQuality(), 0.3f);
  EXPECT_EQ(c.imageWidth(), 960u);
  EXPECT_EQ(c.imageHeight(), 960u);
  EXPECT_EQ(c.thumbnailWidth(), 240u);
  EXPECT_EQ(c.thumbnailHeight(), 240u);
  EXPECT_FLOAT_EQ(c.thumbnailQuality(), 0.3f);
  EXPECT_EQ(c.maxOriginalImageSize(), 200u);
  EXPECT_FALSE(c.forceKeepAlive());
  EXPECT_EQ(c.maxReconnectTimer(), 64u);
  EXPECT_EQ(c.fileMessageRelativePath(), "Documents/MyFile");
  EXPECT_EQ(c.maxRangeUnit(), 1048576);
  EXPECT_EQ(c.pinnedCertificateName(), "KeshCloudDownload");
  EXPECT_TRUE(c.rlsEnable());
  EXPECT_EQ(c.rlsMaxParticipants(), 5u);
  EXPECT_EQ(c.rlsSupportConverationTypes(), (std::vector<int64_t>{1, 2}));
  EXPECT_TRUE(c.naviHost().empty());
  EXPECT_FALSE(c.scrambleKey0().has_value());
  // With neither key set the call must refuse, so this test leaves the engine's keys as they were.
  EXPECT_FALSE(c.applyScrambleKeys());
}

TEST(LocalConfiguration, VoiceRatesMapToModesAndOthersToFive) {
  // 5 is both the mode of 7950 and the fallback, so 8000, "junk" and -1 give the same result as a
  // listed rate. The text "12200" must convert to the number first and then map to 7.
  const std::pair<Json, int32_t> cases[] = {
      {4750, 0},  {5150, 1},  {5900, 2}, {6700, 3},    {7400, 4},   {7950, 5},
      {10200, 6}, {12200, 7}, {8000, 5}, {"12200", 7}, {"junk", 5}, {-1, 5},
  };
  for (const auto& [rate, mode] : cases) {
    // Names the rate in a failure message, since the expectation inside the loop is the same line
    // for each case.
    SCOPED_TRACE(rate.dump());
    auto c = KSLocalConfiguration::fromDictionary({{"Voice", {{"AudioEncodingBitRate", rate}}}});
    EXPECT_EQ(c.voiceEncodeBitRate(), mode);
  }
}

TEST(LocalConfiguration, KeysTakeTheirValueOrTheirDefault) {
  struct Case {
    const char* name;
    Json root;
    std::function<bool(const KSLocalConfiguration&)> holds;
  };
  // Zero is judged key by key: an ImageWidth of 0 is kept, whereas 0 for MaxReconnectTimer,
  // MaxRangeUnit or MaxParticipants brings back the default. The 4 GiB range does not fit in 32
  // bits, so it fails if the value is narrowed on the way.
  const Case cases[] = {
      {"reconnect 0",
       {{"Connection", {{"MaxReconnectTimer", 0}}}},
       [](auto& c) { return c.maxReconnectTimer() == 64; }},
      {"reconnect -3",
       {{"Connection", {{"MaxReconnectTimer", -3}}}},
       [](auto& c) { return c.maxReconnectTimer() == 64; }},
      {"reconnect 30",
       {{"Connection", {{"MaxReconnectTimer", 30}}}},
       [](auto& c) { return c.maxReconnectTimer() == 30; }},
      {"only max size",
       {{"Image", {{"MaxOriginalImageSize", 500}}}},
       [](auto& c) {
         // Setting one key of a group must leave its neighbours at their defaults, so the two
         // sizes are checked as well.
         return c.maxOriginalImageSize() == 500 && c.imageWidth() == 960 && c.imageHeight() == 960;
       }},
      {"only width",
       {{"Image", {{"ImageWidth", 1280}}}},
       [](auto& c) { return c.imageWidth() == 1280 && c.maxOriginalImageSize() == 200; }},
      {"zero width kept",
       {{"Image", {{"ImageWidth", 0}}}},
       [](auto& c) { return c.imageWidth() == 0; }},
      {"empty path",
       {{"File", {{"RelativePath", ""}}}},
       [](auto& c) { return c.fileMessageRelativePath() == "Documents/MyFile"; }},
      {"range 0",
       {{"File", {{"MaxRangeUnit", 0}}}},
       [](auto& c) { return c.maxRangeUnit() == 1048576; }},
      {"range 4 GiB",
       {{"File", {{"MaxRangeUnit", int64_t{1} << 32}}}},
       [](auto& c) { return c.maxRangeUnit() == int64_t{1} << 32; }},
      {"pinned certificate",
       {{"File", {{"PinnedCertificate", "StorageServer"}}}},
       [](auto& c) { return c.pinnedCertificateName() == "StorageServer"; }},
      {"empty pinned certificate",
       {{"File", {{"PinnedCertificate", ""}}}},
       [](auto& c) { return c.pinnedCertificateName() == "KeshCloudDownload"; }},
      {"empty types",
       {{"RealTimeLocationShare", {{"SupportConversationTypes", Json::array()}}}},
       [](auto& c) {
         // An empty list counts as unusable and does not mean "no types"; a list with one entry
         // replaces the default pair instead of adding to it.
         return c.rlsSupportConverationTypes() == std::vector<int64_t>{1, 2};
       }},
      {"types 3",
       {{"RealTimeLocationShare", {{"SupportConversationTypes", {3}}}}},
       [](auto& c) { return c.rlsSupportConverationTypes() == std::vector<int64_t>{3}; }},
      {"rls off",
       {{"RealTimeLocationShare", {{"Enable", false}}}},
       [](auto& c) { return !c.rlsEnable(); }},
      {"keep alive as text",
       {{"Connection", {{"ForceKeepAlive", "YES"}}}},
       [](auto& c) { return c.forceKeepAlive(); }},
      {"suspend as text 0",
       {{"CustomerService", {{"SuspendWhenLeave", "0"}}}},
       [](auto& c) { return !c.csSuspendWhenLeave(); }},
      {"quality as text",
       {{"Image", {{"ThumbnailQuality", "0.75"}}}},
       [](auto& c) { return c.thumbnailQuality() == 0.75f; }},
      {"participants 0",
       {{"RealTimeLocationShare", {{"MaxParticipants", 0}}}},
       [](auto& c) { return c.rlsMaxParticipants() == 5; }},
      {"group not a map", {{"Image", "wide"}}, [](auto& c) { return c.imageWidth() == 960; }},
      {"bad scramble key",
       {{"Server", {{"ScrambleKey0", "00112233445566zz"}}}},
       [](auto& c) { return !c.scrambleKey0().has_value(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The predicate yields only true or false, so the case name traced above is what identifies a
    // failure.
    EXPECT_TRUE(c.holds(KSLocalConfiguration::fromDictionary(c.root)));
  }
}

TEST(LocalConfiguration, MissingOrDamagedFileGivesDefaultsWithOneLogLine) {
  base::TempDir dir;
  auto damaged = dir.path() / "damaged.plist";
  // The text stops inside the first key, so the file exists but cannot be parsed; the array file
  // below parses well and fails only on the type of its root.
  ASSERT_TRUE(base::Container::write_file_atomically(damaged, "<plist><dict><key>Voice").ok());
  auto not_a_map = dir.path() / "array.plist";
  ASSERT_TRUE(base::Container::write_file_atomically(
                  not_a_map, "<plist version=\"1.0\"><array><integer>1</integer></array></plist>")
                  .ok());
  const std::pair<std::optional<std::filesystem::path>, const char*> cases[] = {
      {std::nullopt, "no KSConfig.plist"},
      {dir.path() / "absent.plist", "no KSConfig.plist"},
      {damaged, "cannot be read"},
      {not_a_map, "does not hold a map"},
  };
  for (const auto& [file, words] : cases) {
    SCOPED_TRACE(words);
    // Created anew in each pass, so the count of one line below covers this case alone.
    base::ScopedLogCapture capture;
    auto c = KSLocalConfiguration::fromFile(file);
    EXPECT_EQ(c.maxReconnectTimer(), 64u);
    EXPECT_EQ(c.voiceEncodeBitRate(), 5);
    auto lines = capture.entries();
    // Must be an ASSERT, because the next lines index the first entry and would read past the end
    // of an empty list.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].tag, "KSConfig");
    EXPECT_NE(lines[0].message.find(words), std::string::npos) << lines[0].message;
  }
}

TEST(LocalConfiguration, BundledFileCarriesTheServiceSettings) {
  auto path =
      base::Bundle::main().path(KSLocalConfiguration::kFileName, KSLocalConfiguration::kFileType);
  ASSERT_TRUE(path.has_value());
  base::ScopedLogCapture capture;
  auto c = KSLocalConfiguration::fromFile(path);
  // A usable file must load silently; a line at info level or above would mean a fallback was
  // taken.
  EXPECT_EQ(capture.count_at_least(base::LogLevel::kInfo), 0u);
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // "begins with" and any port may follow.
  EXPECT_EQ(c.naviHost().rfind("127.0.0.1:", 0), 0u);
  EXPECT_FALSE(c.appKey().empty());
  ASSERT_TRUE(c.scrambleKey0().has_value());
  ASSERT_TRUE(c.scrambleKey1().has_value());
  EXPECT_NE(*c.scrambleKey0(), *c.scrambleKey1());
  EXPECT_NE(*c.scrambleKey0(), KeshCloud::KmtpKey{});
  EXPECT_EQ(c.feedbackLogServer().rfind("https://", 0), 0u);
  EXPECT_EQ(c.voiceEncodeBitRate(), 5);

  // The keys must reach the engine before one is selected. True picks the second key and false the
  // first, and ending on false leaves the first one selected for whatever runs next in this
  // process.
  ASSERT_TRUE(c.applyScrambleKeys());
  EXPECT_TRUE(KeshCloud::ScrambleKeysConfigured());
  KeshCloud::SelectScrambleKey(true);
  EXPECT_EQ(KeshCloud::CurrentScrambleKey(), *c.scrambleKey1());
  KeshCloud::SelectScrambleKey(false);
  EXPECT_EQ(KeshCloud::CurrentScrambleKey(), *c.scrambleKey0());
}

TEST(LocalConfiguration, ScrambleKeyParsesSixteenHexDigitsOnly) {
  // Two digits make one byte, in reading order, and both letter cases are accepted: "A0" gives
  // 0xa0.
  EXPECT_EQ(KSLocalConfiguration::parseScrambleKey("00ff10A0b1c2d3e4"),
            (KeshCloud::KmtpKey{0x00, 0xff, 0x10, 0xa0, 0xb1, 0xc2, 0xd3, 0xe4}));
  // The first three have the wrong length (0, 4 and 18). The last two are exactly 16 characters
  // long, so only a check of each character rejects the "x" and the leading space.
  for (const char* bad :
       {"", "00ff", "00ff10A0b1c2d3e4ff", "0x00ff10A0b1c2d3", " 0ff10A0b1c2d3e4"}) {
    EXPECT_FALSE(KSLocalConfiguration::parseScrambleKey(bad).has_value()) << bad;
  }
}

}  // namespace
