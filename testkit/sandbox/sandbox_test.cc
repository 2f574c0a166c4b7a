// The built velmora-sandbox program as a child process: its printed addresses, sign-in and
// authorised calls over real HTTP, CONNECT with issued and unknown tokens (the engine's own
// CONNECT bytes), clean stop on SIGTERM, and state that survives a restart without new members.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/transport/kmtp_package.h"
#include "messaging/infra/local_configuration.h"
#include "platform/base/container.h"
#include "platform/net/http_session.h"
#include "testkit/api/api_server.h"
#include "testkit/api/seed.h"
#include "testkit/build_paths.h"
#include "testkit/messaging/server_codec.h"
#include "testkit/sandbox/sandbox_process.h"

namespace testkit {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Bounds each wait for the child to exit, and also how long the port-holding thread below looks
// for the expected error text.
constexpr milliseconds kStartLimit = kSandboxStartLimit;
// Bounds one wait for a frame in MessagingClient::next.
constexpr milliseconds kCallLimit = kSandboxCallLimit;

// The starting status is a value no test expects, so an answer that was never filled in cannot
// pass for an accepted sign-in (0). user_id is filled only when the status is 0.
struct ConnAck {
  uint16_t status = 0xFFFF;
  std::string user_id;
};

// A raw client connection that sends the engine's own packets and reads the server's frames.
class MessagingClient {
 public:
  // A failed connect is only recorded in connected_; the first send_packet then returns false and
  // the caller gets nullopt instead of an answer. The parser takes the same key as the packets,
  // since both directions of the connection use it.
  MessagingClient(uint16_t port, const KeshCloud::KmtpKey& key) : key_(key), parser_(key) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~MessagingClient() { close(fd_); }

  // CONNECT with `token`; the CONNACK, or nothing when none came.
  std::optional<ConnAck> sign_in(const std::string& token) {
    KeshCloud::CKmtpConnect packet("", "2.9.1", "sandbox-test",
                                   KSLocalConfiguration::sharedInstance().appKey(), token, 1, false,
                                   false, "", key_);
    if (!send_packet(packet)) return std::nullopt;
    auto frame = next(kmtp::kConnAck);
    if (!frame) return std::nullopt;
    kmtp::BodyReader r(frame->body);
    ConnAck ack;
    // The status is a two-byte integer, and the user id is read only after an accepted sign-in.
    // Reading it for a refusal could run past the end of the body and make r.ok() false, turning a
    // valid refusal into "no CONNACK".
    ack.status = static_cast<uint16_t>(r.uint(2));
    if (ack.status == 0) ack.user_id = r.text();
    if (!r.ok()) return std::nullopt;
    return ack;
  }

  // A "userInf" query for `user_id`: the answer's status and profile.
  std::optional<std::pair<uint16_t, UserInfo>> profile(const std::string& user_id) {
    // The id is raised before use, so the first query on a connection carries 1 and the next one
    // 2.
    KeshCloud::CKmtpQuery packet(++message_id_, nullptr, 0, "userInf", user_id, 1, nullptr, key_);
    if (!send_packet(packet)) return std::nullopt;
    auto frame = next(kmtp::kQueryAck);
    if (!frame) return std::nullopt;
    kmtp::BodyReader r(frame->body);
    // The answer must repeat the id of the query just sent. An answer to some other query ends the
    // call with nullopt; it is not skipped in favour of a later frame.
    if (r.uint(2) != message_id_) return std::nullopt;
    r.uint(4);  // server time
    const auto status = static_cast<uint16_t>(r.uint(2));
    const kmtp::Bytes payload = r.rest();
    UserInfo info;
    // r.ok() is tested after all the reads, so one check covers a body that was too short at any
    // point. The partial parse accepts a message whose required fields are missing, and zero bytes
    // too, so a profile with little in it still yields its status.
    if (!r.ok() || !info.ParsePartialFromArray(payload.data(), static_cast<int>(payload.size()))) {
      return std::nullopt;
    }
    return std::make_pair(status, info);
  }

