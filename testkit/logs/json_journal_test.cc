// The journals of the loopback servers: bounded as the log files are, whole lines only, and the
// bound holds across restarts.
#include "testkit/logs/json_journal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/container.h"

namespace {

namespace fs = std::filesystem;
using testkit::JsonJournal;

// Every line of the journal's files, oldest first; a line that is no JSON object fails the test.
std::vector<base::Json> lines_of(const JsonJournal& journal) {
  std::vector<base::Json> out;
  for (const fs::path& file : journal.files()) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      out.push_back(base::parse_json(line));
      EXPECT_TRUE(out.back().is_object()) << file << ": " << line;
    }
  }
  return out;
}

uint64_t disk_bytes(const fs::path& folder) {
  uint64_t total = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    total += std::max<uint64_t>(fs::file_size(entry.path()), 4096);
  }
  return total;
}

TEST(JsonJournal, LinesOfBytesThatAreNotUtf8AreWrittenWhole) {
  base::TempDir temp;
  JsonJournal journal({.file = temp.path() / "journal.jsonl"});
  ASSERT_TRUE(journal.append({{"clientIp", "\xff\xfe"}}));
  ASSERT_TRUE(journal.append({{"clientIp", "127.0.0.1"}}));
  std::ifstream in(temp.path() / "journal.jsonl");
  std::string first, second;
  ASSERT_TRUE(std::getline(in, first) && std::getline(in, second));
  EXPECT_EQ(first, "{\"clientIp\":\"\xEF\xBF\xBD\xEF\xBF\xBD\"}");
  EXPECT_EQ(second, "{\"clientIp\":\"127.0.0.1\"}");
}

TEST(JsonJournal, KeepsTheNewestLinesWithinItsBytesAcrossRestarts) {
  base::TempDir temp;
  const fs::path dir = temp.path();
  const JsonJournal::Options options{
      .file = dir / "navigation.jsonl", .total_bytes = 64 * 1024, .segment_bytes = 16 * 1024};
  const std::string padding(100, 'x');
  int n = 0;
  {
    JsonJournal journal(options);
    for (; n < 5000; ++n) ASSERT_TRUE(journal.append({{"n", n}, {"pad", padding}}));
    EXPECT_LE(journal.bytes(), options.total_bytes);
    EXPECT_LE(disk_bytes(dir), options.total_bytes);
    // The oldest went, whole segments at a time; the newest are all there, in order.
    const std::vector<base::Json> lines = lines_of(journal);
    ASSERT_GT(lines.size(), 200u);
    EXPECT_EQ(lines.back()["n"], n - 1);
    for (size_t i = 1; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i]["n"].get<int>(), lines[i - 1]["n"].get<int>() + 1) << i;
    }
    EXPECT_EQ(journal.files().back(), options.file);
    EXPECT_GE(journal.files().size(), 3u);
  }
  {
    // A restart goes on after the newest segment and still keeps the bound, also with a
    // smaller one than before.
    JsonJournal journal({.file = options.file, .total_bytes = 32 * 1024, .segment_bytes = 8192});
    EXPECT_LE(disk_bytes(dir), 32u * 1024);
    for (int i = 0; i < 500; ++i, ++n) ASSERT_TRUE(journal.append({{"n", n}, {"pad", padding}}));
    EXPECT_LE(disk_bytes(dir), 32u * 1024);
    const std::vector<base::Json> lines = lines_of(journal);
    EXPECT_EQ(lines.back()["n"], n - 1);
    for (size_t i = 1; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i]["n"].get<int>(), lines[i - 1]["n"].get<int>() + 1) << i;
    }
  }
  // Files beside it that are not its segments are none of its business.
  std::ofstream(dir / "navigation.old.jsonl") << "kept\n";
  JsonJournal again(options);
  EXPECT_TRUE(fs::exists(dir / "navigation.old.jsonl"));
}

// Lines written from several threads at once stay whole and none is lost below the bound.
TEST(JsonJournal, LinesFromSeveralThreadsStayWhole) {
  base::TempDir temp;
  const fs::path dir = temp.path();
  JsonJournal journal(
      {.file = dir / "httpdns.jsonl", .total_bytes = 1u << 20, .segment_bytes = 4096});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i)
        journal.append({{"t", t}, {"i", i}, {"pad", std::string(50, 'y')}});
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(lines_of(journal).size(), 800u);
}

}  // namespace
