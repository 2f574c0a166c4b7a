// The member's settings, tokens and statuses, public-service accounts and chat-room key/value
// entries between two engines through the flat functions and the routing server on 127.0.0.1.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "messaging/engine/core/any_listener_test_util.h"
#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
#include "messaging/engine/core/engine_services.h"
#include "messaging/engine/core/engine_store.h"
#include "messaging/engine/core/two_members_test_util.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/kmtp_codec.h"
#include "testkit/engine_support/recorders.h"
#include "testkit/routing/routing_server.h"

namespace KeshCloud {
namespace {

namespace kmtp = testkit::kmtp;

// Each test makes a change through one engine and checks it in up to three places: the AnyResult
// that Call returns, the store of the engine concerned, and the server's own records. The flat
// functions take no engine argument, so a direct read has to run inside a CEngineScope naming the
// engine meant. What the calling engine stored is read at once, while what has to travel to the
// other engine is polled with Eventually. Most values come in pairs, one expected to match and one
// expected to differ, so that a constant answer would fail.
bool IsHexDigest(const std::string& text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class MemberServicesTest : public MemberCallsTest {
 protected:
  // Key 4 is read through offline_message_duration and every other key through push_setting_local,
  // so a test can treat all settings alike. It reads whichever engine is bound at the time.
  static std::string Setting(int key) {
    std::string value;
    if (key == 4) {
      if (!offline_message_duration(&value)) return "<none>";
    } else if (!push_setting_local(key, &value)) {
      return "<none>";
    }
    return value;
  }
  static std::string RoomValue(const char* room, const char* key) {
    std::string value;
    return get_chatroom_status_k(room, key, &value) ? value : "<none>";
  }
};

// The three sets form a chain, a then b then a, and each must return a higher version than the one
// before. That holds only if each device took over the version the other had produced before its
// own turn.
TEST_F(MemberServicesTest, ASettingMadeOnOneDeviceReachesTheOtherThroughTheNotice) {
  server_.AllowDevices("alice");
  ASSERT_EQ(SignInAlice(), kCodeOk);
  // bob's engine is alice's second device.
  ASSERT_EQ(SignIn(b_.get(), root_b_, "tok-a", "alice", &b_messages_), kCodeOk);

  const AnyResult language =
      Call(a_.get(), [](AnyRecorder* l) { set_push_setting(1, "de-DE", l); });
  ASSERT_EQ(language.code, kCodeOk);
  ASSERT_GT(language.number, 0);
  {
    CEngineScope bound(a_.get());
    EXPECT_EQ(Setting(1), "de-DE");
  }
  int64_t version = 0;
  // The number reported by the set call is the version the server gave the change, and the setting
  // device must store that same version.
  ASSERT_TRUE(a_->Store().GetUserSettingVersion(&version));
  EXPECT_EQ(version, language.number);
  EXPECT_TRUE(Eventually(b_.get(), [] { return Setting(1) == "de-DE"; }));

  // The other way round, and the versions keep growing on both.
  const AnyResult duration = Call(b_.get(), [](AnyRecorder* l) { set_offline_msg_setting("7", l); });
  ASSERT_EQ(duration.code, kCodeOk);
  EXPECT_GT(duration.number, language.number);
  // Waiting here also matters for the next step: a has taken over b's change before it makes its
  // own.
  EXPECT_TRUE(Eventually(a_.get(), [] { return Setting(4) == "7"; }));
  const AnyResult receive = Call(a_.get(), [](AnyRecorder* l) { set_push_setting(3, "0", l); });
  ASSERT_EQ(receive.code, kCodeOk);
  EXPECT_GT(receive.number, duration.number);
  EXPECT_TRUE(Eventually(b_.get(), [] { return Setting(3) == "0"; }));
  // The version is polled separately from the value, so the test does not depend on both becoming
  // visible at the same moment.
  EXPECT_TRUE(Eventually(b_.get(), [&] {
    int64_t stored = 0;
    return b_->Store().GetUserSettingVersion(&stored) && stored == receive.number;
  }));
  {
    CEngineScope bound(b_.get());
    // A later pull that brings only key 3 must leave the value of key 1 in place, and key 2, which
    // neither device set, must stay absent.
    EXPECT_EQ(Setting(1), "de-DE");
    EXPECT_EQ(Setting(2), "<none>");
  }
  // Each set asked the server with the version its device had stored.
  const std::vector<testkit::RoutingServer::UserSetting> kept = server_.SettingsOf("alice");
  // The keys were set in the order 1, 4, 3, so index 1 is the duration that b set with "7".
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[1].key, "OffMsgDur");
  EXPECT_EQ(kept[1].value, "7");
}

TEST_F(MemberServicesTest, TokensKeysAndStatusesComeFromTheServer) {
  SignInBoth();
  const AnyResult first = Call(a_.get(), [](AnyRecorder* l) { get_authtoken("", l); });
  const AnyResult second = Call(a_.get(), [](AnyRecorder* l) { get_authtoken("scope=chat", l); });
  EXPECT_EQ(first.code, kCodeOk);
  EXPECT_TRUE(IsHexDigest(first.text)) << first.text;
  EXPECT_EQ(second.code, kCodeOk);
  // The two requests differ only in their argument, "" against "scope=chat", and must not share a
  // token.
  EXPECT_NE(first.text, second.text);

  // Comparing the whole AnyResult also proves that the text, number and list stay empty, which a
  // check of the code alone would miss.
  EXPECT_EQ(Call(a_.get(), [](AnyRecorder* l) { set_voipToken("voip-7f3a", l); }),
            (AnyResult{kCodeOk, "", 0, {}}));
  EXPECT_EQ(server_.VoipTokenOf("alice"), "voip-7f3a");

  // One channel has one key, whoever asks; another channel another.
  const AnyResult key_a = Call(a_.get(), [](AnyRecorder* l) { get_voipK(1, "chan-1", nullptr, l); });
  const AnyResult key_b = Call(b_.get(), [](AnyRecorder* l) { get_voipK(1, "chan-1", "x", l); });
  const AnyResult other = Call(b_.get(), [](AnyRecorder* l) { get_voipK(1, "chan-2", "", l); });
  EXPECT_EQ(key_a.code, kCodeOk);
  EXPECT_TRUE(IsHexDigest(key_a.text));
  // The third argument was nullptr for one member and "x" for the other, so this equality also
  // shows that it does not affect the key.
  EXPECT_EQ(key_b, key_a);
  EXPECT_EQ(other.code, kCodeOk);
  EXPECT_NE(other.text, key_a.text);

  // A member who never set a status is unknown to the server.
  EXPECT_EQ(Call(b_.get(), [](AnyRecorder* l) { get_status("alice", l); }),
            (AnyResult{1, "", 0, {}}));
  EXPECT_EQ(Call(a_.get(), [](AnyRecorder* l) { set_status(3, l); }),
            (AnyResult{kCodeOk, "", 0, {}}));
  EXPECT_EQ(server_.StatusOf("alice"), 3);
  // The status was set as the integer 3 and comes back as the text "3", while the number field
  // stays 0.
  EXPECT_EQ(Call(b_.get(), [](AnyRecorder* l) { get_status("alice", l); }),
            (AnyResult{kCodeOk, "3", 0, {}}));
}

TEST_F(MemberServicesTest, FollowingSearchingAndLeavingPublicServices) {
  // The "mc" account is followed under category 7 and the "mp" ones under 8, which is why mc-news
  // under 8 is refused below.
  server_.AddAccount({"mc-news", "Daily News", "mc", 1000, "https://img.velmora.test/n.png", ""});
  server_.AddAccount({"mp-shop", "Gift Shop", "mp", 2000, "", R"({"k":1})"});
  server_.AddAccount({"mp-flowers", "Flower Shop", "mp", 3000, "", ""});
  SignInBoth();

  EXPECT_EQ(Call(a_.get(), [](AnyRecorder* l) { sub_account("mc-news", 7, 1, l); }).code, kCodeOk);
  // The server refuses an account under the other category; nothing is stored for it.
  EXPECT_EQ(Call(a_.get(), [](AnyRecorder* l) { sub_account("mc-news", 8, 1, l); }).code, 1);
  EXPECT_EQ(Call(a_.get(), [](AnyRecorder* l) { sub_account("mp-shop", 8, 1, l); }).code, kCodeOk);
  EXPECT_EQ(server_.FollowersOf("mc-news"), std::vector<std::string>{"alice"});
  {
    CEngineScope bound(a_.get());
    std::vector<CPublicServiceInfo> followed;
    ASSERT_TRUE(load_account(&followed));
    // Three requests were made and one was refused, so exactly two rows may exist.
    ASSERT_EQ(followed.size(), 2u);
    std::vector<std::string> rows;
    for (const CPublicServiceInfo& s : followed) {
      rows.push_back(s.id + ":" + std::to_string(s.category) + ":" + s.name + ":" +
                     s.portrait_url + ":" + s.extra);
    }
    // Sorting keeps the comparison independent of the order in which load_account returns the
    // rows.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"mc-news:7:Daily News:https://img.velmora.test/n.png:",
                                              R"(mp-shop:8:Gift Shop::{"k":1})"}));
    // The accounts' own times are kept: the digest sync asks from the newest.
    std::string digest;
    int64_t newest = 0;
    a_->Store().GetPublicServiceDigest(&digest, &newest);
    // The followed accounts have the times 1000 and 2000. The 3000 of mp-flowers must not show up,
    // because alice does not follow it.
    EXPECT_EQ(newest, 2000);
  }

  // Search type 1 matches part of a name, so "Shop" finds two accounts, while type 0 needs the
  // full name or id, so "Shop" finds none. Business type 1 finds the mc account and 2 the mp ones;
  // "News" with 2 is empty because Daily News is mc.
  struct Search {
    const char* key;
    int32_t search_type, business_type;
    std::vector<std::string> hits;
  } searches[] = {
      {"Shop", 1, 2, {"mp-flowers:8:Flower Shop", "mp-shop:8:Gift Shop"}},
      {"Shop", 0, 2, {}},
      {"Gift Shop", 0, 0, {"mp-shop:8:Gift Shop"}},
      {"mc-news", 0, 1, {"mc-news:7:Daily News"}},
      {"News", 1, 2, {}},
      {"nothing like it", 1, 0, {}},
  };
  for (const Search& s : searches) {
    SCOPED_TRACE(s.key);
    const AnyResult r = Call(b_.get(), [&](AnyRecorder* l) {
      search_account(s.key, s.search_type, s.business_type, l);
    });
    // The number must equal the count of hits, and a search without hits is still a success with
    // the number 0.
    EXPECT_EQ(r, (AnyResult{kCodeOk, "", static_cast<int64_t>(s.hits.size()), s.hits}));
  }

  // Leaving removes the account, its conversation and its messages, only after the server's yes.
  ASSERT_TRUE(server_.PushMessage("alice", "mc-news", 7, "KS:TxtMsg", R"({"content":"today"})"));
  // The message has to arrive before the account is left; otherwise the later checks for no
  // messages and no conversation would pass without anything having been removed.
  ASSERT_TRUE(a_messages_.WaitReceived(1));
  EXPECT_EQ(Call(a_.get(), [](AnyRecorder* l) { sub_account("mc-news", 7, 0, l); }).code, kCodeOk);
  EXPECT_TRUE(server_.FollowersOf("mc-news").empty());
  // This scope lasts to the end of the test, so all the remaining flat reads go to a's store.
  CEngineScope bound(a_.get());
  std::vector<CPublicServiceInfo> followed;
  ASSERT_TRUE(load_account(&followed));
  ASSERT_EQ(followed.size(), 1u);
  EXPECT_EQ(followed[0].id, "mp-shop");
  EXPECT_EQ(msg_cnt("mc-news", 7), 0);
  CConversationInfo info;
  EXPECT_FALSE(conv("mc-news", 7, &info));
}

