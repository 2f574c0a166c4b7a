// The fixture of the tests between members: each member's client on a real engine of its own in
// this process, with its own settings and navigation data, signed in to one routing server on
// 127.0.0.1, the main loop on the test thread and a manual clock.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "messaging/client/client_test_util.h"
#include "messaging/client/ks_im_client.h"
#include "messaging/client/ks_real_engine.h"
#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "platform/base/run_loop.h"
#include "platform/base/user_defaults.h"
#include "testkit/engine_support/recorders.h"
#include "testkit/routing/routing_server.h"

namespace client_test {

namespace kmtp = testkit::kmtp;

// The receive delegate: every call with its left count, in order.
class Inbox : public KSIMClientReceiveMessageDelegate {
 public:
  struct Got {
    std::shared_ptr<KSMessage> message;
    int left = 0;
    bool offline = false;
    bool hasPackage = false;
    std::shared_ptr<void> object;
  };
  void onReceived(const std::shared_ptr<KSMessage>& message, int left,
                  const std::shared_ptr<void>& object) override {
    std::lock_guard<std::mutex> hold(mu_);
    got_.push_back({message, left, false, false, object});
    cv_.notify_all();
  }
  void onReceivedWithFlags(const std::shared_ptr<KSMessage>&, int, const std::shared_ptr<void>&,
                           bool offline, bool hasPackage) override {
    std::lock_guard<std::mutex> hold(mu_);
    got_.back().offline = offline;
    got_.back().hasPackage = hasPackage;
    ++flagged_;
  }
  struct Receipt {
    uint32_t type = 0;
    std::string target;
    std::string uid;
    std::map<std::string, int64_t> readers;
  };
  void onMessageReceiptRequest(uint32_t type, const std::string& target,
                               const std::string& uid) override {
    std::lock_guard<std::mutex> hold(mu_);
    requests_.push_back({type, target, uid, {}});
  }
  void onMessageReceiptResponse(uint32_t type, const std::string& target, const std::string& uid,
                                const std::map<std::string, int64_t>& readers) override {
    std::lock_guard<std::mutex> hold(mu_);
    responses_.push_back({type, target, uid, readers});
  }
  std::vector<Receipt> requests() {
    std::lock_guard<std::mutex> hold(mu_);
    return requests_;
  }
  std::vector<Receipt> responses() {
    std::lock_guard<std::mutex> hold(mu_);
    return responses_;
  }
  void onMessageRecalled(int64_t messageId) override {
    std::lock_guard<std::mutex> hold(mu_);
    recalled_.push_back(messageId);
    cv_.notify_all();
  }
  bool WaitCount(size_t n) {
    std::unique_lock<std::mutex> hold(mu_);
    return cv_.wait_for(hold, client_test::kRealWait, [&] { return got_.size() >= n; });
  }
  bool WaitRecalled(size_t n) {
    std::unique_lock<std::mutex> hold(mu_);
    return cv_.wait_for(hold, client_test::kRealWait, [&] { return recalled_.size() >= n; });
  }
  std::vector<Got> got() {
    std::lock_guard<std::mutex> hold(mu_);
    return got_;
  }
  std::vector<int64_t> recalled() {
    std::lock_guard<std::mutex> hold(mu_);
    return recalled_;
  }
  size_t flagged() {
    std::lock_guard<std::mutex> hold(mu_);
    return flagged_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Got> got_;
  std::vector<int64_t> recalled_;
  std::vector<Receipt> requests_, responses_;
  size_t flagged_ = 0;
};

struct SendOutcome {
  bool ok = false;
  int code = 0;
  int64_t id = 0;
};

// One member's client on an engine of its own, with its own settings and navigation data.
struct Member {
  std::string user;
  std::string token;
  std::unique_ptr<base::UserDefaults> defaults;
  std::shared_ptr<KSMemoryNavigation> navigation = std::make_shared<KSMemoryNavigation>();
  KeshIMLibExtensionManager extensions{"", nullptr};
  std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
  std::shared_ptr<void> object = std::make_shared<int>(7);
  KeshCloud::CClient* engine = nullptr;  // owned by the client's KSRealEngine
  std::unique_ptr<KSIMClient> client;
  bool signed_in = false;
};

class MembersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::RunLoop::main().bind_to_current_thread();
    testkit::PrepareTestEngines(clock_);
    clock_.advance(std::chrono::seconds(10));
  }

  void TearDown() override {
    // Each engine ends before its client, so no engine thread reaches a listener that is gone.
    // Sends still queued reach the engine first (which answers every command it holds when it
    // ends); the answers then run on the main loop before the clients go.
    for (auto& [user, member] : members_) member.client->sendQueue().sync([] {});
    for (auto& [user, member] : members_) {
      member.client->engine().app_terminate(0);
      member.client->sendQueue().sync([] {});
      member.client->receiveQueue().sync([] {});
    }
    base::RunLoop::main().run_pending();
    for (auto& [user, member] : members_) member.client.reset();
    base::RunLoop::main().discard_all();
    EXPECT_TRUE(testkit::EndTestEngines(nullptr));
  }

