/*
 * Drives a client through start-up, key changes, device tokens, server settings, user switches and
 * background suspension, and checks what reaches the fixture's engine, navigation data, defaults
 * and status delegate. Started() hands a test a client that has been through initialisation, while
 * MakeClient() builds further ones that play a restart on the same defaults. The engine records
 * its calls in order, so tests compare positions, counts and arguments afterwards. Timers are
 * driven by advancing the fixture's clock through the main run loop, which lets the two-minute
 * suspension be checked to the second.
 */
#include <algorithm>

#include "messaging/client/client_test_util.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/model/message_mapper.h"
#include "messaging/model/text_message.h"
#include "platform/base/application_notifications.h"

namespace client_test {
namespace {

// An application content that tries to take a built-in wire name.
const KSMessageContentType& ImpostorType() {
  // The factory makes a KSUnknownMessage on purpose: if this registration ever won the name,
  // decoding would give that class instead of the built-in text message. The function-local static
  // is built once and keeps the returned reference valid after the call.
  static const KSMessageContentType type("VLImpostor", "KS:TxtMsg", 3,
                                         [] { return std::make_shared<KSUnknownMessage>(); });
  return type;
}

// A well-behaved application type, whose wire name does not clash with the built-in ones checked
// below. It is registered after start-up, so it marks the end of the registration list.
const KSMessageContentType& PushType() {
  static const KSMessageContentType type("VLPushMessage", "Velmora:pushMsg", 3,
                                         [] { return std::make_shared<KSUnknownMessage>(); });
  return type;
}

TEST_F(ClientTest, StartUpRunsTheEngineStepsInOrderAndRegistersEachTypeOnceBeforeTheApps) {
  KSIMClient& client = Started();
  client.registerMessageType(PushType());

  // Both lookups work on this one snapshot of the call names. The result is the index of the first
  // call with that name; a name that was not called gives names.size(), behind the recorded calls,
  // so a missing step fails wherever it stands on the left of a comparison.
  const auto names = engine_->callNames();
  const auto at = [&](const std::string& name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  // Engine first, then types, merge and signal lists, then the listeners in their order.
  EXPECT_LT(at("init"), at("reg_msg"));
  EXPECT_LT(at("reg_msg"), at("reg_del"));
  EXPECT_LT(at("reg_del"), at("reg_cmd"));
  EXPECT_LT(at("reg_cmd"), at("set_msg_listener"));
  EXPECT_LT(at("set_msg_listener"), at("set_filter_listener"));
  EXPECT_LT(at("set_filter_listener"), at("set_collection_listener"));
  // The spelling of this name has to match the engine's recorded call letter for letter. With
  // another spelling the lookup would give names.size(), and the next comparison would fail.
  EXPECT_LT(at("set_collection_listener"), at("set_chatroom_staus_listener"));
  EXPECT_LT(at("set_chatroom_staus_listener"), at("set_exception_listener"));

  const auto types = engine_->registeredTypes();
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.front(), (std::pair<std::string, int32_t>{"KS:TxtMsg", 3}));
  // The application type comes last because registerMessageType was called only after Started()
  // had registered the built-ins.
  EXPECT_EQ(types.back(), (std::pair<std::string, int32_t>{"Velmora:pushMsg", 3}));
  std::vector<std::string> seen;
  // The count is taken before the name is added, so the first sighting finds 0 and a repeat finds
  // 1. The filled list keeps registration order, which the position checks below rely on.
  for (const auto& [name, flag] : types) {
    EXPECT_EQ(std::count(seen.begin(), seen.end(), name), 0) << name << " registered twice";
    seen.push_back(name);
  }
  // Built-ins follow the fixed order wherever both are present.
  const auto pos = [&](const char* name) {
    return std::find(seen.begin(), seen.end(), name) - seen.begin();
  };
  EXPECT_LT(pos("KS:TxtMsg"), pos("KS:CombineMsg"));
  EXPECT_LT(pos("KS:CombineMsg"), pos("KS:ImgTextMsg"));
  EXPECT_LT(pos("KS:InfoNtf"), pos("KS:RcCmd"));
  EXPECT_LT(pos("KS:RcNtf"), pos("KS:chrmKVNotiMsg"));
  // Whole vectors are compared here, so an added, missing or reordered name fails as well.
  EXPECT_EQ(engine_->mergeNames(), (std::vector<std::string>{"KS:ReadNtf", "KS:SRSMsg"}));
  // Every signal the engine counts apart from the messages a sync's left count covers.
  EXPECT_EQ(engine_->signalNames(),
            (std::vector<std::string>{"KS:CsEva", "KS:CsUpdate", "KS:CsPullEva", "KS:CsChaR",
                                      "KS:CsEnd", "KS:CsSp", "KS:CsHsR", "KS:CsHs", "KS:CsCha",
                                      "KS:RLJoin", "KS:RL", "KS:RLQuit", "KS:RcCmd", "KS:TypSts",
                                      "KS:ReadNtf", "KS:RRReqMsg", "KS:RRRspMsg", "KS:SRSMsg"}));
  // The services' signal contents are registered with their flags (a status type as 0).
  EXPECT_EQ(std::count(types.begin(), types.end(), std::pair<std::string, int32_t>{"KS:TypSts", 0}),
            1);
  // The pair is counted as a whole: a wrong flag gives 0 and a second registration gives 2, and
  // both fail.
  EXPECT_EQ(std::count(types.begin(), types.end(),
                       std::pair<std::string, int32_t>{"KS:BurnNoticeMsg", 0}),
            1);
}

TEST_F(ClientTest, AnApplicationTypeCannotTakeABuiltInWireName) {
  KSIMClient& client = Started();
  // The built-in text type is already registered at this point, so this is a late attempt on a
  // name that is taken.
  client.registerMessageType(ImpostorType());
  auto decoded = KSMessageMapper::sharedMapper().messageContentWithTypeIdentifier(
      "KS:TxtMsg", std::string(R"({"content":"hi"})"));
  // The cast gives null when nothing was decoded and also when the content is of another class, so
  // one check covers a lost name and a taken one.
  ASSERT_NE(std::dynamic_pointer_cast<KSTextMessage>(decoded), nullptr);
}

TEST_F(ClientTest, ATypeWithoutWireNameIsNotRegistered) {
  KSIMClient& client = Started();
  // Start-up has already registered the built-ins, so the test compares with this count instead of
  // with zero.
  const size_t before = engine_->count("reg_msg");
  static const KSMessageContentType nameless("VLNameless", "", 3, nullptr);
  client.registerMessageType(nameless);
  EXPECT_EQ(engine_->count("reg_msg"), before);
}

TEST_F(ClientTest, TheApplicationKeyIsKeptAndAChangedKeyDiscardsTheNavigationData) {
  struct Start {
    std::string key;
    // A running total, not a count per start. The first key-1 differs from the empty defaults and
    // clears once, the same key again leaves the total at 1, and key-2 raises it to 2.
    int clears_after;
  };
  const std::vector<Start> starts = {{"key-1", 1}, {"key-1", 1}, {"key-2", 2}};
  for (const Start& start : starts) {
    // Each round gets a new client, so only the stored key and the fixture's navigation object
    // carry over. That makes the second round a true restart with an unchanged key.
    client_ = MakeClient();
    client_->initWithAppKey(start.key);
    EXPECT_EQ(defaults_.string(KSIMClient::kAppKeyDefault), start.key);
    EXPECT_EQ(client_->appKey(), start.key);
    EXPECT_EQ(navigation_->clearCount(), start.clears_after) << start.key;
  }
  // The defaults outlive the instance: a new store on the same file reads the key back.
  base::UserDefaults reread(defaults_.file());
  EXPECT_EQ(reread.string(KSIMClient::kAppKeyDefault), "key-2");
}

TEST_F(ClientTest, WithoutAKeyNoEngineStartsAndAConnectIsRefused) {
  KSIMClient& client = Started("");
  EXPECT_EQ(engine_->count("init"), 0u);
  EXPECT_EQ(engine_->count("reg_msg"), 0u);
  int code = 0;
  // The code is checked straight after this call without running the main loop, so the refusal has
  // to arrive through the error callback before connectWithToken returns.
  client.connectWithToken("tok", nullptr, [&](int c) { code = c; }, nullptr);
  EXPECT_EQ(code, KeshCloud::kCodeClientUninitialized);
}

TEST_F(ClientTest, StoresOfTheOlderLayoutMoveUnderTheStorageRoot) {
  // The old file has to exist before Started(), because the move takes place during start-up.
  ASSERT_TRUE(base::Container::write_file_atomically(
                  base::Container::documents() / "app-key" / "alice" / "storage", "db")
                  .ok());
  Started();
  const auto moved =
      base::Container::application_support() / "KeshCloud" / "app-key" / "alice" / "storage";
  auto bytes = base::Container::read_file(moved);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes.value(), "db");
  // Reading the bytes at the new path would also succeed after a copy; the missing old file shows
  // that it was moved.
  EXPECT_FALSE(base::Container::exists(base::Container::documents() / "app-key" / "alice" /
                                       "storage"));
}

TEST_F(ClientTest, DeviceTokens) {
  KSIMClient& client = Started();
  // Each byte becomes two lower-case digits with its leading zero kept, so 0x01 gives 01 and not
  // 1.
  EXPECT_EQ(KSIMClient::getHexStringForData({0x01, 0xAB}), "01ab");
  EXPECT_EQ(KSIMClient::getHexStringForData({}), "");

  struct Case {
    std::optional<std::string> given;
    // The engine's value and the stored one are separate columns because they part ways on a
    // refused or missing token: the engine then holds an empty id while the client still reports
    // the last good token.
    std::string to_engine;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"aa01", "aa01", "aa01"},
      {"<aa01 bb02>", "", "aa01"},  // printed bytes: refused, the stored token stays
      {std::nullopt, "", "aa01"},
      {"cc03", "cc03", "cc03"},
  };
  // The rows share one client and depend on their order. The second and third expect aa01 only
  // because the first stored it, and the fourth shows that a good token still replaces it.
  for (const Case& c : cases) {
    client.setDeviceToken(c.given);
    EXPECT_EQ(engine_->deviceId(), c.to_engine) << c.given.value_or("(none)");
    EXPECT_EQ(client.deviceId(), c.stored);
    EXPECT_EQ(defaults_.string(KSIMClient::kDeviceTokenDefault), c.stored);
  }
  // Raw bytes take the hex route into the same token: 0xDE and 0xAD are stored as dead.
  client.setDeviceTokenData(std::vector<uint8_t>{0xDE, 0xAD});
  EXPECT_EQ(client.deviceId(), "dead");

