// A walk over the whole flat interface: every function that takes a listener answers it exactly
// once, through the server when an engine is signed in and at once on the caller's thread
// without one; the store functions return their failure values while no store is open; and the
// functions of this file's families refuse bad arguments with their codes.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "messaging/engine/core/any_listener_test_util.h"
#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
#include "messaging/engine/core/engine_remote.h"
#include "messaging/engine/core/engine_rtc.h"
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

// Starts from a zeroed struct and copies through snprintf with each field's size, so both strings
// are cut to fit and stay terminated. Neither pointer may be null, because "%s" needs a real
// string; a caller without a name relies on the empty default.
CIdNameEntry Entry(const char* id, const char* name = "") {
  CIdNameEntry entry{};
  std::snprintf(entry.id, sizeof(entry.id), "%s", id);
  std::snprintf(entry.name, sizeof(entry.name), "%s", name);
  return entry;
}

// One named call of the flat interface. The name labels failures through SCOPED_TRACE and is also
// what the time-out test matches against its kMine list, so renaming an entry here means renaming
// it there as well.
struct Launcher {
  const char* name;
  // Takes the listener as its only parameter, so that one table can run on different engines and
  // with different recorders. The engine is not a parameter: the caller has to bind it with a
  // CEngineScope before invoking this.
  std::function<void(AnyRecorder*)> call;
};

