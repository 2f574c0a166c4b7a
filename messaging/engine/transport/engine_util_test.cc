// The engine's shared helpers: text helpers, directories, clocks on the manual clock, the uid
// generator, the protocol log sink and the lock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "messaging/engine/transport/engine_util.h"
#include "messaging/engine/transport/message_uid.h"
#include "messaging/engine/transport/mutex.h"
#include "messaging/engine/transport/protocol_log.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"

namespace KeshCloud {
namespace {

// Stores each line as an owned string beside its flag, so a test can compare after the logging
// call has returned.
struct RecordingLog : LogInfoListener {
  std::vector<std::pair<std::string, int>> lines;
  void OnLogInfo(const char* text, int high_level) override {
    lines.emplace_back(text, high_level);
  }
};

TEST(EngineUtil, ReplaceAllCountsAndContinuesAfterEachReplacement) {
  struct Case {
    std::string text, from, to, expected;
    int count;
  };
  // The scan goes on behind the inserted text: "aaa" with "a" to "aa" gives six letters and a
  // count of 3, where rescanning the replacement would never end. An empty `from` matches nothing
  // and counts 0, while an empty `to` deletes.
  const Case cases[] = {
      {"a-b-c", "-", "_", "a_b_c", 2}, {"aaa", "a", "aa", "aaaaaa", 3},
      {"abc", "", "x", "abc", 0},      {"", "a", "b", "", 0},
      {"xyxy", "xy", "", "", 2},       {"no match", "z", "y", "no match", 0},
  };
  // By value, because ReplaceAll edits the text in place and the table is const.
  for (Case tc : cases) {
    EXPECT_EQ(ReplaceAll(tc.text, tc.from, tc.to), tc.count) << tc.expected;
    EXPECT_EQ(tc.text, tc.expected);
  }
}

// The last brace counts, not the matching one: the inner "}" of the first input is passed over and
// only the text behind the outer one goes. Without a brace, or with empty input, the text comes
// back whole.
TEST(EngineUtil, TrimAfterLastBraceEndsAtTheLastBrace) {
  EXPECT_EQ(TrimAfterLastBrace("{\"a\":{}}garbage"), "{\"a\":{}}");
  EXPECT_EQ(TrimAfterLastBrace("no brace"), "no brace");
  EXPECT_EQ(TrimAfterLastBrace("}"), "}");
  EXPECT_EQ(TrimAfterLastBrace(""), "");
}

TEST(EngineUtil, EscapeLikeEscapesWildcardsAndTheEscapeCharacter) {
  struct Case {
    std::string text, expected;
    bool escaped;
  };
  // The quote in "it's" stays as it is, since the result is bound as a parameter and only LIKE's
  // own characters matter. The escape character has to be doubled, so "a/b" becomes "a//b";
  // otherwise the pattern would read "/b" as an escape.
  const Case cases[] = {
      {"50%_it's", "50/%/_it's", true}, {"it's", "it's", false}, {"a/b", "a//b", true},
      {"plain", "plain", false},        {"", "", false},
  };
  for (const Case& tc : cases) {
    // Starts as the opposite of the expected value, so the call has to write the flag in both
    // directions, also to false.
    bool escaped = !tc.escaped;
    EXPECT_EQ(EscapeLike(tc.text, &escaped), tc.expected);
    EXPECT_EQ(escaped, tc.escaped) << tc.text;
  }
}

TEST(EngineUtil, CopyToFieldNeverSplitsAUtf8Sequence) {
  const std::string e_acute = "\xC3\xA9";        // 2 bytes
  const std::string euro = "\xE2\x82\xAC";       // 3 bytes
  const std::string smile = "\xF0\x9F\x98\x80";  // 4 bytes
  // A size of 5 leaves 4 bytes for text. "abc" plus a two-byte character needs 5, so the whole
  // character is dropped and 3 bytes remain; "ab" plus the same character is exactly 4 and stays.
  // In the 65-byte row 63 + 2 exceeds 64, which leaves 63.
  struct Case {
    const char* name;
    std::string text;
    size_t size;
    std::string expected;
  } cases[] = {
      {"fits", "abc", 8, "abc"},
      {"ASCII cut at the width", "abcdefghij", 5, "abcd"},
      {"two-byte sequence cut in half", "abc" + e_acute, 5, "abc"},
      {"two-byte sequence fits exactly", "ab" + e_acute, 5, "ab" + e_acute},
      {"three-byte sequence cut after one byte", "abc" + euro, 5, "abc"},
      {"three-byte sequence cut after two bytes", "ab" + euro, 5, "ab"},
      {"four-byte sequence cut", "a" + smile + "b", 5, "a"},
      {"four-byte sequence fits exactly", smile + "b", 5, smile},
      {"only the cut sequence goes", e_acute + e_acute + e_acute, 6, e_acute + e_acute},
      {"an id filling the 65-byte field", std::string(63, 'x') + e_acute, 65, std::string(63, 'x')},
      {"empty", "", 4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled with a non-zero character, so the zeros checked below can only come from the call.
    std::vector<char> field(c.size, '#');
    EXPECT_EQ(CopyToField(field.data(), field.size(), c.text), c.expected.size());
    EXPECT_EQ(std::string(field.data()), c.expected);
    // Every byte after the text is zero.
    for (size_t i = c.expected.size(); i < field.size(); ++i) ASSERT_EQ(field[i], '\0') << i;
  }
  // Size 1 has room for the terminator alone: nothing is copied, yet the byte still has to become
  // zero.
  char none[1] = {'#'};
  EXPECT_EQ(CopyToField(none, 1, "abc"), 0u);
  EXPECT_EQ(none[0], '\0');
}

// The category follows the id directly, with no separator and with all its digits, and an empty id
// leaves the category alone.
TEST(EngineUtil, ConversationKeyAppendsCategory) {
  EXPECT_EQ(ConversationKey("user42", 3), "user423");
  EXPECT_EQ(ConversationKey("room", 12), "room12");
  EXPECT_EQ(ConversationKey("", 1), "1");
}

TEST(EngineUtil, MakeDirsCreatesEveryDirectoryBeforeASeparator) {
  base::TempDir tmp;
  std::string with_slash = tmp.path().string() + "/a/b/c/";
  EXPECT_TRUE(MakeDirs(with_slash));
  EXPECT_TRUE(std::filesystem::is_directory(tmp.path().string() + "/a/b/c"));
  EXPECT_TRUE(FileExists(with_slash));

  // Without a closing separator the last part is taken as a file name: "x" is created and "y" is
  // not.
  std::string without = tmp.path().string() + "/x/y";
  EXPECT_TRUE(MakeDirs(without));
  EXPECT_TRUE(std::filesystem::is_directory(tmp.path().string() + "/x"));
  EXPECT_FALSE(FileExists(without));

  // 1102 characters, above the 1024-byte limit, so the call fails on length.
  EXPECT_FALSE(MakeDirs("/" + std::string(1100, 'p') + "/"));
  EXPECT_FALSE(FileExists(""));
}

// A regular file stands where a directory is needed, so creating "sub" below it has to fail and
// the failure has to reach the caller.
TEST(EngineUtil, MakeDirsFailsWhenAPrefixIsAFile) {
  base::TempDir tmp;
  std::string file = tmp.path().string() + "/file";
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_FALSE(MakeDirs(file + "/sub/"));
}

TEST(EngineUtil, ClocksFollowTheProjectClock) {
  base::ManualClock clock;
  // Installed before the first reading; the differences below only hold when both readings come
  // from the same clock.
  base::ScopedClock scoped(clock);
  int64_t wall = CurrentTimeMillis();
  int64_t mono = MonotonicMillis();
  EXPECT_EQ(wall, 1767225600000);
  EXPECT_EQ(CurrentTimeSeconds(), 1767225600);
  // Advancing moves wall and monotonic time together, whereas set_wall further down moves only the
  // wall: 1000 s reads as 1000000 ms while the monotonic difference stays at 1500. Intervals
  // therefore survive a change of the system time.
  clock.advance(std::chrono::milliseconds(1500));
  EXPECT_EQ(CurrentTimeMillis() - wall, 1500);
  EXPECT_EQ(MonotonicMillis() - mono, 1500);
  clock.set_wall(base::WallTime{std::chrono::seconds(1000)});
  EXPECT_EQ(CurrentTimeMillis(), 1000000);
  EXPECT_EQ(MonotonicMillis() - mono, 1500);
}

// The uid generator is one shared instance, so its seeder and its last uid would leak from test to
// test. Both are cleared before and after each test.
class MessageUidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CMessageUid::Instance().SetSeeder(nullptr);
    CMessageUid::Instance().Reset();
  }
  // Clearing afterwards matters too: one test installs a lambda that captures its locals by
  // reference, and it must not be called once that test has returned.
  void TearDown() override { SetUp(); }
  // Declared before scoped_, which refers to it: members are built in this order and destroyed in
  // reverse, so the clock outlives its installation.
  base::ManualClock clock_;
  base::ScopedClock scoped_{clock_};
};

TEST_F(MessageUidTest, SameMillisecondGivesConsecutiveUids) {
  uint64_t a = CMessageUid::Instance().NextLocalId("u", 1);
  uint64_t b = CMessageUid::Instance().NextLocalId("u", 1);
  // A uid is the millisecond shifted left by 10 with a counter in the low 10 bits. The first one
  // after a reset has counter 0, so it equals the shifted time.
  EXPECT_EQ(a, static_cast<uint64_t>(CurrentTimeMillis()) << 10);
  EXPECT_EQ(b, a + 1);
}

TEST_F(MessageUidTest, ClockSetBackStillIncreases) {
  uint64_t a = CMessageUid::Instance().NextLocalId("u", 1);
  // An hour back would give a much smaller uid if the clock alone decided; the next uid has to
  // follow the previous one instead.
  clock_.set_wall(clock_.now() - std::chrono::hours(1));
  EXPECT_EQ(CMessageUid::Instance().NextLocalId("u", 1), a + 1);
}

TEST_F(MessageUidTest, CounterWrapsAfter1024InOneMillisecond) {
  uint64_t first = CMessageUid::Instance().NextLocalId("u", 1);
  uint64_t last = first;
  // The clock stands still while 1101 uids are drawn in all, more than the 1024 one millisecond
  // can hold. They must still rise strictly, so the time part has to run ahead of the clock when
  // the counter wraps.
  for (int i = 0; i < 1100; ++i) {
    uint64_t next = CMessageUid::Instance().NextLocalId("u", 1);
    EXPECT_GT(next, last);
    last = next;
  }
  clock_.advance(std::chrono::milliseconds(5));
  uint64_t later = CMessageUid::Instance().NextLocalId("u", 1);
  // Five milliseconds are enough to overtake the borrowed time, so the time part is the clock's
  // again. The counter is not restarted by a new millisecond: counters 0 to 1100 are used up, and
  // 1101 % 1024 = 77 comes next.
  EXPECT_EQ(later, (static_cast<uint64_t>(CurrentTimeMillis()) << 10) | (1101 % 1024));
}

TEST_F(MessageUidTest, FirstUidAfterResetIsSeededFromTheStore) {
  std::vector<std::pair<std::string, int>> asked;
  // One minute ahead of the clock, so a result of stored + 1 shows that the seed wins over the
  // current time.
  uint64_t stored = (static_cast<uint64_t>(CurrentTimeMillis()) + 60000) << 10;
  CMessageUid::Instance().SetSeeder([&](const std::string& target, int category) {
    asked.emplace_back(target, category);
    return stored;
  });
  EXPECT_EQ(CMessageUid::Instance().NextLocalId("peer", 3), stored + 1);
  EXPECT_EQ(CMessageUid::Instance().NextLocalId("peer", 3), stored + 2);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], std::make_pair(std::string("peer"), 3));
  // Reset makes the generator ask the seeder again; without it the single question recorded above
  // would be the last.
  CMessageUid::Instance().Reset();
  stored = 0;  // a conversation without sent messages leaves the generator unseeded
  EXPECT_EQ(CMessageUid::Instance().NextLocalId("other", 1),
            static_cast<uint64_t>(CurrentTimeMillis()) << 10);
  EXPECT_EQ(asked.size(), 2u);
}

