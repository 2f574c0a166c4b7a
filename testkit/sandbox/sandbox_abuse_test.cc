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
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/transport/kmtp_package.h"
#include "messaging/infra/local_configuration.h"
#include "platform/base/container.h"
#include "testkit/api/api_server.h"
#include "testkit/api/seed.h"
#include "testkit/messaging/server_codec.h"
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

// A field of /proc/<pid>/status in MiB ("VmHWM": peak resident, "VmRSS": resident now).
int64_t status_mib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) return std::atoll(line.c_str() + field.size() + 1) / 1024;
  }
  return -1;
}

// Starts a new peak for VmHWM.
void reset_peak(pid_t pid) {
  std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
  out << "5";
}

int connect_to(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// Reads until the peer closes or `limit` passes; true when it closed.
bool drain_until_closed(int fd, int limit_ms, std::string* seen = nullptr) {
  const auto end = Clock::now() + milliseconds(limit_ms);
  while (Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char buffer[8192];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
    if (seen) seen->append(buffer, static_cast<size_t>(n));
  }
  return false;
}

uint16_t port_of(const std::string& base) {
  return static_cast<uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
}

// A messaging member on a raw socket: CONNECT with the engine's own packet, then frames built
// here (text messages, pings).
class Member {
 public:
  Member(uint16_t port, const KeshCloud::KmtpKey& key) : key_(key), parser_(key) {
    fd_ = connect_to(port);
  }
  ~Member() {
    if (fd_ >= 0) close(fd_);
  }
  void shrink_receive_buffer() {
    int bytes = 4096;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  bool sign_in(const std::string& token) {
    KeshCloud::CKmtpConnect packet("", "2.9.1", "sandbox-abuse",
                                   KSLocalConfiguration::sharedInstance().appKey(), token, 1, false,
                                   false, "", key_);
    if (fd_ < 0 || !send_all(fd_, packet.Data(), packet.Length())) return false;
    auto ack = next(kmtp::kConnAck);
    return ack && ack->body.size() >= 2 && ack->body[0] == 0 && ack->body[1] == 0;
  }
  bool send_text(const std::string& target, const std::string& content) {
    return send_status(target, content) >= 0;
  }
  // The status of the PUBACK a text to `target` gets, or -1 when none came.
  int send_status(const std::string& target, const std::string& content) {
    UpStreamMessage up;
    up.set_sessionid(1);
    up.set_classname("KS:TxtMsg");
    up.set_content(content);
    std::string payload;
    up.SerializePartialToString(&payload);
    kmtp::BodyWriter w;
    w.raw(kmtp::Bytes(8, 0)).text("pMsg").text(target).u16(++id_);
    w.raw(kmtp::Bytes(payload.begin(), payload.end()));
    const kmtp::Bytes frame = kmtp::BuildFrame(kmtp::kPublish, 1, false, w.bytes(), key_);
    if (!send_all(fd_, frame.data(), frame.size())) return -1;
    auto ack = next(kmtp::kPubAck);
    if (!ack || ack->body.size() < 8) return -1;
    return (ack->body[6] << 8) | ack->body[7];
  }
  bool ping() {
    const kmtp::Bytes req = kmtp::BuildFrame(kmtp::kPingReq, 0, false, {}, key_);
    return send_all(fd_, req.data(), req.size()) && next(kmtp::kPingResp).has_value();
  }

 private:
  std::optional<kmtp::Frame> next(uint8_t type) {
    const auto end = Clock::now() + milliseconds(kGuardMs);
    while (Clock::now() < end) {
      while (auto frame = parser_.Next()) {
        if (frame->type == type) return frame;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      uint8_t buffer[65536];
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return std::nullopt;
      parser_.Feed(buffer, static_cast<size_t>(n));
    }
    return std::nullopt;
  }

  KeshCloud::KmtpKey key_;
  kmtp::FrameParser parser_;
  int fd_ = -1;
  uint16_t id_ = 0;
};

class SandboxAbuse : public ::testing::Test {
 protected:
  void SetUp() override {
    auto seed = read_seed(VELMORA_SANDBOX_SEED);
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
    Member stuck(messaging_port_, key_);
    stuck.shrink_receive_buffer();
    ASSERT_TRUE(stuck.sign_in(reader_token));
    Member sender(messaging_port_, key_);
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
    Member sender(messaging_port_, key_);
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

}  // namespace
}  // namespace testkit
