/*
 * Serves the flat calls that read and write the local message database, without launching
 * commands. A call tests its arguments, finds the open store of the engine bound to the calling
 * thread or of the default one, and lets that store do the work; list results are emptied first,
 * so a refused call leaves no old rows behind. save_msg goes through the client instead, because
 * it also needs the connection state, the clock delta and an id generator. The store must have
 * been opened beforehand, and failure comes back as false, -1 or 0 depending on the call.
 */
#include "messaging/engine/core/engine_store.h"

#include <algorithm>
#include <cstring>

#include "messaging/engine/core/client.h"
#include "messaging/engine/core/internal/engine_checks.h"
#include "messaging/engine/transport/message_uid.h"
#include "messaging/engine/transport/protocol_log.h"

namespace KeshCloud {

using engine_internal::DbNotOpen;
using engine_internal::ParameterInvalid;
using engine_internal::Published;
using engine_internal::TextUpTo;
using engine_internal::Uninitialized;
using engine_internal::ValidId;
using engine_internal::ValidObjectName;

namespace {

// save_msg turns the first into the second when there is no connection, and only rows still at 10
// are registered as being sent.
constexpr int32_t kSentStatusSending = 10;
constexpr int32_t kSentStatusFailed = 20;
constexpr size_t kMaxChatroomKeyLength = 128;
// The same number set_offline_msg_setting sends; it lies outside the 1 to 3 that
// push_setting_local accepts.
constexpr int kOfflineDurationSetting = 4;

// The store of the engine bound on this thread, else the default engine's; it exists before any
// connect, which is what opens it.
CMessageStore* OpenStore(const char* tag) {
  // Looking the engine up on each call is what lets scopes nest: inside a CEngineScope the bound
  // engine wins, and once no scope is left the default engine is meant again. The returned pointer
  // leads into the engine's own store, so callers use it at once and do not free it.
  CClient* bound = CEngineScope::Bound();
  CMessageStore& store = (bound != nullptr ? *bound : CClient::GetInstance()).Store();
  // This holds only for the moment of the test: the store can close before the caller uses the
  // pointer, so the result of the store call itself still counts.
  if (!store.IsOpen()) {
    DbNotOpen(tag);
    return nullptr;
  }
  return &store;
}

// Lets a bool call log and fail in one return. Calls that answer with a number use
// ParameterInvalid directly, since false would turn into 0.
bool Invalid(const char* tag) {
  ParameterInvalid(tag);
  return false;
}

// Runs before the argument tests, so it has to accept the null list that those tests then refuse.
template <class T>
void Empty(std::vector<T>* out) {
  if (out != nullptr) out->clear();
}

std::vector<int32_t> Categories(const CConversationEntry* types, int count) {
  std::vector<int32_t> categories;
  // A null list or a count of 0 or less gives an empty result, which the block and top reads rely
  // on when no types are passed. Order and duplicates are kept: entries of categories 3, 1, 3 give
  // 3, 1, 3.
  for (int i = 0; types != nullptr && i < count; ++i) categories.push_back(types[i].category);
  return categories;
}

// The shared shape of the three conversation list reads.
bool ReadConversationList(const char* tag, const CConversationEntry* types, int count,
                          int min_count, std::vector<CConversationInfo>* out, bool top_only,
                          bool blocked_only) {
  Empty(out);
  // min_count decides whether types are required. With 1, count 0 is refused; with 0, count 0
  // passes even with null types and the store gets an empty category list. Count 2 with null types
  // is refused in both cases.
  if (count < min_count || (count > 0 && types == nullptr) || out == nullptr) return Invalid(tag);
  CMessageStore* store = OpenStore(tag);
  return store != nullptr &&
         store->GetConversationList(Categories(types, count), out, top_only, blocked_only);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Conversations

bool conv_list(const CConversationEntry* types, int count, std::vector<CConversationInfo>* out) {
  return ReadConversationList("conv_list", types, count, 1, out, false, false);
}

bool conv_list_by_time(const CConversationEntry* types, int count, int64_t time, int limit,
                       std::vector<CConversationInfo>* out) {
  static constexpr char kTag[] = "conv_list";
  Empty(out);
  if (types == nullptr || count < 1 || time < 0 || out == nullptr) return Invalid(kTag);
  CMessageStore* store = OpenStore(kTag);
  return store != nullptr &&
         store->GetConversationListBefore(Categories(types, count), time, limit, out);
}

bool block_conv_list(const CConversationEntry* types, int count,
                     std::vector<CConversationInfo>* out) {
  // The last two arguments are top_only and blocked_only, in that order; both are bools, so
  // exchanging them would compile and return the top conversations instead.
  return ReadConversationList("block_conv_list", types, count, 0, out, false, true);
}

bool top_conv_list(const CConversationEntry* types, int count,
                   std::vector<CConversationInfo>* out) {
  return ReadConversationList("top_conv_list", types, count, 0, out, true, false);
}

bool conv(const char* target_id, int32_t category, CConversationInfo* out) {
  static constexpr char kTag[] = "conv";
  if (!ValidId(target_id) || out == nullptr) return Invalid(kTag);
  CMessageStore* store = OpenStore(kTag);
  return store != nullptr && store->GetConversation(target_id, category, out);
}

bool clear_conv(const CConversationEntry* types, int count) {
  static constexpr char kTag[] = "clear_conv";
  // Clearing needs at least one type, so an empty list is refused here and cannot be taken to mean
  // every conversation.
  if (types == nullptr || count < 1) return Invalid(kTag);
  CMessageStore* store = OpenStore(kTag);
  return store != nullptr && store->ClearConversations(Categories(types, count));
}

bool clear_unread(const char* target_id, int32_t category) {
  static constexpr char kTag[] = "clear_unread";
  if (!ValidId(target_id)) return Invalid(kTag);
  CMessageStore* store = OpenStore(kTag);
  return store != nullptr && store->ClearUnreadStatus(target_id, category);
}

bool set_totop(const char* target_id, int32_t category, int32_t top, bool create) {
  static constexpr char kTag[] = "set_totop";
  if (!ValidId(target_id)) return Invalid(kTag);
  CMessageStore* store = OpenStore(kTag);
  return store != nullptr && store->SetConversationTop(target_id, category, top, create);
}

bool update_conv_title(const char* target_id, const char* title) {
  static constexpr char kTag[] = "update_conv_title";
  if (!ValidId(target_id) || title == nullptr) return Invalid(kTag);
  CMessageStore* store = OpenStore(kTag);
  // No category is passed, because the store call renames a discussion: target_id has to be a
  // discussion's id.
  return store != nullptr && store->RenameDiscussion(target_id, title);
}

bool msg_draft(const char* target_id, int32_t category, std::string* out) {
  static constexpr char kTag[] = "msg_draft";
  if (!ValidId(target_id) || out == nullptr) return Invalid(kTag);
  CMessageStore* store = OpenStore(kTag);
  return store != nullptr && store->GetDraft(target_id, category, out);
}

bool set_msg_draft(const char* target_id, int32_t category, const char* draft) {
  static constexpr char kTag[] = "set_msg_draft";
  if (!ValidId(target_id) || draft == nullptr) return Invalid(kTag);
  CMessageStore* store = OpenStore(kTag);
  return store != nullptr && store->SaveDraft(target_id, category, draft);
}

bool update_receipt(const char* target_id, int32_t category, int64_t time) {
  static constexpr char kTag[] = "update_receipt";
  if (!ValidId(target_id)) return Invalid(kTag);
  CMessageStore* store = OpenStore(kTag);
  return store != nullptr && store->MarkMessagesReadByPeer(target_id, category, time);
}

bool clear_unread_receipt(const char* target_id, int32_t category, int64_t time) {
  static constexpr char kTag[] = "clear_unread_receipt";
  if (!ValidId(target_id)) return Invalid(kTag);
  CMessageStore* store = OpenStore(kTag);
  return store != nullptr && store->ClearUnreadStatusUntil(target_id, category, time);
}

// ---------------------------------------------------------------------------------------------
// Unread counts

int32_t total_unread() {
  CMessageStore* store = OpenStore("total_unread");
  // -1 marks a store that is not open, which keeps it apart from a true count of 0.
  return store == nullptr ? -1 : store->GetTotalUnreadCount();
}

int32_t unread(const char* target_id, int32_t category) {
  static constexpr char kTag[] = "unread";
  if (!ValidId(target_id)) {
    ParameterInvalid(kTag);
    // A bad id and a closed store both give -1. On one engine, unread("bob", 1) can give 0 while
    // it runs and -1 after app_terminate.
    return -1;
  }
  CMessageStore* store = OpenStore(kTag);
  return store == nullptr ? -1 : store->GetUnreadCount(target_id, category);
}

int32_t msg_cnt(const char* target_id, int32_t category) {
  static constexpr char kTag[] = "msg_cnt";
  if (!ValidId(target_id)) {
    ParameterInvalid(kTag);
    return -1;
  }
  CMessageStore* store = OpenStore(kTag);
  return store == nullptr ? -1 : store->GetMessageCount(target_id, category);
}

int32_t cate_unread(const CConversationEntry* types, int count, bool include_blocked) {
  static constexpr char kTag[] = "cate_unread";
  // Failure is 0 here and in DND_unread, not the -1 of unread, so a caller can add the result to a
  // sum without a test but cannot tell a refusal from nothing unread.
  if (types == nullptr || count < 1) {
    ParameterInvalid(kTag);
    return 0;
  }
  CMessageStore* store = OpenStore(kTag);
  return store == nullptr ? 0
                          : store->GetUnreadCountOfTypes(Categories(types, count), include_blocked);
}

int32_t DND_unread(const CConversationEntry* entries, int count) {
  static constexpr char kTag[] = "DND_unread";
  if (entries == nullptr || count == 0) {
    ParameterInvalid(kTag);
    return 0;
  }
  CMessageStore* store = OpenStore(kTag);
  // The store gets the entries themselves, not just their categories as in cate_unread, so the
  // count is for the listed conversations and not for whole types.
  return store == nullptr ? 0 : store->GetUnreadCountOfConversations(entries, count);
}

bool unread_mention(const CConversationEntry* types, int count, int32_t* unread_sum,
                    int32_t* mention_sum) {
  static constexpr char kTag[] = "unread_mention";
  // Both sums are required, even by a caller interested in one. Neither is written when an
  // argument is refused or the store is not open.
  if (types == nullptr || count < 1 || unread_sum == nullptr || mention_sum == nullptr) {
    return Invalid(kTag);
  }
  CMessageStore* store = OpenStore(kTag);
  return store != nullptr &&
         store->GetUnreadMentionedCount(Categories(types, count), unread_sum, mention_sum);
}

// ---------------------------------------------------------------------------------------------
// Messages

int64_t save_msg(const char* target_id, int32_t category, const char* object_name,
                 const char* sender_id, const char* content, bool incoming, int32_t received_status,
                 int32_t sent_status, int64_t sent_time, const char* search_words, bool not_counted,
                 const char* uid) {
  static constexpr char kTag[] = "save_msg";
  // Empty search words and an empty uid are accepted, but null is not, because both pointers are
  // copied into the record below without another test.
  if (!ValidId(target_id) || !ValidObjectName(object_name) || !TextUpTo(sender_id, kMaxIdLength) ||
      content == nullptr || search_words == nullptr || uid == nullptr) {
    ParameterInvalid(kTag);
    return -1;
  }
  // Published takes the place of OpenStore because the client itself is needed below for its
  // connection state, clock delta and id generator. A missing client and a closed store are logged
  // differently, yet both return -1.
  CClient* client = Published();
  if (client == nullptr) {
    Uninitialized(kTag);
    return -1;
  }
  CMessageStore& store = client->Store();
  if (!store.IsOpen()) {
    DbNotOpen(kTag);
    return -1;
  }
  // Without a connection the send cannot start, so the row is stored failed, not left sending.
  if (sent_status == kSentStatusSending && !client->IsConnected()) sent_status = kSentStatusFailed;

  // Filled only after the status has been settled above, since the row copies it. A call with 10
  // and no connection is stored as 20, skips AddSendingMessage at the end and still returns its
  // row id; with a connection, 10 stays and the row is registered.
  CSaveMessageArgs args;
  args.target_id = target_id;
  args.category = category;
  args.object_name = object_name;
  args.sender_id = sender_id;
  args.content = content;
  // Outgoing messages have direction 0. not_counted is stored through the read flag, so 1 marks a
  // row that is to stay out of the count.
  args.direction = incoming ? 1 : 0;
  args.read_flag = not_counted ? 1 : 0;
  args.sent_status = sent_status;
  args.received_time = 0;
  args.sent_time = sent_time;
  args.clock_delta = client->GetDeltaTime();
  args.message_uid = uid;
  args.client_message_id =
      static_cast<int64_t>(client->UidGenerator().NextLocalId(target_id, category));
  args.received_status = received_status;
  args.search_text = std::string(search_words);
  args.history = false;
  args.keep_time = true;
  const int64_t row_id = store.SaveMessage(args);
  // 0 means the store closed after the check above.
  if (row_id <= 0) return -1;
  // Needs the row id, so it can only follow the save. sent_status is the adjusted local value
  // here, which keeps rows already stored as failed from being registered as sending.
  if (sent_status == kSentStatusSending) store.AddSendingMessage(row_id);
  return row_id;
}

bool rm_msg(const int64_t* ids, int count) {
  if (ids == nullptr || count < 1) {
    // Written out instead of using Invalid so that the log carries the count: an empty list shows
    // cnt:0, a null list with count 3 shows cnt:3.
    ProtocolLog("P-reason-C;;;rm_msg;;;parameter invalid, cnt:%d", count);
    return false;
  }
  CMessageStore* store = OpenStore("rm_msg");
  return store != nullptr && store->DeleteMessages(ids, count);
}

bool clear_msgs(const char* target_id, int32_t category, bool compact) {
  static constexpr char kTag[] = "clear_msgs";
  if (!ValidId(target_id)) return Invalid(kTag);
  CMessageStore* store = OpenStore(kTag);
  return store != nullptr && store->ClearMessages(target_id, category, compact);
}

bool clear_his_msg_by_time(const char* target_id, int32_t category, int64_t time) {
  static constexpr char kTag[] = "clear_his_msg_by_time";
  if (!ValidId(target_id) || time < 0) return Invalid(kTag);
  CMessageStore* store = OpenStore(kTag);
  return store != nullptr && store->DeleteMessagesBefore(target_id, category, time);
}

bool set_extra(int64_t id, const char* text) {
  static constexpr char kTag[] = "set_extra";
  // save_msg returns an id above 0 or -1, so a failed save handed straight on is refused here, as
  // it is in read_status, send_status and set_content.
  if (id < 1 || text == nullptr) return Invalid(kTag);
  CMessageStore* store = OpenStore(kTag);
  return store != nullptr && store->SetMessageExtra(id, text);
}

bool read_status(int64_t id, int32_t received_status) {
  static constexpr char kTag[] = "read_status";
  if (id < 1 || received_status < 0) return Invalid(kTag);
  CMessageStore* store = OpenStore(kTag);
  return store != nullptr && store->SetReceivedStatus(id, received_status);
}

bool send_status(int64_t id, int32_t sent_status) {
  static constexpr char kTag[] = "send_status";
  if (id < 1) return Invalid(kTag);
  CMessageStore* store = OpenStore(kTag);
  return store != nullptr && store->SetSentStatus(id, sent_status);
}

bool set_content(int64_t id, const char* content, const char* object_name) {
  static constexpr char kTag[] = "set_content";
  if (id < 1 || content == nullptr || !TextUpTo(object_name, kMaxObjectNameLength)) {
    return Invalid(kTag);
  }
  CMessageStore* store = OpenStore(kTag);
  return store != nullptr && store->UpdateMessageContent(id, content, object_name);
}

bool set_deletetime(int64_t id, int64_t time) {
  CMessageStore* store = OpenStore("set_deletetime");
  return store != nullptr && store->SetMessageDeleteTime(id, time);
}

bool update_receipt_info(const char* uid, const char* info) {
  static constexpr char kTag[] = "update_receipt";
  // The uid is what finds the row, so an empty one is refused along with null; info may be empty.
  if (uid == nullptr || uid[0] == '\0' || info == nullptr) return Invalid(kTag);
  CMessageStore* store = OpenStore(kTag);
  return store != nullptr && store->SetReadReceiptInfo(uid, info);
}

int64_t sendtime_id(int64_t id) {
  CMessageStore* store = OpenStore("sendtime_id");
  return store == nullptr ? 0 : store->GetMessageSendTime(id);
}

bool msg_id(int64_t id, CMessageInfo* out) {
  static constexpr char kTag[] = "msg_id";
  // Unlike set_extra, an id below 1 is not refused: the lookup is left to the store, which gives
  // the answer.
  if (out == nullptr) return Invalid(kTag);
  CMessageStore* store = OpenStore(kTag);
  return store != nullptr && store->GetMessage(id, out);
}

bool msg_uid(const char* uid, CMessageInfo* out) {
  static constexpr char kTag[] = "msg_uid";
  if (uid == nullptr || out == nullptr) return Invalid(kTag);
  CMessageStore* store = OpenStore(kTag);
  return store != nullptr && store->GetMessageByUid(uid, out);
}

bool msg_first_unread(const char* target_id, int32_t category, CMessageInfo* out) {
  static constexpr char kTag[] = "msg_first_unread";
  if (target_id == nullptr || out == nullptr) return Invalid(kTag);
  // Set before the store is looked for, so a caller who reads only the record sees -1 when the
  // store is not open. A refused argument leaves the record as it was.
  out->message_id = -1;
  CMessageStore* store = OpenStore(kTag);
  return store != nullptr && store->GetFirstUnreadMessage(target_id, category, out);
}

// ---------------------------------------------------------------------------------------------
// Local history and search

bool his_msg(const char* target_id, int32_t category, const char* object_name, int64_t base_id,
             int count, std::vector<CMessageInfo>* out, bool older) {
  static constexpr char kTag[] = "his_msg";
  Empty(out);
  if (!ValidId(target_id) || !TextUpTo(object_name, kMaxObjectNameLength) || out == nullptr) {
    return Invalid(kTag);
  }
  CMessageStore* store = OpenStore(kTag);
  return store != nullptr && store->GetHistoryMessagesFromId(target_id, category, object_name,
                                                             base_id, count, out, older);
}

bool his_msg_by_time(const char* target_id, int32_t category,
                     const std::vector<std::string>& object_names, int64_t time, int count,
                     std::vector<CMessageInfo>* out, bool older) {
  static constexpr char kTag[] = "his_msg";
  Empty(out);
  // At least one object name is required, while his_msg takes a single name and starts from a row
  // id in place of a time.
  if (!ValidId(target_id) || object_names.empty() || out == nullptr) return Invalid(kTag);
  CMessageStore* store = OpenStore(kTag);
  return store != nullptr &&
         store->GetHistoryMessages(target_id, category, object_names, time, count, out, older);
}

bool get_match_msg(const char* target_id, int32_t category, int64_t time, int before, int after,
                   std::vector<CMessageInfo>* out) {
  static constexpr char kTag[] = "get_match_msg";
  Empty(out);
  // Each side may be 0, so before 0 with after 5 passes; a negative number on either side is
  // refused.
  if (!ValidId(target_id) || before < 0 || after < 0 || out == nullptr) return Invalid(kTag);
  CMessageStore* store = OpenStore(kTag);
  return store != nullptr &&
         store->GetHistoryMessagesAround(target_id, category, time, before, after, out);
}

bool unread_mention_msg(const char* target_id, int32_t category, std::vector<CMessageInfo>* out) {
  static constexpr char kTag[] = "unread_mention_msg";
  Empty(out);
  if (!ValidId(target_id) || out == nullptr) return Invalid(kTag);
  CMessageStore* store = OpenStore(kTag);
  return store != nullptr && store->GetUnreadMentionedMessages(target_id, category, out);
}

bool search_msg(const char* target_id, int32_t category, const char* keyword, int count,
                int64_t time, std::vector<CMessageInfo>* out, int32_t* total) {
  static constexpr char kTag[] = "search_msg";
  Empty(out);
  // Count 0 passes here, while search_msg_by_sender wants at least 1. The store call below takes
  // time before count, the reverse of this function's own order; both are integers, so a mix-up
  // would still compile.
  if (!ValidId(target_id) || keyword == nullptr || count < 0 || time < 0 || out == nullptr) {
    return Invalid(kTag);
  }
  CMessageStore* store = OpenStore(kTag);
  return store != nullptr &&
         store->SearchMessages(target_id, category, keyword, time, count, out, total);
}

bool search_msg_by_sender(const char* target_id, int32_t category, const char* sender_id,
                          int64_t time, int count, std::vector<CMessageInfo>* out) {
  Empty(out);
  if (!ValidId(target_id) || !ValidId(sender_id) || time < 0 || count < 1 || out == nullptr) {
    return Invalid("search_msg_by_sender");
  }
  CMessageStore* store = OpenStore("search_msg");
  return store != nullptr &&
         store->SearchMessagesByUser(target_id, category, sender_id, time, count, out);
}

bool search_conv(const char* keyword, const CConversationEntry* types, int type_count,
                 const CIdNameEntry* names, int name_count, std::vector<CConversationInfo>* out) {
  static constexpr char kTag[] = "search_conv";
  Empty(out);
  // Both lists must have entries. The store's answer is compared with 0 below, so any other value
  // becomes true.
  if (keyword == nullptr || types == nullptr || type_count < 1 || names == nullptr ||
      name_count < 1 || out == nullptr) {
    return Invalid(kTag);
  }
  CMessageStore* store = OpenStore(kTag);
  return store != nullptr && store->SearchConversations(keyword, Categories(types, type_count),
                                                        names, name_count, out) != 0;
}

bool search_conv(const char* keyword, const std::vector<int32_t>& types,
                 const std::vector<std::string>& object_names,
                 std::vector<CConversationInfo>* out) {
  static constexpr char kTag[] = "search_conv";
  Empty(out);
  // One name over the limit refuses the whole search. all_of is true for an empty list, so the
  // separate empty test below is still needed.
  const bool names_fit = std::all_of(object_names.begin(), object_names.end(), [](const auto& n) {
    return n.size() <= kMaxObjectNameLength;
  });
  if (keyword == nullptr || types.empty() || object_names.empty() || !names_fit || out == nullptr) {
    return Invalid(kTag);
  }
  CMessageStore* store = OpenStore(kTag);
  return store != nullptr && store->SearchConversations(keyword, types, object_names, out) != 0;
}

// ---------------------------------------------------------------------------------------------
// Users, discussions, public services and settings

bool userinfos(const char* id, int32_t category, CUserInfoRecord* out) {
  static constexpr char kTag[] = "userinfos";
  if (!ValidId(id) || category < 1 || category > 8 || out == nullptr) return Invalid(kTag);
  CMessageStore* store = OpenStore(kTag);
  return store != nullptr && store->GetUserInfo(id, category, out);
}

bool load_discussion_info(const char* id, CDiscussionRecord* out) {
  static constexpr char kTag[] = "discussion_info";
  if (!ValidId(id) || out == nullptr) return Invalid(kTag);
  CMessageStore* store = OpenStore(kTag);
  return store != nullptr && store->GetDiscussion(id, out);
}

bool rm_member_local(const char* discussion_id, const char* user_id) {
  static constexpr char kTag[] = "rm_member";
  // user_id need only be non-null, while the discussion id must meet the full id rule. The change
  // stays in the local store, as no command is launched.
  if (!ValidId(discussion_id) || user_id == nullptr) return Invalid(kTag);
  CMessageStore* store = OpenStore(kTag);
  return store != nullptr && store->RemoveDiscussionMember(discussion_id, user_id);
}

bool load_account(std::vector<CPublicServiceInfo>* out) {
  static constexpr char kTag[] = "load_account";
  Empty(out);
  if (out == nullptr) return Invalid(kTag);
  CMessageStore* store = OpenStore(kTag);
  return store != nullptr && store->GetPublicServiceList(out);
}

bool push_setting_local(int key, std::string* out) {
  static constexpr char kTag[] = "push_setting";
  // Tested before out and returned without a log line, so key 4 fails quietly even when out is
  // null. The value under 4 is read through offline_message_duration.
  if (key < 1 || key > 3) return false;
  if (out == nullptr) return Invalid(kTag);
  CMessageStore* store = OpenStore(kTag);
  return store != nullptr && store->GetUserSetting(key, out);
}

bool offline_message_duration(std::string* out) {
  static constexpr char kTag[] = "offline_message_duration";
  if (out == nullptr) return Invalid(kTag);
  CMessageStore* store = OpenStore(kTag);
  return store != nullptr && store->GetUserSetting(kOfflineDurationSetting, out);
}

// ---------------------------------------------------------------------------------------------
// Encrypted conversations

bool create_enc_info(const char* target_id, const CEncryptedChatInfo& info) {
  // The encrypted-conversation calls answer a bad argument with a bare false and no parameter log;
  // OpenStore still logs a store that is not open.
  if (target_id == nullptr) return false;
  CMessageStore* store = OpenStore("create_enc_info");
  return store != nullptr && store->CreateEncryptedConversation(target_id, info);
}

bool get_enc_info(const char* target_id, CEncryptedChatInfo* out) {
  if (target_id == nullptr || out == nullptr) return false;
  CMessageStore* store = OpenStore("get_enc_info");
  return store != nullptr && store->GetEncryptedConversation(target_id, out);
}

bool set_enc_info(const char* target_id, const CEncryptedChatInfo& info) {
  // An update needs the target, the remote id and the key all filled in, so a half-filled record
  // is turned away before it reaches the stored one.
  if (target_id == nullptr || info.target_id.empty() || info.remote_id.empty() ||
      info.key.empty()) {
    return false;
  }
  CMessageStore* store = OpenStore("set_enc_info");
  return store != nullptr && store->UpdateEncryptedConversation(target_id, info);
}

bool remove_enc(const char* target_id) {
  if (target_id == nullptr) return false;
  CMessageStore* store = OpenStore("remove_enc");
  return store != nullptr && store->RemoveEncryptedConversation(target_id);
}

bool clear_enc() {
  CMessageStore* store = OpenStore("clear_enc");
  return store != nullptr && store->ClearEncryptedConversations();
}

bool get_enc(std::vector<CEncryptedChatInfo>* out) {
  Empty(out);
  if (out == nullptr) return false;
  CMessageStore* store = OpenStore("get_enc");
  return store != nullptr && store->GetEncryptedConversations(out);
}

// ---------------------------------------------------------------------------------------------
// Chat-room key/value data

bool get_chatroom_status_k(const char* room_id, const char* key, std::string* out) {
  static constexpr char kTag[] = "get_chatroom_status_k";
  // The order matters: key is tested for null before key[0] and strlen read it. A key of 128 bytes
  // passes and one of 129 is refused.
  if (!ValidId(room_id) || key == nullptr || key[0] == '\0' ||
      std::strlen(key) > kMaxChatroomKeyLength || out == nullptr) {
    return Invalid(kTag);
  }
  CMessageStore* store = OpenStore(kTag);
  // The store's own answer is returned, unlike in the two list reads below, which answer true once
  // they have found the store open.
  return store != nullptr && store->GetChatroomStatus(room_id, key, out);
}

bool get_chatroom_status(const char* room_id, const std::vector<std::string>& keys,
                         CChatroomStatusPairs* out) {
  static constexpr char kTag[] = "get_chatroom_status";
  Empty(out);
  // An empty key list is refused and does not mean the whole room; get_chatroom_status_all is the
  // call for that.
  if (!ValidId(room_id) || keys.empty() || out == nullptr) return Invalid(kTag);
  CMessageStore* store = OpenStore(kTag);
  if (store == nullptr) return false;
  // The store's false also stands for no entry found: that is a read that worked.
  store->GetChatroomStatusBatch(room_id, keys, out);
  // A caller who needs to know whether anything was found must look at the list: true with an
  // empty list is a normal outcome, and false is left for a bad argument or a store that was not
  // open.
  return true;
}

bool get_chatroom_status_all(const char* room_id, CChatroomStatusPairs* out) {
  static constexpr char kTag[] = "get_chatroom_status";
  Empty(out);
  if (!ValidId(room_id) || out == nullptr) return Invalid(kTag);
  CMessageStore* store = OpenStore(kTag);
  if (store == nullptr) return false;
  store->GetAllChatroomStatus(room_id, out);  // false also for a room without entries
  return true;
}

}  // namespace KeshCloud
