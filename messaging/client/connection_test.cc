// Connecting, reconnecting and disconnecting on the real engine against the routing server and
// its fault switches, with the back-off on the manual project clock; the navigation refresh
// against the loopback navigation server; the connect time-out on the scripted engine, which can
// hold an answer back for as long as a test needs.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "messaging/client/client_test_util.h"
#include "messaging/client/ks_bridge_listeners.h"
#include "messaging/client/ks_im_client.h"
#include "messaging/client/ks_navi_manager_navigation.h"
#include "messaging/engine/transport/channel.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/infra/local_configuration.h"
#include "messaging/infra/reachability.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "platform/base/credential_store.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/base/user_defaults.h"
#include "platform/net/reachability.h"
#include "testkit/engine_support/recorders.h"
#include "testkit/engine_support/refusing_port.h"
#include "testkit/navigation/navigation_server.h"
#include "testkit/routing/routing_server.h"

namespace {

namespace kmtp = testkit::kmtp;
namespace codes = KeshCloud;
using Faults = testkit::RoutingServer::Faults;
using Statuses = std::vector<int64_t>;

constexpr auto kRealLimit = std::chrono::seconds(30);

// What the caller's blocks heard, in order; they run on a global queue.
class Blocks {
 public:
  std::function<void(const std::string&)> success() {
    return [this](const std::string& user) { add("success " + user); };
  }
  KSErrorBlock error() {
    return [this](int code) { add("error " + std::to_string(code)); };
  }
  KSVoidBlock token() {
    return [this] { add("token incorrect"); };
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> hold(mu_);
    return events_;
  }
  size_t size() { return events().size(); }

 private:
  void add(std::string event) {
    std::lock_guard<std::mutex> hold(mu_);
    events_.push_back(std::move(event));
  }
  std::mutex mu_;
  std::vector<std::string> events_;
};

// The delegate is called on the main loop, which is the test's thread.
class StatusDelegate : public KSConnectionStatusChangeDelegate {
 public:
  void onConnectionStatusChanged(int64_t status) override { statuses.push_back(status); }
  Statuses statuses;
};

class ConnectionOnEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::RunLoop::main().bind_to_current_thread();
    previous_reader_ = KSReachability::setLinkReader(link_.reader());
    testkit::PrepareTestEngines(clock_);
    configuration_ = KSLocalConfiguration::sharedInstance();
    StartClient();
  }

  // A started client with the status delegate, and navigation naming the routing server.
  void StartClient() {
    KSIMClientOptions options;
    options.navigation = Navigation();
    options.defaults = &defaults_;
    options.extensions = &extensions_;
    options.monitorReachability = true;
    client_ = std::make_unique<KSIMClient>(options);
    clock_.advance(std::chrono::seconds(10));  // past the engine's quick-reconnect refusal
    client_->initWithAppKey("app-key");
    client_->setKSConnectionStatusChangeDelegate(delegate_);
    KSNaviData data;
    data.cmpServer = "127.0.0.1:" + std::to_string(server_.port());
    data.userId = "alice";
    navi_ = data;
    navigation_->setNaviData(data, std::string("tok-a"));
    // A refresh answers with the same servers, as a navigation server would.
    navigation_->setResponder([this](const std::vector<std::string>&, const std::string&) {
      return KSMemoryNavigation::Answer{navi_};
    });
  }

  void TearDown() override {
    // The engine ends first: it holds the client's listeners.
    EXPECT_TRUE(testkit::EndTestEngines());
    client_.reset();
    base::RunLoop::main().discard_all();
    KSLocalConfiguration::sharedInstance() = configuration_;
    KSReachability::setLinkReader(previous_reader_);
  }

  virtual std::shared_ptr<KSNavigationSource> Navigation() { return navigation_; }

  bool Until(const std::function<bool()>& done) {
    return base::RunLoop::main().run_until(done, kRealLimit);
  }
  bool UntilStatus(int64_t status) {
    return Until([&] { return client_->getConnectionStatus() == status; });
  }
  void Connect(const std::string& token = "tok-a") {
    client_->connectWithToken(token, blocks_.success(), blocks_.error(), blocks_.token());
  }
  // Seconds until the earliest delayed call of the main loop.
  double SecondsToNextCall() {
    auto next = base::RunLoop::main().next_deadline();
    if (!next) return -1;
    return std::chrono::duration<double>(*next - clock_.monotonic()).count();
  }
  size_t Connects() { return server_.Received(kmtp::kConnect); }
  // The engine's last connection has ended its thread, so a new connect is not taken for a
  // quick repeat of the last one.
  void EngineSettled() {
    ASSERT_TRUE(KeshCloud::WaitLastWorkThread(std::chrono::seconds(10)));
  }
  // Lets the retry that is due in `seconds` start, and waits for its CONNECT at the server.
  void RunRetry(double seconds) {
    const size_t before = Connects();
    base::RunLoop::main().advance(clock_, std::chrono::milliseconds(
                                              static_cast<int64_t>(seconds * 1000) + 100));
    ASSERT_TRUE(Until([&] { return Connects() > before; }));
  }
  void FailRetries(const std::vector<double>& delays);
  void PostNetworkChange() {
    base::NotificationCenter::shared().post(kKSNetworkReachabilityChangedNotification,
                                            client_->reachabilityMonitor());
  }
  // Navigation names the server first and a refusing port after it.
  void RefusingPortsAfterTheServer() {
    refusing_ = "127.0.0.1:" + std::to_string(refusing_port_.port());
    navi_.subCmpServers = {refusing_};
    navigation_->setNaviData(navi_, std::string("tok-a"));
  }

  base::ManualClock clock_;
  base::ScopedClock scoped_{clock_};
  base::TempDir home_;
  base::ScopedContainerRoot root_{home_.path()};
  base::UserDefaults defaults_{home_.path() / "defaults.json"};
  net::FakeReachability link_{net::NetworkStatus::kWifi};
  net::Reachability::Reader previous_reader_;
  KSLocalConfiguration configuration_;
  std::shared_ptr<KSMemoryNavigation> navigation_ = std::make_shared<KSMemoryNavigation>();
  KSNaviData navi_;
  KeshIMLibExtensionManager extensions_{"", nullptr};
  testkit::RoutingServer server_{kmtp::Key(testkit::kTestKey0), {{"tok-a", "alice"}}, 100};
  std::shared_ptr<StatusDelegate> delegate_ = std::make_shared<StatusDelegate>();
  Blocks blocks_;
  testkit::RefusingPort refusing_port_;
  std::string refusing_;
  std::unique_ptr<KSIMClient> client_;
};

