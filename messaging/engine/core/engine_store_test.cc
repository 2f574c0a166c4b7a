/*
 * Calls the flat local-store functions against a real store file in a temporary folder and checks
 * return values, out records, log lines and raw rows. The store belongs to the process-wide
 * client, so the fixture reaches the same one the functions use: tests seed it directly, call a
 * function, then read back through another function or plain SQL. Two tables of refused calls come
 * first, then the saves that depend on the client and its connection, then reads and writes by
 * subject. A derived fixture adds a loopback server for the cases where a message may stay in the
 * sending state. Because client, store and device description outlive a test, each fixture closes
 * or resets what it used.
 */
#include "messaging/engine/core/engine_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
#include "messaging/engine/store/query_test_util.h"
#include "messaging/engine/store/store_test_util.h"
#include "messaging/engine/transport/channel.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/kmtp_codec.h"
#include "messaging/engine/transport/tcp_socket.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "testkit/engine_support/recorders.h"
#include "testkit/messaging/kmtp_server.h"

namespace KeshCloud {
namespace {

using testing::IncomingArgs;
using testing::LogCapture;
using testing::RawDb;
using testing::TempFolder;
using Pairs = CChatroomStatusPairs;

// One character more than a target or user id may have, so it must be refused.
const std::string kLongId(65, 'i');
// The longest id that is accepted, used to show that the limit itself is still inside the range.
const std::string kMaxId(64, 'm');
// Too long for an object name, used for the argument of a save, a content change and a history
// filter.
const std::string kLongName(257, 'n');

// Builds the full log line a function is expected to write: Line("conv", "db not open") gives
// "P-reason-C;;;conv;;;db not open". The tag is the logged one, which for some functions differs
// from the function's name.
std::string Line(const std::string& tag, const std::string& what) {
  return "P-reason-C;;;" + tag + ";;;" + what;
}

// With no target it makes an entry of a type list, with one an entry of a conversation list.
// strncpy stops one short of the array and fills the rest of its range with zeros, so a short id
// ends in a zero.
CConversationEntry Entry(int32_t category, const std::string& target = "") {
  CConversationEntry e;
  e.category = category;
  std::strncpy(e.target_id, target.c_str(), sizeof(e.target_id) - 1);
  return e;
}

// The braces clear the record first, so the byte strncpy never writes is zero and even an id that
// is cut off stays terminated.
CIdNameEntry NameEntry(const std::string& id) {
  CIdNameEntry e{};
  std::strncpy(e.id, id.c_str(), sizeof(e.id) - 1);
  return e;
}

// Keeps the order of the records, so comparing the result checks the sorting of a page as well as
// its content.
std::vector<int64_t> Ids(const std::vector<CMessageInfo>& records) {
  std::vector<int64_t> ids;
  for (const CMessageInfo& r : records) ids.push_back(r.message_id);
  return ids;
}

// Joins target and category, as in "g1/3", because the same target id may occur under more than
// one category. The order of the list is kept.
std::vector<std::string> Targets(const std::vector<CConversationInfo>& list) {
  std::vector<std::string> ids;
  for (const CConversationInfo& c : list)
    ids.push_back(c.target_id + "/" + std::to_string(c.category));
  return ids;
}

// The default engine's store opened on a file in a temporary folder, and the engine's log lines.
class EngineStore : public ::testing::Test {
 protected:
  // The store is shared by the whole process, so whatever an earlier test left open is closed
  // before this test's own file is opened. The last argument is the user the store belongs to,
  // which own messages later carry as their sender.
  void SetUp() override {
    store().Close();
    ASSERT_TRUE(store().Open(folder_.path(), "key", "me"));
  }
  // Ends the engine first, while its store is still open, and only then closes the store, so that
  // neither carries over into the next test.
  void TearDown() override {
    app_terminate(0);
    store().Close();
  }

  // The very store the flat functions work on. Writing through it sets up rows without going
  // through the function being tested.
  static CMessageStore& store() { return CClient::GetInstance().Store(); }

  // Publishes the client, which save_msg requires. Tests of the state before init leave this call
  // out. The engine gets root_ as its folder, apart from the folder_ that holds the fixture's
  // store.
  CClient* Init() { return init("app-key", "Velmora", "device-1", root_.path().c_str(), nullptr); }

  // An unread incoming text message with a search text; returns its row id.
  int64_t Incoming(const std::string& target, int64_t sent_time, int32_t category = 1,
                   const std::string& words = "", const std::string& sender = "") {
    // Each message gets its own uid ("u1", "u2" and so on), because the store refuses a second
    // message with a uid it already has.
    CSaveMessageArgs args = IncomingArgs(target, sent_time, "u" + std::to_string(++uid_), category);
    if (!words.empty()) args.search_text = words;
    // Without a sender the one chosen by IncomingArgs stays.
    if (!sender.empty()) args.sender_id = sender;
    const int64_t id = store().SaveMessage(args);
    // A non-fatal check, since the fatal ones can only be used in functions that return void.
    EXPECT_GT(id, 0);
    return id;
  }

  // Opens the fixture's store file directly, so a test can check rows without relying on the
  // functions it is testing. It does not see the store that a connect opens in the engine's own
  // folder.
  RawDb Raw() { return RawDb(folder_.file(CMessageStore::kFileName)); }

