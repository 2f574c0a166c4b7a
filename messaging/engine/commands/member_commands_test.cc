// The requests the settings, token, status, account, room-entry and call-room commands write,
// and how their answers (0, 21502, a failure, a body that does not read) reach the store and the
// listener, on the fake channel with a real store file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/commands/any_listener_test_util.h"
#include "messaging/engine/commands/chatroom_kv_command.h"
#include "messaging/engine/commands/public_service_command.h"
#include "messaging/engine/commands/rtc_command.h"
#include "messaging/engine/commands/token_command.h"
#include "messaging/engine/commands/user_setting_command.h"
#include "messaging/engine/store/message_store.h"
#include "platform/base/container.h"
#include "testkit/fake_channel/fake_engine_client.h"

namespace KeshCloud {
namespace {

using testkit::FakeChannel;
using testkit::FakeEngineClient;

constexpr uint32_t kNow = 1767225600;
// Field 2 claims 127 bytes and one follows: no message of the schema reads it.
const std::string kUnreadable("\x12\x7f\x01", 3);

// Runs commands against a fake channel and a store opened in a temporary folder of the test's own.
// Tests start a command, look at the frame it wrote, answer that frame and then check the listener
// and the store. State stays in the store within one test, so the order of steps in a test
// matters.
class MemberCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment is registered first because commands build their requests through it.
    ASSERT_TRUE(env_.Register(CPbEnv::CompiledDescriptorSet()));
    ASSERT_TRUE(store().Open(folder_.path().string() + "/", "app-key", "alice"));
  }
  // Closes the store before the members, the folder among them, are destroyed.
  void TearDown() override { store().Close(); }
  CMessageStore& store() { return client_.Store(); }

  // Attaches and sends `command`; the index of its frame (-1 when it sent none).
  int Start(CCommand* command) {
    // Attach must come first, since Send works through the client. If Send cannot go out it has
    // already reported and deleted the command, so callers keep the index and not the pointer.
    command->Attach(&client_);
    const size_t before = channel_.frames().size();
    command->Send();
    // The old size is the new frame's index: with three frames recorded, the next one is frame 3.
    return channel_.frames().size() == before ? -1 : static_cast<int>(before);
  }
  std::string Setting(int kind) {
    std::string value;
    // The marker tells a missing setting from one stored as empty text.
    return store().GetUserSetting(kind, &value) ? value : "<none>";
  }
  int64_t SettingVersion() {
    // Stays -1 if the store has no version to give.
    int64_t version = -1;
    store().GetUserSettingVersion(&version);
    return version;
  }
  std::string RoomValue(const std::string& key) {
    std::string value;
    return store().GetChatroomStatus("room-1", key, &value) ? value : "<none>";
  }
  // Partial serialization does not insist on required fields, so a test can set just the fields it
  // needs.
  static std::string Body(const google::protobuf::Message& m) { return m.SerializePartialAsString(); }

  base::TempDir folder_;
  CPbEnv env_;
  FakeChannel channel_;
  FakeEngineClient client_{&env_, &channel_, "alice"};
};

// The answer body for a setting change; `synctime` holds the version the server gives it.
SyncRequestMsg Version(int64_t version) {
  SyncRequestMsg m;
  m.set_synctime(version);
  m.set_ispolling(0);
  return m;
}

