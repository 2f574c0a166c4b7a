// Notices through the built velmora-sandbox program: a seeded member's messaging engine, connected
// to the sandbox's messaging server with the token its API server issues, gets the notice of
// another member's like (made over real HTTP) and of `velmora-sandbox --notice` at once while
// online; a wink and a --notice given while it is away (the second one while the sandbox is
// stopped) come with its next sync after the restart, each once, in the system conversation.
#include <gtest/gtest.h>
#include <signal.h>

#include <sys/wait.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/kmtp_codec.h"
#include "messaging/engine/transport/tcp_socket.h"
#include "messaging/engine/transport/transport.h"
#include "messaging/infra/local_configuration.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "testkit/api/seed.h"
#include "testkit/build_paths.h"
#include "testkit/engine_support/recorders.h"
#include "testkit/sandbox/sandbox_process.h"

namespace testkit {
namespace {

using namespace KeshCloud;

constexpr int32_t kSystemConversation = 6;
constexpr char kNoticeName[] = "Velmora:pushMsg";

class SandboxNotices : public ::testing::Test {
 protected:
  void SetUp() override {
    auto seed = read_seed(testkit::build_paths::sandbox_seed);
    ASSERT_TRUE(seed.ok()) << seed.error().message;
    ASSERT_GE(seed->size(), 2u);
    // Amara gets the notices; Jonas, who has not liked her, likes and winks at her.
    member_ = (*seed)[0];
    other_ = (*seed)[1];
    ASSERT_FALSE(member_.sign_in.email.empty());
    const KSLocalConfiguration& config = KSLocalConfiguration::sharedInstance();
    ASSERT_TRUE(config.applyScrambleKeys()) << "KSConfig.plist lacks the scramble keys";
    SelectScrambleKey(false);
    SetNat64PrefixDiscovery([] { return std::nullopt; });

    sandbox_ = start_sandbox(state(), errors());
    ASSERT_TRUE(sandbox_);
    token_ =
        sandbox_messaging_token(sandbox_->api_base, sandbox_sign_in(sandbox_->api_base, member_));
    other_access_ = sandbox_sign_in(sandbox_->api_base, other_);
    ASSERT_FALSE(token_.empty()) << sandbox_->process->errors();
    ASSERT_FALSE(other_access_.empty()) << sandbox_->process->errors();
    // The engine's delays run on this clock; the sandbox keeps real time.
    scoped_.emplace(clock_);
    engine_ = CClient::Create();
    engine_->Init(config.appKey(), "Velmora", "device-a", root_.path().c_str());
    engine_->SetMessageListener(&messages_);
  }

  void TearDown() override {
    EXPECT_TRUE(EndTestEngines(&engine_));
    scoped_.reset();
    if (sandbox_) {
      sandbox_->process->signal(SIGTERM);
      EXPECT_TRUE(sandbox_->process->wait(kSandboxStartLimit)) << sandbox_->process->errors();
    }
  }

  std::filesystem::path state() const { return dir_.path() / "state"; }
  std::filesystem::path errors() const { return dir_.path() / "errors.txt"; }

  int32_t Connect() {
    clock_.advance(std::chrono::seconds(10));  // past the quick-reconnect refusal
    const collectionEntry server{.host = "127.0.0.1", .port = sandbox_->messaging_port};
    ConnectRecorder& listener = connects_.emplace_back();
    engine_->Connect(token_, &server, 1, member_.member.userId, &listener, "2.9.1",
                     CConnectOptions{});
    if (!listener.WaitAck()) return -1;
    const int32_t code = listener.Read([&] { return listener.acks[0].code; });
    EXPECT_TRUE(PollUntil([&] { return engine_->IsSyncFinished(); }));
    return code;
  }
  void Disconnect() {
    engine_->Disconnect(0);
    ASSERT_TRUE(engine_->EngineTransport().WaitAllWorkThreads(std::chrono::seconds(30)));
  }

  // `velmora-sandbox --state DIR --notice WHO TEXT`: its exit status and first line.
  std::pair<int, std::string> NoticeCommand(const std::string& who, const std::string& text) {
    Sandbox command({"--state", state().string(), "--notice", who, text},
                    dir_.path() / "notice-errors.txt");
    EXPECT_TRUE(command.started());
    const std::string line = command.line(kSandboxCallLimit).value_or("");
    const std::optional<int> status = command.wait(kSandboxCallLimit);
    EXPECT_TRUE(status) << "--notice did not end";
    const int code = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    if (code != 0) last_command_errors_ = command.errors();
    return {code, line};
  }

  bool Post(const std::string& path, const base::Json& body) {
    const base::Json answer = sandbox_call("POST", sandbox_->api_base + path,
                                           {{"x-access-token", other_access_}}, body.dump());
    return answer.is_object() && answer.value("code", int64_t{0}) == ApiServer::kCodeSuccess;
  }