  TempFolder folder_;
  // The folder handed to init; the member's store folder used after a connect comes from the
  // client, not from folder_.
  base::TempDir root_;
  LogCapture log_;
  // The number in the last uid given out. It starts again at 0 for each test, which also has a
  // fresh store file.
  int uid_ = 0;
};

// One refused call: what it returns and the single line it writes (none when empty).
struct Refusal {
  // Shown by the trace when the case fails.
  const char* name;
  // Returns int64_t so that functions returning bool, int32_t and int64_t fit in one table: false
  // arrives as 0, and -1 stays -1.
  std::function<int64_t()> call;
  // What the call must return: 0 for false or a zero count, -1 for those functions that use it to
  // tell a failure from a count or row id.
  int64_t failure;
  std::string line;
};

// Walks through refused arguments while the store is open and the client exists, so neither of
// those can be the cause of a refusal. A row normally spoils one argument and keeps the others
// acceptable.
TEST_F(EngineStore, BadArgumentsAreRefusedWithTheirTagAndFailureValue) {
  const CConversationEntry types[] = {Entry(1)};
  const CIdNameEntry names[] = {NameEntry("KS:TxtMsg")};
  const int64_t ids[] = {1};
  std::vector<CConversationInfo> convs;
  std::vector<CMessageInfo> msgs;
  CConversationInfo conv_info;
  CMessageInfo msg;
  std::string text;
  int32_t a = 0, b = 0;
  CUserInfoRecord user;
  CDiscussionRecord discussion;
  CEncryptedChatInfo enc;
  // Target, remote id and key are filled in so that the null target argument is what
  // create_enc_info refuses, not the record.
  enc.target_id = "peer";
  enc.remote_id = "remote";
  enc.key = "k";
  Pairs pairs;
  // A valid id at the limit, paired with a null draft: the refusal must come from the text.
  const char* mx = kMaxId.c_str();
  const char* lg = kLongId.c_str();
  const auto invalid = [](const char* tag) { return Line(tag, "parameter invalid"); };
  ASSERT_NE(Init(), nullptr);  // save_msg's client is there: only its arguments are refused

  // The calls run later, in the loop, not while the table is built. Null types with a count of 2
  // are refused for top_conv_list, whereas null with 0 is a valid way to ask for no filter there.
  const Refusal cases[] = {
      // Conversations.
      {"conv_list null types", [&] { return conv_list(nullptr, 1, &convs); }, 0,
       invalid("conv_list")},
      {"conv_list count 0", [&] { return conv_list(types, 0, &convs); }, 0, invalid("conv_list")},
      {"conv_list no out list", [&] { return conv_list(types, 1, nullptr); }, 0,
       invalid("conv_list")},
      {"conv_list_by_time negative time",
       [&] { return conv_list_by_time(types, 1, -1, 10, &convs); }, 0, invalid("conv_list")},
      {"block_conv_list count -1", [&] { return block_conv_list(types, -1, &convs); }, 0,
       invalid("block_conv_list")},
      {"top_conv_list null types with a count", [&] { return top_conv_list(nullptr, 2, &convs); },
       0, invalid("top_conv_list")},
      {"conv id of 65", [&] { return conv(lg, 1, &conv_info); }, 0, invalid("conv")},
      {"conv empty id", [&] { return conv("", 1, &conv_info); }, 0, invalid("conv")},
      {"conv null id", [&] { return conv(nullptr, 1, &conv_info); }, 0, invalid("conv")},
      {"clear_conv count 0", [&] { return clear_conv(types, 0); }, 0, invalid("clear_conv")},
      {"clear_unread null id", [&] { return clear_unread(nullptr, 1); }, 0,
       invalid("clear_unread")},
      {"set_totop id of 65", [&] { return set_totop(lg, 1, 1, true); }, 0, invalid("set_totop")},
      {"update_conv_title null title", [&] { return update_conv_title("d1", nullptr); }, 0,
       invalid("update_conv_title")},
      {"msg_draft empty id", [&] { return msg_draft("", 1, &text); }, 0, invalid("msg_draft")},
      {"set_msg_draft null text", [&] { return set_msg_draft(mx, 1, nullptr); }, 0,
       invalid("set_msg_draft")},
      {"update_receipt id of 65", [&] { return update_receipt(lg, 1, 5); }, 0,
       invalid("update_receipt")},
      {"clear_unread_receipt empty id", [&] { return clear_unread_receipt("", 1, 5); }, 0,
       invalid("clear_unread_receipt")},
      // Unread counts.
      {"unread id of 65", [&] { return unread(lg, 1); }, -1, invalid("unread")},
      {"msg_cnt null id", [&] { return msg_cnt(nullptr, 1); }, -1, invalid("msg_cnt")},
      {"cate_unread count 0", [&] { return cate_unread(types, 0, true); }, 0,
       invalid("cate_unread")},
      {"DND_unread count 0", [&] { return DND_unread(types, 0); }, 0, invalid("DND_unread")},
      {"unread_mention null types", [&] { return unread_mention(nullptr, 1, &a, &b); }, 0,
       invalid("unread_mention")},
      // Messages.
      {"save_msg target of 65",
       [&] { return save_msg(lg, 1, "KS:TxtMsg", "me", "{}", false, 0, 10, 0, "", false, ""); }, -1,
       invalid("save_msg")},
      {"save_msg empty object name",
       [&] { return save_msg("bob", 1, "", "me", "{}", false, 0, 10, 0, "", false, ""); }, -1,
       invalid("save_msg")},
      {"save_msg object name of 257",
       [&] {
         // Target, sender and content are acceptable, which leaves the 257-character object name
         // as the cause.
         return save_msg("bob", 1, kLongName.c_str(), "me", "{}", false, 0, 10, 0, "", false, "");
       },
       -1, invalid("save_msg")},
      {"save_msg sender of 65",
       [&] { return save_msg("bob", 1, "KS:TxtMsg", lg, "{}", false, 0, 10, 0, "", false, ""); },
       -1, invalid("save_msg")},
      {"save_msg null content",
       [&] {
         // Content must be given, though the function does not need it to be a filled JSON object:
         // "{}" passes in the other tests.
         return save_msg("bob", 1, "KS:TxtMsg", "me", nullptr, false, 0, 10, 0, "", false, "");
       },
       -1, invalid("save_msg")},
      {"save_msg null search words",
       [&] {
         // Null is refused, but an empty string is the normal way to save a message without search
         // words.
         return save_msg("bob", 1, "KS:TxtMsg", "me", "{}", false, 0, 10, 0, nullptr, false, "");
       },
       -1, invalid("save_msg")},
      {"save_msg null uid",
       [&] {
         // The same distinction holds for the uid: empty means that none is given, null is a bad
         // argument.
         return save_msg("bob", 1, "KS:TxtMsg", "me", "{}", false, 0, 10, 0, "", false, nullptr);
       },
       -1, invalid("save_msg")},
      {"rm_msg count 0", [&] { return rm_msg(ids, 0); }, 0,
       Line("rm_msg", "parameter invalid, cnt:0")},
      {"rm_msg null ids", [&] { return rm_msg(nullptr, 3); }, 0,
       Line("rm_msg", "parameter invalid, cnt:3")},
      {"clear_msgs empty id", [&] { return clear_msgs("", 1, false); }, 0, invalid("clear_msgs")},
      {"clear_his_msg_by_time negative time", [&] { return clear_his_msg_by_time("bob", 1, -1); },
       0, invalid("clear_his_msg_by_time")},
      {"set_extra id 0", [&] { return set_extra(0, "x"); }, 0, invalid("set_extra")},
      {"set_extra null text", [&] { return set_extra(1, nullptr); }, 0, invalid("set_extra")},
      {"read_status negative status", [&] { return read_status(1, -1); }, 0,
       invalid("read_status")},
      {"send_status id 0", [&] { return send_status(0, 30); }, 0, invalid("send_status")},
      {"set_content object name of 257", [&] { return set_content(1, "{}", kLongName.c_str()); }, 0,
       invalid("set_content")},
      {"set_content null content", [&] { return set_content(1, nullptr, ""); }, 0,
       invalid("set_content")},
      {"update_receipt_info empty uid", [&] { return update_receipt_info("", "{}"); }, 0,
       invalid("update_receipt")},
      {"msg_uid null uid", [&] { return msg_uid(nullptr, &msg); }, 0, invalid("msg_uid")},
      {"msg_id no record", [&] { return msg_id(1, nullptr); }, 0, invalid("msg_id")},
      {"msg_first_unread null target", [&] { return msg_first_unread(nullptr, 1, &msg); }, 0,
       invalid("msg_first_unread")},
      // Local history and search.
      {"his_msg filter of 257",
       [&] { return his_msg("bob", 1, kLongName.c_str(), -1, 10, &msgs, true); }, 0,
       invalid("his_msg")},
      {"his_msg null filter", [&] { return his_msg("bob", 1, nullptr, -1, 10, &msgs, true); }, 0,
       invalid("his_msg")},
      {"his_msg_by_time empty name list",
       [&] { return his_msg_by_time("bob", 1, {}, 0, 10, &msgs, true); }, 0, invalid("his_msg")},
      {"get_match_msg negative before", [&] { return get_match_msg("bob", 1, 5, -1, 1, &msgs); }, 0,
       invalid("get_match_msg")},
      {"unread_mention_msg id of 65", [&] { return unread_mention_msg(lg, 1, &msgs); }, 0,
       invalid("unread_mention_msg")},
      {"search_msg negative count",
       [&] { return search_msg("bob", 1, "hi", -1, 0, &msgs, nullptr); }, 0, invalid("search_msg")},
      {"search_msg negative time",
       [&] { return search_msg("bob", 1, "hi", 5, -1, &msgs, nullptr); }, 0, invalid("search_msg")},
      {"search_msg_by_sender count 0",
       [&] { return search_msg_by_sender("bob", 1, "bob", 0, 0, &msgs); }, 0,
       invalid("search_msg_by_sender")},
      {"search_msg_by_sender empty sender",
       [&] { return search_msg_by_sender("bob", 1, "", 0, 5, &msgs); }, 0,
       invalid("search_msg_by_sender")},
      {"search_conv no names", [&] { return search_conv("hi", types, 1, names, 0, &convs); }, 0,
       invalid("search_conv")},
      {"search_conv null keyword", [&] { return search_conv(nullptr, types, 1, names, 1, &convs); },
       0, invalid("search_conv")},
      // Users, discussions, public services and settings.
      {"userinfos category 9", [&] { return userinfos("svc", 9, &user); }, 0, invalid("userinfos")},
      {"userinfos id of 65", [&] { return userinfos(lg, 7, &user); }, 0, invalid("userinfos")},
      {"userinfos category 0", [&] { return userinfos("svc", 0, &user); }, 0, invalid("userinfos")},
      {"load_discussion_info empty id", [&] { return load_discussion_info("", &discussion); }, 0,
       invalid("discussion_info")},
      {"rm_member_local null user", [&] { return rm_member_local("d1", nullptr); }, 0,
       invalid("rm_member")},
      {"push_setting_local key 4", [&] { return push_setting_local(4, &text); }, 0, ""},
      {"push_setting_local key 0", [&] { return push_setting_local(0, &text); }, 0, ""},
      // Encrypted conversations: refused without a line.
      {"create_enc_info null target", [&] { return create_enc_info(nullptr, enc); }, 0, ""},
      {"get_enc_info null target", [&] { return get_enc_info(nullptr, &enc); }, 0, ""},
      {"remove_enc null target", [&] { return remove_enc(nullptr); }, 0, ""},
      // Chat-room key/value data.
      {"get_chatroom_status_k key of 129",
       [&] { return get_chatroom_status_k("room", std::string(129, 'k').c_str(), &text); }, 0,
       invalid("get_chatroom_status_k")},
      {"get_chatroom_status_k empty key", [&] { return get_chatroom_status_k("room", "", &text); },
       0, invalid("get_chatroom_status_k")},
      {"get_chatroom_status no keys", [&] { return get_chatroom_status("room", {}, &pairs); }, 0,
       invalid("get_chatroom_status")},
      {"get_chatroom_status_all id of 65", [&] { return get_chatroom_status_all(lg, &pairs); }, 0,
       invalid("get_chatroom_status")},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the lines of the previous case and of Init, so the comparison below sees this call
    // alone.
    log_.Clear();
    EXPECT_EQ(c.call(), c.failure);
    // An empty text stands for no line at all, so it must become an empty list and not a list
    // holding one empty string.
    const std::vector<std::string> expected =
        c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line};
    EXPECT_EQ(log_.lines(), expected);
  }
  // Nothing reached the store.
  EXPECT_EQ(Raw().Int("SELECT COUNT(*) FROM KST_MESSAGE"), 0);
  // Together with the message count this shows that the refused calls, such as set_msg_draft and
  // save_msg, left no row behind.
  EXPECT_EQ(Raw().Int("SELECT COUNT(*) FROM KST_CONVERSATION"), 0);
}

// The counterpart of the table above: arguments are acceptable and the store is closed, so each
// call gets past its argument check and stops at the store check.
TEST_F(EngineStore, ClosedStoreIsLoggedAtTheDetailLevelWithTheFailureValue) {
  const CConversationEntry types[] = {Entry(1)};
  // DND_unread works on listed conversations rather than types, so its entry carries a target id.
  const CConversationEntry pairs_in[] = {Entry(1, "bob")};
  const CIdNameEntry names[] = {NameEntry("KS:TxtMsg")};
  const int64_t ids[] = {1};
  std::vector<CConversationInfo> convs;
  std::vector<CMessageInfo> msgs;
  CConversationInfo conv_info;
  CMessageInfo msg;
  std::string text;
  int32_t a = 0, b = 0;
  CUserInfoRecord user;
  CDiscussionRecord discussion;
  std::vector<CPublicServiceInfo> services;
  CEncryptedChatInfo enc;
  std::vector<CEncryptedChatInfo> encs;
  Pairs pairs;
  // save_msg looks for the client as well. Without this it would log "client uninitialized"
  // instead of the closed store.
  ASSERT_NE(Init(), nullptr);
  // Closed after Init, so that the calls below find a client but no open store.
  store().Close();
  const auto closed = [](const char* tag) { return Line(tag, "db not open"); };

  // Optional or limiting values are picked from the accepted side: no type filter for
  // top_conv_list, category 7 for userinfos, key 2 for push_setting_local. search_msg_by_sender is
  // expected under the tag "search_msg" here, although its argument refusal uses its own name.
  const Refusal cases[] = {
      {"conv_list", [&] { return conv_list(types, 1, &convs); }, 0, closed("conv_list")},
      {"conv_list_by_time", [&] { return conv_list_by_time(types, 1, 0, 10, &convs); }, 0,
       closed("conv_list")},
      {"block_conv_list", [&] { return block_conv_list(types, 1, &convs); }, 0,
       closed("block_conv_list")},
      {"top_conv_list", [&] { return top_conv_list(nullptr, 0, &convs); }, 0,
       closed("top_conv_list")},
      {"conv", [&] { return conv("bob", 1, &conv_info); }, 0, closed("conv")},
      {"clear_conv", [&] { return clear_conv(types, 1); }, 0, closed("clear_conv")},
      {"set_msg_draft", [&] { return set_msg_draft("bob", 1, "hi"); }, 0, closed("set_msg_draft")},
      {"total_unread", [] { return total_unread(); }, -1, closed("total_unread")},
      {"unread", [] { return unread("bob", 1); }, -1, closed("unread")},
      {"msg_cnt", [] { return msg_cnt("bob", 1); }, -1, closed("msg_cnt")},
      {"cate_unread", [&] { return cate_unread(types, 1, false); }, 0, closed("cate_unread")},
      {"DND_unread", [&] { return DND_unread(pairs_in, 1); }, 0, closed("DND_unread")},
      {"unread_mention", [&] { return unread_mention(types, 1, &a, &b); }, 0,
       closed("unread_mention")},
      {"save_msg",
       [] { return save_msg("bob", 1, "KS:TxtMsg", "me", "{}", false, 0, 10, 0, "", false, ""); },
       -1, closed("save_msg")},
      {"rm_msg", [&] { return rm_msg(ids, 1); }, 0, closed("rm_msg")},
      {"set_deletetime", [] { return set_deletetime(1, 5); }, 0, closed("set_deletetime")},
      {"update_receipt_info", [] { return update_receipt_info("u1", "{}"); }, 0,
       closed("update_receipt")},
      {"sendtime_id", [] { return sendtime_id(1); }, 0, closed("sendtime_id")},
      {"msg_id", [&] { return msg_id(1, &msg); }, 0, closed("msg_id")},
      {"his_msg", [&] { return his_msg("bob", 1, "", -1, 5, &msgs, true); }, 0, closed("his_msg")},
      {"his_msg_by_time",
       [&] { return his_msg_by_time("bob", 1, {"KS:TxtMsg"}, 0, 5, &msgs, true); }, 0,
       closed("his_msg")},
      {"search_msg_by_sender", [&] { return search_msg_by_sender("bob", 1, "bob", 0, 5, &msgs); },
       0, closed("search_msg")},
      {"search_conv", [&] { return search_conv("hi", types, 1, names, 1, &convs); }, 0,
       closed("search_conv")},
      {"load_discussion_info", [&] { return load_discussion_info("d1", &discussion); }, 0,
       closed("discussion_info")},
      {"userinfos", [&] { return userinfos("svc", 7, &user); }, 0, closed("userinfos")},
      {"load_account", [&] { return load_account(&services); }, 0, closed("load_account")},
      {"push_setting_local", [&] { return push_setting_local(2, &text); }, 0,
       closed("push_setting")},
      {"get_enc", [&] { return get_enc(&encs); }, 0, closed("get_enc")},
      {"get_chatroom_status_k", [&] { return get_chatroom_status_k("room", "k", &text); }, 0,
       closed("get_chatroom_status_k")},
      {"get_chatroom_status_all", [&] { return get_chatroom_status_all("room", &pairs); }, 0,
       closed("get_chatroom_status")},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    EXPECT_EQ(c.call(), c.failure);
    // Every case has a line here, so the list always holds exactly one element.
    EXPECT_EQ(log_.lines(), std::vector<std::string>{c.line});
  }

  // At the high level only the refusal of an argument is written, not the closed store.
  set_protocol_log_listener(1, &log_);
  // The store is still closed. total_unread returns -1 silently at this level, while the
  // 65-character id given to unread is logged, which also shows that arguments are checked before
  // the store.
  log_.Clear();
  EXPECT_EQ(total_unread(), -1);
  EXPECT_EQ(unread(kLongId.c_str(), 1), -1);
  EXPECT_EQ(log_.lines(), std::vector<std::string>{Line("unread", "parameter invalid")});
}

// The fixture opens the store without calling init, which separates the two conditions: an open
// store alone is not enough for save_msg.
TEST_F(EngineStore, SaveMsgBeforeInitReturnsMinusOneThoughTheStoreIsOpen) {
  // The status is 30, so the refusal has nothing to do with the handling of messages in the
  // sending state.
  EXPECT_EQ(save_msg("bob", 1, "KS:TxtMsg", "me", "{}", false, 0, 30, 0, "", false, ""), -1);
  EXPECT_EQ(log_.lines(), std::vector<std::string>{Line("save_msg", "client uninitialized")});
  EXPECT_EQ(Raw().Int("SELECT COUNT(*) FROM KST_MESSAGE"), 0);
}

// With a client but no connection, a status of 10 is stored as 20 and other statuses are left as
// given. The three saves also share an empty uid and all succeed, so an empty uid is not treated
// as a duplicate.
TEST_F(EngineStore, SaveMsgWhileDisconnectedFailsASendingMessageAndTheRowReadsBack) {
  ASSERT_NE(Init(), nullptr);
  struct Case {
    const char* name;
    // The sent status passed to save_msg; it also sets the sent time, 1000 plus this value.
    int32_t given;
    // The status expected in the row that was written.
    int32_t stored;
  } cases[] = {{"sending becomes failed", 10, 20}, {"sent stays", 30, 30}, {"failed", 20, 20}};
  std::vector<int64_t> saved;
  // Starts at 0, so the first row must already have a positive sequence.
  int64_t previous_cuid = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sender "someone" is passed on purpose: for an outgoing message it must not end up in the
    // row.
    const int64_t id = save_msg("bob", 1, "KS:TxtMsg", "someone", "{\"content\":\"hi\"}", false, 0,
                                c.given, 1000 + c.given, "hi", false, "");
    // Fatal, because the checks that follow look the row up by this id.
    ASSERT_GT(id, 0);
    saved.push_back(id);
    CMessageInfo record;
    ASSERT_TRUE(msg_id(id, &record));
    EXPECT_EQ(record.sent_status, c.stored);
    EXPECT_EQ(record.sender_id, "me");  // own messages carry the store's user
    EXPECT_EQ(record.object_name, "KS:TxtMsg");
    EXPECT_EQ(record.content, "{\"content\":\"hi\"}");
    EXPECT_EQ(record.sent_time, 1000 + c.given);
    EXPECT_FALSE(record.incoming);
    const int64_t cuid =
        Raw().Int("SELECT msg_cuid FROM KST_MESSAGE WHERE id=" + std::to_string(id));
    EXPECT_GT(cuid, previous_cuid);  // each save draws a new client sequence
    previous_cuid = cuid;
  }
  // This table lists rows kept in the sending state. The first message became failed before it was
  // stored, so nothing may be registered.
  EXPECT_EQ(Raw().Int("SELECT COUNT(*) FROM KST_MESSAGE_TMP"), 0);
  std::vector<CMessageInfo> history;
  ASSERT_TRUE(his_msg("bob", 1, "", -1, 10, &history, true));
  // History is ordered by sent time, not by the order of saving. The times are 1010, 1030 and
  // 1020, so newest first gives the second, third and first save.
  EXPECT_EQ(Ids(history), (std::vector<int64_t>{saved[1], saved[2], saved[0]}));