TEST_F(MemberServicesTest, RoomEntriesSetByOneMemberReachTheOtherIncrementally) {
  CConnectOptions options;
  options.chatroom_kv_sync = 1;
  ASSERT_EQ(SignIn(a_.get(), root_a_, "tok-a", "alice", &a_messages_, options), kCodeOk);
  ASSERT_EQ(SignIn(b_.get(), root_b_, "tok-b", "bob", &b_messages_, options), kCodeOk);
  server_.JoinRoom("room-1", "alice");
  server_.JoinRoom("room-1", "bob");
  testkit::StatusRecorder notified;
  {
    CEngineScope bound(b_.get());
    // The listener is registered while b is bound and before any entry exists, so it is in place
    // for b's first pull.
    set_chatroom_staus_listener(&notified);
  }
  // The joins above were made on the server alone, so the test itself marks the room as not quit
  // on b's engine.
  b_->SetChatroomQuit("room-1", false);

  // Returns only the result code. Without with_notice a default notice is passed, and the change
  // then adds no message of its own to the room.
  const auto set = [&](CClient* engine, const char* key, const char* value, bool overwrite,
                       bool with_notice) {
    return Call(engine, [=](AnyRecorder* l) {
             CChatroomStatusNotice notice;
             if (with_notice) {
               notice = {true, 4, 3, "KS:chrmKVNotiMsg", R"({"type":1,"key":"seat"})"};
             }
             set_chatroom_status("room-1", {key, value, false, overwrite}, notice, l);
           })
        .code;
  };
  const auto remove = [&](CClient* engine, const char* key, bool overwrite) {
    return Call(engine, [=](AnyRecorder* l) {
             del_chatroom_status("room-1", {key, "", false, overwrite}, {}, l);
           })
        .code;
  };

  // No overwrite is needed here because the key does not exist yet.
  ASSERT_EQ(set(a_.get(), "seat", "alice", false, true), kCodeOk);
  {
    CEngineScope bound(a_.get());
    EXPECT_EQ(RoomValue("room-1", "seat"), "alice");
  }
  EXPECT_TRUE(Eventually(b_.get(), [] { return RoomValue("room-1", "seat") == "alice"; }));
  // The notice went into the room as a message of its own.
  ASSERT_TRUE(b_messages_.WaitReceived(1));
  EXPECT_EQ(b_messages_.Read([&] { return b_messages_.received[0].object_name; }),
            "KS:chrmKVNotiMsg");

  // Another member's entry changes only with overwrite.
  EXPECT_EQ(set(b_.get(), "seat", "bob", false, false), 1);
  // The refusal is checked on the server as well, since a code of 1 alone would not show that
  // alice's value survived.
  EXPECT_EQ(server_.RoomValue("room-1", "seat"), "alice");
  ASSERT_EQ(set(b_.get(), "seat", "bob", true, false), kCodeOk);
  ASSERT_EQ(set(b_.get(), "topic", "dinner", false, false), kCodeOk);
  EXPECT_TRUE(Eventually(a_.get(), [] {
    return RoomValue("room-1", "seat") == "bob" && RoomValue("room-1", "topic") == "dinner";
  }));

  // A delete reaches the other member as an incremental change flagged deleted.
  EXPECT_EQ(remove(a_.get(), "seat", false), 1);
  // The entry is bob's since his overwrite, so alice needs overwrite to delete it, just as bob
  // needed it to change hers.
  ASSERT_EQ(remove(a_.get(), "seat", true), kCodeOk);
  {
    CEngineScope bound(a_.get());
    EXPECT_EQ(RoomValue("room-1", "seat"), "<none>");
  }
  EXPECT_TRUE(Eventually(b_.get(), [] { return RoomValue("room-1", "seat") == "<none>"; }));
  {
    CEngineScope bound(b_.get());
    // The delete concerns one key only, so the other entry of the room must still be there.
    EXPECT_EQ(RoomValue("room-1", "topic"), "dinner");
  }
  // Overwrite does not help once the key is gone: deleting a missing entry is refused with 1.
  EXPECT_EQ(remove(a_.get(), "seat", true), 1);
  // The first pull of each member took the complete set (version 0), the later ones only the
  // changes after the version they had stored.
  const auto pulls = server_.StatusPulls();
  ASSERT_GE(pulls.size(), 3u);
  EXPECT_EQ(pulls[0].sync_time, 0);
  EXPECT_GT(pulls.back().sync_time, 0);
  // Several pulls, one notice for this join.
  EXPECT_EQ(notified.Read([&] { return notified.rooms; }), std::vector<std::string>{"room-1"});
}

}  // namespace
}  // namespace KeshCloud