TEST_F(MemberCommandsTest, SettingsGoOutUnderTheirTopicsAndAreStoredWithTheNewVersion) {
  // A known starting version, because each request must carry the version the store holds.
  ASSERT_TRUE(store().SetUserSettingVersion(500));
  struct Case {
    int32_t key;
    const char* topic;
    int kind;  // the store's setting kind read back
  } cases[] = {{1, "setLan", 1}, {2, "setPushSwit", 2}, {3, "setMobPushSwit", 3},
               {4, "setOfflineMsgDur", 4}};
  // Follows the store through the loop: the first request carries 500 and is answered with 510,
  // the second carries 510, and the last answer leaves 540.
  int64_t version = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.topic);
    InlineRecorder listener;
    const std::string value = "v" + std::to_string(c.key);
    const int frame = Start(new CSetPushSettingCommand(c.key, value, &listener));
    ASSERT_GE(frame, 0);
    EXPECT_EQ(channel_.frames()[frame].topic, c.topic);
    EXPECT_EQ(channel_.frames()[frame].target_id, "");
    auto request = channel_.Decoded<QNupTokenO>(frame);
    ASSERT_TRUE(request);
    // The version goes out in `deadline` and the value in `token`, both fields of a reused
    // message.
    EXPECT_EQ(request->deadline(), version);
    EXPECT_EQ(request->token(), value);
    version += 10;
    ASSERT_TRUE(channel_.AnswerQuery(frame, 0, Version(version), kNow));
    // A result holds the code, a text, a number and a list of records. The number here is the new
    // version, and comparing with a list of one also proves a single call.
    EXPECT_EQ(listener.results, (std::vector<AnyResult>{{0, "", version, {}}}));
    EXPECT_EQ(Setting(c.kind), value);
    EXPECT_EQ(SettingVersion(), version);
  }

  // The rows build on each other, as they run in order on one store. Row one leaves "a" at 600;
  // row two replaces the value with "b" but keeps 600, because 550 is older; the last two must
  // leave "b" at 600 untouched.
  struct Answer {
    const char* name;
    int32_t status;
    std::string body;
    AnyResult result;
    std::string stored;
    int64_t stored_version;
  } answers[] = {
      {"21502 stores and still fails", 21502, Body(Version(600)), {21502}, "a", 600},
      {"an older version stores the value, keeps the version", 0, Body(Version(550)),
       {0, "", 550, {}}, "b", 600},
      {"a failure stores nothing", 7, Body(Version(700)), {7}, "b", 600},
      {"a body that does not read stores nothing", 0, kUnreadable, {0, "", 0, {}}, "b", 600},
  };
  // One value per row, so the stored value shows which request was the last to take effect.
  const char* values[] = {"a", "b", "c", "d"};
  for (size_t i = 0; i < std::size(answers); ++i) {
    const Answer& a = answers[i];
    SCOPED_TRACE(a.name);
    InlineRecorder listener;
    const int frame = Start(new CSetPushSettingCommand(1, values[i], &listener));
    ASSERT_GE(frame, 0);
    ASSERT_TRUE(channel_.AnswerQuery(frame, a.status, a.body, kNow));
    // The listener's result and the stored state are checked apart, since they can differ: 21502
    // reports a failure and yet stores the value.
    EXPECT_EQ(listener.results, std::vector<AnyResult>{a.result});
    EXPECT_EQ(Setting(1), a.stored);
    EXPECT_EQ(SettingVersion(), a.stored_version);
  }

  // A key without a topic, and a store that cannot answer, send nothing.
  InlineRecorder bad_key, closed;
  // Keys 1 to 4 have topics and 5 has none, so no frame is written and the listener hears
  // kCodeInvalidArgument.
  EXPECT_EQ(Start(new CSetPushSettingCommand(5, "x", &bad_key)), -1);
  EXPECT_EQ(bad_key.results, std::vector<AnyResult>{{kCodeInvalidArgument}});
  // With the store closed, the version the request must carry cannot be read. Nothing after this
  // in the test may rely on the store.
  store().Close();
  EXPECT_EQ(Start(new CSetPushSettingCommand(1, "x", &closed)), -1);
  EXPECT_EQ(closed.results, std::vector<AnyResult>{{kCodeStoreOpenFailed}});
}