  // A received message saved by the client counts as unread unless it says otherwise.
  ASSERT_GT(save_msg("carol", 1, "KS:TxtMsg", "carol", "{}", true, 0, 30, 0, "", false, "r1"), 0);
  // Differs from the save before it in the uid and in not_counted, which is set here; the row is
  // stored but must not raise the count.
  ASSERT_GT(save_msg("carol", 1, "KS:TxtMsg", "carol", "{}", true, 0, 30, 0, "", true, "r2"), 0);
  // Two received messages were stored, and just the one without the flag is counted.
  EXPECT_EQ(unread("carol", 1), 1);
  // The same uid again is a duplicate.
  EXPECT_EQ(save_msg("carol", 1, "KS:TxtMsg", "carol", "{}", true, 0, 30, 0, "", false, "r1"), -1);
}

// A routing server on loopback, for the saves that need a standing connection.
class EngineStoreConnected : public EngineStore {
 protected:
  // Builds on the base fixture, then prepares the engines with the manual clock and scripts the
  // server before a test connects.
  void SetUp() override {
    EngineStore::SetUp();
    testkit::PrepareTestEngines(clock_);
    // A history answer that carries no messages, so the sync after a connect can finish without
    // adding rows to the store.
    HistoryMessagesO empty;
    empty.set_synctime(0);
    empty.set_hasmsg(1);
    server_.Update([&](testkit::KmtpServerScript& s) {
      s.queryack_body = testkit::Serialized(empty);
      // The same user the tests pass to connect.
      s.user_id = "me";
    });
  }
  // The base tear-down ends the engine and closes the store first; the test engines are wound up
  // after that, and this must report success.
  void TearDown() override {
    EngineStore::TearDown();
    EXPECT_TRUE(testkit::EndTestEngines());
  }

