/*
 * Checks that archives come back equal to what was written and that altered, cut or foreign bytes
 * are refused. Tests on bytes call decode() to see the exact error code, while tests on files go
 * through read_file(), which gives only an empty optional, and look at the captured log. Most
 * share one sample value, and payloads that encode() cannot produce are framed by a helper that
 * writes the layout by hand. That helper and the byte offsets used here must follow the archive
 * layout when it changes.
 */
#include "platform/base/keyed_archive.h"

#include <sys/resource.h>

#include <csignal>

#include <gtest/gtest.h>

#include "platform/base/container.h"
#include "platform/base/digest.h"
#include "platform/base/log.h"

namespace base {
namespace {

// One value of many kinds: text beyond ASCII, integers, a fraction, bytes, a null. A braced pair
// that starts with a string becomes an object member here, while {2, 2} stays an array.
const Json kUser = {{"user",
                     {{"_userId", "57"},
                      {"_userName", "Ann \xE2\x9C\x93"},
                      {"_age", 31},
                      {"_gender", 2},
                      {"_lookFor", {2, 2}},
                      {"_score", 1.25},
                      {"_avatar", Json::binary({0x00, 0xFF, 0x10})},
                      {"_none", nullptr}}}};

TEST(KeyedArchive, FileRoundTripGivesTheSameValue) {
  TempDir dir;
  fs::path file = dir.path() / "Documents" / "user";
  ASSERT_TRUE(KeyedArchive::write_file(file, "VLUserModel", kUser).ok());
  auto back = KeyedArchive::read_file(file, "VLUserModel");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, kUser);
  // Bytes must come back as binary, not as text or an array of numbers.
  EXPECT_TRUE((*back)["user"]["_avatar"].is_binary());
}

TEST(KeyedArchive, WrongClassReadsAsNothing) {
  TempDir dir;
  fs::path file = dir.path() / "user";
  ASSERT_TRUE(KeyedArchive::write_file(file, "VLCoinModel", kUser).ok());
  EXPECT_FALSE(KeyedArchive::read_file(file, "VLUserModel").has_value());
  // read_file() hides the reason, so decode() is asked as well to show that the class was refused
  // and not the bytes.
  auto r = KeyedArchive::decode(KeyedArchive::encode("VLCoinModel", kUser), "VLUserModel");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, kFormatWrongClass);
}

TEST(KeyedArchive, EveryTruncationReadsAsNothing) {
  TempDir dir;
  std::string bytes = KeyedArchive::encode("VLUserModel", kUser);
  // Each proper prefix, the empty one included. Lengths 0 to 5 fail as no archive, 6 to 22 as a
  // truncated header (the payload starts at 23 for this class name), and the rest for their total
  // length.
  for (size_t n = 0; n < bytes.size(); ++n) {
    auto r = KeyedArchive::decode(std::string_view(bytes).substr(0, n), "VLUserModel");
    EXPECT_FALSE(r.ok()) << n;
  }
  fs::path file = dir.path() / "user";
  ASSERT_TRUE(Container::write_file_atomically(file, bytes.substr(0, bytes.size() / 2)).ok());
  ScopedLogCapture log;
  EXPECT_FALSE(KeyedArchive::read_file(file, "VLUserModel").has_value());
  EXPECT_TRUE(log.contains("user"));
}

TEST(KeyedArchive, DamagedBytesAndForeignFilesReadAsNothing) {
  std::string bytes = KeyedArchive::encode("VLUserModel", kUser);
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::string flipped = bytes;
    // XOR with a nonzero constant changes every byte it is applied to, so no round tests an intact
    // archive. Flips in the stored checksum count too, as it then no longer matches the sum.
    flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
    EXPECT_FALSE(KeyedArchive::decode(flipped, "VLUserModel").ok()) << i;
  }
  EXPECT_FALSE(KeyedArchive::decode("{\"user\": {}}", "VLUserModel").ok());
  // The length must match exactly, so even one byte after an intact archive is refused.
  EXPECT_FALSE(KeyedArchive::decode(bytes + "x", "VLUserModel").ok());
}

