// The built velmora-sandbox under the abuse of a hostile client: deeply nested JSON, clients
// that trickle requests, large bodies and large declared frames from anyone, and a member that
// never reads. After each, another member (the victim) still signs in and is answered, and the
// sandbox's peak resident memory stays bounded. The figures are printed for the record.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/infra/local_configuration.h"
#include "platform/base/container.h"
#include "testkit/api/api_server.h"
#include "testkit/api/seed.h"
#include "testkit/build_paths.h"
#include "testkit/routing/routing_server.h"
#include "testkit/sandbox/sandbox_process.h"

namespace testkit {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr int kGuardMs = 30000;

int64_t elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - since).count();
}

uint16_t port_of(const std::string& base) {
  return static_cast<uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
}

class SandboxAbuse : public ::testing::Test {
 protected:
  void SetUp() override {
    auto seed = read_seed(testkit::build_paths::sandbox_seed);
    ASSERT_TRUE(seed.ok()) << seed.error().message;
    seed_ = *seed;
    ASSERT_GE(seed_.size(), 2u);
    key_ = *KSLocalConfiguration::sharedInstance().scrambleKey0();
    // A small quarantine, so that the sanitizer's hold on freed memory does not hide whether
    // the sandbox itself keeps what it was sent.
    const char* asan = std::getenv("ASAN_OPTIONS");
    saved_asan_ = asan ? asan : "";
    had_asan_ = asan != nullptr;
    setenv("ASAN_OPTIONS", (saved_asan_ + ":quarantine_size_mb=16").c_str(), 1);
    auto running = start_sandbox(dir_.path() / "state", dir_.path() / "errors.txt");
    if (had_asan_) {
      setenv("ASAN_OPTIONS", saved_asan_.c_str(), 1);
    } else {
      unsetenv("ASAN_OPTIONS");
    }
    ASSERT_TRUE(running);
    api_base_ = running->api_base;
    messaging_port_ = running->messaging_port;
    sandbox_ = std::move(running->process);
  }

  pid_t pid() const { return sandbox_->pid(); }

  // The victim signs in over HTTP and gets a messaging token; how long that took.
  int64_t victim_answer_ms() {
    const auto start = Clock::now();
    const std::string token = sandbox_sign_in(api_base_, seed_[1]);
    EXPECT_FALSE(token.empty()) << sandbox_->errors();
    EXPECT_FALSE(sandbox_messaging_token(api_base_, token).empty());
    return elapsed_ms(start);
  }

  void report(const char* abuse, int64_t victim_ms) {
    std::printf("abuse: %-44s peak RSS %4lld MiB, RSS after %4lld MiB, victim %5lld ms\n", abuse,
                static_cast<long long>(status_mib(pid(), "VmHWM")),
                static_cast<long long>(status_mib(pid(), "VmRSS")),
                static_cast<long long>(victim_ms));
    std::fflush(stdout);
    reset_peak(pid());
  }

  base::TempDir dir_;
  std::vector<ApiSeedMember> seed_;
  KeshCloud::KmtpKey key_{};
  std::string saved_asan_;
  bool had_asan_ = false;
  std::unique_ptr<Sandbox> sandbox_;
  std::string api_base_;
  uint16_t messaging_port_ = 0;
};