class ProtocolLogTest : public ::testing::Test {
 protected:
  // The listener is a member of the fixture, so it has to be taken out before the fixture is
  // destroyed.
  void TearDown() override { set_protocol_log_listener(0, nullptr); }
  RecordingLog log_;
};

TEST_F(ProtocolLogTest, LevelDecidesWhichLinesReachTheListener) {
  struct Case {
    int level;
    size_t lines;
  };
  for (Case tc : {Case{0, 0}, Case{1, 1}, Case{2, 2}}) {
    // Cleared at the start of each round and not at the end, so the two lines of level 2 are still
    // there for the checks after the loop.
    log_.lines.clear();
    set_protocol_log_listener(tc.level, &log_);
    ProtocolLog("P-reason-C;;;tag;;;%d", 1);
    ProtocolLogDetail("P-code-C;;;tag;;;%d", 2);
    EXPECT_EQ(log_.lines.size(), tc.lines) << "level " << tc.level;
  }
  ASSERT_EQ(log_.lines.size(), 2u);
  // The number is the high_level flag: 1 for ProtocolLog, 0 for ProtocolLogDetail.
  EXPECT_EQ(log_.lines[0], std::make_pair(std::string("P-reason-C;;;tag;;;1"), 1));
  EXPECT_EQ(log_.lines[1], std::make_pair(std::string("P-code-C;;;tag;;;2"), 0));
}

