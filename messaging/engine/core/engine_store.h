// The flat interface's local-store functions: conversations, unread counts, messages, local
// history and search, users and settings, encrypted conversations and chat-room key/value data.
// Each checks its arguments and the store, then runs one store operation on the caller's thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/engine_records.h"

namespace KeshCloud {

// One entry of a type list (target id empty) or of a conversation list: a category and a
// zero-terminated target id of up to 64 characters.
using CConversationEntry = CMessageStore::CConversationKeyEntry;

// Key/value pairs of a chat room, as the store reads them.
using CChatroomStatusPairs = std::vector<std::pair<std::string, std::string>>;

// Every function below refuses bad arguments with "P-reason-C;;;<tag>;;;parameter invalid" and a
// closed store with "P-reason-C;;;<tag>;;;db not open" (detail), returning its failure value:
// false, unless a comment names another. Out lists are replaced (left empty on a refusal); a
// null out pointer is a bad argument. Only save_msg needs the published client.

// --- Conversations. A type list with no category from 1 to 99 does not filter. ---
bool conv_list(const CConversationEntry* types, int count, std::vector<CConversationInfo>* out);
// One page by last activity; `time` 0 starts over. Tag "conv_list".
bool conv_list_by_time(const CConversationEntry* types, int count, int64_t time, int limit,
                       std::vector<CConversationInfo>* out);
bool block_conv_list(const CConversationEntry* types, int count,
                     std::vector<CConversationInfo>* out);
bool top_conv_list(const CConversationEntry* types, int count, std::vector<CConversationInfo>* out);
bool conv(const char* target_id, int32_t category, CConversationInfo* out);
bool clear_conv(const CConversationEntry* types, int count);
bool clear_unread(const char* target_id, int32_t category);
bool set_totop(const char* target_id, int32_t category, int32_t top, bool create);
bool update_conv_title(const char* target_id, const char* title);
bool msg_draft(const char* target_id, int32_t category, std::string* out);
// The empty text clears the draft.
bool set_msg_draft(const char* target_id, int32_t category, const char* draft);
bool update_receipt(const char* target_id, int32_t category, int64_t time);
bool clear_unread_receipt(const char* target_id, int32_t category, int64_t time);

// --- Unread counts. ---
int32_t total_unread();                                    // -1 on failure
int32_t unread(const char* target_id, int32_t category);   // -1 on failure
int32_t msg_cnt(const char* target_id, int32_t category);  // -1 on failure
// 0 when refused; the store's -1 when no category remains or its statement fails.
int32_t cate_unread(const CConversationEntry* types, int count, bool include_blocked);
int32_t DND_unread(const CConversationEntry* entries, int count);
bool unread_mention(const CConversationEntry* types, int count, int32_t* unread_sum,
                    int32_t* mention_sum);

// --- Messages. ---
// Stores a message the client sends or inserts; the row id, or -1. Sent status 10 (sending)
// becomes 20 (failed) while the engine is not connected; a row kept at 10 is listed as sending.
int64_t save_msg(const char* target_id, int32_t category, const char* object_name,
                 const char* sender_id, const char* content, bool incoming, int32_t received_status,
                 int32_t sent_status, int64_t sent_time, const char* search_words, bool not_counted,
                 const char* uid);
bool rm_msg(const int64_t* ids, int count);
bool clear_msgs(const char* target_id, int32_t category, bool compact);
bool clear_his_msg_by_time(const char* target_id, int32_t category, int64_t time);
bool set_extra(int64_t id, const char* text);
bool read_status(int64_t id, int32_t received_status);
bool send_status(int64_t id, int32_t sent_status);
// An empty object name keeps the stored one.
bool set_content(int64_t id, const char* content, const char* object_name);
bool set_deletetime(int64_t id, int64_t time);
// Tag "update_receipt".
bool update_receipt_info(const char* uid, const char* info);
int64_t sendtime_id(int64_t id);  // 0 on failure
bool msg_id(int64_t id, CMessageInfo* out);
bool msg_uid(const char* uid, CMessageInfo* out);
// The record's message id stays -1 when no unread message is found.
bool msg_first_unread(const char* target_id, int32_t category, CMessageInfo* out);

// --- Local history and search. ---
// From the stored message `base_id` (-1: from the newest), older or newer; an empty filter
// reads every object name.
bool his_msg(const char* target_id, int32_t category, const char* object_name, int64_t base_id,
             int count, std::vector<CMessageInfo>* out, bool older);
// From a sent time (ms; 0 with `older` starts at the newest). Tag "his_msg".
bool his_msg_by_time(const char* target_id, int32_t category,
                     const std::vector<std::string>& object_names, int64_t time, int count,
                     std::vector<CMessageInfo>* out, bool older);
bool get_match_msg(const char* target_id, int32_t category, int64_t time, int before, int after,
                   std::vector<CMessageInfo>* out);
// The 10 newest unread messages that mention the member.
bool unread_mention_msg(const char* target_id, int32_t category, std::vector<CMessageInfo>* out);
// `total`, when it points at a non-zero value, receives the number of all matches.
bool search_msg(const char* target_id, int32_t category, const char* keyword, int count,
                int64_t time, std::vector<CMessageInfo>* out, int32_t* total);
// Tag "search_msg_by_sender" for bad arguments, "search_msg" for a closed store.
bool search_msg_by_sender(const char* target_id, int32_t category, const char* sender_id,
                          int64_t time, int count, std::vector<CMessageInfo>* out);
// `names` are CIdNameEntry records whose id holds an object name.
bool search_conv(const char* keyword, const CConversationEntry* types, int type_count,
                 const CIdNameEntry* names, int name_count, std::vector<CConversationInfo>* out);
// The same with object names at their full length (up to kMaxObjectNameLength each).
bool search_conv(const char* keyword, const std::vector<int32_t>& types,
                 const std::vector<std::string>& object_names, std::vector<CConversationInfo>* out);

// --- Users, discussions, public services and settings. ---
bool userinfos(const char* id, int32_t category, CUserInfoRecord* out);
bool load_discussion_info(const char* id, CDiscussionRecord* out);     // tag "discussion_info"
bool rm_member_local(const char* discussion_id, const char* user_id);  // tag "rm_member"
bool load_account(std::vector<CPublicServiceInfo>* out);
// Keys 1 "Lan", 2 "ShPushSwit", 3 "MobPushSwit"; a bad key is refused without a log line.
bool push_setting_local(int key, std::string* out);  // tag "push_setting"
bool offline_message_duration(std::string* out);

// --- Encrypted conversations. Bad arguments are refused without a log line. ---
bool create_enc_info(const char* target_id, const CEncryptedChatInfo& info);
bool get_enc_info(const char* target_id, CEncryptedChatInfo* out);
// The record's target id, remote id and key must not be empty.
bool set_enc_info(const char* target_id, const CEncryptedChatInfo& info);
bool remove_enc(const char* target_id);
bool clear_enc();
bool get_enc(std::vector<CEncryptedChatInfo>* out);

// --- Chat-room key/value data. ---
// Keys of 1 to 128 characters.
bool get_chatroom_status_k(const char* room_id, const char* key, std::string* out);
bool get_chatroom_status(const char* room_id, const std::vector<std::string>& keys,
                         CChatroomStatusPairs* out);
// Tag "get_chatroom_status".
bool get_chatroom_status_all(const char* room_id, CChatroomStatusPairs* out);

}  // namespace KeshCloud