  // The client of `user` (made and started on first use), not yet signed in.
  Member& Client(const std::string& user) {
    auto found = members_.find(user);
    if (found != members_.end()) return found->second;
    Member& member = members_[user];
    member.user = user;
    member.token = "tok-" + user.substr(0, 1);
    member.defaults = std::make_unique<base::UserDefaults>(home_.path() / (user + ".json"));
    auto own = KeshCloud::CClient::Create();
    member.engine = own.get();
    KSIMClientOptions options;
    options.engine = std::make_shared<KSRealEngine>(std::move(own));
    options.navigation = member.navigation;
    options.defaults = member.defaults.get();
    options.extensions = &member.extensions;
    options.monitorReachability = false;
    options.bundleIdentifier = "app.velmora.tests";
    member.client = std::make_unique<KSIMClient>(options);
    member.client->initWithAppKey("app-key");
    member.client->setReceiveMessageDelegate(member.inbox, member.object);
    return member;
  }

  // The navigation data of each sign-in: a fixture turns on the features its tests use.
  virtual void AdjustNavigation(KSNaviData& /*data*/) {}

  // The client of `user`, signed in to the routing server and done with its first sync.
  KSIMClient& SignIn(const std::string& user) {
    Member& member = Client(user);
    if (member.signed_in) return *member.client;
    clock_.advance(std::chrono::seconds(10));
    KSNaviData data;
    data.cmpServer = "127.0.0.1:" + std::to_string(server_.port());
    data.userId = user;
    AdjustNavigation(data);
    member.navigation->setNaviData(data);
    std::promise<std::string> connected;
    auto future = connected.get_future();
    member.client->connectWithToken(
        member.token, [&](const std::string& id) { connected.set_value(id); },
        [&](int code) { connected.set_value("error " + std::to_string(code)); },
        [&] { connected.set_value("token incorrect"); });
    EXPECT_TRUE(Await(future));
    EXPECT_EQ(future.get(), user);
    EXPECT_TRUE(testkit::PollUntil([&] { return member.engine->IsSyncFinished(); }));
    member.signed_in = true;
    return *member.client;
  }

  Inbox& InboxOf(const std::string& user) { return *Client(user).inbox; }

  // Pumps the main loop (where delegates and send blocks run) until `done`, with a real-time
  // guard as the safety net.
  static bool PumpUntil(const std::function<bool()>& done) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < guard) {
      base::RunLoop::main().run_pending();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // After the member's connection was lost: lets the client's retry and reconnect run and waits
  // for the member to be connected again. The clock moves only to main-loop deadlines at most a
  // second away (the retry, the reconnect's short delay), never to a connect time-out, and never
  // further while the reconnect runs on real threads: that would bring pings and their time-outs
  // due, and with them connections dropped as silent. The drop itself is waited for first: a
  // retry can be pending while the member still shows connected (a failed send restarts the
  // retries), and the old status would pass for the new connection.
  bool Reconnected(KSIMClient& client) {
    if (!PumpUntil([&] {
          return client.getConnectionStatus() != KSIMClient::kStatusConnected &&
                 client.isRetryPending();
        })) {
      return false;
    }
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < guard) {
      base::RunLoop::main().run_pending();
      if (client.getConnectionStatus() == KSIMClient::kStatusConnected) return true;
      const auto next = base::RunLoop::main().next_deadline();
      if (next && *next - clock_.monotonic() <= std::chrono::seconds(1)) {
        base::RunLoop::main().advance(clock_, std::max(*next - clock_.monotonic(),
                                                       decltype(*next - clock_.monotonic()){}));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return false;
  }

  // Sends through a client and waits for the blocks (which run on the main loop).
  SendOutcome Sends(KSIMClient& from, const std::string& to,
                    std::shared_ptr<KSMessageContent> content,
                    std::shared_ptr<KSMessage>* record = nullptr) {
    std::promise<SendOutcome> done;
    auto future = done.get_future();
    auto message = from.sendMessage(
        1, to, std::move(content), std::nullopt,
        [&](int64_t id) { done.set_value({true, 0, id}); },
        [&](int code, int64_t id) { done.set_value({false, code, id}); });
    if (record) *record = message;
    EXPECT_TRUE(Await(future));
    return future.get();
  }

  base::ManualClock clock_;
  base::ScopedClock scoped_{clock_};
  base::TempDir home_;
  base::ScopedContainerRoot root_{home_.path()};
  testkit::RoutingServer server_{kmtp::Key(testkit::kTestKey0),
                                 {{"tok-a", "alice"}, {"tok-b", "bob"}, {"tok-c", "carol"}},
                                 100};
  std::map<std::string, Member> members_;
};

}  // namespace client_test
