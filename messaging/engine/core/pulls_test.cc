// What the engine pulls once a connection stands, against the routing server on 127.0.0.1 with
// a real store: the followed public services (and which service messages are then kept) and
// the member's settings, at connect and on a settings notice.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/channel.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/kmtp_codec.h"
#include "messaging/engine/transport/tcp_socket.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "platform/base/digest.h"
#include "testkit/engine_support/recorders.h"
#include "testkit/fake_channel/protocol_log_capture.h"
#include "testkit/routing/routing_server.h"

namespace KeshCloud {
namespace {

namespace kmtp = testkit::kmtp;
using Service = testkit::RoutingServer::PublicService;
using Setting = testkit::RoutingServer::UserSetting;
using testkit::PollUntil;

// The fixture runs one engine on a manual clock against a local server, and a test may sign alice
// in several times over the same store, so a later pull starts from what an earlier one saved.
// SignIn returns once the connect is acknowledged, but the pulls finish later, so tests poll the
// store for their effect. Where nothing should happen, RoundTrip comes first, because a missing
// pull can only be judged after the server has handled everything sent before. What the engine
// asked is read from server_.Pulls, and what it kept from the store.
class PullsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::PrepareTestEngines(clock_);
    ASSERT_NE(init("app-key", "Velmora", "device-1", root_.path().c_str(), nullptr), nullptr);
    set_msg_listener(&messages_);
  }

  void TearDown() override { EXPECT_TRUE(testkit::EndTestEngines()); }

  // Signs Alice in afresh with `options` and returns the connect result.
  int32_t SignIn(const CConnectOptions& options) {
    disconnect(0);
    clock_.advance(std::chrono::seconds(10));  // past the quick-reconnect refusal
    set_msg_listener(&messages_);
    const collectionEntry entry = testkit::LocalServer(server_.port());
    // The count is taken before connecting so that only a new acknowledgement ends the wait. On a
    // second sign-in one ack is already recorded, and WaitAck(2) cannot be satisfied by it.
    const size_t before = connects_.Read([&] { return connects_.acks.size(); });
    connect("tok-a", &entry, 1, "alice", &connects_, "2.9.1", options);
    // The -1 stands for no acknowledgement in time and makes the caller's comparison with kCodeOk
    // fail.
    if (!connects_.WaitAck(before + 1)) return -1;
    return connects_.Read([&] { return connects_.acks.back().code; });
  }

  // Sends one message and waits for its acknowledgement: the server has then answered every
  // frame the engine sent before, and the engine has handled those answers.
  void RoundTrip() {
    const size_t before = sends_.Read([&] { return sends_.results.size(); });
    send_msg("bob", 1, 3, "KS:TxtMsg", "{\"content\":\"ping\"}", nullptr, nullptr, 0, nullptr, 0,
             &sends_, 0);
    // A failed ASSERT leaves only this helper, so the test is marked as failed but its next lines
    // still run. ASSERT macros also require the helper to return void.
    ASSERT_TRUE(sends_.WaitResult(before + 1));
  }

  static CMessageStore& Store() { return CClient::GetInstance().Store(); }
  // Static and without arguments, so it can be handed to PollUntil directly.
  static bool Loaded() { return CClient::GetInstance().IsPublicServiceLoaded(); }
  // Starts from 0, which the tests read as no settings stored yet.
  static int64_t SettingsVersion() {
    int64_t version = 0;
    Store().GetUserSettingVersion(&version);
    return version;
  }
  // Each service is given as id and category, such as "svc-news:7", in the order the store returns
  // them.
  static std::vector<std::string> StoredServices() {
    std::vector<CPublicServiceInfo> list;
    Store().GetPublicServiceList(&list);
    std::vector<std::string> out;
    for (const CPublicServiceInfo& s : list) out.push_back(s.id + ":" + std::to_string(s.category));
    return out;
  }