TEST_F(ConnectionOnEngineTest, FirstConnectResultsAndTheStatusEachLeaves) {
  struct Case {
    const char* name;
    std::string token;
    uint16_t connack_status;
    std::string block;
    int64_t status;
    bool retries;
  } cases[] = {
      {"accepted", "tok-a", 0, "success alice", 0, false},
      {"refused token", "tok-x", 0, "token incorrect", 31004, false},
      {"version incorrect", "tok-a", 1, "error 31001", 31001, false},
      {"app blocked", "tok-a", 8, "error 31008", 31008, false},
      {"user blocked", "tok-a", 9, "error 31009", 31011, false},
      {"other device", "tok-a", 13, "error 31023", 6, false},
      {"token expired", "tok-a", 10, "error 31020", 11, true},
      {"server unavailable", "tok-a", 3, "error 31003", 11, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    navigation_->setNaviData(navi_, std::string("tok-a"));
    server_.SetFaults("alice", Faults{.connack_status = c.connack_status});
    Blocks blocks;
    delegate_->statuses.clear();
    client_->connectWithToken(c.token, blocks.success(), blocks.error(), blocks.token());
    ASSERT_TRUE(Until([&] { return blocks.size() == 1; }));
    EXPECT_EQ(blocks.events()[0], c.block);
    EXPECT_EQ(client_->getConnectionStatus(), c.status);
    // Every status a connect ends in reaches the delegate, the refused token included.
    EXPECT_EQ(delegate_->statuses, (Statuses{10, c.status}));
    EXPECT_EQ(client_->isRetryPending(), c.retries);
    if (c.retries) {
      EXPECT_DOUBLE_EQ(SecondsToNextCall(), 1.0);
    }
    EXPECT_FALSE(client_->isConnectTimerPending());
    EXPECT_EQ(client_->isValidUser(), c.status != 31004 && c.status != 31011 && c.status != 6);
    if (c.status == 0) {
      EXPECT_EQ(client_->currentUserId(), "alice");
    }
    if (c.status == 31004) {
      EXPECT_EQ(client_->currentToken(), "");
    }

    client_->logout();
    EXPECT_EQ(client_->getConnectionStatus(), KSIMClient::kStatusSignedOut);
    EXPECT_FALSE(client_->isRetryPending());
    EngineSettled();
    clock_.advance(std::chrono::seconds(10));
  }
}

// Each retry of the back-off tests fails at once: nothing listens on the port.
void ConnectionOnEngineTest::FailRetries(const std::vector<double>& delays) {
  for (size_t i = 0; i < delays.size(); ++i) {
    SCOPED_TRACE("retry " + std::to_string(i + 1));
    ASSERT_TRUE(client_->isRetryPending());
    EXPECT_DOUBLE_EQ(SecondsToNextCall(), delays[i]);
    EXPECT_EQ(client_->retryCount(), static_cast<int>(i + 1));
    const size_t statuses = delegate_->statuses.size();
    EngineSettled();
    base::RunLoop::main().advance(
        clock_, std::chrono::milliseconds(static_cast<int64_t>(delays[i] * 1000) + 100));
    // Connecting is told to the extensions only; the failure brings "not connected" again.
    ASSERT_TRUE(Until([&] { return delegate_->statuses.size() == statuses + 1; }));
    EXPECT_EQ(delegate_->statuses.back(), 11);
  }
}

TEST_F(ConnectionOnEngineTest, BackOffDoublesToThirtyTwoSecondsThenStaysAtTheMaximum) {
  // Parallel strategy: the step is the attempt number.
  testkit::RefusingPort gone;
  navi_.cmpServer = "127.0.0.1:" + std::to_string(gone.port());
  navi_.connectionStrategy = true;
  navigation_->setNaviData(navi_, std::string("tok-a"));
  Connect();
  ASSERT_TRUE(Until([&] { return blocks_.size() == 1; }));
  // Refused: the navigation data is dropped, and each retry asks for it again first.
  EXPECT_EQ(blocks_.events()[0], "error 32061");
  FailRetries({1, 2, 4, 8, 16, 32, 64, 64, 64});
  EXPECT_EQ(navigation_->requestCount(), 9);
  // The caller's blocks were used by the first result: later results go to the delegate only.
  EXPECT_EQ(blocks_.size(), 1u);

  // Navigation now names the live server: the next retry connects, and the back-off starts
  // again from the beginning.
  navi_.cmpServer = "127.0.0.1:" + std::to_string(server_.port());
  EngineSettled();
  base::RunLoop::main().advance(clock_, std::chrono::milliseconds(64100));
  ASSERT_TRUE(UntilStatus(KSIMClient::kStatusConnected));
  EXPECT_FALSE(client_->isRetryPending());
  EXPECT_EQ(client_->retryCount(), 0);
  EXPECT_EQ(delegate_->statuses.back(), 0);
  EXPECT_EQ(blocks_.size(), 1u);
}

TEST_F(ConnectionOnEngineTest, ASilentServerTimesOutAndIsRetried) {
  server_.SetFaults("alice", Faults{.answer_connect = false});
  Connect();
  ASSERT_TRUE(server_.WaitForReceived(kmtp::kConnect, 1));
  EXPECT_EQ(client_->getConnectionStatus(), KSIMClient::kStatusConnecting);
  // The engine waits ten seconds of the project clock for the CONNACK.
  base::RunLoop::main().advance(clock_, std::chrono::seconds(10));
  ASSERT_TRUE(Until([&] { return blocks_.size() == 1; }));
  EXPECT_EQ(blocks_.events()[0], "error 31000");
  EXPECT_EQ(client_->getConnectionStatus(), 11);
  ASSERT_TRUE(client_->isRetryPending());
  EXPECT_DOUBLE_EQ(SecondsToNextCall(), 1.0);

  server_.ClearFaults();
  RunRetry(1);
  ASSERT_TRUE(UntilStatus(KSIMClient::kStatusConnected));
  EXPECT_EQ(delegate_->statuses, (Statuses{10, 11, 0}));
}

TEST_F(ConnectionOnEngineTest, AServerThatStopsAnsweringPingsIsLeftAndRetried) {
  RefusingPortsAfterTheServer();
  Connect();
  ASSERT_TRUE(UntilStatus(KSIMClient::kStatusConnected));
  // The success block runs on a global queue: it must be done before the fixture goes.
  ASSERT_TRUE(Until([&] { return blocks_.size() == 1; }));
  delegate_->statuses.clear();
  server_.SetFaults("alice", Faults{.answer_ping = false});
  const size_t pings = server_.Received(kmtp::kPingReq);
  clock_.advance(std::chrono::seconds(15));  // the engine's ping interval
  ASSERT_TRUE(server_.WaitForReceived(kmtp::kPingReq, pings + 1));
  clock_.advance(std::chrono::seconds(3));  // the pong time-out of a quick CONNACK
  ASSERT_TRUE(Until([&] { return !delegate_->statuses.empty(); }));
  // Any engine code outside the table: status -1, the delegate told, a retry.
  EXPECT_EQ(delegate_->statuses, (Statuses{-1}));
  EXPECT_EQ(client_->getConnectionStatus(), -1);
  ASSERT_TRUE(client_->isRetryPending());
  EXPECT_DOUBLE_EQ(SecondsToNextCall(), 1.0);
  // The network is there, so the silent server goes to the end of the list.
  EXPECT_EQ(navigation_->totalCmpServerList(),
            (std::vector<std::string>{refusing_, "127.0.0.1:" + std::to_string(server_.port())}));
}

TEST_F(ConnectionOnEngineTest, EngineStatusChangesAfterAConnect) {
  struct Case {
    const char* name;
    std::function<void(testkit::RoutingServer&)> fault;
    int64_t status;
    bool retries;
  } cases[] = {
      {"kicked", [](testkit::RoutingServer& s) { s.Kick("alice", 1, "signed in elsewhere"); }, 6,
       false},
      {"ended by the server", [](testkit::RoutingServer& s) { s.Kick("alice", 2, ""); }, 31011,
       false},
      {"server gone", [](testkit::RoutingServer& s) { s.DropMember("alice"); }, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Blocks blocks;
    client_->connectWithToken("tok-a", blocks.success(), blocks.error(), blocks.token());
    ASSERT_TRUE(UntilStatus(KSIMClient::kStatusConnected));
    // The success block runs on a global queue: it must be done before this case's blocks go.
    ASSERT_TRUE(Until([&] { return blocks.size() == 1; }));
    ASSERT_TRUE(server_.IsOnline("alice") || Until([&] { return server_.IsOnline("alice"); }));
    delegate_->statuses.clear();
    c.fault(server_);
    ASSERT_TRUE(Until([&] { return !delegate_->statuses.empty(); }));
    EXPECT_EQ(delegate_->statuses, (Statuses{c.status}));
    EXPECT_EQ(client_->getConnectionStatus(), c.status);
    EXPECT_EQ(client_->isRetryPending(), c.retries);
    EXPECT_EQ(client_->isValidUser(), c.retries);
    if (c.retries) {
      // The retry reconnects and nobody else is told but the delegate.
      RunRetry(1);
      ASSERT_TRUE(UntilStatus(KSIMClient::kStatusConnected));
      EXPECT_EQ(delegate_->statuses.back(), 0);
    } else {
      // An ended session is not reconnected, however long one waits.
      const size_t before = Connects();
      base::RunLoop::main().advance(clock_, std::chrono::seconds(200));
      base::RunLoop::main().run_pending();
      EXPECT_EQ(Connects(), before);
    }
    EXPECT_EQ(blocks.events(), (std::vector<std::string>{"success alice"}));
    client_->logout();
    EngineSettled();
    clock_.advance(std::chrono::seconds(10));
  }
}

TEST_F(ConnectionOnEngineTest, ARefusalThatEndsTheRetriesReachesTheDelegateOnAReconnect) {
  const struct {
    uint16_t connack_status;
    int64_t status;
  } cases[] = {{1, 31001}, {2, 31002}, {5, 31005}, {8, 31008}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Blocks blocks;
    client_->connectWithToken("tok-a", blocks.success(), blocks.error(), blocks.token());
    ASSERT_TRUE(UntilStatus(KSIMClient::kStatusConnected));
    ASSERT_TRUE(Until([&] { return blocks.size() == 1; }));
    ASSERT_TRUE(server_.IsOnline("alice") || Until([&] { return server_.IsOnline("alice"); }));
    server_.SetFaults("alice", Faults{.connack_status = c.connack_status});
    delegate_->statuses.clear();
    server_.DropMember("alice");
    ASSERT_TRUE(Until([&] { return client_->isRetryPending(); }));
    EngineSettled();
    RunRetry(1);
    ASSERT_TRUE(Until([&] { return delegate_->statuses.size() == 2; }));
    // The drop, then the refusal itself rather than a transient "not connected".
    EXPECT_EQ(delegate_->statuses, (Statuses{-1, c.status}));
    EXPECT_EQ(client_->getConnectionStatus(), c.status);
    EXPECT_FALSE(client_->isRetryPending());
    // The caller's blocks were used by the first connect.
    EXPECT_EQ(blocks.events(), (std::vector<std::string>{"success alice"}));
    server_.ClearFaults();
    client_->logout();
    EngineSettled();
    clock_.advance(std::chrono::seconds(10));
  }
}

TEST_F(ConnectionOnEngineTest, NetworkChangesFromTheMonitor) {
  Connect();
  ASSERT_TRUE(UntilStatus(KSIMClient::kStatusConnected));
  // The success block runs on a global queue: it must be done before the fixture goes.
  ASSERT_TRUE(Until([&] { return blocks_.size() == 1; }));
  ASSERT_NE(client_->reachabilityMonitor(), nullptr);
  delegate_->statuses.clear();

  // The link goes: not connected at once, and the engine is told to leave its connection.
  link_.set(net::NetworkStatus::kNone);
  PostNetworkChange();
  ASSERT_FALSE(delegate_->statuses.empty());
  EXPECT_EQ(delegate_->statuses.front(), 11);
  // The engine then reports the connection it was told to leave (one 30011) from its own
  // thread; it must be in before the retry below, or it would overwrite the retry's status.
  ASSERT_TRUE(UntilStatus(-1));
  EXPECT_EQ(delegate_->statuses, (Statuses{11, -1}));
  ASSERT_TRUE(Until([&] { return !server_.IsOnline("alice"); }));
  EngineSettled();
  base::RunLoop::main().run_pending();
  // A retry finds no network: status 1, told to the extensions but not to the delegate.
  client_->startRetry();
  base::RunLoop::main().advance(clock_, std::chrono::seconds(1));
  EXPECT_EQ(client_->getConnectionStatus(), KSIMClient::kStatusNetworkUnavailable);
  EXPECT_EQ(std::count(delegate_->statuses.begin(), delegate_->statuses.end(), 1), 0);

  // It comes back: reconnected at once, without waiting for a retry.
  const size_t before = Connects();
  link_.set(net::NetworkStatus::kWifi);
  PostNetworkChange();
  base::RunLoop::main().advance(clock_, std::chrono::milliseconds(100));
  ASSERT_TRUE(server_.WaitForReceived(kmtp::kConnect, before + 1));
  ASSERT_TRUE(UntilStatus(KSIMClient::kStatusConnected));
  EXPECT_EQ(delegate_->statuses.front(), 11);
  EXPECT_EQ(delegate_->statuses.back(), 0);
}

TEST_F(ConnectionOnEngineTest, LogoutStopsEveryRetry) {
  server_.SetFaults("alice", Faults{.connack_status = 3});
  Connect();
  ASSERT_TRUE(Until([&] { return blocks_.size() == 1; }));
  ASSERT_TRUE(client_->isRetryPending());
  client_->logout();
  EXPECT_EQ(client_->getConnectionStatus(), KSIMClient::kStatusSignedOut);
  EXPECT_EQ(delegate_->statuses.back(), 12);
  EXPECT_FALSE(client_->isRetryPending());
  EXPECT_FALSE(client_->isConnectTimerPending());
  EXPECT_EQ(client_->currentToken(), "");
  EXPECT_EQ(client_->currentUserId(), "");
  const size_t before = Connects();
  // Neither the back-off, nor a VoIP wake, nor a network change brings a connect back.
  client_->startRetry();
  client_->startRetryForVoIPPush();
  PostNetworkChange();
  base::RunLoop::main().advance(clock_, std::chrono::seconds(300));
  base::RunLoop::main().run_pending();
  EXPECT_EQ(Connects(), before);
  EXPECT_EQ(client_->getConnectionStatus(), KSIMClient::kStatusSignedOut);
  EXPECT_FALSE(client_->isRetryPending());
}

TEST_F(ConnectionOnEngineTest, ARedirectKeepsTheBlocksForTheNextAttempt) {
  server_.SetFaults("alice", Faults{.connack_status = 6});
  Connect();
  ASSERT_TRUE(UntilStatus(11));
  EXPECT_EQ(blocks_.size(), 0u);  // no error block: the blocks wait for the retry
  EXPECT_EQ(navigation_->naviData(), std::nullopt);  // discarded: the retry asks again
  ASSERT_TRUE(client_->isRetryPending());
  EXPECT_DOUBLE_EQ(SecondsToNextCall(), 1.0);
  server_.ClearFaults();
  RunRetry(1);
  ASSERT_TRUE(Until([&] { return blocks_.size() == 1; }));
  EXPECT_EQ(blocks_.events()[0], "success alice");
  EXPECT_GE(navigation_->requestCount(), 1);
}

TEST_F(ConnectionOnEngineTest, ConnectChecksRefuseAtOnce) {
  // A token with a trailing line break.
  client_->connectWithToken("tok-a\n", blocks_.success(), blocks_.error(), blocks_.token());
  EXPECT_EQ(blocks_.events(), (std::vector<std::string>{"error -1000"}));
  EXPECT_EQ(delegate_->statuses, (Statuses{11}));
  EXPECT_EQ(client_->currentToken(), "");

  // Another token while connecting: refused later on a global queue; the connect continues.
  server_.SetFaults("alice", Faults{.connack_delay_ms = 1000});
  Connect();
  client_->connectWithToken("tok-b", blocks_.success(), blocks_.error(), blocks_.token());
  ASSERT_TRUE(Until([&] { return blocks_.size() == 2; }));
  EXPECT_EQ(blocks_.events()[1], "error 34001");
  ASSERT_TRUE(server_.WaitForReceived(kmtp::kConnect, 1));
  base::RunLoop::main().advance(clock_, std::chrono::seconds(1));
  ASSERT_TRUE(Until([&] { return blocks_.size() == 3; }));
  EXPECT_EQ(blocks_.events()[2], "success alice");

  // The same token again once connected: refused at once.
  Connect();
  EXPECT_EQ(blocks_.events().back(), "error 34001");
  EXPECT_EQ(client_->getConnectionStatus(), 0);
}

TEST_F(ConnectionOnEngineTest, ASuccessfulAttemptMovesItsServerToTheFront) {
  // A parallel race over a refusing port and the server: the server wins and goes first.
  testkit::RefusingPort port;
  ASSERT_NE(port.port(), 0);
  const std::string refusing = "127.0.0.1:" + std::to_string(port.port());
  const std::string good = "127.0.0.1:" + std::to_string(server_.port());
  navi_.cmpServer = refusing;
  navi_.subCmpServers = {good};
  navi_.connectionStrategy = true;
  navigation_->setNaviData(navi_, std::string("tok-a"));
  Connect();
  // The race starts one address every two seconds of the project clock. The clock moves only
  // until the server has the engine's connection: a step after that, while the CONNECT and its
  // answer are on their way, could bring the attempt's time-out due.
  for (int step = 0; step < 10 && server_.ConnectionCount() == 0; ++step) {
    clock_.advance(std::chrono::seconds(2));
    server_.WaitUntilConnections(1, 2000);
  }
  ASSERT_TRUE(UntilStatus(KSIMClient::kStatusConnected));
  ASSERT_TRUE(Until([&] { return blocks_.size() == 1; }));
  EXPECT_EQ(navigation_->totalCmpServerList(), (std::vector<std::string>{good, refusing}));
  EXPECT_EQ(client_->currentConnectServerInfo(), refusing);  // the rotation began with it
}

// Names of this process's threads, without the global queues' pools, which live as long as the
// process and grow when their threads are busy.
std::multiset<std::string> OwnThreads() {
  std::multiset<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("base.global", 0) != 0) names.insert(name);
  }
  return names;
}