// Every flat function that answers through a listener, with arguments it accepts.
std::vector<Launcher> Launchers() {
  // These arguments are static because the lambdas run after this function has returned. Static
  // storage lets them be used without a capture, and keeps pointers such as &bob, &group, &key and
  // uids.data() valid for as long as the launchers are used.
  static const CIdNameEntry bob = Entry("bob");
  static const CIdNameEntry group = Entry("g-walk", "Walkers");
  static const CIdNameEntry key = Entry("k");
  static const std::vector<CMessageUidEntry> uids = {{"R-1", 1000, true}};
  using L = AnyRecorder*;
  // Order matters to what the server sees: join_group comes before quit_group, and quit_chrm comes
  // before the two chatroom status calls on the same "room-w". Some calls may therefore be refused
  // by the server, which the walk accepts. A new entry must pass arguments that get beyond the
  // local checks, since the signed-in walk rejects kCodeInvalidArgument, and it must answer before
  // returning when there is no client.
  return {
      {"send_msg",
       [](L l) {
         send_msg("bob", 1, 3, "KS:TxtMsg", R"({"content":"hi"})", nullptr, "", 0, nullptr, 0, l,
                  0);
       }},
      {"file_token", [](L l) { file_token(1, l); }},
      {"file_url", [](L l) { file_url(1, "key", "a.jpg", l); }},
      {"userinfo", [](L l) { userinfo("bob", l); }},
      {"sync_group", [](L l) { sync_group(&group, 1, l); }},
      {"join_group", [](L l) { join_group(&group, l); }},
      {"quit_group", [](L l) { quit_group("g-walk", l); }},
      {"join_chrm", [](L l) { join_chrm("room-w", 10, 4, l, 0); }},
      {"join_exist_chrm", [](L l) { join_exist_chrm("room-w", 10, 4, l, 0); }},
      {"qry_chrminfo", [](L l) { qry_chrminfo("room-w", 5, 1, l); }},
      {"chrm_his_msg", [](L l) { chrm_his_msg("room-w", 0, 10, 1, l); }},
      {"quit_chrm", [](L l) { quit_chrm("room-w", 4, l); }},
      {"remote_his_msg", [](L l) { remote_his_msg("bob", 1, 0, 10, l, 0, 0); }},
      {"clean_his_msg", [](L l) { clean_his_msg("bob", 1, 0, l); }},
      {"create_invite", [](L l) { create_invite("Walk", &bob, 1, l); }},
      {"add_member", [](L l) { add_member("d-none", &bob, 1, l); }},
      {"quit_discussion", [](L l) { quit_discussion("d-none", l); }},
      {"rm_member", [](L l) { rm_member("d-none", "bob", l); }},
      {"discussion_info", [](L l) { discussion_info("d-none", l); }},
      {"rename_discussion", [](L l) { rename_discussion("d-none", "New", l); }},
      {"set_invite_status", [](L l) { set_invite_status("d-none", 1, l); }},
      {"add_blacklist", [](L l) { add_blacklist("carol", l); }},
      {"rm_from_blacklist", [](L l) { rm_from_blacklist("carol", l); }},
      {"blacklist_status", [](L l) { blacklist_status("carol", l); }},
      {"black_list", [](L l) { black_list(l); }},
      {"set_block_push", [](L l) { set_block_push("bob", 1, 1, l); }},
      {"block_push", [](L l) { block_push("bob", 1, l); }},
      {"add_push_setting", [](L l) { add_push_setting("22:00:00", 60, l); }},
      {"rm_push_setting", [](L l) { rm_push_setting(l); }},
      {"push_setting", [](L l) { push_setting(l); }},
      {"recall_msg",
       [](L l) { recall_msg("KS:RcNtf", R"({"messageUId":"R-1"})", "", 0, "bob", 1, l); }},
      {"del_remote_msg",
       [](L l) {
         // The count comes from the static vector, here 1, so pointer and length stay in step if
         // more uids are added.
         del_remote_msg("bob", 1, uids.data(), static_cast<int>(uids.size()), l, false);
       }},
      {"set_push_setting", [](L l) { set_push_setting(2, "1", l); }},
      {"set_offline_msg_setting", [](L l) { set_offline_msg_setting("3", l); }},
      {"get_authtoken", [](L l) { get_authtoken("", l); }},
      {"set_voipToken", [](L l) { set_voipToken("voip", l); }},
      {"get_voipK", [](L l) { get_voipK(1, "chan", "", l); }},
      {"get_status", [](L l) { get_status("bob", l); }},
      {"set_status", [](L l) { set_status(1, l); }},
      {"sub_account", [](L l) { sub_account("mp-none", 8, 1, l); }},
      {"search_account", [](L l) { search_account("shop", 1, 0, l); }},
      {"set_chatroom_status",
       [](L l) { set_chatroom_status("room-w", {"k", "v", false, false}, {}, l); }},
      {"del_chatroom_status",
       [](L l) { del_chatroom_status("room-w", {"k", "", false, true}, {}, l); }},
      {"join_rtcroom_datas", [](L l) { join_rtcroom_datas("call-w", l, 0, 0); }},
      {"get_rtcusers", [](L l) { get_rtcusers("call-w", 1, l); }},
      {"get_rtcuser_datas", [](L l) { get_rtcuser_datas("call-w", 1, l); }},
      {"send_rtcping", [](L l) { send_rtcping("call-w", l); }},
      {"rtc_put_i_datas", [](L l) { rtc_put_i_datas("call-w", 1, "k", "v", "", "", l); }},
      {"rtc_put_o_datas", [](L l) { rtc_put_o_datas("call-w", 1, "k", "v", "", "", l); }},
      {"rtc_del_i_datas", [](L l) { rtc_del_i_datas("call-w", 1, &key, 1, "", "", l); }},
      {"rtc_del_o_datas", [](L l) { rtc_del_o_datas("call-w", 1, &key, 1, "", "", l); }},
      {"rtc_get_i_datas", [](L l) { rtc_get_i_datas("call-w", 1, &key, 1, l); }},
      {"rtc_get_o_datas", [](L l) { rtc_get_o_datas("call-w", 1, nullptr, 0, l); }},
      {"rtc_token", [](L l) { rtc_token("call-w", l, 0, 0); }},
      {"rtc_user_state", [](L l) { rtc_user_state("call-w", "idle", l); }},
      {"rtc_set_user_data", [](L l) { rtc_set_user_data("call-w", 1, {{"a", "b"}}, "", "", l); }},
      {"rtc_get_user_data", [](L l) { rtc_get_user_data("call-w", {"alice"}, l); }},
      {"exit_rtcroom", [](L l) { exit_rtcroom("call-w", l); }},
  };
}

// Adds the table walk to the engines, fake server, clock and recorders that the tests take from
// the base fixture. The two tests that walk the whole table share RunAll; the time-out test keeps
// its own recorders because it runs only a subset.
class FlatInterfaceWalkTest : public MemberCallsTest {
 protected:
  // Runs every launcher on `engine`; the listeners, in launcher order.
  std::deque<AnyRecorder>& RunAll(CClient* engine) {
    // The loop extends the life of the vector returned by Launchers() until it ends. Nothing waits
    // between calls, so on a signed-in engine many requests can be outstanding together.
    for (const Launcher& launcher : Launchers()) {
      // Appending to a deque leaves references to its existing elements valid. That is required
      // here, because earlier listeners may still be waiting for an answer while later ones are
      // added; a vector could move them on growth.
      AnyRecorder& listener = recorders_.emplace_back();
      // Bound anew for each launcher and released at the end of the iteration, so the binding
      // covers just the call itself and not the wait for its answer.
      CEngineScope bound(engine);
      launcher.call(&listener);
    }
    // Entry i belongs to launcher i only if recorders_ was empty on entry, because nothing is
    // cleared here. Calling RunAll twice in one test would shift the second run's indexes by the
    // size of the table.
    return recorders_;
  }
};

