/*
 * Checks how the client turns engine records and answers into its own messages, settings and
 * status values. Many of the tests start a client, store a record or script an engine answer under
 * a command name, make the client call and compare what comes back. Answers that arrive through
 * blocks are turned into futures, so the test waits before it compares. Rules with many inputs are
 * tables of cases run by one loop. The last tests leave the client out and drive the extension
 * manager and the menu parser directly.
 */
#include "messaging/client/client_test_util.h"
#include "messaging/client/ks_internal_client.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/model/text_message.h"

namespace client_test {
namespace {

using KeshCloud::CMessageInfo;

// The base record that the tests store as it is or change in one field. Its sent and received
// times differ in their last digits (123 and 456), so a conversion that swapped them would fail.
CMessageInfo FullRecord() {
  CMessageInfo r;
  r.target_id = "bob";
  r.sender_id = "bob";
  r.object_name = "KS:TxtMsg";
  r.content = R"({"content":"hello"})";
  r.extra = "local-extra";
  r.message_uid = "UID-1";
  r.category = 1;
  r.incoming = true;
  r.received_status = 1;
  r.sent_status = 30;
  r.sent_time = 1700000000123;
  r.received_time = 1700000000456;
  r.destruct_time = 99;
  r.read_receipt_info = R"({"isReceiptRequestMessage":true,"userIdList":{"carol":5}})";
  return r;
}

TEST_F(ClientTest, EveryColumnOfAStoredRecordReachesTheMessage) {
  KSIMClient& client = Started();
  const int64_t id = engine_->storeMessage(FullRecord());
  auto m = client.getMessage(id);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->targetId, "bob");
  EXPECT_EQ(m->senderUserId, "bob");
  EXPECT_EQ(m->objectName, "KS:TxtMsg");
  EXPECT_EQ(m->extra, "local-extra");
  EXPECT_EQ(m->messageUId, "UID-1");
  EXPECT_EQ(m->conversationType, 1u);
  EXPECT_EQ(m->messageId, id);
  EXPECT_EQ(m->messageDirection, KSMessage::kDirectionReceive);
  EXPECT_EQ(m->receivedStatus, 1u);
  EXPECT_EQ(m->sentStatus, 30u);
  EXPECT_EQ(m->sentTime, 1700000000123);
  EXPECT_EQ(m->receivedTime, 1700000000456);
  EXPECT_EQ(m->destructTime, 99);
  EXPECT_FALSE(m->isOffLine);
  auto text = std::dynamic_pointer_cast<KSTextMessage>(m->content);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->content, "hello");
  ASSERT_NE(m->readReceiptInfo, nullptr);
  EXPECT_TRUE(m->readReceiptInfo->isReceiptRequestMessage);
  EXPECT_FALSE(m->readReceiptInfo->hasRespond);  // missing key
  EXPECT_EQ(m->readReceiptInfo->userIdList.at("carol"), 5);

  auto by_uid = client.getMessageByUId(base::Json("UID-1"));
  ASSERT_NE(by_uid, nullptr);
  EXPECT_EQ(by_uid->messageId, id);
  EXPECT_EQ(client.getMessageSendTime(id), 1700000000123);
}