// Checks topic, target and result for a row of commands that share one answer message. What 21502
// means depends on the command: the vendor and room tokens report the text along with it, while
// another user's status reports the code alone.
TEST_F(MemberCommandsTest, TokenAndStatusRequestsAndTheirAnswers) {
  AddUnpushPeriodI token;
  // The same text is in each readable body. Commands that expect no text, such as the push token
  // and the own status, must not pass it on.
  token.set_starttime("tok-123");
  struct Case {
    const char* name;
    // A factory rather than an object, because a command deletes itself after use and needs its
    // listener when it is built.
    std::function<CCommand*(InlineRecorder*)> make;
    const char* topic;
    const char* target;
    int32_t status;
    std::string body;
    AnyResult result;
  } cases[] = {
      {"vendor token", [](InlineRecorder* l) { return new CAuthTokenCommand("scope", l); },
       "ssoToken", "", 0, Body(token), {0, "tok-123"}},
      {"vendor token with 21502", [](InlineRecorder* l) { return new CAuthTokenCommand("", l); },
       "ssoToken", "", 21502, Body(token), {21502, "tok-123"}},
      {"vendor token refused", [](InlineRecorder* l) { return new CAuthTokenCommand("", l); },
       "ssoToken", "", 9, Body(token), {9}},
      {"vendor token unreadable", [](InlineRecorder* l) { return new CAuthTokenCommand("", l); },
       "ssoToken", "", 0, kUnreadable, {0}},
      {"VoIP push token", [](InlineRecorder* l) { return new CVoIPTokenCommand("push", l); },
       "upVoipT", "", 0, Body(token), {0}},
      {"VoIP key",
       [](InlineRecorder* l) { return new CGetVoIPKeyCommand(2, "chan", "", l); }, "qryVoipK",
       "", 0, Body(token), {0, "tok-123"}},
      {"own status", [](InlineRecorder* l) { return new CSetUserStatusCommand(4, l); },
       "setUserStatus", "", 0, Body(token), {0}},
      {"status of bob", [](InlineRecorder* l) { return new CGetUserStatusCommand("bob", l); },
       "getUserStatus", "bob", 0, Body(token), {0, "tok-123"}},
      {"status of bob with 21502",
       [](InlineRecorder* l) { return new CGetUserStatusCommand("bob", l); }, "getUserStatus",
       "bob", 21502, Body(token), {21502}},
      {"room token",
       [](InlineRecorder* l) { return new CRTCGetTokenCommand("call", 2, 1, l); }, "rtcToken",
       "call", 21502, Body(token), {21502, "tok-123"}},
  };
  // Each row writes one frame on the shared channel, so row i is frame i. The indexes decoded
  // after the loop rest on this: inserting or moving a row means changing them too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InlineRecorder listener;
    const int frame = Start(c.make(&listener));
    ASSERT_GE(frame, 0);
    EXPECT_EQ(channel_.frames()[frame].topic, c.topic);
    EXPECT_EQ(channel_.frames()[frame].target_id, c.target);
    EXPECT_EQ(channel_.frames()[frame].kind, FakeChannel::Kind::kQuery);
    ASSERT_TRUE(channel_.AnswerQuery(frame, c.status, c.body, kNow));
    EXPECT_EQ(listener.results, std::vector<AnyResult>{c.result});
  }
  // The bodies: the key request carries type, channel and an empty extra; the statuses a page.
  auto key = channel_.Decoded<UpStreamMessage>(5);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->sessionid(), 2);
  EXPECT_EQ(key->classname(), "chan");
  // Checks presence rather than content: the empty extra must still be written as a field.
  EXPECT_TRUE(key->has_content());
  // Frame 6 sets the own status, and the status 4 travels as the page. Frame 7 asks for bob's
  // status and sends page 0.
  EXPECT_EQ(channel_.Decoded<ChannelInfosI>(6)->page(), 4);
  EXPECT_EQ(channel_.Decoded<ChannelInfosI>(7)->page(), 0);
  // Frame 9 is the room token row; its arguments 2 and 1 go out as page and number.
  auto room = channel_.Decoded<ChannelInfosI>(9);
  EXPECT_EQ(room->page(), 2);
  EXPECT_EQ(room->number(), 1);
}

