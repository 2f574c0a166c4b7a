// The navigation and HTTP DNS servers' journals under a flood of requests without credentials:
// they keep within their bytes and the newest lines, and members are still answered.
#include "testkit/navigation/navigation_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <string>

#include "platform/base/container.h"
#include "testkit/navigation/http_dns_server.h"

namespace testkit {
namespace {

namespace fs = std::filesystem;

// Counts a file as at least 4096 bytes, so a journal split into many tiny files cannot look
// smaller than the space it takes: 100 bytes count as 4096, 5000 bytes as 5000. Subfolders are not
// entered.
uint64_t disk_bytes(const fs::path& folder) {
  uint64_t total = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    total += std::max<uint64_t>(fs::file_size(entry.path()), 4096);
  }
  return total;
}

// A newline at the end of the file does not yield an extra empty line, so the result is the last
// record written. A file that cannot be opened gives an empty string.
std::string last_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  return last;
}

TEST(NavigationJournal, AFloodWithoutTokensStaysWithinTheJournalsBytes) {
  base::TempDir temp;
  const fs::path dir = temp.path() / "navi";
  fs::create_directories(dir);
  constexpr uint64_t kBound = 96 * 1024;
  NavigationServer navi({.app_key = "key",
                         .check_token = [](const std::string& token) -> std::optional<std::string> {
                           if (token == "good") return "10001";
                           return std::nullopt;
                         },
                         .messaging = "127.0.0.1:1",
                         .journal = dir / "navigation.jsonl",
                         .journal_bytes = kBound});
  ASSERT_TRUE(navi.running());
  httplib::Client client("127.0.0.1", navi.plain().port());
  // The right appId takes the requests past the 403 check, so the empty token is what refuses
  // them, and the long clientIp header makes each journal line about 2 KB.
  const httplib::Headers flood{{"appId", "key"}, {"clientIp", std::string(2000, '9')}};
  for (int i = 0; i < 400; ++i) {
    auto res = client.Post("/navi.xml", flood, "token=", "application/x-www-form-urlencoded");
    // A failed connection leaves no response to read, so the test must stop here before res is
    // dereferenced.
    ASSERT_TRUE(res) << i;
    ASSERT_EQ(res->status, 401);
  }
  // 400 lines of 2 KB would be 800 KB; the journal keeps to its bound.
  EXPECT_LE(disk_bytes(dir), kBound);
  auto res = client.Post("/navi.xml", {{"appId", "key"}, {"clientIp", "127.0.0.1"}}, "token=good",
                         "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The handler appends before it returns the reply, so the accepted request is expected as the
  // newest line. Finding it shows that trimming drops old lines, not new ones.
  const base::Json line = base::parse_json(last_line(dir / "navigation.jsonl"));
  ASSERT_TRUE(line.is_object());
  EXPECT_EQ(line["user"], "10001");
  EXPECT_EQ(line["status"], 200);
}

TEST(HttpDnsJournal, AFloodOfUnsignedLookupsStaysWithinTheJournalsBytes) {
  base::TempDir temp;
  const fs::path dir = temp.path() / "dns";
  fs::create_directories(dir);
  constexpr uint64_t kBound = 64 * 1024;
  HttpDnsServer dns({.account_id = "123456",
                     .secret = "s",
                     .hosts = {{"localhost", {.ipv4 = {"127.0.0.1"}}}},
                     .journal = dir / "httpdns.jsonl",
                     .journal_bytes = kBound});
  ASSERT_TRUE(dns.running());
  httplib::SSLClient tls("127.0.0.1", dns.peer().port());
  tls.enable_server_certificate_verification(false);
  // The host is copied into each journal line, so 200 lookups offer about 600 KB against a bound
  // of 64 KB.
  const std::string host(3000, 'h');
  for (int i = 0; i < 200; ++i) {
    // The expiry check is off by default, so "expires=1" is not what refuses the lookup: the
    // two-character signature fails on length against the expected 64.
    auto res = tls.Get(dns.path() + "?host=" + host + "&expires=1&sign=00");
    ASSERT_TRUE(res) << i;
    ASSERT_EQ(res->status, 403);
  }
  EXPECT_LE(disk_bytes(dir), kBound);
  const base::Json line = base::parse_json(last_line(dir / "httpdns.jsonl"));
  ASSERT_TRUE(line.is_object());
  EXPECT_EQ(line["signed"], false);
}

}  // namespace
}  // namespace testkit