  client.setVoIPDeviceToken(std::string("<voip 1>"));  // wrong form, still kept
  EXPECT_EQ(client.voipDeviceToken(), "<voip 1>");
  // A missing VoIP token leaves the stored one alone, as with the ordinary token.
  client.setVoIPDeviceToken(std::nullopt);
  EXPECT_EQ(defaults_.string(KSIMClient::kVoIPDeviceTokenDefault), "<voip 1>");

  // A restart reads both tokens back.
  client_ = MakeClient();
  client_->initWithAppKey("app-key");
  EXPECT_EQ(client_->deviceId(), "dead");
  EXPECT_EQ(client_->voipDeviceToken(), "<voip 1>");
}

TEST_F(ClientTest, ServerSettings) {
  KSIMClient& client = Started();
  // An empty and a missing navigation server are both refused with false, and the preset server
  // list stays in place.
  EXPECT_FALSE(client.setServerInfo(std::string(), "files.example"));
  EXPECT_FALSE(client.setServerInfo(std::nullopt, "files.example"));
  EXPECT_EQ(client.naviServers(), (std::vector<std::string>{
                                      "https://navi.msg.velmora.app/navi.xml",
                                      "https://navi2.msg.velmora.app/navi.xml"}));

  // The escaped bytes between the two names act as the list separator. Blanks around each entry
  // are dropped, and an entry without a scheme gets https.
  EXPECT_TRUE(client.setServerInfo(std::string("nav1.example \xEF\xBC\x9B nav2.example"),
                                   " files.example "));
  // Pending main-loop work is run before reading, so changes that the setter posted there are in
  // effect.
  base::RunLoop::main().run_pending();
  EXPECT_EQ(client.naviServers(),
            (std::vector<std::string>{"https://nav1.example", "https://nav2.example"}));
  EXPECT_EQ(client.fileServer(), "files.example");

  struct Stat {
    std::string given;
    std::string address;
  };
  // The rows build on each other. A bare host gets http and the fixed path, a given scheme is
  // kept, and the empty string is accepted yet leaves the address of the row before it.
  for (const Stat& s : std::vector<Stat>{{"stats.example", "http://stats.example/active.json"},
                                         {"https://s.example", "https://s.example/active.json"},
                                         {"", "https://s.example/active.json"}}) {
    EXPECT_TRUE(client.setStatisticServer(s.given));
    base::RunLoop::main().run_pending();
    EXPECT_EQ(client.statisticServer(), s.address) << s.given;
  }
}