TEST_F(SandboxAbuse, EachAbuseLeavesOtherMembersAnsweredAndMemoryBounded) {
  report("none (after start)", victim_answer_ms());
  const std::string token = sandbox_sign_in(api_base_, seed_[0]);
  ASSERT_FALSE(token.empty()) << sandbox_->errors();

  // Deeply nested JSON in both reports: refused, the sandbox lives on.
  {
    const std::string deep = R"({"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    for (const char* path : {"api/v6/Qvcommon/qvLoginTime", "api/v6/Qvcommon/qvUpdatePosition"}) {
      base::Json answer =
          sandbox_call("PUT", api_base_ + path,
                       {{"x-access-token", token}, {"Content-Type", "application/json"}}, deep);
      ASSERT_TRUE(answer.is_object()) << path << ": " << sandbox_->errors();
      EXPECT_EQ(answer["code"], ApiServer::kCodeBadParameters) << path;
    }
    report("JSON nested 100,000 deep", victim_answer_ms());
  }

  // Eight clients trickling unfinished requests while the victim signs in.
  {
    std::vector<int> slow;
    for (int i = 0; i < 8; ++i) {
      int fd = connect_to(port_of(api_base_));
      ASSERT_GE(fd, 0);
      const std::string start = "POST /api/v6/Qvlogin/qvIndex HTTP/1.1\r\nHost: x\r\nX-Slow: 1\r\n";
      ASSERT_TRUE(send_all(fd, start.data(), start.size()));
      slow.push_back(fd);
    }
    const int64_t victim = victim_answer_ms();
    for (int fd : slow) {
      pollfd p{fd, POLLIN, 0};
      EXPECT_EQ(poll(&p, 1, 0), 0) << "a slow client was dropped, not served beside";
      close(fd);
    }
    report("8 clients trickling headers", victim);
  }

  // Sixteen bodies of 64 MB, without a token.
  {
    const std::string body(64u << 20, 'b');
    int64_t before = status_mib(pid(), "VmRSS");
    for (int i = 0; i < 16; ++i) {
      int fd = connect_to(port_of(api_base_));
      ASSERT_GE(fd, 0);
      const std::string head =
          "PUT /api/v6/Qvcommon/qvLoginTime HTTP/1.1\r\nHost: x\r\n"
          "Content-Type: application/json\r\nConnection: close\r\n"
          "Content-Length: " +
          std::to_string(body.size()) + "\r\n\r\n";
      ASSERT_TRUE(send_all(fd, head.data(), head.size()));
      ASSERT_TRUE(send_all(fd, body.data(), body.size()));
      std::string answer;
      EXPECT_TRUE(drain_until_closed(fd, kGuardMs, &answer));
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer.substr(0, 64);
      close(fd);
    }
    const int64_t victim = victim_answer_ms();
    // Nothing of them is kept: what is resident afterwards is what was there before, give or
    // take one body and the allocator's slack.
    EXPECT_LT(status_mib(pid(), "VmRSS"), before + 160);
    EXPECT_LT(status_mib(pid(), "VmHWM"), before + 400);
    report("16 bodies of 64 MB, no token", victim);
  }

  // Frames declaring 268 MB before CONNECT, each followed by 4 MB.
  {
    const std::string filler(4u << 20, 'f');
    for (int i = 0; i < 8; ++i) {
      int fd = connect_to(messaging_port_);
      ASSERT_GE(fd, 0);
      const uint8_t head[] = {
          0x32, static_cast<uint8_t>(0x32 ^ 0xFF ^ 0xFF ^ 0xFF ^ 0x7F), 0xFF, 0xFF, 0xFF, 0x7F};
      ASSERT_TRUE(send_all(fd, head, sizeof head));
      send_all(fd, filler.data(), filler.size());  // the server may close before it is all sent
      EXPECT_TRUE(drain_until_closed(fd, kGuardMs));
      close(fd);
    }
    const int64_t victim = victim_answer_ms();
    EXPECT_LT(status_mib(pid(), "VmHWM"), 400);
    report("8 frames declaring 268 MB before CONNECT", victim);
  }

  // A member who never reads while another sends to them and pings.
  {
    const std::string reader_token =
        sandbox_messaging_token(api_base_, sandbox_sign_in(api_base_, seed_[0]));
    const std::string sender_token =
        sandbox_messaging_token(api_base_, sandbox_sign_in(api_base_, seed_[1]));
    WireMember stuck(messaging_port_, key_);
    stuck.shrink_receive_buffer();
    ASSERT_TRUE(stuck.sign_in(reader_token));
    WireMember sender(messaging_port_, key_);
    ASSERT_TRUE(sender.sign_in(sender_token));
    const std::string content(32 * 1024, 'm');
    int64_t worst = 0;
    for (int i = 0; i < 600; ++i) {  // about 19 MB for a member who takes none of it
      const auto start = Clock::now();
      ASSERT_TRUE(sender.send_text(seed_[0].member.userId, content)) << "message " << i;
      ASSERT_TRUE(sender.ping()) << "after message " << i;
      worst = std::max(worst, elapsed_ms(start));
    }
    std::printf("abuse: non-reading member: the sender's worst message+ping answer %lld ms\n",
                static_cast<long long>(worst));
    report("a member who never reads", std::max(worst, victim_answer_ms()));
  }
  // Large messages to ids that are no member: refused, none of them kept.
  {
    WireMember sender(messaging_port_, key_);
    ASSERT_TRUE(
        sender.sign_in(sandbox_messaging_token(api_base_, sandbox_sign_in(api_base_, seed_[1]))));
    const std::string content((4u << 20) - 4096, 'u');  // within the largest frame
    const int64_t before = status_mib(pid(), "VmRSS");
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(sender.send_status("no-such-member-" + std::to_string(i), content), 405) << i;
    }
    EXPECT_EQ(sender.send_status(seed_[0].member.userId, "{\"content\":\"hi\"}"), 0);
    std::printf("abuse: 16 x 4 MiB to unknown ids: RSS %lld -> %lld MiB\n",
                static_cast<long long>(before), static_cast<long long>(status_mib(pid(), "VmRSS")));
    report("16 messages of 4 MiB to unknown ids", victim_answer_ms());
  }
  sandbox_->signal(SIGTERM);
  EXPECT_TRUE(sandbox_->wait(milliseconds(kGuardMs)));
}