// Follows an account through being added, refused for removal and removed, then checks the search
// mask and the search results.
TEST_F(MemberCommandsTest, AccountsFollowedUnderTheCommandsCategoryAndSearchedByMask) {
  MPFollowO followed;
  followed.set_nothing(0);
  MpInfo* info = followed.mutable_info();
  info->set_mpid("acc-1");
  info->set_name("News");
  info->set_type("mp");  // the answer's own type is not read
  info->set_time(900);
  InlineRecorder follow;
  // The category picks the topic: 7 follows through "mcFollow", and 8, further down, through
  // "mpFollow".
  int frame = Start(new CSubscribeCommand("acc-1", 7, true, &follow));
  EXPECT_EQ(channel_.frames()[frame].topic, "mcFollow");
  EXPECT_EQ(channel_.Decoded<AddUnpushPeriodI>(frame)->starttime(), "acc-1");
  ASSERT_TRUE(channel_.AnswerQuery(frame, 0, followed, kNow));
  EXPECT_EQ(follow.results, std::vector<AnyResult>{{0}});
  // The row is found under 7, the command's own category, although the answer says "mp".
  EXPECT_TRUE(store().HasUser("acc-1", 7));
  // An answer without the account stores nothing and is still a success.
  InlineRecorder bare;
  frame = Start(new CSubscribeCommand("acc-2", 8, true, &bare));
  EXPECT_EQ(channel_.frames()[frame].topic, "mpFollow");
  ASSERT_TRUE(channel_.AnswerQuery(frame, 0, std::string(), kNow));
  EXPECT_EQ(bare.results, std::vector<AnyResult>{{0}});
  EXPECT_FALSE(store().HasUser("acc-2", 8));
  // A refused unfollow keeps the account; an accepted one removes it.
  InlineRecorder refused, left;
  // The refused attempt has to come before the accepted one, while the account is still there to
  // be kept.
  frame = Start(new CSubscribeCommand("acc-1", 7, false, &refused));
  EXPECT_EQ(channel_.frames()[frame].topic, "mcUnFollow");
  ASSERT_TRUE(channel_.AnswerQuery(frame, 3, std::string(), kNow));
  EXPECT_EQ(refused.results, std::vector<AnyResult>{{3}});
  EXPECT_TRUE(store().HasUser("acc-1", 7));
  frame = Start(new CSubscribeCommand("acc-1", 7, false, &left));
  ASSERT_TRUE(channel_.AnswerQuery(frame, 0, std::string(), kNow));
  EXPECT_FALSE(store().HasUser("acc-1", 7));
  InlineRecorder no_topic;
  // Category 6 has no topic, so the command reports and is gone without writing a frame.
  EXPECT_EQ(Start(new CSubscribeCommand("acc-1", 6, true, &no_topic)), -1);
  EXPECT_EQ(no_topic.results, std::vector<AnyResult>{{kCodeInvalidArgument}});

  // Business 0 covers both kinds: its mask joins those of 1 and 2, as in 9 | 6 = 15 for search 0.
  // The last row gives 51, which is 33 | 18, the two masks of search 1. Business 5 gets the same
  // mask as 2.
  struct Mask {
    int32_t business, search, mask;
  } masks[] = {{1, 0, 9}, {1, 1, 33}, {2, 0, 6}, {2, 1, 18}, {5, 0, 6}, {0, 0, 15}, {0, 3, 51}};
  for (const Mask& m : masks) {
    EXPECT_EQ(CSearchAccountCommand::SearchMask(m.business, m.search), m.mask)
        << m.business << "/" << m.search;
  }
  PullMpO hits;
  hits.set_status(0);
  // Three spellings show that the type is compared exactly: "mc" becomes category 7, while "mcx"
  // and "MC" become 8.
  for (const char* type : {"mc", "mcx", "MC"}) {
    MpInfo* hit = hits.add_info();
    hit->set_mpid(std::string("id-") + type);
    hit->set_name(type);
    hit->set_type(type);
    hit->set_time(1);
  }
  // The refused row carries the same hits as the first, and they must not reach the listener. With
  // 21502 the hits are reported as a success with code 0, and the status is not reported after
  // them. An unreadable body gives a codec failure and not an empty list.
  struct Search {
    const char* name;
    int32_t status;
    std::string body;
    AnyResult result;
  } searches[] = {
      {"hits; only the exact type text is category 7", 0, Body(hits),
       {0, "", 3, {"id-mc:7:mc", "id-mcx:8:mcx", "id-MC:8:MC"}}},
      {"no hits", 0, std::string(), {0, "", 0, {}}},
      {"21502 reports the hits once", 21502, Body(hits),
       {0, "", 3, {"id-mc:7:mc", "id-mcx:8:mcx", "id-MC:8:MC"}}},
      {"refused", 4, Body(hits), {4}},
      {"unreadable", 0, kUnreadable, {kCodeMessageCodecFailed}},
  };
  for (const Search& s : searches) {
    SCOPED_TRACE(s.name);
    InlineRecorder listener;
    frame = Start(new CSearchAccountCommand("ne", 1, 2, &listener));
    EXPECT_EQ(channel_.frames()[frame].topic, "schMp");
    auto request = channel_.Decoded<DownUserExtendO>(frame);
    // The command was built with 1 and 2, and 18 is the mask that the table above gives for
    // business 2 with search 1.
    EXPECT_EQ(request->nothing(), 18);
    EXPECT_EQ(request->info(), "ne");
    ASSERT_TRUE(channel_.AnswerQuery(frame, s.status, s.body, kNow));
    // A list of one also proves that Decode and Complete together called the listener a single
    // time.
    EXPECT_EQ(listener.results, std::vector<AnyResult>{s.result});
  }
}