TEST_F(ConnectionOnEngineTest, ShutdownLeavesNoThreadNoListenerAndNoTimerBehind) {
  // The fixture's client and the engine go first, so that the threads left are the test's own.
  ASSERT_TRUE(testkit::EndTestEngines());
  client_.reset();
  base::RunLoop::main().discard_all();
  const std::multiset<std::string> before = OwnThreads();

  StartClient();
  Connect();
  ASSERT_TRUE(UntilStatus(KSIMClient::kStatusConnected));
  // The success block runs on a global queue: it must be done before the fixture goes.
  ASSERT_TRUE(Until([&] { return blocks_.size() == 1; }));
  // A query the server never answers: its listener is still the engine's at shutdown.
  server_.SetFaults("alice", Faults{.answer_query = false});
  const size_t queries = server_.Received(kmtp::kQuery);
  auto held = std::make_shared<int>(0);
  std::atomic<int> answers{0};
  client_->engine().userinfo(
      "bob", new KSUserInfoOutputListener([held, &answers](auto) { ++answers; },
                                          [held, &answers](int) { ++answers; }));
  ASSERT_TRUE(server_.WaitForReceived(kmtp::kQuery, queries + 1));
  // The connection is lost: the query fails, its listener goes, and a retry and the status hops
  // are pending on the main loop.
  server_.DropMember("alice");
  ASSERT_TRUE(Until([&] { return client_->isRetryPending(); }));
  EXPECT_TRUE(testkit::PollUntil([&] { return held.use_count() == 1; }));
  EXPECT_EQ(answers.load(), 1);

  client_->handleAppTerminate();
  ASSERT_TRUE(testkit::EndTestEngines());
  client_.reset();
  // Nothing of the client is left to run: its timers went with it.
  const size_t connects = Connects();
  base::RunLoop::main().advance(clock_, std::chrono::seconds(300));
  base::RunLoop::main().run_pending();
  EXPECT_EQ(Connects(), connects);
  EXPECT_TRUE(testkit::PollUntil([&] { return OwnThreads() == before; }))
      << OwnThreads().size() << " threads, " << before.size() << " before";
}