  // Returns false if init fails or the wait runs out. A connect returns before the connection
  // stands, so the result has to be polled for.
  bool ConnectAndWait() {
    if (Init() == nullptr) return false;
    const collectionEntry entry = testkit::LocalServer(server_.port());
    connect("tok", &entry, 1, "me", &ack_, "2.9.1", CConnectOptions{});
    // Waiting for the connection alone is not enough: the sync that follows must be over too, or
    // the test would run alongside it.
    return testkit::PollUntil([] {
      return CClient::GetInstance().IsConnected() && CClient::GetInstance().IsSyncFinished();
    });
  }

  // Declared before scoped_, which refers to it; members are destroyed in reverse order, so the
  // clock outlives its user.
  base::ManualClock clock_;
  base::ScopedClock scoped_{clock_};
  testkit::KmtpServer server_{testkit::kmtp::Key(testkit::kTestKey0)};
  // Receives the outcome of a connect through the pointer handed to it. It stays valid until the
  // engine has been ended in TearDown.
  testkit::ConnectRecorder ack_;
};

// Follows a sending message across a restart: it keeps status 10 while connected, is registered as
// pending, and is turned into a failed one when the store is opened again.
TEST_F(EngineStoreConnected, SendingRowIsRegisteredAndFailedWhenTheStoreIsReopened) {
  ASSERT_TRUE(ConnectAndWait());
  // The connect opened the member's own store in the engine's folder.
  const std::string folder = CClient::GetInstance().StoreFolder("me");
  // The same kind of call that yields status 20 without a connection; here the 10 is kept.
  const int64_t id =
      save_msg("bob", 1, "KS:TxtMsg", "me", "{\"content\":\"x\"}", false, 0, 10, 0, "x", false, "");
  ASSERT_GT(id, 0);
  CMessageInfo record;
  ASSERT_TRUE(msg_id(id, &record));
  EXPECT_EQ(record.sent_status, 10);
  {
    // The inner block limits the life of this second connection, so it is gone before the store is
    // closed and reopened. StoreFolder's result is joined directly with the file name.
    RawDb raw(folder + CMessageStore::kFileName);
    EXPECT_EQ(raw.Column("SELECT msgid FROM KST_MESSAGE_TMP"),
              std::vector<std::string>{std::to_string(id)});
  }

  // Ends the engine before its store is closed and reopened, as in TearDown.
  app_terminate(0);
  store().Close();
  // Reopens the member's file with the app key given to init and the connected user. Opening is
  // the step that changes the leftover row.
  ASSERT_TRUE(store().Open(folder, "app-key", "me"));
  ASSERT_TRUE(msg_id(id, &record));
  // The send did not survive the restart, so the row must read as failed (20), no longer as
  // sending (10).
  EXPECT_EQ(record.sent_status, 20);
}