  // The notices among `records`, as {title, value}.
  static std::vector<std::pair<std::string, std::string>> Notices(
      const std::vector<CMessageInfo>& records) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const CMessageInfo& m : records) {
      if (m.object_name != kNoticeName) continue;
      const base::Json content = base::parse_json(m.content);
      out.emplace_back(content.is_object() ? content.value("title", "") : "",
                       content.is_object() ? content.value("value", "") : "");
    }
    return out;
  }
  // Every notice came from the service into the system conversation.
  static void ExpectSystemConversation(const std::vector<CMessageInfo>& records) {
    for (const CMessageInfo& m : records) {
      if (m.object_name != kNoticeName) continue;
      EXPECT_EQ(m.category, kSystemConversation) << m.content;
      EXPECT_EQ(m.sender_id, ApiServer::kNoticeSender) << m.content;
      EXPECT_TRUE(m.incoming) << m.content;
    }
  }
  std::vector<std::pair<std::string, std::string>> Live() {
    return Notices(messages_.Read([&] { return messages_.received; }));
  }

  base::TempDir dir_;
  base::TempDir root_;
  ApiSeedMember member_;
  ApiSeedMember other_;
  std::optional<RunningSandbox> sandbox_;
  std::string token_;
  std::string other_access_;
  std::string last_command_errors_;
  base::ManualClock clock_{base::clock().now()};
  std::optional<base::ScopedClock> scoped_;
  // The listeners outlive the engine (TearDown ends it).
  MessageRecorder messages_;
  std::deque<ConnectRecorder> connects_;
  std::unique_ptr<CClient> engine_;
};

TEST_F(SandboxNotices, ReachTheMemberLiveAndAtTheSyncAfterARestart) {
  const std::string& id = member_.member.userId;
  const std::string details = " Tap here to check the details >>";
  ASSERT_EQ(Connect(), kCodeOk);

  // Online: Jonas's like, then a notice from the command line, which the running sandbox picks
  // up from its state.
  ASSERT_TRUE(Post("api/v6/Qvuser/qvAddConcern", {{"concernUserId", id}}));
  ASSERT_TRUE(messages_.WaitFor([&] { return Live().size() == 1; }));
  const std::vector<CMessageInfo> first = messages_.Read([&] { return messages_.received; });
  const base::Json like = base::parse_json(first.back().content);
  EXPECT_EQ(like["title"], "New like");
  EXPECT_EQ(like["value"], other_.member.userName + " liked you." + details);
  EXPECT_EQ(like["uri"], "velmora://like");
  EXPECT_EQ(like["userId"], other_.member.userId);
  // The liker's portrait on the sandbox's image host.
  EXPECT_EQ(like.value("icon", "").rfind(sandbox_->storage_base, 0), 0u) << like.dump();
  EXPECT_EQ(NoticeCommand(member_.sign_in.email, "The pool party starts at eight."),
            std::make_pair(0, "notice kept for member " + id))
      << last_command_errors_;
  ASSERT_TRUE(messages_.WaitFor([&] { return Live().size() == 2; }));
  EXPECT_EQ(Live().back(),
            std::make_pair(std::string("Velmora"), std::string("The pool party starts at eight.")));

  // Away: a wink while the sandbox runs, a notice while it is stopped; both come with the sync
  // after the restart, once each, in order.
  Disconnect();
  ASSERT_TRUE(Post("api/v6/Qvwink/qvSend", {{"toUserId", id}, {"wink", "Hi there!"}}));
  ASSERT_TRUE(restart_sandbox(*sandbox_, state(), errors(), [&] {
    EXPECT_EQ(NoticeCommand(id, "See you tomorrow.").first, 0) << last_command_errors_;
  }));
  const size_t synced_before = messages_.SyncedCount();
  ASSERT_EQ(Connect(), kCodeOk);
  ASSERT_TRUE(messages_.WaitFor([&] {
    return Notices(messages_.Synced()).size() >= 2 && messages_.SyncedCount() > synced_before;
  }));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"New wink", other_.member.userName + " winked at you: \"Hi there!\"" + details},
      {"Velmora", "See you tomorrow."}};
  EXPECT_EQ(Notices(messages_.Synced()), expected);
  EXPECT_EQ(Live().size(), 2u);
  ExpectSystemConversation(messages_.Read([&] { return messages_.received; }));
  ExpectSystemConversation(messages_.Synced());
  // Stored in the system conversation of the member's message store, each once.
  EXPECT_EQ(engine_->Store().GetMessageCount(ApiServer::kNoticeSender, kSystemConversation), 4);
}

TEST_F(SandboxNotices, TheCommandRefusesAnUnknownMemberAndAMissingText) {
  const std::pair<int, std::string> unknown = NoticeCommand("nobody@sandbox.velmora.test", "Hi");
  EXPECT_EQ(unknown.first, 1);
  EXPECT_NE(last_command_errors_.find("no member \"nobody@sandbox.velmora.test\""),
            std::string::npos)
      << last_command_errors_;
  Sandbox missing({"--state", state().string(), "--notice", member_.member.userId},
                  dir_.path() / "missing-errors.txt");
  const std::optional<int> status = missing.wait(kSandboxCallLimit);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2);
  EXPECT_NE(missing.errors().find("--notice needs a member and a text"), std::string::npos)
      << missing.errors();
}

}  // namespace
}  // namespace testkit