// --- Navigation before the first connect, against the loopback navigation server. ---

class ConnectionThroughNavigationTest : public ConnectionOnEngineTest {
 protected:
  std::shared_ptr<KSNavigationSource> Navigation() override {
    return std::make_shared<KSNaviManagerNavigation>(
        KSNaviEnvironment{.cache = &cache_,
                          .dns = &KSDNSManager::sharedInstance(),
                          .transport = &KSResolvedHttpTransport::sharedInstance(),
                          .main = &base::RunLoop::main(),
                          .record_failure = {}});
  }

  base::UserDefaults navi_defaults_{home_.path() / "navi.json"};
  base::CredentialStore credentials_{home_.path() / "credentials"};
  KSNaviDataManager cache_{navi_defaults_, credentials_, {.plain_http_navi = true}};
  testkit::NavigationServer navi_server_{
      {.app_key = "app-key",
       .check_token = [](const std::string& token) -> std::optional<std::string> {
         if (token == "tok-a") return std::string("alice");
         return std::nullopt;
       },
       .messaging = "127.0.0.1:" + std::to_string(server_.port())}};
};

TEST_F(ConnectionThroughNavigationTest, TheFirstConnectAsksNavigationThenConnects) {
  ASSERT_TRUE(navi_server_.running());
  ASSERT_TRUE(client_->setServerInfo(navi_server_.url(), ""));
  base::RunLoop::main().run_pending();
  EXPECT_FALSE(client_->navigation().isConnectAvailable());

  Connect();
  ASSERT_TRUE(Until([&] { return blocks_.size() == 1; }));
  EXPECT_EQ(blocks_.events()[0], "success alice");
  ASSERT_FALSE(cache_.totalCmpServerList().empty());
  EXPECT_EQ(cache_.totalCmpServerList().front(), "127.0.0.1:" + std::to_string(server_.port()));
  EXPECT_EQ(cache_.getNaviToken(), "tok-a");
  EXPECT_EQ(client_->getUserIdByCurrentToken(), "alice");
  client_->logout();
  EngineSettled();
  clock_.advance(std::chrono::seconds(10));

  // Navigation refuses the token (401 with an error document of code 403): the token block runs
  // and the token is cleared.
  testkit::PeerReply refusal =
      testkit::PeerReply::text("<error><code>403</code></error>", 401);
  refusal.content_type = "text/xml";
  navi_server_.plain().on("POST", "/refusing/navi.xml", refusal);
  ASSERT_TRUE(client_->setServerInfo(navi_server_.plain().url("/refusing/navi.xml"), ""));
  base::RunLoop::main().run_pending();
  cache_.clearNaviData();
  Blocks refused;
  delegate_->statuses.clear();
  client_->connectWithToken("tok-unknown", refused.success(), refused.error(), refused.token());
  ASSERT_TRUE(Until([&] { return refused.size() == 1; }));
  EXPECT_EQ(refused.events()[0], "token incorrect");
  EXPECT_EQ(client_->getConnectionStatus(), KSIMClient::kStatusTokenIncorrect);
  EXPECT_EQ(delegate_->statuses, (Statuses{10, 31004}));
  EXPECT_EQ(client_->currentToken(), "");
  EXPECT_FALSE(client_->isRetryPending());
}