// A member whose store file cannot be used as it stands still connects and syncs: the file is
// kept aside under a name that says why, and a fresh store takes its place.
class EngineStoreUnusableFile : public EngineStoreConnected {
 protected:
  // Puts an unusable file where the member's store belongs, connects, and checks the result.
  // `prepare` receives the full path of that file, and `kept_as` is the start of the name it must
  // have afterwards. The file has to be in place after Init, which makes the folder known, and
  // before connect, which opens the store.
  void ConnectOver(const std::function<void(const std::string& file)>& prepare,
                   const std::string& kept_as) {
    store().Close();  // the fixture's own store for "me" would be kept otherwise
    ASSERT_NE(Init(), nullptr);
    const std::string folder = CClient::GetInstance().StoreFolder("me");
    // The member has not connected yet, so the folder is made here for `prepare` to write into.
    std::filesystem::create_directories(folder);
    prepare(folder + CMessageStore::kFileName);
    const collectionEntry entry = testkit::LocalServer(server_.port());
    connect("tok", &entry, 1, "me", &ack_, "2.9.1", CConnectOptions{});
    ASSERT_TRUE(testkit::PollUntil([] {
      return CClient::GetInstance().IsConnected() && CClient::GetInstance().IsSyncFinished();
    }));
    // Exactly one result, and it is 0: the unusable file must not show up as a failed connect.
    EXPECT_EQ(ack_.Codes(), std::vector<int32_t>{0});
    std::vector<std::string> aside;
    // Looks for the renamed file by prefix, since the rest of the name is not fixed by the test.
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      // SQLite may keep "-wal" and "-shm" files next to a database. Those are skipped so that the
      // set counts as one file.
      if (name.starts_with(kept_as) && name.find("-wal") == std::string::npos &&
          name.find("-shm") == std::string::npos) {
        aside.push_back(name);
      }
    }
    // None would mean the old data was lost, more than one that it was set aside repeatedly.
    EXPECT_EQ(aside.size(), 1u) << kept_as;
    // A positive row id shows that the fresh store can be written to, not merely that the connect
    // went through.
    EXPECT_GT(save_msg("bob", 1, "KS:TxtMsg", "me", "{\"content\":\"x\"}", false, 0, 10, 0, "x",
                       false, ""),
              0);
  }
};

// The file is a valid database, but its user_version is 9 and its message table has just an id
// column, so it cannot be brought to the layout the store needs. That reason is expected in the
// new name.
TEST_F(EngineStoreUnusableFile, NewerLayoutWithoutThisVersionsColumns) {
  ConnectOver(
      [](const std::string& file) {
        // The connection ends with the lambda, so the file is no longer held when the engine opens
        // it.
        RawDb raw(file);
        ASSERT_EQ(raw.Exec("CREATE TABLE KST_MESSAGE (id INTEGER); PRAGMA user_version = 9"), "");
      },
      std::string(CMessageStore::kFileName) + ".unmigratable-");
}