 private:
  // MSG_NOSIGNAL makes a send on a connection closed by the server fail with an error; without it
  // SIGPIPE would end the whole test program. A send that takes only part of the packet counts as
  // a failure as well, as nothing here would send the rest.
  bool send_packet(KeshCloud::CKmtpPackage& packet) {
    return connected_ && packet.Length() > 0 &&
           send(fd_, packet.Data(), packet.Length(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(packet.Length());
  }

  // Returns the first frame of `type` and drops the others that come before it. Complete frames
  // are taken from the parser before polling, because one recv may have delivered several. Polling
  // in steps of 100 ms lets the loop look at the deadline again; a closed or broken connection
  // ends the wait at once.
  std::optional<kmtp::Frame> next(uint8_t type) {
    const auto deadline = Clock::now() + kCallLimit;
    while (Clock::now() < deadline) {
      while (auto frame = parser_.Next()) {
        if (frame->type == type) return frame;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      uint8_t buffer[1024];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return std::nullopt;
      parser_.Feed(buffer, static_cast<size_t>(n));
    }
    return std::nullopt;
  }

  KeshCloud::KmtpKey key_;
  kmtp::FrameParser parser_;
  int fd_ = -1;
  bool connected_ = false;
  uint16_t message_id_ = 0;
};

std::optional<ConnAck> connect_with(uint16_t port, const std::string& token,
                                    const KeshCloud::KmtpKey& key) {
  // The client is a temporary, so its socket closes as soon as the answer is in. Each call is
  // therefore one sign-in on a connection of its own.
  return MessagingClient(port, key).sign_in(token);
}

class SandboxTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests can rely on a seed that was
  // read and on the key being present.
  void SetUp() override {
    auto seed = read_seed(testkit::build_paths::sandbox_seed);
    ASSERT_TRUE(seed.ok()) << seed.error().message;
    seed_ = *seed;
    const KSLocalConfiguration& config = KSLocalConfiguration::sharedInstance();
    ASSERT_TRUE(config.scrambleKey0()) << "KSConfig.plist has no ScrambleKey0";
    key_ = *config.scrambleKey0();
  }

  // gtest builds a new fixture for each test, and dir_ with it. Two starts within one test thus
  // share this directory, which is what makes the second a restart, while separate tests share
  // nothing.
  fs::path state() const { return dir_.path() / "state"; }

  // Starts the sandbox on free ports and reads its two address lines.
  std::unique_ptr<Sandbox> start() {
    // Each successful start overwrites the stored addresses, so sign_in and messaging_token talk
    // to the sandbox started last. The caller owns the process that is returned.
    auto running = start_sandbox(state(), dir_.path() / "errors.txt");
    if (!running) return nullptr;
    api_base_ = running->api_base;
    messaging_port_ = running->messaging_port;
    storage_base_ = running->storage_base;
    return std::move(running->process);
  }

  // The seeded member signing in by e-mail or phone; the access token, or "".
  std::string sign_in(const ApiSeedMember& seed) { return sandbox_sign_in(api_base_, seed); }

  std::string messaging_token(const std::string& access_token) {
    return sandbox_messaging_token(api_base_, access_token);
  }

  base::TempDir dir_;
  std::vector<ApiSeedMember> seed_;
  KeshCloud::KmtpKey key_{};
  std::string api_base_;
  uint16_t messaging_port_ = 0;
  std::string storage_base_;
};

TEST_F(SandboxTest, PrintsItsAddressesAndWritesThemToTheEnvFile) {
  auto sandbox = start();
  ASSERT_TRUE(sandbox);
  // Read while the sandbox still runs, because the file is gone after a clean stop, as the end of
  // this test checks.
  std::ifstream in(state() / "sandbox.env");
  std::ostringstream env;
  env << in.rdbuf();
  // The first lines in their order; the log servers' line follows (on a port of their own).
  EXPECT_EQ(env.str().rfind(
                "VELMORA_API_BASE=" + api_base_ +
                    "\nVELMORA_MESSAGING_ADDRESS=127.0.0.1:" + std::to_string(messaging_port_) +
                    "\nVELMORA_STORAGE_BASE=" + storage_base_ + "\n",
                0),
            0u)
      << env.str();
  // The leading newline ties the name to the start of a line.
  EXPECT_NE(env.str().find("\nVELMORA_LOG_BASE=http://127.0.0.1:"), std::string::npos) << env.str();
  // SIGINT here and SIGTERM in the restart test: both have to lead to exit status 0.
  sandbox->signal(SIGINT);
  auto status = sandbox->wait(kStartLimit);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << sandbox->errors();
  // A stopped sandbox leaves no addresses behind for a script to pick up.
  EXPECT_FALSE(fs::exists(state() / "sandbox.env"));
}

TEST_F(SandboxTest, SeededMemberMakesAuthorisedCallsAndOthersAreRefused) {
  auto sandbox = start();
  ASSERT_TRUE(sandbox);
  ASSERT_GE(seed_.size(), 2u);
  const std::string token = sign_in(seed_[0]);
  ASSERT_FALSE(token.empty()) << sandbox->errors();

  const ApiMember& other = seed_[1].member;
  const std::string vip = api_base_ + "api/v6/Qvpersonal/qvGetUserVip?userId=" + other.userId;
  base::Json answer = sandbox_call("GET", vip, {{"x-access-token", token}});
  ASSERT_TRUE(answer.is_object());
  EXPECT_EQ(answer["code"], ApiServer::kCodeSuccess);
  EXPECT_EQ(answer["result"]["userName"], other.userName);
  EXPECT_EQ(answer["result"]["city"], other.city);
  EXPECT_EQ(answer["result"]["age"], other.age);

  // No token, a made-up one, and a real one with a character added. The last would get through if
  // the server compared only the beginning of a token.
  for (const net::Headers& headers :
       {net::Headers{}, net::Headers{{"x-access-token", "not-a-token"}},
        net::Headers{{"x-access-token", token + "x"}}}) {
    base::Json refused = sandbox_call("GET", vip, headers);
    ASSERT_TRUE(refused.is_object());
    EXPECT_EQ(refused["code"], ApiServer::kCodeSignedOut);
    EXPECT_TRUE(refused["result"].is_null());
  }
  // A copy, so the seed that the other steps use keeps its right password.
  ApiSeedMember wrong = seed_[0];
  wrong.sign_in.password += "!";
  EXPECT_EQ(sign_in(wrong), "");
}

TEST_F(SandboxTest, MessagingAcceptsOnlyTheLatestTokenTheApiServerIssued) {
  auto sandbox = start();
  ASSERT_TRUE(sandbox);
  const ApiSeedMember& member = seed_.back();
  const std::string access = sign_in(member);
  ASSERT_FALSE(access.empty());
  const std::string first = messaging_token(access);
  // The second request replaces the first token, so both must be fetched before any CONNECT for
  // `first` to be the stale one.
  const std::string latest = messaging_token(access);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(latest.empty());
  // If the two were equal, the table below would demand both acceptance and refusal of the same
  // token.
  ASSERT_NE(first, latest);

  struct Case {
    std::string token;
    uint16_t status;
    std::string user_id;
  };
  const Case cases[] = {
      {latest, 0, member.member.userId},
      {"unknown-token", 4, ""},
      {first, 4, ""},   // replaced by the latest
      {access, 4, ""},  // an API access token is no messaging token
      {"", 4, ""},      // CONNECT without a password
  };
  for (const Case& c : cases) {
    // Every case connects anew, so a refusal cannot influence the case after it.
    auto ack = connect_with(messaging_port_, c.token, key_);
    ASSERT_TRUE(ack) << "no CONNACK for \"" << c.token << "\"; " << sandbox->errors();
    EXPECT_EQ(ack->status, c.status) << c.token;
    EXPECT_EQ(ack->user_id, c.user_id) << c.token;
  }
}

TEST_F(SandboxTest, SignedInMemberReadsTheSeededProfilesOfOthers) {
  auto sandbox = start();
  ASSERT_TRUE(sandbox);
  const std::string token = messaging_token(sign_in(seed_[0]));
  ASSERT_FALSE(token.empty());
  // One connection carries the sign-in and all the queries, so this also shows that the session
  // stays usable, even for an unknown member after the known ones.
  MessagingClient client(messaging_port_, key_);
  auto ack = client.sign_in(token);
  ASSERT_TRUE(ack);
  ASSERT_EQ(ack->status, 0);
  for (const ApiSeedMember& other : seed_) {
    auto answer = client.profile(other.member.userId);
    ASSERT_TRUE(answer) << other.member.userId;
    EXPECT_EQ(answer->first, 0);
    EXPECT_EQ(answer->second.userid(), other.member.userId);
    EXPECT_EQ(answer->second.username(), other.member.userName);
  }
  auto unknown = client.profile("no-such-member");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->first, 1);
}

TEST_F(SandboxTest, SigtermStopsCleanlyAndStateSurvivesARestartWithoutNewMembers) {
  // Declared outside both blocks, because the second run must accept the token issued in the
  // first.
  std::string access;
  {
    auto sandbox = start();
    ASSERT_TRUE(sandbox);
    access = sign_in(seed_[0]);
    ASSERT_FALSE(access.empty());
    sandbox->signal(SIGTERM);
    auto status = sandbox->wait(kStartLimit);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0) << sandbox->errors();
  }
  {
    auto sandbox = start();
    ASSERT_TRUE(sandbox);
    // The access token of the first run still works, and so does signing in again.
    const std::string token = messaging_token(access);
    ASSERT_FALSE(token.empty());
    auto ack = connect_with(messaging_port_, token, key_);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->status, 0);
    EXPECT_EQ(ack->user_id, seed_[0].member.userId);
    EXPECT_FALSE(sign_in(seed_[1]).empty());
    // The process must have ended before its database is opened below, so that the file is read in
    // its final state.
    sandbox->signal(SIGTERM);
    ASSERT_TRUE(sandbox->wait(kStartLimit));
  }
  ApiServer kept({.database = state() / "api.sqlite"});
  ASSERT_TRUE(kept.running());
  // Seeding again on the second start would show here as a higher count.
  EXPECT_EQ(kept.member_count(), seed_.size());
  for (const ApiSeedMember& seed : seed_) {
    auto m = kept.member(seed.member.userId);
    ASSERT_TRUE(m) << seed.member.userId;
    EXPECT_EQ(m->userName, seed.member.userName);
    EXPECT_EQ(m->info, seed.member.info);
  }
}