// --- The connect time-out, on the scripted engine. ---

using ConnectTimeoutTest = client_test::ClientTest;

TEST_F(ConnectTimeoutTest, AConnectWithoutAnAnswerEndsAfterTwoMinutes) {
  KSIMClient& client = Started();
  auto delegate = std::make_shared<StatusDelegate>();
  client.setKSConnectionStatusChangeDelegate(delegate);
  KSNaviData data;
  data.cmpServer = "127.0.0.1:9";
  data.userId = "alice";
  navigation_->setNaviData(data, std::string("tok"));
  engine_->holdAnswers(true);
  Blocks blocks;
  client.connectWithToken("tok", blocks.success(), blocks.error(), blocks.token());
  EXPECT_EQ(client.getConnectionStatus(), KSIMClient::kStatusConnecting);
  EXPECT_TRUE(client.isConnectTimerPending());
  base::RunLoop::main().advance(clock_, std::chrono::seconds(119));
  EXPECT_EQ(client.getConnectionStatus(), KSIMClient::kStatusConnecting);
  base::RunLoop::main().advance(clock_, std::chrono::seconds(1));
  EXPECT_EQ(client.getConnectionStatus(), KSIMClient::kStatusUnconnected);
  EXPECT_EQ(delegate->statuses, (Statuses{10, 11}));
  ASSERT_TRUE(base::RunLoop::main().run_until([&] { return blocks.size() == 1; }, kRealLimit));
  EXPECT_EQ(blocks.events()[0], "error 30003");
  EXPECT_TRUE(client.isRetryPending());
  // The engine was told to drop the attempt it held.
  EXPECT_EQ(engine_->count("disconnect"), 1u);

  // A later connect is no longer refused as "a connect is running".
  Blocks later;
  client.connectWithToken("tok-2", later.success(), later.error(), later.token());
  EXPECT_EQ(client.getConnectionStatus(), KSIMClient::kStatusConnecting);
  engine_->release();
  engine_->holdAnswers(false);
  engine_->waitIdle();
  ASSERT_TRUE(base::RunLoop::main().run_until([&] { return later.size() == 1; }, kRealLimit));
  EXPECT_EQ(later.events()[0].rfind("success", 0), 0u) << later.events()[0];
  EXPECT_EQ(client.getConnectionStatus(), KSIMClient::kStatusConnected);
  EXPECT_FALSE(client.isConnectTimerPending());
  EXPECT_EQ(blocks.size(), 1u);  // the timed-out connect's blocks heard nothing more
}