  static CConnectOptions Options(bool services, bool settings) {
    CConnectOptions options;
    options.pull_public_services = services ? 1 : 0;
    options.pull_user_settings = settings ? 1 : 0;
    return options;
  }

  // The clock must be declared before the ScopedClock that refers to it: members are built in this
  // order and destroyed in reverse.
  base::ManualClock clock_;
  base::ScopedClock scoped_{clock_};
  base::TempDir root_;
  testkit::RoutingServer server_{kmtp::Key(testkit::kTestKey0), {{"tok-a", "alice"}}, 100};
  testkit::ConnectRecorder connects_;
  testkit::SendRecorder sends_;
  testkit::MessageRecorder messages_;
};

TEST_F(PullsTest, ServiceOptionPullsTheFollowedListAndKeepsOnlyTheirMessages) {
  // The store reports "mc" as category 7 and "mp" as 8, which explains the suffixes expected
  // below.
  server_.SetPublicServices("alice", {{"svc-news", "News", "mc", 1767225600500, "", ""},
                                      {"svc-shop", "Shop", "mp", 1767225600900, "", ""}});
  ASSERT_EQ(SignIn(Options(true, false)), kCodeOk);
  ASSERT_TRUE(PollUntil(Loaded));
  EXPECT_EQ(StoredServices(), (std::vector<std::string>{"svc-news:7", "svc-shop:8"}));
  ASSERT_EQ(server_.Pulls("pullMp").size(), 1u);
  // With an empty store there is nothing to compare, so the first pull carries version 0 and an
  // empty token.
  EXPECT_EQ(server_.Pulls("pullMp")[0].version, 0);
  EXPECT_EQ(server_.Pulls("pullMp")[0].token, "");

  ASSERT_TRUE(server_.PushMessage("alice", "svc-unknown", 7, "KS:TxtMsg", "{\"content\":\"ad\"}"));
  ASSERT_TRUE(server_.PushMessage("alice", "svc-news", 7, "KS:TxtMsg", "{\"content\":\"hi\"}"));
  // Both messages reach the listener, but only the one from a followed service is stored. Waiting
  // for both makes the zero count below meaningful, since the unknown sender's message was pushed
  // first.
  ASSERT_TRUE(messages_.WaitFor([&] { return messages_.received.size() == 2; }));
  EXPECT_EQ(Store().GetMessageCount("svc-unknown", 7), 0);
  EXPECT_EQ(Store().GetMessageCount("svc-news", 7), 1);

  // Leaving clears the flag; the next connect sends the stored list's digest and finds it current.
  disconnect(0);
  EXPECT_FALSE(Loaded());
  ASSERT_EQ(SignIn(Options(true, false)), kCodeOk);
  ASSERT_TRUE(PollUntil(Loaded));
  ASSERT_EQ(server_.Pulls("pullMp").size(), 2u);
  // The version is the newer of the two stored account times, ending in 900 rather than 500, and
  // the token is the MD5 of the ids joined without a separator.
  EXPECT_EQ(server_.Pulls("pullMp")[1].version, 1767225600900);
  EXPECT_EQ(server_.Pulls("pullMp")[1].token, base::md5_hex("svc-newssvc-shop"));
  // The list and its message must outlast a pull that found nothing new.
  EXPECT_EQ(StoredServices(), (std::vector<std::string>{"svc-news:7", "svc-shop:8"}));
  EXPECT_EQ(Store().GetMessageCount("svc-news", 7), 1);
  // Terminating the app has to clear the loaded flag just as disconnecting does.
  app_terminate(0);
  EXPECT_FALSE(Loaded());
}