// Each case changes one field of a fresh FullRecord and converts it directly, without the store,
// so a failed check points to that field alone.
TEST_F(ClientTest, RecordConversionEdgeCases) {
  KSIMClient& client = Started();
  struct Case {
    const char* name;
    std::function<void(CMessageInfo&)> change;
    std::function<void(const KSMessage&)> check;
  };
  // Receipt data must be a JSON object: a valid array and a broken text both give a null
  // readReceiptInfo, while the message itself is still made.
  const std::vector<Case> cases = {
      {"sent", [](CMessageInfo& r) { r.incoming = false; },
       [](const KSMessage& m) { EXPECT_EQ(m.messageDirection, KSMessage::kDirectionSend); }},
      {"receipt array", [](CMessageInfo& r) { r.read_receipt_info = "[1,2]"; },
       [](const KSMessage& m) { EXPECT_EQ(m.readReceiptInfo, nullptr); }},
      {"receipt broken", [](CMessageInfo& r) { r.read_receipt_info = "{\"a\":"; },
       [](const KSMessage& m) { EXPECT_EQ(m.readReceiptInfo, nullptr); }},
      {"unregistered name", [](CMessageInfo& r) { r.object_name = "VL:Nobody"; },
       [](const KSMessage& m) {
         EXPECT_EQ(m.content, nullptr);
         EXPECT_EQ(m.objectName, "VL:Nobody");
       }},
      // A peer's bytes that are not UTF-8 read as U+FFFD: the message keeps the rest.
      {"content not UTF-8", [](CMessageInfo& r) { r.content = "{\"content\":\"\xC3\x28\"}"; },
       [](const KSMessage& m) {
         auto text = std::dynamic_pointer_cast<KSTextMessage>(m.content);
         ASSERT_NE(text, nullptr);
         // C3 opens a two-byte sequence, but 28, the opening parenthesis, cannot continue it. Only
         // C3 becomes U+FFFD, which is EF BF BD in UTF-8, and the parenthesis is kept.
         EXPECT_EQ(text->content, "\xEF\xBF\xBD(");
       }},
      {"sender not UTF-8", [](CMessageInfo& r) { r.sender_id = "\xFF\xFE"; },
       [](const KSMessage& m) { EXPECT_EQ(m.senderUserId, "\xEF\xBF\xBD\xEF\xBF\xBD"); }},
      {"extra not UTF-8", [](CMessageInfo& r) { r.extra = "x\xFF"; },
       [](const KSMessage& m) { EXPECT_EQ(m.extra, "x\xEF\xBF\xBD"); }},
      {"overlong UTF-8 name", [](CMessageInfo& r) { r.object_name = "\xC0\xAF"; },
       [](const KSMessage& m) { EXPECT_FALSE(m.objectName.has_value()); }},
  };
  // The last case ends differently from the other broken texts: C0 AF is an overlong form of the
  // slash, and the object name is then absent instead of being filled with U+FFFD.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMessageInfo record = FullRecord();
    c.change(record);
    c.check(*client.cMessageInfo2KSMessage(record));
  }
}

TEST_F(ClientTest, LookupsThatFindNothingAnswerNull) {
  KSIMClient& client = Started();
  EXPECT_EQ(client.getMessage(0), nullptr);
  EXPECT_EQ(client.getMessage(-1), nullptr);
  EXPECT_EQ(client.getMessage(42), nullptr);
  const size_t lookups = engine_->count("msg_uid");
  EXPECT_EQ(client.getMessageByUId(base::Json("")), nullptr);
  EXPECT_EQ(client.getMessageByUId(base::Json(17)), nullptr);
  EXPECT_EQ(engine_->count("msg_uid"), lookups);  // neither reached the store
  const int64_t id = engine_->storeMessage(FullRecord());
  // The record is stored before the store closes, so the null and the 0 below come from the closed
  // store and not from an unknown id.
  engine_->setStoreOpen(false);
  EXPECT_EQ(client.getMessage(id), nullptr);
  EXPECT_EQ(client.getMessageSendTime(id), 0);
}

TEST_F(ClientTest, PushExtras) {
  const base::Json ext = {{"page", "chat"}};
  struct Case {
    base::Json payload;
    bool found;
  };
  // In these cases an extra is found for cType PH or SYS with an object as ext. The type PR, a
  // text as ext, a ks that is no object and a null payload each find nothing.
  const std::vector<Case> cases = {
      {{{"ks", {{"cType", "PH"}, {"ext", ext}}}}, true},
      {{{"ks", {{"cType", "SYS"}, {"ext", ext}}}}, true},
      {{{"ks", {{"cType", "PR"}, {"ext", ext}}}}, false},
      {{{"ks", {{"cType", "PH"}, {"ext", "text"}}}}, false},
      {{{"ks", "flat"}}, false},
      {base::Json(), false},
  };
  for (const Case& c : cases) {
    auto extra = KSIMClient::getPushExtraFromRemoteNotification(c.payload);
    EXPECT_EQ(extra.has_value(), c.found) << c.payload.dump();
    if (extra) {
      EXPECT_EQ(*extra, ext);
    }
  }
  EXPECT_FALSE(KSIMClient::getPushExtraFromLaunchOptions(base::Json::object()).has_value());
  base::Json options = {
      {KSIMClient::kLaunchOptionsRemoteNotificationKey, cases[0].payload}};
  EXPECT_EQ(KSIMClient::getPushExtraFromLaunchOptions(options), ext);
}