TEST_F(ClientTest, FileServerFallsBackToTheNavigationUploadServer) {
  KSIMClient& client = Started();
  KSNaviData data;
  data.uploadServer = "up.example";
  navigation_->setNaviData(data);
  // No file server was set, so the upload server from the navigation data is used, with https put
  // in front.
  EXPECT_EQ(client.fileServer(), "https://up.example");
}

TEST_F(ClientTest, CurrentUser) {
  KSIMClient& client = Started();
  client.setCurrentUserInfo(KSUserInfo::initWithUserId("alice", "Alice", std::nullopt));
  EXPECT_EQ(client.currentUserId(), "alice");
  client.setCurrentUserInfo(KSUserInfo::initWithUserId("bob", "Bob", std::nullopt));
  EXPECT_EQ(client.currentUserInfo()->storedName(), "Alice");  // another user: ignored
  client.setCurrentUserInfo(nullptr);
  // Passing null does not clear the user; the info set earlier remains.
  ASSERT_NE(client.currentUserInfo(), nullptr);

  // Unlike setCurrentUserInfo, this call may switch to another user. It replaces the info with one
  // that carries only the id, so Alice's name does not leak into carol's entry.
  client.updateConnectingUserInfo("carol");
  EXPECT_EQ(client.currentUserId(), "carol");
  EXPECT_EQ(client.currentUserInfo()->userId, "carol");
  EXPECT_FALSE(client.currentUserInfo()->storedName().has_value());
  // An empty id clears the current user id but keeps the last info object, so the two can differ
  // afterwards.
  client.updateConnectingUserInfo("");
  EXPECT_EQ(client.currentUserId(), "");
  EXPECT_EQ(client.currentUserInfo()->userId, "carol");
}