TEST_F(PullsTest, WithoutTheOptionsNothingIsPulledAndServiceMessagesAreKept) {
  server_.SetPublicServices("alice", {{"svc-news", "News", "mc", 5, "", ""}});
  server_.AddUserSetting("alice", {"", 1, "Lan", "en", 100, 2});
  ASSERT_EQ(SignIn(Options(false, false)), kCodeOk);
  // A pull sent at connect would have reached the server before this message, so the empty lists
  // below are a real result and not a matter of timing.
  RoundTrip();
  EXPECT_TRUE(server_.Pulls("pullMp").empty());
  EXPECT_TRUE(server_.Pulls("pullUS").empty());
  EXPECT_FALSE(Loaded());
  EXPECT_TRUE(StoredServices().empty());
  ASSERT_TRUE(server_.PushMessage("alice", "svc-unknown", 7, "KS:TxtMsg", "{\"content\":\"ad\"}"));
  ASSERT_TRUE(messages_.WaitFor([&] { return messages_.received.size() == 1; }));
  // The same sender's message was dropped in the test above. Here no list was loaded, so nothing
  // is filtered.
  EXPECT_EQ(Store().GetMessageCount("svc-unknown", 7), 1);
}

TEST_F(PullsTest, SettingsArePulledAfterConnectFromTheStoredVersion) {
  server_.AddUserSetting("alice", {"", 1, "Lan", "en", 100, 2});
  server_.AddUserSetting("alice", {"", 1, "ShPushSwit", "1", 200, 2});
  ASSERT_EQ(SignIn(Options(false, true)), kCodeOk);
  // Two settings with the versions 100 and 200 arrive, and the stored version becomes the higher
  // one.
  ASSERT_TRUE(PollUntil([] { return SettingsVersion() == 200; }));
  std::string value;
  // Key 1 is the server's "Lan" and key 2 its "ShPushSwit".
  EXPECT_TRUE(Store().GetUserSetting(1, &value));
  EXPECT_EQ(value, "en");
  EXPECT_TRUE(Store().GetUserSetting(2, &value));
  EXPECT_EQ(value, "1");

  // Changed on the server while the engine may still be connected, but no notice is pushed, so the
  // next sign-in is what fetches it.
  server_.AddUserSetting("alice", {"", 1, "Lan", "de", 300, 2});
  ASSERT_EQ(SignIn(Options(false, true)), kCodeOk);
  ASSERT_TRUE(PollUntil([] { return SettingsVersion() == 300; }));
  EXPECT_TRUE(Store().GetUserSetting(1, &value));
  EXPECT_EQ(value, "de");
  const auto pulls = server_.Pulls("pullUS");
  ASSERT_EQ(pulls.size(), 2u);
  EXPECT_EQ(pulls[0].version, 0);    // nothing stored yet: everything
  EXPECT_EQ(pulls[1].version, 200);  // only what changed since

  server_.AddUserSetting("alice", {"", 1, "Lan", "fr", 400, 2});
  ASSERT_EQ(SignIn(Options(false, false)), kCodeOk);
  RoundTrip();
  EXPECT_EQ(server_.Pulls("pullUS").size(), 2u);
  // The server already holds version 400, but without the option the engine neither asks for it
  // nor moves its stored version.
  EXPECT_EQ(SettingsVersion(), 300);
}

TEST_F(PullsTest, SettingsNoticeNewerThanTheStoredVersionPullsAndAnOlderOneDoesNot) {
  server_.AddUserSetting("alice", {"", 1, "Lan", "en", 200, 2});
  ASSERT_EQ(SignIn(Options(false, true)), kCodeOk);
  ASSERT_TRUE(PollUntil([] { return SettingsVersion() == 200; }));
  // Notices are handled in order: a pull for an older or equal one would be asked before the
  // pull of the newer one.
  ASSERT_TRUE(server_.PushSettingsNotice("alice", 150));
  // The stored version is 200, so 150 is older and 200 is equal, and neither may cause a pull.
  ASSERT_TRUE(server_.PushSettingsNotice("alice", 200));
  // The setting is added before its notice is pushed, so the pull that the notice triggers finds
  // it.
  server_.AddUserSetting("alice", {"", 1, "Lan", "de", 300, 2});
  ASSERT_TRUE(server_.PushSettingsNotice("alice", 300));
  ASSERT_TRUE(PollUntil([] { return SettingsVersion() == 300; }));
  const auto pulls = server_.Pulls("pullUS");
  // One pull came from the connect and one from the notice for 300. A third would mean that an
  // older or equal notice was acted on.
  ASSERT_EQ(pulls.size(), 2u);
  EXPECT_EQ(pulls[1].version, 200);
  std::string value;
  EXPECT_TRUE(Store().GetUserSetting(1, &value));
  EXPECT_EQ(value, "de");
}