// Another process may hold one of the sandbox's ports while it is stopped (ctest runs other
// tests beside it); the restart waits for the port and comes back where it was.
TEST_F(SandboxTest, ARestartWaitsForAPortHeldWhileItWasStopped) {
  // Not start(), because restart_sandbox needs the whole record, addresses included, and not just
  // the process.
  auto running = start_sandbox(state(), dir_.path() / "errors.txt");
  ASSERT_TRUE(running);
  const std::string api_base = running->api_base;
  const int port = std::stoi(api_base.substr(api_base.rfind(':') + 1));
  int holder = -1;
  std::thread releaser;
  ASSERT_TRUE(restart_sandbox(*running, state(), dir_.path() / "errors2.txt", [&] {
    holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(holder, 1), 0);
    // Freed only once a start found it taken, so the restart must have tried again.
    releaser = std::thread([this, holder] {
      // The limit frees the port even if the message never appears, so join() below cannot hang.
      const auto give_up = Clock::now() + kStartLimit;
      while (Clock::now() < give_up) {
        // Opened afresh in each round, as the child may write to it at any moment. A file that
        // does not exist yet reads as empty and the loop goes on.
        std::ifstream in(dir_.path() / "errors2.txt");
        std::ostringstream errors;
        errors << in.rdbuf();
        if (errors.str().find("cannot listen on") != std::string::npos) break;
        std::this_thread::sleep_for(milliseconds(50));
      }
      close(holder);
    });
  }));
  releaser.join();
  EXPECT_EQ(running->api_base, api_base);
  api_base_ = running->api_base;
  EXPECT_FALSE(sign_in(seed_[0]).empty()) << running->process->errors();
}

