// Shared set-up of the foundation's tests: a fresh container, the manual clock, the loopback API
// server as the API base, a reachable network and an in-memory URL cache; the shared objects of
// the session, the request layer and the caches start empty in every test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>

#include "app/foundation/badge.h"
#include "app/foundation/manager.h"
#include "app/foundation/request.h"
#include "app/foundation/url.h"
#include "app/foundation/user_model.h"
#include "app/foundation/vip_model.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "platform/base/run_loop.h"
#include "platform/net/reachability.h"
#include "platform/net/url_cache.h"
#include "testkit/api/api_server.h"

namespace vl_test {

constexpr auto kLimit = std::chrono::seconds(10);

class FoundationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(api.running());
    setenv(VLURL::kBaseEnvironment, api.base().c_str(), 1);
    VLManager::shared().setReachabilityReader(network.reader());
    net::UrlCache::set_shared(std::make_shared<net::UrlCache>(1 << 20, 0, ""));
    VLRequest::shared().resetForTesting();
    VLRequest::shared().setTimeout(VLRequest::kTimeoutSeconds);
    VLRequest::shared().setOfflineNotice(
        [this](const std::shared_ptr<ui::Window>&, const std::string& text) {
          notices.push_back(text);
        });
    VLUserModel::resetModel(nullptr);
    VLVipModel::vl_clear();
    VLVipModel::ID_vips().clear();
    VLPush::shared().clear();
    base::RunLoop::main().discard_all();
  }

  void TearDown() override {
    api.release_held();
    base::RunLoop::main().discard_all();
    VLRequest::shared().setOfflineNotice(nullptr);
    VLManager::shared().setReachabilityReader(nullptr);
    net::UrlCache::set_shared(nullptr);
    unsetenv(VLURL::kBaseEnvironment);
  }

  // Pumps the main loop until `done` holds (real sockets answer in real time).
  bool pump_until(const std::function<bool()>& done) {
    return base::RunLoop::main().run_until(done, kLimit);
  }
  // Moves the manual clock, running what falls due on the way.
  void advance(double seconds) { base::RunLoop::main().advance(clock, base::seconds(seconds)); }

  // A member known to the server and signed in on the device.
  std::string sign_in_member(const std::string& id) {
    testkit::ApiMember known;
    known.userId = id;
    known.userName = "Member " + id;
    api.add_member(known);
    auto member = std::make_shared<VLUserModel>();
    member->userId = id;
    member->token = api.sign_in(id);
    VLUserModel::resetModel(member);
    return member->token;
  }

  base::TempDir home;
  base::ScopedContainerRoot root{home.path()};
  base::ManualClock clock;
  base::ScopedClock scoped_clock{clock};
  net::FakeReachability network{net::NetworkStatus::kWifi};
  testkit::ApiServer api;
  std::vector<std::string> notices;
};

// What one call of the request layer delivered.
struct Outcome {
  int successes = 0;
  int failures = 0;
  int dones = 0;
  std::string order;  // "success,done", "fail,done" …
  base::Json result;
  base::Error error;

  VLSuccess success() {
    return [this](const base::Json& r) {
      ++successes;
      result = r;
      note("success");
    };
  }
  VLFail fail() {
    return [this](const base::Error& e) {
      ++failures;
      error = e;
      note("fail");
    };
  }
  VLDone done() {
    return [this] {
      ++dones;
      note("done");
    };
  }
  void note(const char* what) {
    if (!order.empty()) order += ",";
    order += what;
  }
};

}  // namespace vl_test