TEST_F(PullsTest, RefusedOrMalformedPullAnswersChangeNothing) {
  // In the refused case the server's status 9 appears in the log. In the malformed case the status
  // is 0 but the answer cannot be read, and 30017 is logged instead. The settings line also uses a
  // different name in each case.
  struct Case {
    const char* name;
    uint16_t status;
    bool malformed;
    const char* services_log;
    const char* settings_log;
  } cases[] = {
      {"refused", 9, false, "P-code-C;;;qry_account;;;9", "P-code-C;;;pull_setting;;;9"},
      {"malformed", 0, true, "P-code-C;;;qry_account;;;30017",
       "P-code-C;;;pull_user_setting;;;30017"},
  };
  server_.SetPublicServices("alice", {{"svc-news", "News", "mc", 5, "", ""}});
  server_.AddUserSetting("alice", {"", 1, "Lan", "en", 100, 2});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The failures are set before signing in because the pulls go out as soon as the connection
    // stands.
    server_.SetPullFailure("pullMp", c.status, c.malformed);
    server_.SetPullFailure("pullUS", c.status, c.malformed);
    // Created for each case and before the sign-in, so it is already capturing when the pull
    // answers are logged.
    testkit::ProtocolLogCapture log;
    // A failed pull does not fail the connect: the sign-in still reports success.
    ASSERT_EQ(SignIn(Options(true, true)), kCodeOk);
    // Both log lines must be seen before the store is checked, otherwise the checks for no change
    // could run before the answers arrived.
    ASSERT_TRUE(log.WaitFor(c.services_log));
    ASSERT_TRUE(log.WaitFor(c.settings_log));
    RoundTrip();
    EXPECT_FALSE(Loaded());
    EXPECT_TRUE(StoredServices().empty());
    EXPECT_EQ(SettingsVersion(), 0);
    std::string value;
    EXPECT_FALSE(Store().GetUserSetting(1, &value));
    // With no list loaded, a service message is kept whoever sent it.
    const size_t received = messages_.Read([&] { return messages_.received.size(); });
    // The recorder and the store carry over from one case to the next, so the checks compare with
    // counts taken here. The second case starts with one stored message and expects two.
    const int stored = Store().GetMessageCount("svc-other", 8);
    ASSERT_TRUE(server_.PushMessage("alice", "svc-other", 8, "KS:TxtMsg", "{\"content\":\"x\"}"));
    ASSERT_TRUE(messages_.WaitFor([&] { return messages_.received.size() > received; }));
    EXPECT_EQ(Store().GetMessageCount("svc-other", 8), stored + 1);
  }
  // The same pulls succeed once the server answers properly.
  server_.SetPullFailure("pullMp", 0, false);
  server_.SetPullFailure("pullUS", 0, false);
  ASSERT_EQ(SignIn(Options(true, true)), kCodeOk);
  ASSERT_TRUE(PollUntil(Loaded));
  // The failed attempts left the version at 0, so this pull still brings the setting with version
  // 100.
  ASSERT_TRUE(PollUntil([] { return SettingsVersion() == 100; }));
  EXPECT_EQ(StoredServices(), std::vector<std::string>{"svc-news:7"});
}

}  // namespace
}  // namespace KeshCloud