TEST_F(ClientTest, ValidUserDependsOnTokenAndStatus) {
  KSIMClient& client = Started();
  EXPECT_FALSE(client.isValidUser());
  client.setCurrentToken(std::string("tok"));
  struct Case {
    int64_t status;
    bool valid;
  };
  // The token stays set throughout the loop, so the status alone decides the result. Before the
  // token was set, the check above was false.
  for (const Case& c : std::vector<Case>{
           {0, true}, {10, true}, {11, true}, {6, false}, {12, false}, {31004, false},
           {31011, false}}) {
    client.setGlobalConnectionStatus(c.status);
    EXPECT_EQ(client.isValidUser(), c.valid) << c.status;
  }
}

TEST_F(ClientTest, FixedFacts) {
  KSIMClient& client = Started();
  EXPECT_EQ(KSIMClient::getSDKVersion(), "2.10.4.1");
  engine_->setDeltaTime(-1500);
  EXPECT_EQ(client.getDeltaTime(), -1500);
  EXPECT_FALSE(client.isKSIMKitExist());
}

// Keeps the reported statuses in arrival order, so a test can compare the whole sequence and
// notice an extra report.
class StatusRecorder : public KSConnectionStatusChangeDelegate {
 public:
  void onConnectionStatusChanged(int64_t status) override { statuses.push_back(status); }
  std::vector<int64_t> statuses;
};