TEST_F(ConnectTimeoutTest, SerialBackOffStepsOncePerRoundOfServersUpToTheSetting) {
  // The main server and two further ones: the exponent grows once per round of three attempts.
  const KSLocalConfiguration saved = KSLocalConfiguration::sharedInstance();
  KSLocalConfiguration::sharedInstance().setMaxReconnectTimer(10);
  KSIMClient& client = Started();
  KSNaviData data;
  data.cmpServer = "127.0.0.1:9";
  data.subCmpServers = {"127.0.0.1:10", "127.0.0.1:11"};
  navigation_->setNaviData(data, std::string("tok"));
  engine_->script("connect", {.code = 31003});
  Blocks blocks;
  client.connectWithToken("tok", blocks.success(), blocks.error(), blocks.token());
  engine_->waitIdle();
  ASSERT_TRUE(base::RunLoop::main().run_until([&] { return blocks.size() == 1; }, kRealLimit));
  EXPECT_EQ(blocks.events()[0], "error 31003");
  const double delays[] = {1, 1, 1, 2, 2, 2, 10, 10};
  std::vector<std::string> servers;
  for (double delay : delays) {
    ASSERT_TRUE(client.isRetryPending());
    const auto next = base::RunLoop::main().next_deadline();
    ASSERT_TRUE(next);
    EXPECT_DOUBLE_EQ(std::chrono::duration<double>(*next - clock_.monotonic()).count(), delay);
    engine_->script("connect", {.code = 31003});
    base::RunLoop::main().advance(clock_, std::chrono::milliseconds(
                                              static_cast<int64_t>(delay * 1000)));
    RunReconnect(client);
    engine_->waitIdle();
    ASSERT_TRUE(base::RunLoop::main().run_until(
        [&] { return client.getConnectionStatus() == KSIMClient::kStatusUnconnected; },
        kRealLimit));
    servers.push_back(client.currentConnectServerInfo());
  }
  // Serial attempts take the servers in turn.
  EXPECT_EQ(servers[0], "127.0.0.1:10");
  EXPECT_EQ(servers[1], "127.0.0.1:11");
  EXPECT_EQ(servers[2], "127.0.0.1:9");
  KSLocalConfiguration::sharedInstance() = saved;
}