// Here the file is no database at all, which must lead to the other suffix, ".damaged-".
TEST_F(EngineStoreUnusableFile, DamagedHeader) {
  ConnectOver(
      [](const std::string& file) {
        // SQLite files begin with a fixed header text, which a run of 'x' does not have. The
        // temporary stream is closed at the end of the statement, so all 8192 bytes are written
        // before the connect.
        std::ofstream(file, std::ios::binary) << std::string(8192, 'x');
      },
      std::string(CMessageStore::kFileName) + ".damaged-");
}

// Seeds five unread messages: two for bob and one each for carol, the group g1 and the category 5
// conversation help. The lists and counts below are worked out from these.
TEST_F(EngineStore, ConversationListsAndCountsReturnWhatTheStoreHolds) {
  Incoming("bob", 100);
  Incoming("bob", 300);
  Incoming("carol", 200);
  Incoming("g1", 400, 3);
  Incoming("help", 500, 5);
  // Puts carol ahead of the others in the lists, although her message at 200 is older than those
  // of g1 and bob.
  ASSERT_TRUE(set_totop("carol", 1, 1, false));
  ASSERT_TRUE(set_totop("nobody", 1, 1, false));  // missing and not to be created: nothing stored
  // Marks the group as blocked, which the blocked list and the counts with and without blocked
  // conversations depend on.
  ASSERT_TRUE(store().SetConversationBlockStatus("g1", 3, 100));

  const CConversationEntry privates_and_groups[] = {Entry(1), Entry(3)};
  std::vector<CConversationInfo> list;
  ASSERT_TRUE(conv_list(privates_and_groups, 2, &list));
  // The top conversation comes first, then the rest by last activity: g1 at 400 before bob at 300.
  // help is left out because category 5 was not asked for.
  EXPECT_EQ(Targets(list), (std::vector<std::string>{"carol/1", "g1/3", "bob/1"}));
  ASSERT_TRUE(top_conv_list(nullptr, 0, &list));
  EXPECT_EQ(Targets(list), std::vector<std::string>{"carol/1"});
  ASSERT_TRUE(block_conv_list(privates_and_groups, 2, &list));
  EXPECT_EQ(Targets(list), std::vector<std::string>{"g1/3"});
  // Time 0 asks for the first page and the limit of 2 cuts bob off; the top conversation leads
  // here too.
  ASSERT_TRUE(conv_list_by_time(privates_and_groups, 2, 0, 2, &list));
  EXPECT_EQ(Targets(list), (std::vector<std::string>{"carol/1", "g1/3"}));

  CConversationInfo bob;
  ASSERT_TRUE(conv("bob", 1, &bob));
  EXPECT_EQ(bob.unread_count, 2);
  EXPECT_EQ(bob.latest.sent_time, 300);
  // A conversation that is not stored gives false, which also confirms that set_totop without
  // `create` added none.
  EXPECT_FALSE(conv("nobody", 1, &bob));

  const CConversationEntry privates[] = {Entry(1)};
  // A listed conversation counts even if it is blocked: bob's 2 and g1's 1 make 3. The entry with
  // an empty target adds nothing.
  const CConversationEntry listed[] = {Entry(1, "bob"), Entry(3, "g1"), Entry(1, "")};
  // Start at -1 so that the 0 expected for mentions can only come from the call.
  int32_t unread_sum = -1, mention_sum = -1;
  struct Count {
    const char* name;
    // Holds a result, not a call: the counts are taken while the table is built, before anything
    // is cleared further down. That is also when unread_mention fills its two sums.
    int64_t value;
    int64_t expected;
  } counts[] = {
      {"total leaves customer service out", total_unread(), 4},
      {"one conversation", unread("bob", 1), 2},
      {"a conversation not stored", unread("nobody", 1), 0},
      {"messages of a conversation", msg_cnt("bob", 1), 2},
      {"types with blocked", cate_unread(privates_and_groups, 2, true), 4},
      {"types without blocked", cate_unread(privates_and_groups, 2, false), 3},
      {"listed conversations", DND_unread(listed, 3), 3},
      {"mention sums", unread_mention(privates, 1, &unread_sum, &mention_sum), 1},
  };
  // Of the five unread messages the total leaves out help, giving 4. Categories 1 and 3 also give
  // 4 with the blocked group and 3 without it.
  for (const Count& c : counts) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value, c.expected);
  }
  // bob's two and carol's one.
  EXPECT_EQ(unread_sum, 3);
  EXPECT_EQ(mention_sum, 0);

  ASSERT_TRUE(clear_unread("bob", 1));
  EXPECT_EQ(unread("bob", 1), 0);
  ASSERT_TRUE(clear_conv(privates, 1));
  // Clearing by type removes the messages too; clear_unread before it had merely reset the count.
  EXPECT_EQ(msg_cnt("bob", 1), 0);
  EXPECT_EQ(total_unread(), 1);  // the group; customer service is never counted
}

// A filled draft creates a missing conversation, an empty one does not. Once the conversation
// exists, an empty draft clears the text and leaves the row.
TEST_F(EngineStore, DraftsAreStoredReadAndCleared) {
  std::string draft = "unchanged";
  // With no conversation stored there is no draft to read, which is reported as false and not as
  // an empty text.
  EXPECT_FALSE(msg_draft("bob", 1, &draft));
  ASSERT_TRUE(set_msg_draft("bob", 1, ""));  // empty for a missing conversation stores nothing
  EXPECT_EQ(Raw().Int("SELECT COUNT(*) FROM KST_CONVERSATION"), 0);
  ASSERT_TRUE(set_msg_draft("bob", 1, "see you"));
  ASSERT_TRUE(msg_draft("bob", 1, &draft));
  EXPECT_EQ(draft, "see you");
  ASSERT_TRUE(set_msg_draft("bob", 1, ""));
  // Still true: the conversation remains, and its draft is now empty.
  ASSERT_TRUE(msg_draft("bob", 1, &draft));
  EXPECT_EQ(draft, "");
  // An id of exactly 64 characters is accepted.
  ASSERT_TRUE(set_msg_draft(kMaxId.c_str(), 3, "long"));
  ASSERT_TRUE(msg_draft(kMaxId.c_str(), 3, &draft));
  EXPECT_EQ(draft, "long");
}