// Checks in two passes: first every listener must get an answer, then, after one more round trip,
// each must still hold exactly one. Counting in the first pass could miss a duplicate that arrives
// a little later.
TEST_F(FlatInterfaceWalkTest, EveryLauncherAnswersItsListenerExactlyOnce) {
  SignInBoth();
  // RunAll builds its own table, and this second copy supplies the names. The two line up by index
  // because Launchers() returns the same fixed list on each call.
  const std::vector<Launcher> launchers = Launchers();
  std::deque<AnyRecorder>& listeners = RunAll(a_.get());
  for (size_t i = 0; i < launchers.size(); ++i) {
    SCOPED_TRACE(launchers[i].name);
    // EXPECT rather than ASSERT, so one silent function does not hide others that also fail to
    // answer.
    EXPECT_TRUE(listeners[i].WaitResult());
  }
  // A later request that completes shows that no second answer was still on its way.
  AnyRecorder last;
  {
    CEngineScope bound(a_.get());
    black_list(&last);
  }
  ASSERT_TRUE(last.WaitResult());
  for (size_t i = 0; i < launchers.size(); ++i) {
    SCOPED_TRACE(launchers[i].name);
    const std::vector<AnyResult> results = listeners[i].Results();
    // Has to be an ASSERT: the lines below read results[0], which does not exist if the listener
    // was never answered.
    ASSERT_EQ(results.size(), 1u);
    // Answered by the server (its code, maybe a refusal), never by the time-out.
    EXPECT_NE(results[0].code, kCodeResponseTimeout);
    // These two codes would mean that the call was turned away before reaching the server: either
    // the table holds arguments the function rejects, or the engine had no client.
    EXPECT_NE(results[0].code, kCodeInvalidArgument);
    EXPECT_NE(results[0].code, kCodeClientUninitialized);
  }
}

// Needs no sign-in. The same table that reaches the server in the signed-in walk must here end in
// kCodeClientUninitialized for each entry, so the arguments are known to be acceptable and the
// missing client is the reason for the refusal.
TEST_F(FlatInterfaceWalkTest, WithoutAClientEveryLauncherRefusesAtOnce) {
  const std::vector<Launcher> launchers = Launchers();
  // Taken before the walk so that the comparison at the end is a difference, not an absolute
  // count; queries the server may have received earlier do not matter.
  const size_t queries = server_.Received(kmtp::kQuery);
  // b_ was never started: no client is published on its scope.
  std::deque<AnyRecorder>& listeners = RunAll(b_.get());
  for (size_t i = 0; i < launchers.size(); ++i) {
    SCOPED_TRACE(launchers[i].name);
    // Answered before the function returned, on this thread.
    const std::vector<AnyResult> results = listeners[i].Results();
    // There is deliberately no WaitResult before this. Waiting would also accept an answer that
    // arrives later from another thread, and the immediate answer is the point being tested.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].code, kCodeClientUninitialized);
  }
  // An unchanged count shows that the refused calls did not put a query on the wire through some
  // other engine.
  EXPECT_EQ(server_.Received(kmtp::kQuery), queries);
}

