// The customer-service contents and models: what each sent content writes, what each received
// content reads, and the edge cases of the visitor profile, the handshake answer and the
// evaluation.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "messaging/infra/local_configuration.h"
#include "messaging/model/cs_messages.h"
#include "messaging/model/cs_models.h"
#include "messaging/model/internal/model_test_util.h"
#include "messaging/model/message_mapper.h"

namespace {

using base::Json;
using ks_model::testing::Encoded;

// Adds the eleven customer-service types to the mapper supplied by the shared test helper and
// returns that same mapper. Each call registers them again, so the tests rely on repeated
// registration under one name leaving the mapper usable.
KSMessageMapper& CsRegistry() {
  KSMessageMapper& mapper = ks_model::testing::Registry();
  for (const KSMessageContentType* type : KSCustomerServiceMessageContentTypes()) {
    mapper.registerMessageType(*type, type->getObjectName());
  }
  return mapper;
}

// Writes the JSON out as text and decodes it under T's own wire name, so registration, lookup and
// decoding are tested together. The downcast gives null when the mapper builds some other class.
template <class T>
std::shared_ptr<T> Received(const Json& json) {
  return std::dynamic_pointer_cast<T>(
      CsRegistry().messageContentWithTypeIdentifier(T::kObjectName, json.dump()));
}

// The rows follow the order in which KSCustomerServiceMessageContentTypes() returns the types,
// because the loop pairs them by index: moving a type in that list means moving its row too. Only
// the stored leave-message request has flag 1.
TEST(CsContents, EveryTypeCarriesItsWireNameAndFlag) {
  struct Row {
    const char* name;
    uint32_t flag;
  } rows[] = {{"KS:CsHs", 0},     {"KS:CsCha", 0},     {"KS:CsLM", 0},   {"KS:CsEva", 0},
              {"KS:CsSp", 0},     {"KS:CsHsR", 0},     {"KS:CsChaR", 0}, {"KS:CsEnd", 0},
              {"KS:CsUpdate", 0}, {"KS:CsPullEva", 0}, {"KS:CsPLM", 1}};
  const auto& types = KSCustomerServiceMessageContentTypes();
  // Stops the test on a length mismatch, since a longer type list would make the loop read past
  // the end of rows.
  ASSERT_EQ(types.size(), std::size(rows));
  for (size_t i = 0; i < types.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(types[i]->getObjectName(), rows[i].name);
    EXPECT_EQ(types[i]->persistentFlag(), rows[i].flag);
    // An empty object is enough to build each type, including the sent ones whose decoding does
    // nothing. The class name then shows that the wire name leads to the right class.
    auto made = CsRegistry().messageContentWithTypeIdentifier(rows[i].name, "{}");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->messageType().className(), types[i]->className());
  }
}