// Four messages of bob and one of carol, with known times, words and senders. carol's "hello" must
// stay out of the searches inside bob's conversation and turn up in the search across
// conversations.
TEST_F(EngineStore, HistoryReadsBothDirectionsAndSearchFindsTheStoredWords) {
  const int64_t m1 = Incoming("bob", 100, 1, "hello there", "bob");
  const int64_t m2 = Incoming("bob", 200, 1, "50% off", "bob");
  const int64_t m3 = Incoming("bob", 300, 1, "hello again", "ann");
  const int64_t m4 = Incoming("bob", 400, 1, "bye", "bob");
  Incoming("carol", 250, 1, "hello carol");

  struct Page {
    const char* name;
    // The row id the page starts from, which is not itself part of the page; -1 stands for the
    // newest end.
    int64_t base;
    int count;
    // The direction also sets the order: older pages run from newest to oldest, newer pages from
    // oldest to newest.
    bool older;
    std::vector<int64_t> ids;
  } pages[] = {
      {"newest first from -1", -1, 3, true, {m4, m3, m2}},
      {"older than a message", m3, 10, true, {m2, m1}},
      {"newer than a message, oldest first", m2, 10, false, {m3, m4}},
      {"nothing newer than the newest", -1, 10, false, {}},
  };
  std::vector<CMessageInfo> records;
  for (const Page& p : pages) {
    SCOPED_TRACE(p.name);
    // An empty page is reported as false, so the expected return value follows from the expected
    // ids.
    EXPECT_EQ(his_msg("bob", 1, "", p.base, p.count, &records, p.older), !p.ids.empty());
    EXPECT_EQ(Ids(records), p.ids);
  }
  ASSERT_TRUE(his_msg_by_time("bob", 1, {"KS:TxtMsg"}, 300, 10, &records, true));
  // The given time is excluded: m3, sent at exactly 300, is not in the page.
  EXPECT_EQ(Ids(records), (std::vector<int64_t>{m2, m1}));
  EXPECT_FALSE(his_msg_by_time("bob", 1, {"KS:ImgMsg"}, 0, 10, &records, true));
  // Takes one message before and one after the time 200 along with the one sent at that time,
  // listed newest first.
  ASSERT_TRUE(get_match_msg("bob", 1, 200, 1, 1, &records));
  EXPECT_EQ(Ids(records), (std::vector<int64_t>{m3, m2, m1}));

  int32_t total = 1;  // asks for the number of all matches
  ASSERT_TRUE(search_msg("bob", 1, "hello", 1, 0, &records, &total));
  // The limit of 1 leaves the newest match, m3, while the total still counts m1 and m3.
  EXPECT_EQ(Ids(records), std::vector<int64_t>{m3});
  EXPECT_EQ(total, 2);
  // A count of 0 is accepted and does not mean an empty result. As a wildcard "%" would match all
  // four messages; taken literally it matches just "50% off".
  ASSERT_TRUE(search_msg("bob", 1, "%", 0, 0, &records, nullptr));  // literal, not a wildcard
  EXPECT_EQ(Ids(records), std::vector<int64_t>{m2});
  ASSERT_TRUE(search_msg_by_sender("bob", 1, "bob", 400, 10, &records));
  // The time 400 is excluded, which drops m4, and m3 was sent by ann. That leaves bob's two
  // earlier messages.
  EXPECT_EQ(Ids(records), (std::vector<int64_t>{m2, m1}));

  const CConversationEntry privates[] = {Entry(1)};
  const CIdNameEntry names[] = {NameEntry("KS:TxtMsg")};
  std::vector<CConversationInfo> found;
  ASSERT_TRUE(search_conv("hello", privates, 1, names, 1, &found));
  ASSERT_EQ(Targets(found), (std::vector<std::string>{"bob/1", "carol/1"}));
  // bob has two messages with the word, m1 and m3, and they are gathered into one entry.
  EXPECT_EQ(found[0].match_count, 2);
  EXPECT_FALSE(search_conv("absent", privates, 1, names, 1, &found));
}

// Applies each kind of change to one row and reads them all back together, so a write that
// overwrote another field would show. A second message stays untouched to check the unread count
// and the removal.
TEST_F(EngineStore, MessageWritesReachTheStoredRow) {
  const int64_t id = Incoming("bob", 100);
  const int64_t other = Incoming("bob", 200);
  // Reads the uid from its column, so the test does not depend on how the helper numbers its
  // messages.
  const std::string uid =
      Raw().Text("SELECT extra_column5 FROM KST_MESSAGE WHERE id=" + std::to_string(id));
  ASSERT_TRUE(set_extra(id, "kept"));
  ASSERT_TRUE(set_content(id, "{\"content\":\"new\"}", "KS:RcNtf"));
  ASSERT_TRUE(set_deletetime(id, 9000));
  ASSERT_TRUE(update_receipt_info(uid.c_str(), "{\"hasRespond\":true}"));
  ASSERT_TRUE(send_status(id, 50));
  ASSERT_TRUE(read_status(id, 1));
  // There were two unread messages, and setting the received status to 1 on one of them lowers the
  // count by one.
  EXPECT_EQ(unread("bob", 1), 1);  // the read message left the count

  CMessageInfo record;
  ASSERT_TRUE(msg_uid(uid.c_str(), &record));
  EXPECT_EQ(record.message_id, id);
  EXPECT_EQ(record.extra, "kept");
  EXPECT_EQ(record.content, "{\"content\":\"new\"}");
  EXPECT_EQ(record.object_name, "KS:RcNtf");
  EXPECT_EQ(record.destruct_time, 9000);
  EXPECT_EQ(record.read_receipt_info, "{\"hasRespond\":true}");
  EXPECT_EQ(record.sent_status, 50);
  EXPECT_EQ(record.received_status, 1);
  EXPECT_EQ(sendtime_id(id), 100);
  // An id with no row gives 0, the function's failure value.
  EXPECT_EQ(sendtime_id(999), 0);
  EXPECT_FALSE(msg_uid("unknown", &record));

  CMessageInfo first;
  ASSERT_TRUE(msg_first_unread("bob", 1, &first));
  // The first message has been read, so the later one is now the first unread.
  EXPECT_EQ(first.message_id, other);
  ASSERT_TRUE(rm_msg(&other, 1));
  EXPECT_FALSE(msg_id(other, &first));
  // The record was filled by the calls above. It is reset so that the -1 below shows that the
  // failed search left the id alone.
  first = CMessageInfo{};
  EXPECT_FALSE(msg_first_unread("bob", 1, &first));
  EXPECT_EQ(first.message_id, -1);

  Incoming("carol", 100);
  Incoming("carol", 200);
  Incoming("carol", 300);
  // The limit is inclusive: of the messages at 100, 200 and 300, only the last remains.
  ASSERT_TRUE(clear_his_msg_by_time("carol", 1, 200));
  EXPECT_EQ(msg_cnt("carol", 1), 1);
  ASSERT_TRUE(clear_msgs("carol", 1, true));
  EXPECT_EQ(msg_cnt("carol", 1), 0);
}