TEST_F(ProtocolLogTest, LongLineIsCutTo1023Characters) {
  set_protocol_log_listener(1, &log_);
  std::string long_text(3000, 'x');
  ProtocolLog("P-reason-C;;;long;;;%s", long_text.c_str());
  ASSERT_EQ(log_.lines.size(), 1u);
  // The cut applies to the formatted line: 20 characters of prefix plus the first 1003 of the
  // 3000.
  EXPECT_EQ(log_.lines[0].first.size(), 1023u);
  EXPECT_EQ(log_.lines[0].first.substr(0, 20), "P-reason-C;;;long;;;");
}

TEST_F(ProtocolLogTest, ErrorCheckingMutexRefusesSecondLockAndLogsIt) {
  set_protocol_log_listener(1, &log_);
  // By default a second lock from the owning thread is refused with EDEADLK instead of hanging,
  // and an unlock without ownership gives EPERM. Only the two failing calls log, hence exactly two
  // lines.
  Mutex m;
  ASSERT_TRUE(m.Lock());
  EXPECT_FALSE(m.Lock());
  EXPECT_TRUE(m.Unlock());
  EXPECT_FALSE(m.Unlock());
  ASSERT_EQ(log_.lines.size(), 2u);
  EXPECT_EQ(log_.lines[0].first, "P-code-C;;;mutex_lock;;;" + std::to_string(EDEADLK));
  EXPECT_EQ(log_.lines[1].first, "P-code-C;;;mutex_unlock;;;" + std::to_string(EPERM));

  // A recursive mutex counts its locks, so it needs as many unlocks before it is free.
  Mutex recursive(true);
  EXPECT_TRUE(recursive.Lock());
  EXPECT_TRUE(recursive.Lock());
  EXPECT_TRUE(recursive.Unlock());
  EXPECT_TRUE(recursive.Unlock());
  {
    CAutoLock hold(recursive);
    EXPECT_TRUE(hold.locked());
  }
  EXPECT_FALSE(recursive.Unlock());  // released by the scope
}

}  // namespace
}  // namespace KeshCloud
