// The built velmora-sandbox under the abuse of a hostile client: deeply nested JSON, clients
// that trickle requests, large bodies and large declared frames from anyone, and a member that
// never reads. After each, another member (the victim) still signs in and is answered, and the
// sandbox's peak resident memory stays bounded. The figures are printed for the record.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "messaging/infra/local_configuration.h"
#include "platform/base/container.h"
#include "testkit/api/api_server.h"
#include "testkit/api/seed.h"
#include "testkit/build_paths.h"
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

}  // namespace
}  // namespace testkit