// Rows are seeded through the store, then read through the flat functions, to check that both
// sides agree on keys and formats.
TEST_F(EngineStore, UsersDiscussionsServicesAndSettingsComeFromTheStore) {
  CUserInfoRecord user;
  user.user_id = "svc";
  user.name = "Service";
  user.portrait_url = "https://p/svc";
  ASSERT_TRUE(store().SaveUserInfo("svc", 7, user));
  CUserInfoRecord read_user;
  ASSERT_TRUE(userinfos("svc", 7, &read_user));
  EXPECT_EQ(read_user.name, "Service");
  // The category is part of the lookup: the id saved under 7 is not found under 8.
  EXPECT_FALSE(userinfos("svc", 8, &read_user));

  Incoming("d1", 100, 2);
  CDiscussionRecord discussion;
  discussion.name = "trip";
  discussion.admin_id = "ann";
  // Members are kept as one text with a line feed between ids. Removing the middle one must also
  // take one separator, giving "ann\ncat".
  discussion.member_ids = "ann\nbob\ncat";
  ASSERT_TRUE(store().SaveDiscussion("d1", discussion, 3, true));
  ASSERT_TRUE(rm_member_local("d1", "bob"));
  // Changes the discussion's own name as well: the record below reads "holiday" instead of "trip".
  ASSERT_TRUE(update_conv_title("d1", "holiday"));
  CDiscussionRecord read_discussion;
  ASSERT_TRUE(load_discussion_info("d1", &read_discussion));
  EXPECT_EQ(read_discussion.member_ids, "ann\ncat");
  EXPECT_EQ(read_discussion.name, "holiday");

  ASSERT_TRUE(store().SavePublicService("a1", 7, 500, "https://p/a1", "Ay", ""));
  std::vector<CPublicServiceInfo> services;
  ASSERT_TRUE(load_account(&services));
  // Every stored service of types 7 and 8, the one saved as a user included.
  std::vector<std::string> service_names;
  for (const CPublicServiceInfo& s : services) service_names.push_back(s.id + ":" + s.name);
  // Sorted because the test does not rely on the order in which services are returned.
  std::sort(service_names.begin(), service_names.end());
  EXPECT_EQ(service_names, (std::vector<std::string>{"a1:Ay", "svc:Service"}));

  std::string value;
  // The key is valid, but nothing has been saved for it yet, so the read fails.
  EXPECT_FALSE(push_setting_local(2, &value));
  // Key 2 is looked up under this name, "ShPushSwit"; the next setting is the one read by
  // offline_message_duration.
  ASSERT_TRUE(store().SaveUserSetting("", 1, "ShPushSwit", "1", 10, 0));
  ASSERT_TRUE(store().SaveUserSetting("", 1, "OffMsgDur", "7", 11, 0));
  ASSERT_TRUE(push_setting_local(2, &value));
  EXPECT_EQ(value, "1");
  ASSERT_TRUE(offline_message_duration(&value));
  EXPECT_EQ(value, "7");
}

TEST_F(EngineStore, EncryptedConversationRowsAreCreatedReadUpdatedAndRemoved) {
  CEncryptedChatInfo info;
  info.target_id = "peer";
  info.remote_id = "remote";
  info.key = "key material";
  info.status = 1;
  ASSERT_TRUE(create_enc_info("peer", info));
  // The same record is stored under a second target. The argument, not the record's target id,
  // decides the row, so two rows exist afterwards.
  ASSERT_TRUE(create_enc_info("other", info));

  // An update without a remote id is refused before the store.
  CEncryptedChatInfo update = info;
  // An empty remote id makes the record unusable for an update. The changed status is there to
  // reveal a write that should not have happened.
  update.remote_id = "";
  update.status = 9;
  log_.Clear();
  EXPECT_FALSE(set_enc_info("peer", update));
  EXPECT_TRUE(log_.lines().empty());
  CEncryptedChatInfo read;
  ASSERT_TRUE(get_enc_info("peer", &read));
  // Still the status from the creation, not the 9 of the refused update.
  EXPECT_EQ(read.status, 1);

  update.remote_id = "remote2";
  ASSERT_TRUE(set_enc_info("peer", update));
  ASSERT_TRUE(get_enc_info("peer", &read));
  EXPECT_EQ(read.remote_id, "remote2");
  EXPECT_EQ(read.status, 9);

  std::vector<CEncryptedChatInfo> all;
  ASSERT_TRUE(get_enc(&all));
  EXPECT_EQ(all.size(), 2u);
  ASSERT_TRUE(remove_enc("peer"));
  // Removal concerns the one target; "other" is left for clear_enc.
  EXPECT_FALSE(get_enc_info("peer", &read));
  ASSERT_TRUE(clear_enc());
  // Only the list is checked here, not the return value for a store without rows.
  get_enc(&all);
  EXPECT_TRUE(all.empty());
}

TEST_F(EngineStore, ChatroomKeyValueReadsReturnTheStoredEntries) {
  // The longest key accepted; one more character is refused in the table of bad arguments.
  const std::string max_key(128, 'k');
  // Two rooms use the key "a", so a read that ignored the room would return the wrong value or one
  // entry too many.
  ASSERT_TRUE(store().SaveChatroomStatusList({{"room", "a", "1", "ann", 1, false},
                                              {"room", max_key, "max", "ann", 1, false},
                                              {"other", "a", "x", "bob", 1, false}}));
  std::string value;
  ASSERT_TRUE(get_chatroom_status_k("room", max_key.c_str(), &value));
  EXPECT_EQ(value, "max");
  EXPECT_FALSE(get_chatroom_status_k("room", "missing", &value));
  Pairs pairs;
  ASSERT_TRUE(get_chatroom_status("room", {"a", "missing"}, &pairs));
  // A key that is not stored is left out of the result, and the call still succeeds because
  // another key was found.
  EXPECT_EQ(pairs, (Pairs{{"a", "1"}}));
  ASSERT_TRUE(get_chatroom_status_all("room", &pairs));
  EXPECT_EQ(pairs, (Pairs{{"a", "1"}, {max_key, "max"}}));
}

// Covers two functions from outside the store header: env_notify before and after init, and the
// text that set_devinfo builds.
TEST_F(EngineStore, EnvNotifyWithoutClientOnlyLogsAndDevinfoKeepsTheDescription) {
  env_notify(105);
  EXPECT_EQ(log_.lines(),
            std::vector<std::string>{Line("env_notify", "client uninitialized, env(105)")});
  ASSERT_NE(Init(), nullptr);
  log_.Clear();
  env_notify(105);  // a client but no channel: the channel layer reports it
  EXPECT_TRUE(log_.Contains(Line("env", "channel destroyed")));
  EXPECT_FALSE(log_.Contains("client uninitialized"));

  struct Case {
    const char* name;
    // In the order of set_devinfo's arguments: manufacturer, model, system, network and operator.
    // A null stands for a text that is not given.
    const char* texts[5];
    std::string description;
  } cases[] = {
      {"all given", {"Acme", "X-1", "17.2", "wifi", "op"}, "Acme|X_1|17.2|wifi|op"},
      {"missing texts are empty", {"Acme", nullptr, "17.2", nullptr, nullptr}, "Acme||17.2||"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_devinfo(c.texts[0], c.texts[1], c.texts[2], c.texts[3], c.texts[4]);
    // The five texts are joined with "|", and a missing one keeps its place, hence "Acme||17.2||".
    // The hyphen of "X-1" becomes an underscore here, whereas the log line below shows the model
    // unchanged.
    EXPECT_EQ(DeviceInfoText(), c.description);
  }
  EXPECT_TRUE(log_.Contains(
      "P-reason-C;;;devinfo;;;manufacturer:Acme,model:X-1,os:17.2,network:wifi,operator:op"));
  // The description is kept beyond this test, so it is emptied for those that follow.
  set_devinfo("", "", "", "", "");
}

}  // namespace
}  // namespace KeshCloud