TEST_F(ClientTest, OnlineStatusAnswers) {
  struct Case {
    std::string text;
    std::optional<std::vector<std::array<int, 3>>> entries;  // platform, service, customer
  };
  // Results follow the order of the us entries. In the first text a p with two names gives the
  // single platform 3, and the entry whose p is empty is dropped. In the second, the entry without
  // o and s gets 0 for both.
  const std::vector<Case> cases = {
      {R"({"us":[{"p":["iOS","web"],"o":1,"s":0},{"p":[],"o":1}]})", {{{3, 1, 0}}}},
      {R"({"us":[{"p":["mac"],"o":2,"s":1},{"p":["ANDROID"]}]})", {{{0, 2, 1}, {2, 0, 0}}}},
      {R"({"other":1})", std::nullopt},
      {R"({"us":[]})", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  KSIMClient& client = Started();
  for (const Case& c : cases) {
    engine_->script("get_status", {0, c.text, 0});
    std::promise<std::optional<std::vector<KSUserOnlineStatusInfo>>> answer;
    auto future = answer.get_future();
    // An answer with code 0 but unusable text is no error: the success block hears nullopt. The
    // error block only records a test failure and leaves the promise unset, so the wait below
    // would then fail too.
    client.getUserOnlineStatus(
        "bob", [&](auto result) { answer.set_value(std::move(result)); },
        [&](int code) { ADD_FAILURE() << code; });
    ASSERT_TRUE(Await(future));
    auto result = future.get();
    ASSERT_EQ(result.has_value(), c.entries.has_value()) << c.text;
    if (!result) continue;
    ASSERT_EQ(result->size(), c.entries->size()) << c.text;
    for (size_t i = 0; i < result->size(); ++i) {
      EXPECT_EQ((*result)[i].platform, static_cast<uint32_t>((*c.entries)[i][0]));
      EXPECT_EQ((*result)[i].ksServiceStatus, (*c.entries)[i][1]);
      EXPECT_EQ((*result)[i].customerStatus, (*c.entries)[i][2]);
    }
  }
}

TEST_F(ClientTest, RefusedArgumentsAnswerAtOnceAndServerCodesPassUnchanged) {
  KSIMClient& client = Started();
  struct Case {
    const char* name;
    std::function<void(KSErrorBlock)> call;
    int code;
    // False adds two checks: the answer comes before the call returns, and the engine sees no
    // call. True skips them, so such a case proves the code alone.
    bool reaches_engine;
  };
  // These codes must come through as they are. Status 0 is refused before any engine call, so the
  // scripted 31009 shows only in the case with status 1.
  engine_->script("set_status", {31009, "", 0});
  engine_->script("get_authtoken", {30003, "", 0});
  const std::vector<Case> cases = {
      {"status of nobody", [&](KSErrorBlock e) { client.getUserOnlineStatus("", nullptr, e); },
       KeshCloud::kCodeInvalidArgument, false},
      {"status id too long",
       [&](KSErrorBlock e) { client.getUserOnlineStatus(std::string(65, 'a'), nullptr, e); },
       KeshCloud::kCodeInvalidArgument, true},
      {"own status 0", [&](KSErrorBlock e) { client.setUserOnlineStatus(0, nullptr, e); },
       KeshCloud::kCodeInvalidArgument, false},
      {"own status refused", [&](KSErrorBlock e) { client.setUserOnlineStatus(1, nullptr, e); },
       31009, true},
      {"vendor token", [&](KSErrorBlock e) { client.getVendorToken(nullptr, e); }, 30003, true},
      {"language 3", [&](KSErrorBlock e) { client.pushProfile().setPushLauguage(3, nullptr, e); },
       KeshCloud::kCodeInvalidArgument, false},
      {"push key 4",
       [&](KSErrorBlock e) { client.pushProfile().setPushSetting(4, "1", nullptr, e); },
       KeshCloud::kCodeInvalidArgument, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t calls = engine_->calls().size();
    std::promise<int> code;
    auto future = code.get_future();
    c.call([&](int value) { code.set_value(value); });
    if (!c.reaches_engine) {
      // Answered before the call returned, and no engine call was made.
      ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
      EXPECT_EQ(engine_->calls().size(), calls);
    }
    ASSERT_TRUE(Await(future));
    EXPECT_EQ(future.get(), c.code);
  }
}

TEST_F(ClientTest, PushProfileReadsTheStoreAndWritesThroughTheServer) {
  KSIMClient& client = Started();
  KSPushProfile& profile = client.pushProfile();
  EXPECT_EQ(&profile, &client.pushProfile());
  // Nothing stored: the defaults.
  EXPECT_EQ(profile.pushLauguage(), 2);
  EXPECT_TRUE(profile.isShowPushContent());
  EXPECT_FALSE(profile.receiveStatus());
  EXPECT_EQ(client.getOfflineMessageDuration(), 0);

  // Turns a call with two blocks into one number: 0 for success, the code for an error and -1 when
  // neither block ran in time, so a lost callback is not taken for success.
  const auto done = [&](std::function<void(KSVoidBlock, KSErrorBlock)> call) {
    std::promise<int> result;
    auto future = result.get_future();
    call([&] { result.set_value(0); }, [&](int c) { result.set_value(c); });
    return Await(future) ? future.get() : -1;
  };
  EXPECT_EQ(done([&](auto s, auto e) { profile.setPushLauguage(1, s, e); }), 0);
  EXPECT_EQ(done([&](auto s, auto e) { profile.updateShowPushContentStatus(false, s, e); }), 0);
  EXPECT_EQ(done([&](auto s, auto e) { profile.setPushReceiveStatus(true, s, e); }), 0);
  // Language 1 is kept as the text en_us under key 1, and pushLauguage turns that text back into
  // 1.
  EXPECT_EQ(profile.getPushSetting(1), "en_us");
  EXPECT_EQ(profile.pushLauguage(), 1);
  EXPECT_FALSE(profile.isShowPushContent());
  EXPECT_TRUE(profile.receiveStatus());
  EXPECT_EQ(profile.getPushSetting(0), std::nullopt);

  // The third scripted value is the version handed to the success block, here 77. The setting kept
  // is the duration, so the getter below returns 3 and not 77.
  engine_->script("set_offline_msg_setting", {0, "", 77});
  std::promise<int64_t> version;
  auto future = version.get_future();
  client.setOfflineMessageDuration(3, [&](int64_t v) { version.set_value(v); }, nullptr);
  ASSERT_TRUE(Await(future));
  EXPECT_EQ(future.get(), 77);
  EXPECT_EQ(client.getOfflineMessageDuration(), 3);

  engine_->script("set_push_setting", {31005, "", 0});
  // Language 2 is also the default, so reading 1 afterwards rules out both a stored change and a
  // reset.
  EXPECT_EQ(done([&](auto s, auto e) { profile.setPushLauguage(2, s, e); }), 31005);
  EXPECT_EQ(profile.pushLauguage(), 1);  // a refused change stores nothing
}

TEST_F(ClientTest, ValidityRanges) {
  struct Case {
    bool (*check)(uint64_t);
    uint64_t value;
    bool valid;
  };
  // The ranges are tested at their edges: conversation types 1 to 12, public service types 7 to 8
  // and search types 0 to 1. For the sent status, 0 and 71 are invalid and 70 is valid; the values
  // between are not tried here.
  const std::vector<Case> cases = {
      {KSIMClient::isValidConversationType, 0, false},
      {KSIMClient::isValidConversationType, 1, true},
      {KSIMClient::isValidConversationType, 12, true},
      {KSIMClient::isValidConversationType, 13, false},
      {KSIMClient::isValidSentStatus, 0, false},
      {KSIMClient::isValidSentStatus, 70, true},
      {KSIMClient::isValidSentStatus, 71, false},
      {KSIMClient::isValidPublicServiceType, 6, false},
      {KSIMClient::isValidPublicServiceType, 7, true},
      {KSIMClient::isValidPublicServiceType, 8, true},
      {KSIMClient::isValidPublicServiceType, 9, false},
      {KSIMClient::isValidSearchType, 0, true},
      {KSIMClient::isValidSearchType, 1, true},
      {KSIMClient::isValidSearchType, 2, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.check(c.value), c.valid) << c.value;
}

TEST_F(ClientTest, GifLimitLogLevelAndFilePath) {
  KSIMClient& client = Started();
  EXPECT_EQ(client.getGIFLimitSize(), 2048);
  KSNaviData data;
  data.GIFCanSendMaxSize = 512;
  // The data changes while the client is running and the limit goes from 2048 to 512 without a
  // restart, so the client must not hold on to the value it had at its start.
  navigation_->setNaviData(data);
  EXPECT_EQ(client.getGIFLimitSize(), 512);
  client.setLogLevel(3);
  EXPECT_EQ(client.logLevel(), 3u);
  client.setLogLevel(0);
  EXPECT_EQ(client.logLevel(), 0u);
  EXPECT_EQ(client.fileStoragePath(), (home_.path() / "Documents/MyFile").string());
}

// A module with a fixed answer to every claim. It counts how often it is asked, which lets a test
// see where the manager stopped asking.
class Module : public KSExtensionModule {
 public:
  explicit Module(bool claims) : claims_(claims) {}
  std::vector<const KSMessageContentType*> getSignalMessageClassList() override {
    return {&KSTextMessage::contentType()};
  }
  bool didHoldReceivedMessage(const std::shared_ptr<KSMessage>&, bool) override {
    ++asked;
    return claims_;
  }
  void setAppKey(const std::string& key) override { app_key = key; }
  void setConfiguration(const KSNaviData&) override {}
  void setUserId(const std::string&) override {}
  void setCurrentToken(const std::string&) override {}
  void notifyConnectionStatusChanged(int64_t status) override { statuses.push_back(status); }
  void notifyLogoutEvent() override {}
  bool claims_;
  int asked = 0;
  std::string app_key;
  std::vector<int64_t> statuses;
};

TEST(ExtensionManagerTest, ModulesLoadOnceInCandidateOrderAndTheFirstClaimWins) {
  auto first = std::make_shared<Module>(false);
  auto second = std::make_shared<Module>(true);
  auto third = std::make_shared<Module>(true);
  KeshIMLibExtensionManager manager(
      " First , Missing,Second ,Third",
      [&](const std::string& name) -> std::function<std::shared_ptr<KSExtensionModule>()> {
        // The return type is spelled out above because the branches return different lambda types,
        // or nullptr for an unknown name. The factories refer to the three pointers, which are
        // declared before the manager and so outlive it.
        if (name == "First") return [&] { return first; };
        if (name == "Second") return [&] { return second; };
        if (name == "Third") return [&] { return third; };
        return nullptr;
      });
  manager.loadAllExtensionModules();
  // The second load must add nothing: the counts below stay at 3. Missing has no factory and is
  // skipped, and the other names match despite the spaces around them.
  manager.loadAllExtensionModules();
  EXPECT_EQ(manager.moduleList().size(), 3u);
  // All three modules name the same content type, so 3 shows that the lists are joined without
  // removing duplicates.
  EXPECT_EQ(manager.getSignalMessageClassList().size(), 3u);
  manager.notifyAppKey("k");
  EXPECT_EQ(third->app_key, "k");
  // The first module declines and the second claims, so the third is not asked although it would
  // claim as well.
  EXPECT_TRUE(manager.didHoldReceivedMessage(std::make_shared<KSMessage>(), false));
  EXPECT_EQ(first->asked, 1);
  EXPECT_EQ(second->asked, 1);
  EXPECT_EQ(third->asked, 0);

  KeshIMLibExtensionManager none("", nullptr);
  none.loadAllExtensionModules();
  EXPECT_TRUE(none.getSignalMessageClassList().empty());
  EXPECT_FALSE(none.didHoldReceivedMessage(std::make_shared<KSMessage>(), true));
}

TEST(InternalClientTest, MenuItemsNestOnlyUnderTypeZero) {
  const base::Json menu = base::Json::parse(R"([
    {"id":"a","name":"A","type":0,"children":[
      {"id":"b","name":"B","type":0,"children":[{"id":"c","name":"C","type":1,"url":"u"}]}]},
    {"id":"d","name":"D","type":1,"children":[{"id":"x","type":1}]},
    {"id":"e","name":"E"}
  ])");
  // Children are read at each level while the parent has type 0: a holds b, and b holds c. Item d
  // has type 1, so its child x is dropped; e names no type, which counts as 0, and has no children
  // to read.
  auto items = KSIMInternalClient::generatePublicServiceMenuItems(menu);
  ASSERT_EQ(items.size(), 3u);
  ASSERT_EQ(items[0].subMenuItems.size(), 1u);
  ASSERT_EQ(items[0].subMenuItems[0].subMenuItems.size(), 1u);
  EXPECT_EQ(items[0].subMenuItems[0].subMenuItems[0].url, "u");
  EXPECT_EQ(items[0].subMenuItems[0].subMenuItems[0].type, 1u);
  EXPECT_TRUE(items[1].subMenuItems.empty());  // type 1 keeps no children
  EXPECT_EQ(items[2].type, 0u);
  EXPECT_TRUE(items[2].subMenuItems.empty());
}

}  // namespace
}  // namespace client_test