// A well-formed, correctly summed archive around any payload bytes.
std::string archive_around(std::string_view class_name, std::string_view payload) {
  // Built by hand because encode() takes a Json and so cannot wrap bytes that are no value. The
  // name's length is written as a zero byte and one more, so class_name must be shorter than 256
  // bytes.
  std::string out = "VLKA";
  out += {'\0', '\1', '\0', static_cast<char>(class_name.size())};
  out += class_name;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((payload.size() >> shift) & 0xFF));
  }
  out += payload;
  auto sum = sha1(out);
  out.append(reinterpret_cast<const char*>(sum.data()), 8);
  return out;
}

TEST(KeyedArchive, SummedPayloadThatIsNoValueReadsAsDamaged) {
  struct Case {
    const char* name;
    std::string payload;
  };
  const Case cases[] = {
      {"array longer than memory", std::string("\x9b\xff\xff\xff\xff\xff\xff\xff\xff", 9)},
      {"map longer than memory", std::string("\xbb\xff\xff\xff\xff\xff\xff\xff\xff", 9)},
      {"nested huge array", std::string("\x81\x9b\x9b\x9b\x9b\x9b\x9b\x9b\x9b\x43", 10)},
      {"array cut short", std::string("\x83\x01\x02", 3)},
      {"reserved byte", std::string("\x1c", 1)},
      {"value followed by more", std::string("\x01\x02", 2)},
  };
  // The frame and sum are right in each case, so decode() gets as far as the CBOR parser. The huge
  // lengths must end as an error, not as an exception that leaves decode().
  for (const Case& c : cases) {
    auto r = KeyedArchive::decode(archive_around("KSDiskCache", c.payload), "KSDiskCache");
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().code, kFormatDamaged) << c.name;
  }
  // The same wrapping around a real value reads, so the cases above fail for their payload.
  const std::string good("\xa1\x61k\x61v", 5);
  // The payload is a map of one pair (a1) whose key and value are one-byte texts (61), k and v.
  auto r = KeyedArchive::decode(archive_around("KSDiskCache", good), "KSDiskCache");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, Json({{"k", "v"}}));
}

TEST(KeyedArchive, OtherFormatVersionReadsAsNothing) {
  std::string bytes = KeyedArchive::encode("VLUserModel", kUser);
  // Byte 5 is the low byte of the version, after four bytes of magic and the high byte. The
  // checksum is left stale, so this also shows that the version is judged first.
  bytes[5] = 2;
  auto r = KeyedArchive::decode(bytes, "VLUserModel");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, kFormatWrongVersion);
}

TEST(KeyedArchive, MissingOrEmptyFileReadsAsNothingQuietly) {
  TempDir dir;
  ScopedLogCapture log;
  EXPECT_FALSE(KeyedArchive::read_file(dir.path() / "none", "VLUserModel").has_value());
  ASSERT_TRUE(Container::write_file_atomically(dir.path() / "empty", "").ok());
  EXPECT_FALSE(KeyedArchive::read_file(dir.path() / "empty", "VLUserModel").has_value());
  EXPECT_EQ(log.count_at_least(LogLevel::kWarning), 0u);
}

TEST(KeyedArchive, FailedWriteKeepsThePreviousArchive) {
  TempDir dir;
  fs::path file = dir.path() / "user";
  ASSERT_TRUE(KeyedArchive::write_file(file, "VLUserModel", kUser).ok());
  Json bigger = kUser;
  bigger["user"]["_userName"] = std::string(8192, 'z');
  {
    // Writes past 64 bytes fail (EFBIG), even for root.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // The default action of SIGXFSZ ends the process; ignored, it lets the write return an error
    // instead.
    auto handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered, so that it can be raised again without privileges.
    small.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &small);
    Status s = KeyedArchive::write_file(file, "VLUserModel", bigger);
    // The limit holds for the whole process, so it is restored before the checks and writes that
    // follow.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, handler);
    EXPECT_FALSE(s.ok());
  }
  EXPECT_EQ(KeyedArchive::read_file(file, "VLUserModel"), kUser);
  // A folder at the target is never replaced.
  ASSERT_TRUE(Container::create_directories(dir.path() / "dir").ok());
  EXPECT_FALSE(KeyedArchive::write_file(dir.path() / "dir", "VLUserModel", kUser).ok());
  EXPECT_TRUE(Container::is_directory(dir.path() / "dir"));
}

}  // namespace
}  // namespace base