TEST_F(ClientTest, BackgroundSuspendsAfterTwoMinutesAndForegroundReconnects) {
  KSIMClient& client = Started();
  auto delegate = std::make_shared<StatusRecorder>();
  client.setKSConnectionStatusChangeDelegate(delegate);
  client.setCurrentToken(std::string("tok"));
  // The reconnect at the end needs a server to go to, which this navigation data supplies.
  KSNaviData data;
  data.cmpServer = "127.0.0.1:9";
  navigation_->setNaviData(data);

  base::NotificationCenter::shared().post(base::kApplicationDidEnterBackgroundNotification);
  EXPECT_EQ(client.sdkRunningMode(), 0u);
  // 119 seconds are short of the 120-second limit, and the 2 seconds added below make 121, so the
  // pair of steps brackets the limit from both sides.
  base::RunLoop::main().advance(clock_, std::chrono::seconds(119));
  EXPECT_FALSE(client.isSuspended());
  base::RunLoop::main().advance(clock_, std::chrono::seconds(2));
  EXPECT_TRUE(client.isSuspended());
  EXPECT_EQ(client.getConnectionStatus(), KSIMClient::kStatusUnconnected);
  EXPECT_EQ(delegate->statuses, (std::vector<int64_t>{11}));

  // Taken before the return to the foreground, so that exactly one further connect can be asked
  // for whatever happened earlier.
  const size_t connects = engine_->count("connect");
  base::NotificationCenter::shared().post(base::kApplicationWillEnterForegroundNotification);
  EXPECT_FALSE(client.isSuspended());
  RunReconnect(client);
  EXPECT_EQ(engine_->count("connect"), connects + 1);
  std::vector<std::string> env;
  // Only the first argument of the environment notices is kept, in call order, so the list covers
  // the trip to the background and back.
  for (const auto& call : engine_->calls())
    if (call.name == "env_notify") env.push_back(call.args[0]);
  EXPECT_EQ(env, (std::vector<std::string>{"102", "107", "103"}));
}

TEST_F(ClientTest, TheBackgroundSuspendStartsTheRetriesAfreshFromTheFirstServer) {
  KSIMClient& client = Started();
  client.setCurrentToken(std::string("tok"));
  KSNaviData data;
  data.cmpServer = "127.0.0.1:9";
  data.subCmpServers = {"127.0.0.1:10"};
  navigation_->setNaviData(data);
  // A failed attempt moved on to the second server, and a retry is counted.
  ASSERT_EQ(navigation_->getCurrentConnectServerInfo(),
            (std::vector<std::string>{"127.0.0.1", "9"}));
  client.startRetry();
  ASSERT_EQ(client.retryCount(), 1);
  link_.set(net::NetworkStatus::kNone);  // the retry finds no network and ends there

  base::NotificationCenter::shared().post(base::kApplicationDidEnterBackgroundNotification);
  base::RunLoop::main().advance(clock_, std::chrono::seconds(119));
  // Entering the background does not by itself reset the retry count; that waits for the
  // suspension.
  EXPECT_EQ(client.retryCount(), 1);
  base::RunLoop::main().advance(clock_, std::chrono::seconds(2));
  ASSERT_TRUE(client.isSuspended());
  EXPECT_EQ(client.retryCount(), 0);
  EXPECT_FALSE(client.isRetryPending());
  // The second server was next in line, so getting port 9 again shows that the suspension also
  // reset the choice of server.
  EXPECT_EQ(navigation_->getCurrentConnectServerInfo(),
            (std::vector<std::string>{"127.0.0.1", "9"}));
}

TEST_F(ClientTest, ANetworkChangeWhileSignedInResetsTheStatus) {
  KSIMClient& client = Started();
  auto delegate = std::make_shared<StatusRecorder>();
  client.setKSConnectionStatusChangeDelegate(delegate);
  client.networkChanged(nullptr);  // no user: nothing happens
  EXPECT_TRUE(delegate->statuses.empty());
  client.setCurrentToken(std::string("tok"));
  // Token and status 0 together make the user valid, which is what sets this change apart from the
  // ignored one above.
  client.setGlobalConnectionStatus(0);
  client.networkChanged(nullptr);
  // Stops the test on an empty list, since front() on an empty vector is undefined.
  ASSERT_FALSE(delegate->statuses.empty());
  // Only the first report is fixed; later ones may follow from the reconnect. It also shows that
  // setting status 0 above was not reported to the delegate.
  EXPECT_EQ(delegate->statuses.front(), 11);
}

}  // namespace
}  // namespace client_test