// Pins down the value each store function uses for failure, which differs by function: most return
// false, total_unread, unread, msg_cnt and save_msg return -1, and cate_unread, DND_unread and
// sendtime_id return 0. A caller of the last three cannot look for a negative number.
TEST_F(FlatInterfaceWalkTest, StoreFunctionsReturnTheirFailureValuesWhileNoStoreIsOpen) {
  // One binding is enough for the whole test because these functions report through their return
  // value, so no call leaves an answer pending.
  CEngineScope bound(b_.get());
  const CConversationEntry types[] = {{1, ""}};
  const int64_t ids[] = {1};
  std::vector<CConversationInfo> convs;
  std::vector<CMessageInfo> messages;
  std::vector<CEncryptedChatInfo> encrypted;
  std::vector<CPublicServiceInfo> services;
  CChatroomStatusPairs pairs;
  CConversationInfo conversation;
  CMessageInfo message;
  // Used as input by create_enc_info and set_enc_info and as the output of get_enc_info, hence not
  // const. The output variables are there to give the calls valid pointers; their contents are not
  // checked afterwards.
  CEncryptedChatInfo enc{"bob", "remote", "key", "", 0};
  CUserInfoRecord user;
  CDiscussionRecord discussion;
  std::string text;
  int32_t unread_sum = 0, mention_sum = 0, total = 1;
  const CIdNameEntry name = Entry("KS:TxtMsg");
  struct Case {
    const char* name;
    // True means the expected failure happened, so the bool functions are negated and the numeric
    // ones compared with their failure value. The lambdas capture the locals above by reference
    // and must run inside this test.
    std::function<bool()> failed;  // the call returned its failure value
  } cases[] = {
      {"conv_list", [&] { return !conv_list(types, 1, &convs); }},
      {"conv_list_by_time", [&] { return !conv_list_by_time(types, 1, 0, 10, &convs); }},
      {"block_conv_list", [&] { return !block_conv_list(types, 1, &convs); }},
      {"top_conv_list", [&] { return !top_conv_list(types, 1, &convs); }},
      {"conv", [&] { return !conv("bob", 1, &conversation); }},
      {"clear_conv", [&] { return !clear_conv(types, 1); }},
      {"clear_unread", [&] { return !clear_unread("bob", 1); }},
      {"set_totop", [&] { return !set_totop("bob", 1, 1, true); }},
      {"update_conv_title", [&] { return !update_conv_title("d-1", "title"); }},
      {"msg_draft", [&] { return !msg_draft("bob", 1, &text); }},
      {"set_msg_draft", [&] { return !set_msg_draft("bob", 1, "draft"); }},
      {"update_receipt", [&] { return !update_receipt("bob", 1, 1000); }},
      {"clear_unread_receipt", [&] { return !clear_unread_receipt("bob", 1, 1000); }},
      {"total_unread", [&] { return total_unread() == -1; }},
      {"unread", [&] { return unread("bob", 1) == -1; }},
      {"msg_cnt", [&] { return msg_cnt("bob", 1) == -1; }},
      {"cate_unread", [&] { return cate_unread(types, 1, false) == 0; }},
      {"DND_unread", [&] { return DND_unread(types, 1) == 0; }},
      {"unread_mention", [&] { return !unread_mention(types, 1, &unread_sum, &mention_sum); }},
      {"save_msg",
       [&] {
         return save_msg("bob", 1, "KS:TxtMsg", "alice", "{}", false, 1, 30, 1000, "", false,
                         "") == -1;
       }},
      {"rm_msg", [&] { return !rm_msg(ids, 1); }},
      {"clear_msgs", [&] { return !clear_msgs("bob", 1, false); }},
      {"clear_his_msg_by_time", [&] { return !clear_his_msg_by_time("bob", 1, 1000); }},
      {"set_extra", [&] { return !set_extra(1, "x"); }},
      {"read_status", [&] { return !read_status(1, 1); }},
      {"send_status", [&] { return !send_status(1, 30); }},
      {"set_content", [&] { return !set_content(1, "{}", "KS:TxtMsg"); }},
      {"set_deletetime", [&] { return !set_deletetime(1, 1000); }},
      {"update_receipt_info", [&] { return !update_receipt_info("R-1", "{}"); }},
      {"sendtime_id", [&] { return sendtime_id(1) == 0; }},
      {"msg_id", [&] { return !msg_id(1, &message); }},
      {"msg_uid", [&] { return !msg_uid("R-1", &message); }},
      {"msg_first_unread", [&] { return !msg_first_unread("bob", 1, &message); }},
      {"his_msg", [&] { return !his_msg("bob", 1, "", -1, 10, &messages, true); }},
      {"his_msg_by_time",
       [&] { return !his_msg_by_time("bob", 1, {"KS:TxtMsg"}, 0, 10, &messages, true); }},
      {"get_match_msg", [&] { return !get_match_msg("bob", 1, 1000, 5, 5, &messages); }},
      {"unread_mention_msg", [&] { return !unread_mention_msg("g-1", 3, &messages); }},
      {"search_msg", [&] { return !search_msg("bob", 1, "hi", 10, 0, &messages, &total); }},
      {"search_msg_by_sender",
       [&] { return !search_msg_by_sender("bob", 1, "bob", 0, 10, &messages); }},
      {"search_conv", [&] { return !search_conv("hi", types, 1, &name, 1, &convs); }},
      {"userinfos", [&] { return !userinfos("bob", 1, &user); }},
      {"load_discussion_info", [&] { return !load_discussion_info("d-1", &discussion); }},
      {"rm_member_local", [&] { return !rm_member_local("d-1", "bob"); }},
      {"load_account", [&] { return !load_account(&services); }},
      {"push_setting_local", [&] { return !push_setting_local(1, &text); }},
      {"offline_message_duration", [&] { return !offline_message_duration(&text); }},
      {"create_enc_info", [&] { return !create_enc_info("bob", enc); }},
      {"get_enc_info", [&] { return !get_enc_info("bob", &enc); }},
      {"set_enc_info", [&] { return !set_enc_info("bob", enc); }},
      {"remove_enc", [&] { return !remove_enc("bob"); }},
      {"clear_enc", [&] { return !clear_enc(); }},
      {"get_enc", [&] { return !get_enc(&encrypted); }},
      {"get_chatroom_status_k", [&] { return !get_chatroom_status_k("room", "k", &text); }},
      {"get_chatroom_status", [&] { return !get_chatroom_status("room", {"k"}, &pairs); }},
      {"get_chatroom_status_all", [&] { return !get_chatroom_status_all("room", &pairs); }},
      {"rm_conv", [&] { return !rm_conv("bob", 1); }},
  };
  // The cases run in table order and each is checked with EXPECT, so a single run names every
  // function whose failure value has changed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.failed());
  }
}