// A process setting for as long as it lives, the earlier value back afterwards.
class ScopedSetting {
 public:
  ScopedSetting(const char* name, const std::string& value) : name_(name) {
    const char* was = std::getenv(name);
    if (was != nullptr) was_ = was;
    Set(value);
  }
  ~ScopedSetting() {
    if (was_) {
      setenv(name_, was_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  void Set(const std::string& value) { setenv(name_, value.c_str(), 1); }

 private:
  const char* name_;
  std::optional<std::string> was_;
};

// What the state file keeps of messages: their content bytes, and whether `member` holds
// `content`.
size_t kept_content_bytes(const fs::path& state) {
  size_t bytes = 0;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((state / "messaging.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT SUM(LENGTH(content)) FROM messages", -1, &s, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      bytes = static_cast<size_t>(sqlite3_column_int64(s, 0));
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return bytes;
}

bool kept_for(const fs::path& state, const std::string& member, const std::string& content) {
  bool found = false;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((state / "messaging.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM messages WHERE owner = ? AND own = 0 AND content = ?",
                           -1, &s, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(s, 1, member.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 2, content.c_str(), -1, SQLITE_TRANSIENT);
      found = sqlite3_step(s) == SQLITE_ROW;
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return found;
}

// One member filling what the messaging server keeps in all (a small bound, set as a person
// would lift it) costs that member alone: every text of a member who holds little is taken,
// while the flood goes on, after a restart, and after a restart with a lower bound, which
// trims what the last run left before anything comes.
TEST(SandboxFairShares, AMemberWhoFillsTheMessagesInAllNeverLocksOthersOutAlsoAfterRestarts) {
  base::TempDir dir;
  const fs::path state = dir.path() / "state";
  ScopedSetting bound(RoutingServer::kKeptTotalSetting, "2");
  auto seed = read_seed(testkit::build_paths::sandbox_seed);
  ASSERT_TRUE(seed.ok()) << seed.error().message;
  ASSERT_GE(seed->size(), 6u);
  const ApiSeedMember& mallory = (*seed)[0];
  const ApiSeedMember& alice = (*seed)[4];
  const ApiSeedMember& bob = (*seed)[5];
  const KeshCloud::KmtpKey key = *KSLocalConfiguration::sharedInstance().scrambleKey0();
  auto running = start_sandbox(state, dir.path() / "errors.txt");
  ASSERT_TRUE(running);
  const auto member = [&](const ApiSeedMember& who) {
    auto wire = std::make_unique<WireMember>(running->messaging_port, key);
    const std::string access = sandbox_sign_in(running->api_base, who);
    EXPECT_TRUE(wire->sign_in(sandbox_messaging_token(running->api_base, access)))
        << who.member.userId << ": " << running->process->errors();
    return wire;
  };
  const auto text = [](const std::string& words) { return base::Json{{"content", words}}.dump(); };
  {
    auto flooder = member(mallory);
    auto sender = member(alice);
    ASSERT_EQ(sender->send_status(bob.member.userId, text("before the flood")), 0);
    // Three times the bound, round robin to three members: all of it taken.
    const std::string block(64 * 1024, 'f');
    for (int i = 0; i < 96; ++i) {
      const std::string& to = (*seed)[1 + i % 3].member.userId;
      ASSERT_EQ(flooder->send_status(to, text(std::to_string(i) + block)), 0) << "message " << i;
    }
    EXPECT_EQ(sender->send_status(bob.member.userId, text("during the flood")), 0);
  }
  EXPECT_LE(kept_content_bytes(state), size_t{2} << 20);
  ASSERT_TRUE(restart_sandbox(*running, state, dir.path() / "errors2.txt"));
  {
    auto flooder = member(mallory);
    auto sender = member(alice);
    EXPECT_EQ(sender->send_status(bob.member.userId, text("after a restart")), 0);
    EXPECT_EQ(flooder->send_status((*seed)[1].member.userId, text("more")), 0);
  }
  // A lower bound at the next start.
  ASSERT_TRUE(
      restart_sandbox(*running, state, dir.path() / "errors3.txt", [&] { bound.Set("1"); }));
  EXPECT_LE(kept_content_bytes(state), size_t{1} << 20);
  for (const char* words : {"before the flood", "during the flood", "after a restart"}) {
    EXPECT_TRUE(kept_for(state, bob.member.userId, text(words))) << words;
  }
  {
    auto sender = member(alice);
    EXPECT_EQ(sender->send_status(bob.member.userId, text("after a lower bound")), 0);
  }
  running->process->signal(SIGTERM);
  EXPECT_TRUE(running->process->wait(milliseconds(kGuardMs)));
}

// A block made through the API parts the two members on the messaging port as well: each one's
// texts to the other are refused as the messaging black list refuses them (405) and reach
// nobody; unblocking lets them through again.
TEST_F(SandboxAbuse, ABlockThroughTheApiRefusesTextsBothWaysUntilLifted) {
  const ApiSeedMember& blocker = seed_[0];
  const ApiSeedMember& blocked = seed_[1];
  const std::string access = sandbox_sign_in(api_base_, blocker);
  ASSERT_FALSE(access.empty()) << sandbox_->errors();
  WireMember a(messaging_port_, key_), b(messaging_port_, key_);
  ASSERT_TRUE(a.sign_in(sandbox_messaging_token(api_base_, access)));
  ASSERT_TRUE(b.sign_in(sandbox_messaging_token(api_base_, sandbox_sign_in(api_base_, blocked))));
  const auto api = [&](const char* method, const char* path) {
    const base::Json answer =
        sandbox_call(method, api_base_ + path,
                     {{"x-access-token", access}, {"Content-Type", "application/json"}},
                     base::Json{{"blockUserId", blocked.member.userId}}.dump());
    return answer.is_object() && answer["code"] == ApiServer::kCodeSuccess;
  };
  const auto text = [](const std::string& words) { return base::Json{{"content", words}}.dump(); };
  ASSERT_TRUE(api("POST", "api/v6/Qvpersonal/qvBlock"));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(b.send_status(blocker.member.userId, text("after the block " + std::to_string(i))),
              405);
    EXPECT_EQ(a.send_status(blocked.member.userId, text("to the blocked " + std::to_string(i))),
              405);
  }
  // A push sent for any of them would have come before the answer to a later ping.
  ASSERT_TRUE(a.ping());
  ASSERT_TRUE(b.ping());
  EXPECT_TRUE(a.pushed().empty());
  EXPECT_TRUE(b.pushed().empty());

  ASSERT_TRUE(api("DELETE", "api/v6/Qvpersonal/qvCancelBlock"));
  EXPECT_EQ(b.send_status(blocker.member.userId, text("unblocked")), 0);
  EXPECT_EQ(a.send_status(blocked.member.userId, text("welcome back")), 0);
  ASSERT_TRUE(a.ping());
  ASSERT_TRUE(b.ping());
  ASSERT_EQ(a.pushed().size(), 1u);
  EXPECT_EQ(a.pushed()[0].from, blocked.member.userId);
  EXPECT_EQ(a.pushed()[0].content, text("unblocked"));
  ASSERT_EQ(b.pushed().size(), 1u);
  EXPECT_EQ(b.pushed()[0].content, text("welcome back"));
}

// A block made through the API also parts the two in a chat room both joined: neither gets the
// other's room messages (no notice, nothing in the room's history) while the third member gets
// all of them; unblocking shows them again. A member flooding the room with the largest messages
// leaves the room within its bound, the sandbox's memory with it, and a history page small.
TEST_F(SandboxAbuse, ABlockThroughTheApiPartsTheTwoInARoomAndARoomFloodStaysBounded) {
  const ApiSeedMember& blocker = seed_[0];
  const ApiSeedMember& blocked = seed_[1];
  const std::string access = sandbox_sign_in(api_base_, blocker);
  ASSERT_FALSE(access.empty()) << sandbox_->errors();
  WireMember a(messaging_port_, key_), b(messaging_port_, key_), c(messaging_port_, key_);
  ASSERT_TRUE(a.sign_in(sandbox_messaging_token(api_base_, access)));
  ASSERT_TRUE(b.sign_in(sandbox_messaging_token(api_base_, sandbox_sign_in(api_base_, blocked))));
  ASSERT_TRUE(c.sign_in(sandbox_messaging_token(api_base_, sandbox_sign_in(api_base_, seed_[2]))));
  for (WireMember* m : {&a, &b, &c})
    ASSERT_EQ(m->query_status("joinChrm", "lobby", ChrmPullMsg()), 0);
  const auto api = [&](const char* method, const char* path) {
    const base::Json answer =
        sandbox_call(method, api_base_ + path,
                     {{"x-access-token", access}, {"Content-Type", "application/json"}},
                     base::Json{{"blockUserId", blocked.member.userId}}.dump());
    return answer.is_object() && answer["code"] == ApiServer::kCodeSuccess;
  };
  const auto text = [](const std::string& words) { return base::Json{{"content", words}}.dump(); };
  const auto history = [](WireMember& m, int32_t count, HistoryMessagesO* answer) {
    HistoryMsgI request;
    request.set_targetid("lobby");
    request.set_count(count);
    std::string body;
    return m.query_status("qryCHMsg", "", request, &body) == 0 && answer->ParseFromString(body);
  };
  const auto contents = [&](WireMember& m) {
    HistoryMessagesO answer;
    std::vector<std::string> out;
    EXPECT_TRUE(history(m, 20, &answer));
    for (const DownStreamMessage& d : answer.list()) out.push_back(d.content());
    return out;
  };
  ASSERT_TRUE(api("POST", "api/v6/Qvpersonal/qvBlock"));
  ASSERT_EQ(b.send_status("lobby", text("from the blocked"), "KS:TxtMsg", "chatMsg"), 0);
  ASSERT_EQ(c.send_status("lobby", text("from another"), "KS:TxtMsg", "chatMsg"), 0);
  ASSERT_EQ(a.send_status("lobby", text("from the blocker"), "KS:TxtMsg", "chatMsg"), 0);
  for (WireMember* m : {&a, &b, &c}) ASSERT_TRUE(m->ping());
  EXPECT_EQ(a.room_notices(), 2u);
  EXPECT_EQ(b.room_notices(), 2u);
  EXPECT_EQ(c.room_notices(), 3u);
  // Newest first.
  EXPECT_EQ(contents(a),
            (std::vector<std::string>{text("from the blocker"), text("from another")}));
  EXPECT_EQ(contents(b),
            (std::vector<std::string>{text("from another"), text("from the blocked")}));
  const std::vector<std::string> all = {text("from the blocker"), text("from another"),
                                        text("from the blocked")};
  EXPECT_EQ(contents(c), all);
  ASSERT_TRUE(api("DELETE", "api/v6/Qvpersonal/qvCancelBlock"));
  EXPECT_EQ(contents(a), all);

  // Four times the room's bound in messages of the largest size.
  const std::string content((4u << 20) - 4096, 'r');
  const int64_t before = status_mib(pid(), "VmRSS");
  for (int i = 0; i < 32; ++i) {
    ASSERT_EQ(c.send_status("lobby", content, "KS:TxtMsg", "chatMsg"), 0) << i;
  }
  const auto asked = Clock::now();
  HistoryMessagesO page;
  ASSERT_TRUE(history(a, 1000, &page));
  const int64_t page_ms = elapsed_ms(asked);
  EXPECT_EQ(page.list_size(), 1);
  EXPECT_EQ(page.hasmsg(), 1);
  const int64_t after = status_mib(pid(), "VmRSS");
  EXPECT_LT(after, before + 200);
  std::printf("abuse: 32 room messages of 4 MiB: RSS %lld -> %lld MiB, a history page %lld ms\n",
              static_cast<long long>(before), static_cast<long long>(after),
              static_cast<long long>(page_ms));
  report("32 room messages of 4 MiB", victim_answer_ms());
}

}  // namespace
}  // namespace testkit