// Runs a set, a quiet set, a refused delete and an accepted delete on one room. Each step relies
// on the entries and the version left by the one before.
TEST_F(MemberCommandsTest, RoomEntryRequestsCarryTheirFlagsAndAnswersMirrorTheEntry) {
  GetChrmKVI version;
  // The answer holds only the room's new version, in `i1`. The message is reused below with other
  // versions.
  version.set_i1(300);
  InlineRecorder set;
  int frame = Start(new CSetChatroomStatusCommand(
      "room-1", {"seat", "alice", true, true},
      {true, 4, 3, "KS:chrmKVNotiMsg", R"({"type":1})"}, &set));
  EXPECT_EQ(channel_.frames()[frame].topic, "setKV");
  EXPECT_EQ(channel_.frames()[frame].target_id, "room-1");
  auto request = channel_.Decoded<SetChrmKV>(frame);
  // The key and value go out as s1 and s2 of the entry.
  EXPECT_EQ(request->r1().s1(), "seat");
  EXPECT_EQ(request->r1().s2(), "alice");
  // The entry's two booleans are packed into one number, the first worth 1 and the second 2: true,
  // true gives 3 here, false, false gives 0, and false, true gives 2 further down.
  EXPECT_EQ(request->r1().i3(), 3);
  EXPECT_EQ(request->i2(), 1);
  EXPECT_EQ(request->u3().classname(), "KS:chrmKVNotiMsg");
  // Of the notice's numbers, 3 travels inside the notice message and 4 beside it in `i4`.
  EXPECT_EQ(request->u3().sessionid(), 3);
  EXPECT_EQ(request->u3().content(), R"({"type":1})");
  EXPECT_EQ(request->i4(), 4);
  ASSERT_TRUE(channel_.AnswerQuery(frame, 0, version, kNow));
  EXPECT_EQ(set.results, std::vector<AnyResult>{{0}});
  // The value in the store must come from the request, since the answer carries no more than a
  // version.
  EXPECT_EQ(RoomValue("seat"), "alice");
  int64_t stored = 0;
  ASSERT_TRUE(store().GetChatroomStatusVersion("room-1", &stored));
  EXPECT_EQ(stored, 300);

  // Without a notice neither u3 nor i4 is sent; 21502 stores and reports the status.
  InlineRecorder quiet;
  frame = Start(new CSetChatroomStatusCommand("room-1", {"topic", "tea", false, false}, {},
                                              &quiet));
  request = channel_.Decoded<SetChrmKV>(frame);
  // Both flags are off, so the entry's flag field is 0.
  EXPECT_EQ(request->r1().i3(), 0);
  EXPECT_EQ(request->i2(), 0);
  EXPECT_FALSE(request->has_u3());
  EXPECT_FALSE(request->has_i4());
  // Older than the stored 300: the entry is still written, but the room's version must not go
  // back.
  version.set_i1(250);
  ASSERT_TRUE(channel_.AnswerQuery(frame, 21502, version, kNow));
  EXPECT_EQ(quiet.results, std::vector<AnyResult>{{21502}});
  EXPECT_EQ(RoomValue("topic"), "tea");
  ASSERT_TRUE(store().GetChatroomStatusVersion("room-1", &stored));
  EXPECT_EQ(stored, 300);

  // A delete with overwrite sends flags 2 and no value; a refused one keeps the entry.
  InlineRecorder refused, removed;
  frame = Start(new CDeleteChatroomStatusCommand("room-1", {"seat", "ignored", false, true}, {},
                                                 &refused));
  EXPECT_EQ(channel_.frames()[frame].topic, "delKV");
  request = channel_.Decoded<SetChrmKV>(frame);
  EXPECT_EQ(request->r1().i3(), 2);
  // The value "ignored" given to the command must not be sent with a delete.
  EXPECT_EQ(request->r1().s2(), "");
  ASSERT_TRUE(channel_.AnswerQuery(frame, 1, std::string(), kNow));
  EXPECT_EQ(refused.results, std::vector<AnyResult>{{1}});
  // The refusal left the entry alone, so the accepted delete below has something to remove.
  EXPECT_EQ(RoomValue("seat"), "alice");
  frame = Start(new CDeleteChatroomStatusCommand("room-1", {"seat", "", false, true}, {},
                                                 &removed));
  // Newer than 300, so this time the stored version moves on.
  version.set_i1(400);
  ASSERT_TRUE(channel_.AnswerQuery(frame, 0, version, kNow));
  EXPECT_EQ(removed.results, std::vector<AnyResult>{{0}});
  EXPECT_EQ(RoomValue("seat"), "<none>");
  // Only the named key goes; the room's other entry stays.
  EXPECT_EQ(RoomValue("topic"), "tea");
  ASSERT_TRUE(store().GetChatroomStatusVersion("room-1", &stored));
  EXPECT_EQ(stored, 400);
  // A body that does not read changes nothing and still reports status 0.
  InlineRecorder unreadable;
  frame = Start(new CSetChatroomStatusCommand("room-1", {"x", "1", false, false}, {},
                                              &unreadable));
  ASSERT_TRUE(channel_.AnswerQuery(frame, 0, kUnreadable, kNow));
  EXPECT_EQ(unreadable.results, std::vector<AnyResult>{{0}});
  // The listener heard status 0, yet without a readable version the entry is not written.
  EXPECT_EQ(RoomValue("x"), "<none>");
}