TEST_F(FlatInterfaceWalkTest, BadArgumentsAreRefusedWithTheirCodesAndSendNothing) {
  // Signing in first makes sure that a refusal comes from the argument check. Without a client the
  // functions answer kCodeClientUninitialized, as the walk without one shows, and these cases
  // would prove nothing about arguments.
  ASSERT_EQ(SignInAlice(), kCodeOk);
  // The three lengths are exact: 65 characters for an id or search key, 129 for an entry key and
  // 4097 for an entry value are refused. If a limit is raised, the matching string must grow with
  // it or its case stops being a refusal.
  const std::string long_id(65, 'x');
  const std::string long_key(129, 'k');
  const std::string long_value(4097, 'v');
  // Points into long_id's buffer, so long_id has to stay alive and unmodified while the cases run.
  const char* const lid = long_id.c_str();
  // The call-room functions do not share one code. rtc_user_state, rtc_set_user_data and
  // rtc_get_user_data refuse with kRtc, while the join, member list, ping, put, delete, get, token
  // and exit calls in this table refuse with kBad.
  constexpr int32_t kRtc = kCodeRtcInvalidArgument;
  constexpr int32_t kBad = kCodeInvalidArgument;
  using L = AnyRecorder*;
  // Each case gives one bad call and the complete result expected for it. Similar calls can have
  // different rules: an empty value is refused when setting a chatroom entry, yet the launcher for
  // deleting one passes an empty value as valid. Likewise null keys are refused with a count of 1
  // or 2, while the rtc_get_o_datas launcher passes null with a count of 0.
  struct Case {
    const char* name;
    std::function<void(L)> call;
    // Compared as a whole, not just by code. Most cases give the code alone and leave the rest at
    // its default; the vendor token case also expects the text "parameter invalid".
    AnyResult result;
  } cases[] = {
      {"setting key 0", [](L l) { set_push_setting(0, "x", l); }, {kBad}},
      {"setting key 4 through the push function", [](L l) { set_push_setting(4, "x", l); },
       {kBad}},
      {"setting without a value", [](L l) { set_push_setting(1, nullptr, l); }, {kBad}},
      {"offline duration without a value", [](L l) { set_offline_msg_setting(nullptr, l); },
       {kBad}},
      {"vendor token without a request", [](L l) { get_authtoken(nullptr, l); },
       {kBad, "parameter invalid"}},
      {"VoIP token missing", [](L l) { set_voipToken(nullptr, l); }, {kBad}},
      {"VoIP key without a channel", [](L l) { get_voipK(1, nullptr, "", l); }, {kBad}},
      {"status of an empty id", [](L l) { get_status("", l); }, {kBad}},
      {"status of a long id", [&](L l) { get_status(lid, l); }, {kBad}},
      {"follow category 6", [](L l) { sub_account("mp-1", 6, 1, l); }, {kBad}},
      {"follow an empty id", [](L l) { sub_account("", 7, 1, l); }, {kBad}},
      {"search an empty key", [](L l) { search_account("", 0, 0, l); }, {kBad}},
      {"search a 65-character key", [&](L l) { search_account(lid, 0, 0, l); }, {kBad}},
      {"entry with an empty key",
       [](L l) { set_chatroom_status("room", {"", "v", false, false}, {}, l); }, {kBad}},
      {"entry with a 129-character key",
       [&](L l) { set_chatroom_status("room", {long_key, "v", false, false}, {}, l); }, {kBad}},
      {"entry without a value",
       [](L l) { set_chatroom_status("room", {"k", "", false, false}, {}, l); }, {kBad}},
      {"entry of 4097 characters",
       [&](L l) { set_chatroom_status("room", {"k", long_value, false, false}, {}, l); },
       {kBad}},
      {"delete in a long room id",
       [&](L l) { del_chatroom_status(lid, {"k", "", false, false}, {}, l); }, {kBad}},
      {"delete a 129-character key",
       [&](L l) { del_chatroom_status("room", {long_key, "", false, false}, {}, l); }, {kBad}},
      {"join room type 3", [](L l) { join_rtcroom_datas("call", l, 3, 0); }, {kBad}},
      {"join live type 2", [](L l) { join_rtcroom_datas("call", l, 0, 2); }, {kBad}},
      {"join an empty room", [](L l) { join_rtcroom_datas("", l, 0, 0); }, {kBad}},
      {"members in order 0", [](L l) { get_rtcusers("call", 0, l); }, {kBad}},
      {"member data in order 0", [](L l) { get_rtcuser_datas("call", 0, l); }, {kBad}},
      {"ping a long room id", [&](L l) { send_rtcping(lid, l); }, {kBad}},
      {"put without a key", [](L l) { rtc_put_i_datas("call", 1, nullptr, "v", "", "", l); },
       {kBad}},
      {"delete keys missing", [](L l) { rtc_del_o_datas("call", 1, nullptr, 2, "", "", l); },
       {kBad}},
      {"get keys missing", [](L l) { rtc_get_i_datas("call", 1, nullptr, 1, l); }, {kBad}},
      {"token room type -1", [](L l) { rtc_token("call", l, -1, 0); }, {kBad}},
      {"exit an empty room", [](L l) { exit_rtcroom("", l); }, {kBad}},
      {"state missing", [](L l) { rtc_user_state("call", nullptr, l); }, {kRtc}},
      {"state in an empty room", [](L l) { rtc_user_state("", "idle", l); }, {kRtc}},
      {"member data of type 3", [](L l) { rtc_set_user_data("call", 3, {}, "", "", l); },
       {kRtc}},
      {"member data without a notice name",
       [](L l) { rtc_set_user_data("call", 1, {}, nullptr, "", l); }, {kRtc}},
      {"user data of nobody", [](L l) { rtc_get_user_data("call", {}, l); }, {kRtc}},
      {"user data of an empty id", [](L l) { rtc_get_user_data("call", {"alice", ""}, l); },
       {kRtc}},
  };
  // Both counters are read after the sign-in, so its traffic is not counted, and both are needed
  // because a request may travel as a query or as a publish.
  const size_t queries = server_.Received(kmtp::kQuery);
  const size_t publishes = server_.Received(kmtp::kPublish);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder for each case, destroyed at the end of the iteration. That works only
    // because the answer arrives during the call; a late one would reach a listener that no longer
    // exists.
    AnyRecorder listener;
    {
      CEngineScope bound(a_.get());
      c.call(&listener);
    }
    // Answered on this thread before the call returned.
    EXPECT_EQ(listener.Results(), std::vector<AnyResult>{c.result});
  }
  // A null listener is only logged.
  {
    CEngineScope bound(a_.get());
    // The other arguments are ordinary ones, such as "idle" and "shop" from the launcher table, so
    // the null listener is what these three calls have in common. The counters below cover them
    // too.
    set_push_setting(1, "x", nullptr);
    rtc_user_state("call", "idle", nullptr);
    search_account("shop", 0, 0, nullptr);
  }
  EXPECT_EQ(server_.Received(kmtp::kQuery), queries);
  EXPECT_EQ(server_.Received(kmtp::kPublish), publishes);
}