// Each case compares the whole encoded JSON, so a key that should be missing fails it just as a
// wrong value does. The field cid goes out under the key sid.
TEST(CsContents, SentContentsWriteTheirKeysAndLeaveAbsentTextsOut) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<KSMessageContent>()> build;
    Json json;
  };
  const Case cases[] = {
      {"change mode with a group",
       [] {
         auto m = std::make_shared<KSCSChangeModeMessage>();
         m->uid = "v1";
         m->cid = "s1";
         m->pid = "p1";
         m->groupid = "g2";
         return m;
       },
       {{"uid", "v1"}, {"sid", "s1"}, {"pid", "p1"}, {"groupid", "g2"}}},
      {"change mode without ids", [] { return std::make_shared<KSCSChangeModeMessage>(); },
       Json::object()},
      {"suspend",
       [] {
         auto m = std::make_shared<KSCSSuspendMessage>();
         m->uid = "v1";
         m->cid = "s1";
         return m;
       },
       {{"uid", "v1"}, {"sid", "s1"}}},
      {"leave message as given",
       [] {
         auto m = std::make_shared<KSCSLeaveMessage>();
         m->leaveMessageDic = {{"name", "Ann"}, {"note", "call me"}, {"n", 3}};
         return m;
       },
       {{"name", "Ann"}, {"note", "call me"}, {"n", 3}}},
      {"agent evaluation, nothing reported",
       [] {
         auto m = std::make_shared<KSCSEvaluateMessage>();
         // The kind is written as text, so 1 becomes "1", while source 5 and the resolve status -1
         // stay numbers. The -1 is sent, not left out, which keeps "not reported" distinct from 0,
         // not resolved.
         m->type = 1;
         m->source = 5;
         m->resolveStatus = -1;
         m->suggest = "";
         return m;
       },
       {{"type", "1"}, {"source", 5}, {"isresolve", -1}}},
      {"robot evaluation with every text",
       [] {
         auto m = std::make_shared<KSCSEvaluateMessage>();
         m->uid = "v1";
         m->cid = "s1";
         m->pid = "p1";
         m->resolveStatus = 1;
         m->suggest = "quick";
         m->tagText = "polite";
         return m;
       },
       {{"uid", "v1"},
        {"sid", "s1"},
        {"pid", "p1"},
        {"source", 0},
        {"isresolve", 1},
        {"type", "0"},
        {"suggest", "quick"},
        {"tag", "polite"}}},
      {"evaluation extras join, but never as ids or kind",
       [] {
         auto m = std::make_shared<KSCSEvaluateMessage>();
         m->cid = "dialog-7";
         m->type = 1;
         m->source = 4;
         // Extras replace the message's own keys except the protected ones: source 4 becomes 1 and
         // channel is added, while sid stays dialog-7 and type stays "1". uid and pid are unset on
         // the message, yet the extras for them are still dropped, so a protected key is barred
         // even when it is otherwise absent.
         m->extra = {{"uid", "someone-else"}, {"sid", "other-session"},
                     {"pid", "other"},        {"type", "0"},
                     {"source", 1},           {"channel", "app"}};
         return m;
       },
       {{"sid", "dialog-7"}, {"source", 1}, {"isresolve", 0}, {"type", "1"}, {"channel", "app"}}},
      {"handshake without a profile", [] { return std::make_shared<KSCSHandShakeMessage>(); },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The handshake without info is expected to give a JSON null, not an empty object. That
    // differs from an empty profile, which still writes two groups.
    EXPECT_EQ(Encoded(*c.build()), c.json);
  }
}

TEST(CsContents, ReceivedContentsEncodeNothing) {
  const std::shared_ptr<KSMessageContent> received[] = {
      std::make_shared<KSCSHandShakeResponseMessage>(),
      std::make_shared<KSCSChangeModeResponseMessage>(),
      std::make_shared<KSCSTerminateMessage>(),
      std::make_shared<KSCSUpdateMessage>(),
      std::make_shared<KSCSPullEvaluateMessage>(),
      std::make_shared<KSCSPullLeaveMessage>()};
  for (const auto& content : received) {
    SCOPED_TRACE(content->getObjectName());
    EXPECT_FALSE(content->encode().has_value());
  }
}

