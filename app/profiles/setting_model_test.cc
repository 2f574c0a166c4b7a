// Notice settings against the loopback API server.
#include "app/profiles/setting_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "app/foundation/internal/test_env.h"
#include "platform/base/user_defaults.h"

namespace {

using testkit::ApiServer;
using vl_test::FoundationTest;

constexpr char kGetSets[] = "api/v6/Qvpersonal/qvGetUserSetting";
constexpr char kLikes[] = "api/v6/Qvpersonal/qvUpdateLikesMsg";

class SettingModelTest : public FoundationTest {
 protected:
  void SetUp() override {
    FoundationTest::SetUp();
    // The shared record is static and outlives a test; dropping it makes the next shared() read
    // this test's store.
    VLSettingModel::vl_clear();
  }
  void TearDown() override {
    VLSettingModel::vl_clear();
    // Hooks are process-wide too, so they are taken out to keep a later test's sign-in or sign-out
    // from running them.
    VLUserModel::setHook(VLSessionHook::kStartSettings, nullptr);
    VLUserModel::setHook(VLSessionHook::kClearSettings, nullptr);
    FoundationTest::TearDown();
  }
};

TEST_F(SettingModelTest, PushSwitchIsOnUntilWrittenAndSurvivesANewRecord) {
  EXPECT_TRUE(VLSettingModel::shared()->vl_push());
  VLSettingModel::shared()->setVl_push(false);
  // Nobody is signed in here, so pushKey() is the bare kPushKey and the switch is stored as 0.
  EXPECT_EQ(base::UserDefaults::standard().integer(VLSettingModel::kPushKey), 0);
  // Without this the next check would only read the value still held in memory.
  VLSettingModel::vl_clear();
  EXPECT_FALSE(VLSettingModel::shared()->vl_push());
}

TEST_F(SettingModelTest, LoadsOncePerRecordWithoutEchoingTheValues) {
  sign_in_member("57");
  api.set_settings("57", 0, 3);
  int calls = 0;
  std::optional<base::Error> seen;
  auto record = VLSettingModel::shared();
  record->pullSet([&](const std::optional<base::Error>& e) {
    ++calls;
    seen = e;
  });
  ASSERT_TRUE(pump_until([&] { return calls == 1; }));
  EXPECT_FALSE(seen);
  EXPECT_TRUE(record->vl_suc());
  EXPECT_EQ(record->likesMsg(), 0);
  EXPECT_EQ(record->visitorsMsg(), 3);
  // The load went through the same setters a user change does, but with vl_suc_ still false, so no
  // PUT was sent.
  EXPECT_EQ(api.count(kLikes), 0u);

  record->pullSet([&](const std::optional<base::Error>&) { ++calls; });
  EXPECT_EQ(calls, 2);  // at once, from memory
  EXPECT_EQ(api.count(kGetSets), 1u);

  // Now that the record is loaded, the setter sends. The first wait sees the request arrive, the
  // second sees the server hold the new value.
  record->setLikesMsg(1);
  ASSERT_TRUE(pump_until([&] { return api.count(kLikes) == 1; }));
  ASSERT_TRUE(pump_until([&] { return api.settings("57")->first == 1; }));
}

TEST_F(SettingModelTest, FailureReachesTheCallbackAndLeavesItUnloaded) {
  sign_in_member("57");
  api.answer("GET", kGetSets, ApiServer::envelope(6, "Try later"));
  std::optional<base::Error> seen;
  VLSettingModel::shared()->pullSet([&](const std::optional<base::Error>& e) { seen = e; });
  ASSERT_TRUE(pump_until([&] { return seen.has_value(); }));
  // The envelope's message becomes the error's domain and its code the error's code.
  EXPECT_EQ(seen->domain, "Try later");
  EXPECT_EQ(seen->code, 6);
  EXPECT_FALSE(VLSettingModel::shared()->vl_suc());
}

TEST_F(SettingModelTest, SessionHooksLoadAtStartAndDropAtSignOut) {
  VLProfilesInstallSessionHooks();
  sign_in_member("57");
  api.set_settings("57", 1, 0);
  VLUserModel::all_start();
  // The start hook calls pullSet without a callback, so the flag is the sign that loading has
  // finished.
  ASSERT_TRUE(pump_until([&] { return VLSettingModel::shared()->vl_suc(); }));
  EXPECT_EQ(VLSettingModel::shared()->likesMsg(), 1);
  // Holding the old record keeps its address in use, so the comparison below cannot match a new
  // record by chance.
  auto before = VLSettingModel::shared();
  VLUserModel::clear();
  EXPECT_NE(VLSettingModel::shared(), before);
  EXPECT_FALSE(VLSettingModel::shared()->vl_suc());
}

TEST_F(SettingModelTest, AnAnswerAfterSignOutFillsTheRecordThatAskedOnly) {
  VLProfilesInstallSessionHooks();
  sign_in_member("57");
  api.set_settings("57", 0, 0);
  api.set_settings("58", 1, 1);
  // The first member's answer is held until the second member is signed in.
  std::promise<void> go;
  // A shared_future can be copied into the handler, which blocks on it until the test sets the
  // promise.
  std::shared_future<void> gate = go.get_future().share();
  auto arrived = std::make_shared<std::atomic<bool>>(false);
  api.answer("GET", kGetSets, [gate, arrived](const testkit::RecordedRequest&) {
    arrived->store(true);
    gate.wait();
    return ApiServer::ok({{"likesMsg", 0}, {"visitorsMsg", 0}});
  });
  auto first = VLSettingModel::shared();
  bool answered = false;
  first->pullSet([&](const std::optional<base::Error>&) { answered = true; });
  // Makes sure member 57's request has reached the server before the sign-out, so its answer is
  // really in flight.
  ASSERT_TRUE(pump_until([&] { return arrived->load(); }));
  // The clear hook empties the shared slot, while the first record lives on through this test and
  // its pending request.
  VLUserModel::clear();
  sign_in_member("58");
  auto second = VLSettingModel::shared();
  ASSERT_NE(second, first);
  go.set_value();
  ASSERT_TRUE(pump_until([&] { return answered; }));
  EXPECT_TRUE(first->vl_suc());
  // A fresh record also starts at 0, so vl_suc is what tells it from one filled with member 57's
  // zeros.
  EXPECT_FALSE(second->vl_suc());
  EXPECT_EQ(second->likesMsg(), 0);

  // Removes the held answer, so the second record loads member 58's own 1 and 1.
  api.restore("GET", kGetSets);
  bool loaded = false;
  second->pullSet([&](const std::optional<base::Error>&) { loaded = true; });
  ASSERT_TRUE(pump_until([&] { return loaded; }));
  EXPECT_EQ(second->likesMsg(), 1);
  EXPECT_EQ(second->visitorsMsg(), 1);
  EXPECT_EQ(first->likesMsg(), 0);
}

TEST_F(SettingModelTest, TheSoundSwitchIsKeptForEachMember) {
  VLProfilesInstallSessionHooks();
  // What the phone kept before switches were per member is where every member starts.
  ASSERT_TRUE(base::UserDefaults::standard().set_integer(VLSettingModel::kPushKey, 0).ok());
  sign_in_member("57");
  // No "vlPushVoiceKey_57" exists yet, so the 0 under the bare key is read as off.
  EXPECT_FALSE(VLSettingModel::shared()->vl_push());
  VLSettingModel::shared()->setVl_push(true);
  EXPECT_EQ(base::UserDefaults::standard().integer("vlPushVoiceKey_57"), 1);
  VLUserModel::clear();
  sign_in_member("58");
  // Member 57's 1 went to that member's key alone, so member 58 still falls back to the bare key's
  // 0.
  EXPECT_FALSE(VLSettingModel::shared()->vl_push());
  VLUserModel::clear();
  sign_in_member("57");
  // The new record finds "vlPushVoiceKey_57" holding 1 and no longer looks at the bare key.
  EXPECT_TRUE(VLSettingModel::shared()->vl_push());
}

}  // namespace