// Runs part of the table against a server that receives requests but does not answer them, moves
// the clock until the requests expire, then restores the answers and moves the clock again to
// catch any second time-out.
TEST_F(FlatInterfaceWalkTest, WithheldAnswersTimeOutOncePerCommand) {
  SignInBoth();
  // Set after the sign-in, which needs its own answers. Both kinds are withheld because the
  // selected commands are counted as queries and publishes together.
  server_.SetFaults("alice", {.answer_publish = false, .answer_query = false});
  // The sum is used because the test does not care which kind of frame a command uses, only that
  // each command adds one.
  const size_t frames = server_.Received(kmtp::kQuery) + server_.Received(kmtp::kPublish);
  std::vector<Launcher> launchers;
  for (Launcher& l : Launchers()) {
    const std::string name = l.name;
    // The functions of the settings, token, status, account, room-entry and call-room commands.
    static const std::vector<std::string> kMine = {
        "set_push_setting", "set_offline_msg_setting", "get_authtoken", "set_voipToken",
        "get_voipK",        "get_status",              "set_status",    "sub_account",
        "search_account",   "set_chatroom_status",     "del_chatroom_status",
        "join_rtcroom_datas", "get_rtcusers",          "get_rtcuser_datas", "send_rtcping",
        "rtc_put_i_datas",  "rtc_put_o_datas",         "rtc_del_i_datas", "rtc_del_o_datas",
        "rtc_get_i_datas",  "rtc_get_o_datas",         "rtc_token",     "rtc_user_state",
        "rtc_set_user_data", "rtc_get_user_data",      "exit_rtcroom"};
    // Copies the launcher, since the table being looped over is a temporary that is gone after the
    // loop. The result keeps the order of Launchers(), not the order of kMine.
    if (std::find(kMine.begin(), kMine.end(), name) != kMine.end()) launchers.push_back(l);
  }
  // Guards the filter: a name in kMine that no longer matches a launcher would otherwise drop out
  // silently. Adding or removing a command means changing this number along with the list.
  ASSERT_EQ(launchers.size(), 26u);
  std::deque<AnyRecorder> listeners(launchers.size());
  for (size_t i = 0; i < launchers.size(); ++i) {
    CEngineScope bound(a_.get());
    launchers[i].call(&listeners[i]);
  }
  // The clock must not move until all requests have reached the server. The equality also checks
  // the frame count: from a start of 10 frames, the 26 commands must bring the total to exactly
  // 36, so a command that sends two frames overshoots and fails.
  ASSERT_TRUE(testkit::PollUntil([&] {
    return server_.Received(kmtp::kQuery) + server_.Received(kmtp::kPublish) ==
           frames + launchers.size();
  }));
  // Moves the test's clock instead of really waiting. The 31 seconds have to exceed the response
  // time-out; if that is ever lengthened, this step and the second advance below must follow.
  ASSERT_TRUE(AdvanceAndPing(std::chrono::seconds(31)));
  for (size_t i = 0; i < launchers.size(); ++i) {
    SCOPED_TRACE(launchers[i].name);
    EXPECT_TRUE(listeners[i].WaitResult());
  }
  // Answers are restored before the final request, which could not complete otherwise. The clock
  // then jumps another 31 seconds, so that a command left registered after its first time-out
  // would get the chance to expire again.
  server_.ClearFaults();
  clock_.advance(std::chrono::seconds(31));
  AnyRecorder last;
  {
    CEngineScope bound(a_.get());
    set_status(2, &last);
  }
  ASSERT_TRUE(last.WaitResult());
  // Success here also shows that the engine still works normally after 26 requests have timed out
  // on it.
  EXPECT_EQ(last.Results()[0].code, kCodeOk);
  for (size_t i = 0; i < launchers.size(); ++i) {
    SCOPED_TRACE(launchers[i].name);
    const std::vector<AnyResult> results = listeners[i].Results();
    // Checked only after the second advance and the completed set_status, so exactly one result
    // means that neither a repeated time-out nor a late answer was delivered.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].code, kCodeResponseTimeout);
  }
  // The set that timed out stored nothing.
  std::string value;
  CEngineScope bound(a_.get());
  // Key 2 is the one the set_push_setting launcher tried to set to "1". If the value were stored
  // before the server confirmed it, this read would succeed.
  EXPECT_FALSE(push_setting_local(2, &value));
}

}  // namespace
}  // namespace KeshCloud