// Covers how call-room data is written, how the topic is chosen, how member lists are reported and
// what happens without an environment.
TEST_F(MemberCommandsTest, CallRoomRequestsAndTheirAnswers) {
  // Put sends the notice texts even when empty; delete only with a notice content.
  InlineRecorder put, quiet_delete, noticed_delete;
  int frame = Start(new CRTCPutDataCommand("call", 1, 2, "k", "v", "", "", &put));
  // Data changes go out as publishes, not queries, so they are answered with AnswerPublish.
  EXPECT_EQ(channel_.frames()[frame].kind, FakeChannel::Kind::kPublish);
  EXPECT_EQ(channel_.frames()[frame].topic, "rtcSetData");
  auto put_body = channel_.Decoded<RtcPutData>(frame);
  // Both notice texts were empty, so presence is what is checked.
  EXPECT_TRUE(put_body->has_s5());
  EXPECT_TRUE(put_body->has_s6());
  EXPECT_EQ(put_body->i1(), 1);
  EXPECT_EQ(put_body->i2(), 2);
  ASSERT_TRUE(channel_.AnswerPublish(frame, 0, "", kNow, 5));
  EXPECT_EQ(put.results, std::vector<AnyResult>{{0}});
  frame = Start(new CRTCDeleteDatasCommand("call", 0, 2, {"a", "b"}, "KS:Sig", "", &quiet_delete));
  auto deleted = channel_.Decoded<RtcQuery>(frame);
  EXPECT_EQ(deleted->s3_size(), 2);
  // The class name "KS:Sig" was given but its content was empty, so neither of the two fields is
  // sent. The next delete has the content "{}" and sends both.
  EXPECT_FALSE(deleted->has_s4());
  EXPECT_FALSE(deleted->has_s5());
  ASSERT_TRUE(channel_.AnswerPublish(frame, 6, "", kNow, 5));
  // A refused publish hands its code 6 to the listener.
  EXPECT_EQ(quiet_delete.results, std::vector<AnyResult>{{6}});
  frame = Start(new CRTCDeleteDatasCommand("call", 0, 2, {"a"}, "KS:Sig", "{}", &noticed_delete));
  deleted = channel_.Decoded<RtcQuery>(frame);
  EXPECT_EQ(deleted->s4(), "KS:Sig");
  EXPECT_EQ(deleted->s5(), "{}");
  ASSERT_TRUE(channel_.AnswerPublish(frame, 0, "", kNow, 5));
  EXPECT_EQ(noticed_delete.results, std::vector<AnyResult>{{0}});

  // The second argument picks the topic: 3 asks for member data, 1 and 2 for the member list.
  // These objects may live on the stack because they are never sent, so nothing makes them delete
  // themselves.
  EXPECT_EQ(CGetRTCDatasCommand("call", 3, 1, nullptr).topic(), std::string("rtcUData"));
  EXPECT_EQ(CGetRTCDatasCommand("call", 1, 1, nullptr).topic(), std::string("rtcUList"));
  EXPECT_EQ(CGetRTCDatasCommand("call", 2, 1, nullptr).topic(), std::string("rtcUList"));

  // An answer without members, although s2 and s3 are both set.
  RtcData none;
  none.set_s2("session");
  none.set_s3("opener");
  // Copied before any member is added, so `none` stays without members while `two` shares its s2
  // and s3.
  RtcData two = none;
  RtcInfo* first = two.add_r1();
  first->set_id("alice");
  // Alice gets one key and value while bob has none, which covers both forms of a record:
  // "alice:mic=on" and "bob".
  RtcKV* kv = first->add_data();
  kv->set_s1("mic");
  kv->set_s2("on");
  two.add_r1()->set_id("bob");
  struct Case {
    const char* name;
    std::function<CCommand*(InlineRecorder*)> make;
    int32_t status;
    std::string body;
    // For a join the text holds s2 and s3 around a bar. In an empty room the second part is left
    // empty, even though the answer has "opener". A plain member query gives just the bar, and
    // with 21502 it still reports its members as a success.
    AnyResult result;
  } cases[] = {
      {"join an empty room: no records, s2 and an empty text",
       [](InlineRecorder* l) { return new CJoinRTCRoomGetDataCommand("call", 0, 1, l); }, 0,
       Body(none), {0, "session|", 0, {}}},
      {"join: the members, s2 and s3",
       [](InlineRecorder* l) { return new CJoinRTCRoomGetDataCommand("call", 0, 1, l); }, 0,
       Body(two), {0, "session|opener", 2, {"alice:mic=on", "bob"}}},
      {"members with 21502 are reported once",
       [](InlineRecorder* l) { return new CGetRTCDatasCommand("call", 3, 1, l); }, 21502,
       Body(two), {0, "|", 2, {"alice:mic=on", "bob"}}},
      {"members refused",
       [](InlineRecorder* l) { return new CGetRTCDatasCommand("call", 1, 1, l); }, 8, Body(two),
       {8}},
      {"user data unreadable",
       [](InlineRecorder* l) { return new CRTCGetUserDataCommand("call", {"bob"}, l); }, 0,
       kUnreadable, {kCodeMessageCodecFailed}},
      {"room data of keys that do not exist",
       [](InlineRecorder* l) { return new CRTCGetDatasCommand("call", 1, 1, {"k"}, l); }, 0,
       std::string(), {0, "", 0, {}}},
      {"exit refused", [](InlineRecorder* l) { return new CExitRTCRoomCommand("call", l); }, 2,
       std::string(), {2}},
      {"ping", [](InlineRecorder* l) { return new CSendRTCPingCommand("call", l); }, 0,
       std::string(), {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InlineRecorder listener;
    frame = Start(c.make(&listener));
    ASSERT_GE(frame, 0);
    // The call id is the frame's target in each row, whichever command wrote it.
    EXPECT_EQ(channel_.frames()[frame].target_id, "call");
    ASSERT_TRUE(channel_.AnswerQuery(frame, c.status, c.body, kNow));
    EXPECT_EQ(listener.results, std::vector<AnyResult>{c.result});
  }

  // A request that cannot be built is reported through the failure call and sends nothing.
  FakeEngineClient no_env{nullptr, &channel_, "alice"};
  // One recorder per command, so each shows its own single failure.
  InlineRecorder ping, members, token;
  for (CCommand* command : std::initializer_list<CCommand*>{
           new CSendRTCPingCommand("call", &ping), new CGetRTCDatasCommand("call", 1, 1, &members),
           new CRTCGetTokenCommand("call", 0, 0, &token)}) {
    // Attached by hand because Start would use the fixture's client, which has an environment.
    // Send fails at once here, and each command deletes itself inside it.
    command->Attach(&no_env);
    command->Send();
  }
  // The code is the same for the three commands, although their successes carry different results.
  EXPECT_EQ(ping.results, std::vector<AnyResult>{{kCodeClientUninitialized}});
  EXPECT_EQ(members.results, std::vector<AnyResult>{{kCodeClientUninitialized}});
  EXPECT_EQ(token.results, std::vector<AnyResult>{{kCodeClientUninitialized}});
}

}  // namespace
}  // namespace KeshCloud