TEST_F(SandboxTest, BadStartsEndAtOnceWithAReason) {
  // This sandbox stays up during all the cases: two of them need its state directory and its API
  // port to be in use.
  auto running = start();
  ASSERT_TRUE(running);
  std::string api_port = api_base_.substr(api_base_.rfind(':') + 1);
  api_port.pop_back();  // the trailing "/"
  const std::string other_state = (dir_.path() / "other").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string reason;
  };
  // A command line that cannot be understood ends with 2, a start that fails on its surroundings
  // with 1. The cases with other_state avoid the directory in use, so that they get as far as the
  // port or the seed.
  const Case cases[] = {
      {{"--api-port", "70000"}, 2, "takes a port from 0 to 65535"},
      {{"--messaging-port", "12x"}, 2, "takes a port from 0 to 65535"},
      {{"--state"}, 2, "--state needs a value"},
      {{"--colour"}, 2, "unknown option --colour"},
      {{"--state", state().string()}, 1, "another sandbox is using"},
      {{"--state", other_state, "--api-port", api_port}, 1, "cannot listen"},
      {{"--state", other_state, "--seed", (dir_.path() / "none.json").string()},
       1,
       "cannot read the seed"},
  };
  // Every port a case does not name is 0, so no case depends on a default port being free.
  const auto on_free_ports = [](const std::vector<std::string>& args) {
    std::vector<std::string> all;
    for (const char* port : {"--api-port", "--messaging-port", "--storage-port", "--log-port",
                             "--navigation-port", "--media-upload-port", "--media-download-port"}) {
      if (std::find(args.begin(), args.end(), port) == args.end()) {
        all.push_back(port);
        all.push_back("0");
      }
    }
    // The case's own arguments go last, so that {"--state"} ends the command line and really lacks
    // a value. Placed first, it would be followed by "--api-port".
    all.insert(all.end(), args.begin(), args.end());
    return all;
  };
  for (const Case& c : cases) {
    Sandbox bad(on_free_ports(c.args), dir_.path() / "bad.txt");
    ASSERT_TRUE(bad.started());
    auto status = bad.wait(kStartLimit);
    ASSERT_TRUE(status) << c.reason;
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), c.status) << c.reason;
    EXPECT_NE(bad.errors().find(c.reason), std::string::npos) << bad.errors();
  }
  // The refused seed left the other state unseeded, to be seeded on its next start.
  EXPECT_FALSE(fs::exists(dir_.path() / "other" / "seeded"));
}

}  // namespace
}  // namespace testkit