TEST_F(ConnectTimeoutTest, AVoIPWakeReconnectsASecondLaterEvenWhenSuspended) {
  KSIMClient& client = Started();
  KSNaviData data;
  data.cmpServer = "127.0.0.1:9";
  data.userId = "alice";
  navigation_->setNaviData(data);
  client.startRetryForVoIPPush();  // no token: nothing
  EXPECT_FALSE(client.isRetryPending());
  client.setCurrentToken(std::string("tok"));
  client.setGlobalConnectionStatus(KSIMClient::kStatusUnconnected);
  client.startRetryForVoIPPush();
  ASSERT_TRUE(client.isRetryPending());
  const size_t connects = engine_->count("connect");
  base::RunLoop::main().advance(clock_, std::chrono::milliseconds(999));
  EXPECT_EQ(client.getConnectionStatus(), KSIMClient::kStatusUnconnected);
  base::RunLoop::main().advance(clock_, std::chrono::milliseconds(1));
  EXPECT_EQ(client.getConnectionStatus(), KSIMClient::kStatusConnecting);
  RunReconnect(client);
  EXPECT_EQ(engine_->count("connect"), connects + 1);
}

TEST_F(ConnectTimeoutTest, EngineStatusChangesByTheStatusTheyFind) {
  KSIMClient& client = Started();
  auto delegate = std::make_shared<StatusDelegate>();
  client.setKSConnectionStatusChangeDelegate(delegate);
  struct Case {
    const char* name;
    int64_t before;
    int32_t code;
    bool reachable;
    int64_t after;
    Statuses told;
    bool retries;
    bool rotated;
  } cases[] = {
      {"while connecting: dropped", 10, 31010, true, 10, {}, false, false},
      {"another connect pending: not told, no retry", 0, 30015, true, -1, {}, false, false},
      {"session ended by the server", 0, 31010, true, 6, {6}, false, false},
      {"other device", 0, 31023, true, 6, {6}, false, false},
      {"disconnected by the server", 0, 31011, true, 31011, {31011}, false, false},
      {"an ended session keeps its status", 6, 30011, true, 6, {}, false, false},
      {"signed out keeps its status", 12, 10004, true, 12, {}, false, false},
      {"connection reset: the server goes last", 0, 32054, true, -1, {-1}, true, true},
      {"no pong with a network: the server goes last", 0, 30013, true, -1, {-1}, true, true},
      {"no pong without a network: the list stays", 0, 30013, false, -1, {-1}, true, false},
      {"connected again: no retry", 11, 10004, true, 0, {0}, false, false},
      {"network unavailable", 0, 3001, true, 1, {1}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KSNaviData data;
    data.cmpServer = "127.0.0.1:9";
    data.subCmpServers = {"127.0.0.1:10"};
    navigation_->setNaviData(data, std::string("tok"));
    client.setCurrentToken(std::string("tok"));
    client.stopRetry();
    client.setGlobalConnectionStatus(c.before);
    link_.set(c.reachable ? net::NetworkStatus::kWifi : net::NetworkStatus::kNone);
    delegate->statuses.clear();
    engine_->injectException(c.code);
    engine_->waitIdle();
    base::RunLoop::main().run_pending();
    EXPECT_EQ(client.getConnectionStatus(), c.after);
    EXPECT_EQ(delegate->statuses, c.told);
    EXPECT_EQ(client.isRetryPending(), c.retries);
    EXPECT_EQ(navigation_->totalCmpServerList().front(),
              c.rotated ? "127.0.0.1:10" : "127.0.0.1:9");
  }
}

TEST(ConnectionStatusTable, EngineCodesMapToStatuses) {
  struct Case {
    int32_t code;
    int64_t status;
  } cases[] = {{0, 1},         {100, 1},       {3001, 1},    {9002, 1},      {1, 5},
               {2, 4},         {2001, 9},      {2002, 9},    {2004, 9},      {2003, 8},
               {3002, 8},      {10004, 0},     {33005, 0},   {31009, 31011}, {31011, 31011},
               {31010, 6},     {31023, 6},     {30011, -1},  {32054, -1},    {30015, -1},
               {31004, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(KSIMClient::connectionStatusForEngineCode(c.code), c.status) << c.code;
  }
}

TEST(ConnectionStatusTable, LegacySystemVersions) {
  struct Case {
    const char* version;
    bool legacy;
  } cases[] = {{"9.0", true},   {"9.1.3", true}, {"9.2", false}, {"8.4", false},
               {"10.0", false}, {"9", true},     {"", false},    {"6.1.0-18-amd64", false},
               {"9.10", false}, {"x9.0", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(KSIMClient::isLegacySystemVersion(c.version), c.legacy) << c.version;
  }
}

}  // namespace
