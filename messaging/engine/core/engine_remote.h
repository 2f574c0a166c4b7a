// The flat functions that launch the engine's remote commands of the group, discussion,
// black-list and push-setting, recall and remote-delete families: each
// checks its listener and arguments with the shared checks, answers a refusal through the
// listener's failure call on the caller's thread (33003 bad argument, 33001 no client) and
// otherwise starts one command on the engine bound to the calling thread.
#pragma once

#include <cstdint>

#include "messaging/engine/transport/engine_listeners.h"
#include "messaging/engine/transport/engine_records.h"

namespace KeshCloud {

// Groups: the member's whole list (at least one; the server gets it only when its digest
// differs, and the store then holds exactly it), and the join and quit of one group.
void sync_group(const CIdNameEntry* groups, int count, PublishAckListener* listener);
void join_group(const CIdNameEntry* group, PublishAckListener* listener);
void quit_group(const char* group_id, PublishAckListener* listener);

// A chat room's member count and up to `count` (0 or more) members, ordered by join time (order 1
// oldest first, 2 newest first, 0 unordered); the listener is required.
void qry_chrminfo(const char* room_id, int32_t count, int32_t order,
                  ChatroomInfoListener* listener);

// Chat rooms: the join pulls up to `count` recent messages (below 0: none unless resuming);
// `resume` 1 pulls from the later of the room's kept pull time and its newest sent message.
// join_exist_chrm re-joins a room the member is in. `category` is the room's conversation
// category, whose local conversation and messages the quit removes whatever the server answers.
void join_chrm(const char* room_id, int32_t count, int32_t category, PublishAckListener* listener,
               int32_t resume);
void join_exist_chrm(const char* room_id, int32_t count, int32_t category,
                     PublishAckListener* listener, int32_t resume);
void quit_chrm(const char* room_id, int32_t category, PublishAckListener* listener);

// History kept by the server. A page of `count` messages of one conversation from
// `record_time`, stored as read (`include_stored` 1 also reports messages stored before); 1 when
// launched, else 0. The clean-up deletes the server's history up to `record_time` (below 1 or
// in the future: up to the server's now). A chat room's page of at least one message.
int remote_his_msg(const char* target_id, int32_t category, int64_t record_time, int32_t count,
                   HistoryMessageListener* listener, int32_t order, int32_t include_stored);
int clean_his_msg(const char* target_id, int32_t category, int64_t record_time,
                  BizAckListener* listener);
void chrm_his_msg(const char* room_id, int64_t record_time, int32_t count, int32_t order,
                  HistoryMessageListener* listener);

// Discussions. Ids are texts of 1 to 64 characters; user-id arrays may be empty.
void create_invite(const char* name, const CIdNameEntry* user_ids, int count,
                   CreateDiscussionListener* listener);
void add_member(const char* discussion_id, const CIdNameEntry* user_ids, int count,
                PublishAckListener* listener);
void quit_discussion(const char* discussion_id, PublishAckListener* listener);
void rm_member(const char* discussion_id, const char* user_id, PublishAckListener* listener);
void discussion_info(const char* discussion_id, DiscussionInfoListener* listener);
void rename_discussion(const char* discussion_id, const char* name, PublishAckListener* listener);
// `open` 0 lets members invite others, 1 closes the discussion to invitations.
void set_invite_status(const char* discussion_id, int32_t open, PublishAckListener* listener);

// The black list: add, remove, status of one user (OnComplete (0, 101) when listed, (0, 0) when
// not, (code, 101) on failure) and the whole list (user ids joined by "\n").
void add_blacklist(const char* user_id, PublishAckListener* listener);
void rm_from_blacklist(const char* user_id, PublishAckListener* listener);
void blacklist_status(const char* user_id, BizAckListener* listener);
void black_list(BlacklistInfoListener* listener);
// A conversation's notification block: set (`block` 1) or cleared, and asked (OnComplete with
// 100 when blocked, else 0). Chat rooms are never blocked: block_push answers (0, 0) at once.
void set_block_push(const char* target_id, int32_t category, int32_t block,
                    BizAckListener* listener);
void block_push(const char* target_id, int32_t category, BizAckListener* listener);
// Quiet hours of push notifications: from `start_time` for 1 to 1439 minutes, none, and the
// current ones (OnSuccess with the start time and the minutes; empty and 0 when none).
void add_push_setting(const char* start_time, int32_t minutes, PublishAckListener* listener);
void rm_push_setting(PublishAckListener* listener);
void push_setting(PushSettingListener* listener);

// Recall of a sent message: `content` is the recall content under `object_name`, `row_id` the
// stored row it stands for (0: none), `target_id` and `category` its conversation.
void recall_msg(const char* object_name, const char* content, const char* push_text,
                int64_t row_id, const char* target_id, int32_t category,
                PublishAckListener* listener);
// Deletes `count` (at least 1) messages of one conversation on the server and, with
// `delete_locally`, from the store once the server accepted. The listener may be null; nothing
// is then reported, refusals included.
void del_remote_msg(const char* target_id, int32_t category, const CMessageUidEntry* entries,
                    int count, PublishAckListener* listener, bool delete_locally);
// Removes the conversation from the server's list (the result is only logged) and from the
// store; the store's result.
bool rm_conv(const char* target_id, int32_t category);

}  // namespace KeshCloud