// With nothing set, contactInfo and requestInfo still appear as empty objects and userInfo is
// missing; userId alone is enough to bring userInfo in.
TEST(CsProfile, GroupsAreWrittenAsTheirFieldsAreSet) {
  struct Case {
    const char* name;
    std::function<void(KSCustomerServiceInfo&)> fill;
    Json json;
  };
  const Case cases[] = {
      {"empty",
       [](KSCustomerServiceInfo&) {},
       {{"contactInfo", Json::object()}, {"requestInfo", Json::object()}}},
      {"only the user id",
       [](KSCustomerServiceInfo& i) { i.userId = "u1"; },
       {{"userInfo", {{"userId", "u1"}}},
        {"contactInfo", Json::object()},
        {"requestInfo", Json::object()}}},
      {"every group",
       [](KSCustomerServiceInfo& i) {
         i.nickName = "Ann";
         i.city = "Lyon";
         i.mobileNo = "+33 6 12 34 56 78";
         i.email = "ann@example.org";
         i.QQ = "123";
         i.page = "profile";
         i.listUrl = std::vector<std::string>{"https://a.example/1", "https://a.example/2"};
         i.productId = "gold";
       },
       {{"userInfo", {{"nickName", "Ann"}, {"city", "Lyon"}}},
        {"contactInfo",
         {{"mobileNo", "+33 6 12 34 56 78"}, {"email", "ann@example.org"}, {"QQ", "123"}}},
        {"requestInfo",
         {{"page", "profile"},
          {"listUrl", {"https://a.example/1", "https://a.example/2"}},
          {"productId", "gold"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = std::make_shared<KSCustomerServiceInfo>();
    c.fill(*info);
    EXPECT_EQ(Json::parse(info->encode()), c.json);
    KSCSHandShakeMessage handshake;
    handshake.info = info;
    EXPECT_EQ(Encoded(handshake), c.json) << "the handshake carries exactly the profile";
  }
}

// Takes a full accepted answer through decoding. Several keys differ from the fields they fill:
// sid goes to cid, serviceType to type, robotIcon to robotLogo, robotWelcome to robotHelloWord and
// notAutoCha to requiredChangMode.
TEST(CsAnswer, HandshakeAnswerFillsTheConfiguration) {
  const Json answer = {
      {"status", 1},
      {"msg", "ok"},
      {"data",
       {{"sid", "s1"},
        {"uid", "v1"},
        {"pid", "p1"},
        {"companyName", "Velmora"},
        {"isblack", false},
        {"serviceType", 3},
        {"adminTipTime", 60},
        {"adminTipWord", "still there?"},
        {"userTipTime", 120},
        {"userTipWord", "an agent will answer"},
        {"suspendWhenQuit", 0},
        {"disableLocation", 1},
        {"robotName", "Vel"},
        {"robotIcon", "https://cdn.example/robot.png"},
        {"robotWelcome", "Hello!"},
        {"notAutoCha", 1},
        {"robotSessionNoEva", true},
        {"humanSessionNoEva", false},
        {"groups",
         {{{"id", "g1"}, {"name", "Billing"}, {"online", true}},
          {{"id", "g2"}, {"name", "Safety"}, {"online", false}}}},
        {"evaluateList",
         {{{"description", "Great"}, {"value", 5}}, {{"description", "Poor"}, {"value", 1}}}},
        {"evaConf", {{"evaEntryPoint", 2}, {"evaType", 1}, {"reportResolveStatus", 1}}},
        {"leaveMsgConf",
         {{"type", 1},
          {"customConf", {{"url", "https://help.example/leave"}}},
          {"defaultConf",
           {{{"title", "Mail"},
             {"name", "email"},
             {"type", "text"},
             {"required", true},
             {"verification", "email"},
             {"max", 64},
             {"message", {"bad address"}}},
            {{"title", "Note"}, {"name", "note"}}}}}},
        {"announceMsgFlag", 1},
        {"announceMsg", "Open 9-18"},
        {"announceClickFlag", 1},
        {"announceClickUrl", "https://help.example/hours"}}}};
  auto r = Received<KSCSHandShakeResponseMessage>(answer);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->code, 1);
  EXPECT_EQ(r->msg, "ok");
  EXPECT_EQ(r->cid, "s1");
  EXPECT_EQ(r->uid, "v1");
  EXPECT_EQ(r->pid, "p1");
  EXPECT_EQ(r->companyName, "Velmora");
  EXPECT_FALSE(r->isBlack);
  EXPECT_EQ(r->type, 3);
  EXPECT_EQ(r->adminTipTime, 60);
  EXPECT_EQ(r->adminTipWord, "still there?");
  EXPECT_EQ(r->userTipTime, 120);
  EXPECT_EQ(r->userTipWord, "an agent will answer");
  // The key is present with 0, so it reads as false whatever the local setting says; the setting
  // counts only when the key is missing.
  EXPECT_FALSE(r->suspendWhenQuit);
  EXPECT_EQ(r->disableLocation, 1);
  EXPECT_EQ(r->robotName, "Vel");
  EXPECT_EQ(r->robotLogo, "https://cdn.example/robot.png");
  EXPECT_EQ(r->robotHelloWord, "Hello!");
  EXPECT_TRUE(r->requiredChangMode);
  EXPECT_TRUE(r->robotSessionNoEva);
  EXPECT_FALSE(r->humanSessionNoEva);
  ASSERT_EQ(r->groupList.size(), 2u);
  EXPECT_EQ(r->groupList[1].groupId, "g2");
  EXPECT_EQ(r->groupList[1].name, "Safety");
  EXPECT_TRUE(r->groupList[0].online);
  EXPECT_FALSE(r->groupList[1].online);
  ASSERT_EQ(r->humanEvaluationItems.size(), 2u);
  EXPECT_EQ(r->humanEvaluationItems[0].describe, "Great");
  EXPECT_EQ(r->humanEvaluationItems[1].value, 1);
  // The evaConf object is kept whole, and three of its entries are also read into fields of their
  // own.
  EXPECT_EQ(r->evaConfig, answer["data"]["evaConf"]);
  EXPECT_EQ(r->evaEntryPoint, 2u);
  EXPECT_EQ(r->evaType, 1u);
  EXPECT_EQ(r->reportResolveStatus, 1);
  // The form type does not select what is read: with type 1, the web address from customConf and
  // the two form fields from defaultConf are both filled. Choosing between them is left to whoever
  // uses the message.
  EXPECT_EQ(r->leaveMessageType, 1u);
  EXPECT_EQ(r->leaveMessageWebUrl, "https://help.example/leave");
  ASSERT_EQ(r->leaveMessageNativeInfo.size(), 2u);
  const KSCSLeaveMessageItem& mail = *r->leaveMessageNativeInfo[0];
  EXPECT_EQ(mail.title, "Mail");
  EXPECT_EQ(mail.name, "email");
  EXPECT_EQ(mail.type, "text");
  EXPECT_TRUE(mail.required);
  EXPECT_EQ(mail.verification, "email");
  EXPECT_EQ(mail.max, 64);
  EXPECT_EQ(mail.message, Json({"bad address"}));
  // A field without "required" and "max".
  EXPECT_FALSE(r->leaveMessageNativeInfo[1]->required);
  EXPECT_EQ(r->leaveMessageNativeInfo[1]->max, 0);
  EXPECT_EQ(r->announceMsg, "Open 9-18");
  EXPECT_EQ(r->announceClickUrl, "https://help.example/hours");
}

// With status 0 the data object is ignored even though it is there: sid s1 and serviceType 2 must
// not reach cid and type. Code that uses the message has to check code before it relies on the
// configuration.
TEST(CsAnswer, RefusedHandshakeReadsOnlyItsStatusAndMessage) {
  auto r = Received<KSCSHandShakeResponseMessage>(
      {{"status", 0}, {"msg", "closed today"}, {"data", {{"sid", "s1"}, {"serviceType", 2}}}});
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->code, 0);
  // code is 0 by default too, so it is this text that proves the answer was decoded at all.
  EXPECT_EQ(r->msg, "closed today");
  EXPECT_FALSE(r->cid.has_value());
  EXPECT_EQ(r->type, 0);
  EXPECT_TRUE(r->groupList.empty());
  EXPECT_TRUE(r->leaveMessageNativeInfo.empty());
  EXPECT_FALSE(r->evaConfig.has_value());
}

// For suspendWhenQuit, presence decides: an absent key takes the local setting, while a key
// holding null gives false even with the setting on. The click address needs both flags, so
// announceMsgFlag 0 drops it although announceClickFlag is 1.
TEST(CsAnswer, SuspendAndAnnouncementFlagsDecideWhatIsRead) {
  KSLocalConfiguration& settings = KSLocalConfiguration::sharedInstance();
  // The configuration object is shared, so its value is kept here and put back after the cases.
  const bool before = settings.csSuspendWhenLeave();
  struct Case {
    const char* name;
    bool setting;
    Json data;
    bool suspend;
    bool announced;
    bool clickable;
  } cases[] = {
      {"absent key takes the setting (on)", true, {{"serviceType", 1}}, true, false, false},
      {"absent key takes the setting (off)", false, {{"serviceType", 1}}, false, false, false},
      {"false key", true, {{"suspendWhenQuit", false}}, false, false, false},
      {"null key", true, {{"suspendWhenQuit", nullptr}}, false, false, false},
      {"announcement flag off",
       true,
       {{"announceMsgFlag", 0},
        {"announceMsg", "x"},
        {"announceClickFlag", 1},
        {"announceClickUrl", "https://x.example"}},
       true,
       false,
       false},
      {"click flag off",
       true,
       {{"announceMsgFlag", 1},
        {"announceMsg", "x"},
        {"announceClickFlag", 0},
        {"announceClickUrl", "https://x.example"}},
       true,
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to come before the message is decoded, because the setting is read during decoding.
    settings.setCsSuspendWhenLeave(c.setting);
    auto r = Received<KSCSHandShakeResponseMessage>({{"status", 1}, {"data", c.data}});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->suspendWhenQuit, c.suspend);
    EXPECT_EQ(r->announceMsg.has_value(), c.announced);
    EXPECT_EQ(r->announceClickUrl.has_value(), c.clickable);
  }
  settings.setCsSuspendWhenLeave(before);
}

TEST(CsAnswer, OtherServiceSignalsReadTheirKeys) {
  // code true with status 1 gives result 1. With code false, the same status gives 2 in the next
  // answer, so a false code overrides the status.
  auto granted = Received<KSCSChangeModeResponseMessage>(
      {{"code", true}, {"data", {{"status", 1}, {"satisfaction", {{{"isQuestionFlag", 1}}}}}}});
  ASSERT_NE(granted, nullptr);
  EXPECT_EQ(granted->result, 1);
  // The satisfaction array is wrapped in an object under the key evaConfig, so the field holds an
  // object and not the bare array.
  EXPECT_EQ(granted->evaConfig, Json({{"evaConfig", {{{"isQuestionFlag", 1}}}}}));
  auto refused = Received<KSCSChangeModeResponseMessage>(
      {{"code", false}, {"msg", "no agent"}, {"data", {{"status", 1}}}});
  EXPECT_EQ(refused->result, 2);
  EXPECT_EQ(refused->errMsg, "no agent");
  EXPECT_FALSE(refused->evaConfig.has_value());

  auto ended = Received<KSCSTerminateMessage>({{"code", 0}, {"msg", "bye"}, {"cid", "s1"}});
  EXPECT_EQ(ended->code, 0);
  EXPECT_EQ(ended->msg, "bye");
  EXPECT_EQ(ended->cid, "s1");
  // The session id is also accepted under sid when cid is missing.
  EXPECT_EQ(Received<KSCSTerminateMessage>({{"code", 1}, {"sid", "s2"}})->cid, "s2");

  auto update = Received<KSCSUpdateMessage>({{"sid", "s3"}, {"serviceStatus", 2}});
  EXPECT_EQ(update->cid, "s3");
  EXPECT_EQ(update->serviceStatus, 2);
  EXPECT_EQ(Received<KSCSPullEvaluateMessage>({{"msgId", "d9"}})->evaluateId, "d9");

  auto pull = Received<KSCSPullLeaveMessage>({{"content", "Please leave us a message"}});
  EXPECT_EQ(pull->content, "Please leave us a message");
  EXPECT_EQ(pull->conversationDigest(), "Please leave us a message");
  // Of the eleven types, this is the only one that overrides the coder methods, so it gets a round
  // trip through the archive. unarchive returns the base type, and the cast checks that the right
  // class came back.
  auto restored =
      std::dynamic_pointer_cast<KSCSPullLeaveMessage>(KSMessageContent::unarchive(pull->archive()));
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->content, pull->content);
}

// The inputs are text that is not JSON, valid JSON that is an array, and an object cut off midway.
// The mapper still builds a message with default fields each time, so a non-null result does not
// prove that the data was readable.
TEST(CsAnswer, DataThatDoesNotParseChangesNothing) {
  for (const char* bytes : {"not json", "[1,2]", "{\"status\":"}) {
    SCOPED_TRACE(bytes);
    // The raw bytes go straight to the mapper, since Received takes a Json value and could not
    // carry broken text.
    auto r = std::dynamic_pointer_cast<KSCSTerminateMessage>(
        CsRegistry().messageContentWithTypeIdentifier("KS:CsEnd", bytes));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->code, 0);
    EXPECT_FALSE(r->msg.has_value());
    EXPECT_FALSE(r->cid.has_value());
  }
}

}  // namespace
