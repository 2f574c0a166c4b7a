/*
 * Turns flat calls on groups, chat rooms, history, discussions, the black list and push settings
 * into command objects that run on the engine's client. The usual path is one call to Checked,
 * which yields the client or, after refusing, null; then a new command goes to Launch, and its
 * listener carries the server's answer back. del_remote_msg and rm_conv make their checks by hand,
 * since the first may lack a listener and the second takes none. The functions keep no state of
 * their own: what they change directly is the client's quit mark of a chat room and, in rm_conv,
 * the local store.
 */
#include "messaging/engine/core/engine_remote.h"

#include <cstring>
#include <string>

#include "messaging/engine/commands/blacklist_command.h"
#include "messaging/engine/commands/chatroom_command.h"
#include "messaging/engine/commands/discussion_command.h"
#include "messaging/engine/commands/group_command.h"
#include "messaging/engine/commands/history_command.h"
#include "messaging/engine/commands/recall_command.h"
#include "messaging/engine/core/client.h"
#include "messaging/engine/core/internal/engine_checks.h"
#include "messaging/engine/core/internal/engine_launch.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/engine_util.h"

namespace KeshCloud {

using engine_internal::Checked;
using engine_internal::CheckedWith;
using engine_internal::Launch;
using engine_internal::ParameterInvalid;
using engine_internal::Published;
using engine_internal::Refuse;
using engine_internal::ValidId;

namespace {

// A user-id array of `count` entries: none for 0, present otherwise.
bool ValidEntries(const CIdNameEntry* entries, int count) {
  // A negative count fails both branches, so -1 is refused whatever the pointer is, while a null
  // pointer with count 0 passes.
  return count == 0 || (count > 0 && entries != nullptr);
}

}  // namespace

void sync_group(const CIdNameEntry* groups, int count, PublishAckListener* listener) {
  CClient* client = Checked("sync_group", listener, groups != nullptr && count >= 1);
  // A null client means that Checked has already dealt with the refusal. Calling the listener here
  // as well would answer the same call twice.
  if (client == nullptr) return;
  Launch(client, new CSyncGroupCommand(groups, count, listener));
}

// The null test has to stay first, since the two tests after it read through the pointer. For a
// field without a terminator strnlen stops at sizeof(group->id) and does not run into the memory
// behind it.
void join_group(const CIdNameEntry* group, PublishAckListener* listener) {
  // The id field is fixed-width: read it only up to its size.
  const bool valid = group != nullptr && group->id[0] != '\0' &&
                     strnlen(group->id, sizeof(group->id)) <= kMaxIdLength;
  CClient* client = Checked("join_group", listener, valid);
  if (client == nullptr) return;
  Launch(client, new CJoinGroupCommand(*group, listener));
}

void quit_group(const char* group_id, PublishAckListener* listener) {
  CClient* client = Checked("quit_group", listener, ValidId(group_id));
  if (client == nullptr) return;
  Launch(client, new CQuitGroupCommand(group_id, listener));
}

// A count of 0 passes, and so do the orders 0, 1 and 2; an order of 3 or -1 is refused before a
// command exists.
void qry_chrminfo(const char* room_id, int32_t count, int32_t order,
                  ChatroomInfoListener* listener) {
  CClient* client =
      Checked("qry_chrminfo", listener, ValidId(room_id) && count >= 0 && order >= 0 && order <= 2);
  if (client == nullptr) return;
  Launch(client, new CQueryChatroomInfoCommand(room_id, count, order, listener));
}

namespace {

// Shared body of both joins, which differ only in the tag and in `existing`. The command takes
// category before count, the reverse of the parameter order here; both are int32_t, so the
// compiler would not notice a swap.
void JoinChatroom(const char* tag, const char* room_id, int32_t count, int32_t category,
                  PublishAckListener* listener, int32_t resume, bool existing) {
  CClient* client = Checked(tag, listener, ValidId(room_id));
  if (client == nullptr) return;
  // Clears the mark that quit_chrm sets. It comes after the check, so a refused join leaves the
  // mark as it was, and before Launch, so the command starts with the room no longer marked as
  // quit.
  client->SetChatroomQuit(room_id, false);
  Launch(client, new CJoinChatroomCommand(room_id, category, count, existing, resume != 0,
                                          listener));
}

}  // namespace

void join_chrm(const char* room_id, int32_t count, int32_t category, PublishAckListener* listener,
               int32_t resume) {
  JoinChatroom("join_chrm", room_id, count, category, listener, resume, false);
}

void join_exist_chrm(const char* room_id, int32_t count, int32_t category,
                     PublishAckListener* listener, int32_t resume) {
  JoinChatroom("join_exist_chrm", room_id, count, category, listener, resume, true);
}

// The mark is set before the command starts and nothing here takes it back if the server refuses
// the quit; the next join that passes its check clears it.
void quit_chrm(const char* room_id, int32_t category, PublishAckListener* listener) {
  CClient* client = Checked("quit_chrm", listener, ValidId(room_id));
  if (client == nullptr) return;
  client->SetChatroomQuit(room_id, true);
  Launch(client, new CQuitChatroomCommand(room_id, category, listener));
}

// Only the target id is checked; time, count and order reach the command as given. The 1 returned
// says that the command was launched, not that the server answered: the page or a failure arrives
// through the listener.
int remote_his_msg(const char* target_id, int32_t category, int64_t record_time, int32_t count,
                   HistoryMessageListener* listener, int32_t order, int32_t include_stored) {
  CClient* client = Checked("his_msg", listener, ValidId(target_id));
  if (client == nullptr) return 0;
  Launch(client, new CHistoryCommand(target_id, category, record_time, count, order,
                                     include_stored != 0, listener));
  return 1;
}

int clean_his_msg(const char* target_id, int32_t category, int64_t record_time,
                  BizAckListener* listener) {
  CClient* client = Checked("clean_his_msg", listener, ValidId(target_id));
  if (client == nullptr) return 0;
  // Up to the server's now at the latest: the local clock corrected by the server's offset.
  const int64_t server_now = CurrentTimeMillis() - client->GetDeltaTime();
  // With a local clock of 10000 and an offset of 400, server_now is 9600: a record_time of 0 or
  // 9700 becomes 9600, while 9000 stays. An out-of-range time is thus replaced, not refused.
  if (record_time < 1 || record_time > server_now) record_time = server_now;
  Launch(client, new CCleanHistoryCommand(target_id, category, record_time, listener));
  return 1;
}

// Stricter than remote_his_msg: a negative time or a count below 1 is refused here. The order is
// passed on unchecked.
void chrm_his_msg(const char* room_id, int64_t record_time, int32_t count, int32_t order,
                  HistoryMessageListener* listener) {
  CClient* client =
      Checked("chrm_his_msg", listener, ValidId(room_id) && record_time >= 0 && count >= 1);
  if (client == nullptr) return;
  Launch(client, new CChatroomHistoryCommand(room_id, record_time, count, order, listener));
}

// Only a null name is refused, so an empty one reaches the command. A discussion without further
// members may be asked for with a null array and count 0.
void create_invite(const char* name, const CIdNameEntry* user_ids, int count,
                   CreateDiscussionListener* listener) {
  CClient* client =
      Checked("create_invite", listener, name != nullptr && ValidEntries(user_ids, count));
  if (client == nullptr) return;
  Launch(client, new CCreateInviteDiscussionCommand(name, user_ids, count, listener));
}

// An empty array passes here too, and a command is then launched with count 0.
void add_member(const char* discussion_id, const CIdNameEntry* user_ids, int count,
                PublishAckListener* listener) {
  CClient* client =
      Checked("add_member", listener, ValidId(discussion_id) && ValidEntries(user_ids, count));
  if (client == nullptr) return;
  Launch(client, new CInviteMemberDiscussionCommand(discussion_id, user_ids, count, listener));
}

void quit_discussion(const char* discussion_id, PublishAckListener* listener) {
  CClient* client = Checked("quit_discussion", listener, ValidId(discussion_id));
  if (client == nullptr) return;
  Launch(client, new CQuitDiscussionCommand(discussion_id, listener));
}

void rm_member(const char* discussion_id, const char* user_id, PublishAckListener* listener) {
  CClient* client = Checked("rm_member", listener, ValidId(discussion_id) && ValidId(user_id));
  if (client == nullptr) return;
  Launch(client, new CRemoveMemberDiscussionCommand(discussion_id, user_id, listener));
}

void discussion_info(const char* discussion_id, DiscussionInfoListener* listener) {
  CClient* client = Checked("discussion_info", listener, ValidId(discussion_id));
  if (client == nullptr) return;
  Launch(client, new CDiscussionInfoCommand(discussion_id, listener));
}

void rename_discussion(const char* discussion_id, const char* name, PublishAckListener* listener) {
  CClient* client =
      Checked("rename_discussion", listener, ValidId(discussion_id) && name != nullptr);
  if (client == nullptr) return;
  Launch(client, new CRenameDiscussionCommand(discussion_id, name, listener));
}

// `open` goes on as the raw number, with no range check, unlike `resume` and `block`, which are
// turned into a bool.
void set_invite_status(const char* discussion_id, int32_t open, PublishAckListener* listener) {
  CClient* client = Checked("set_invite_status", listener, ValidId(discussion_id));
  if (client == nullptr) return;
  Launch(client, new CInviteStatusDiscussionCommand(discussion_id, open, listener));
}

// Only the object name, the content and the target id are checked; push_text, row_id and category
// go to the command as they come.
void recall_msg(const char* object_name, const char* content, const char* push_text,
                int64_t row_id, const char* target_id, int32_t category,
                PublishAckListener* listener) {
  CClient* client =
      Checked("recall_msg", listener,
              engine_internal::ValidObjectName(object_name) && content != nullptr &&
                  ValidId(target_id));
  if (client == nullptr) return;
  // The result of the lookup is not examined, so the 0 set here is what the command gets if the
  // lookup leaves flags untouched.
  int32_t flags = 0;
  client->MessageTypeFlags(object_name, &flags);
  Launch(client, new CRecallMessageCommand(object_name, content, push_text, row_id, flags,
                                           target_id, category, listener));
}

// Checked is not used because a null listener is allowed here, so each refusal tests the listener
// before answering. Arguments are tested before the client: a call with count 0 and no client gets
// kCodeInvalidArgument, not kCodeClientUninitialized.
void del_remote_msg(const char* target_id, int32_t category, const CMessageUidEntry* entries,
                    int count, PublishAckListener* listener, bool delete_locally) {
  constexpr char kTag[] = "del_remote_msg";
  if (!ValidId(target_id) || count < 1 || entries == nullptr) {
    ParameterInvalid(kTag);
    if (listener != nullptr) Refuse(listener, kCodeInvalidArgument);
    return;
  }
  CClient* client = Published();
  if (client == nullptr) {
    engine_internal::Uninitialized(kTag);
    if (listener != nullptr) Refuse(listener, kCodeClientUninitialized);
    return;
  }
  Launch(client, new CDeleteMessageCommand(target_id, category, entries, count, delete_locally,
                                           listener));
}

bool rm_conv(const char* target_id, int32_t category) {
  constexpr char kTag[] = "rm_conv";
  if (!ValidId(target_id)) {
    ParameterInvalid(kTag);
    return false;
  }
  CClient* client = Published();
  if (client == nullptr) {
    engine_internal::Uninitialized(kTag);
    return false;
  }
  // Tested before the launch, so that with a closed store the server's list is not touched either
  // and false means that nothing was started.
  if (!client->Store().IsOpen()) {
    engine_internal::DbNotOpen(kTag);
    return false;
  }
  Launch(client, new CRemoveRemoteConversationCommand(target_id, category));
  // The command is already launched at this point, so a false from the store does not mean that
  // the server was not asked. The server's answer never changes the value returned.
  return client->Store().RemoveConversation(target_id, category);
}

void add_blacklist(const char* user_id, PublishAckListener* listener) {
  CClient* client = Checked("add_blacklist", listener, ValidId(user_id));
  if (client == nullptr) return;
  Launch(client, new CAddBlacklistCommand(user_id, listener));
}

void rm_from_blacklist(const char* user_id, PublishAckListener* listener) {
  CClient* client = Checked("rm_from_blacklist", listener, ValidId(user_id));
  if (client == nullptr) return;
  Launch(client, new CRemoveBlacklistCommand(user_id, listener));
}

// CheckedWith takes the refusal as a function, because OnComplete needs a second number besides
// the code. An empty user id, for instance, is answered with OnComplete(33003, 101).
void blacklist_status(const char* user_id, BizAckListener* listener) {
  // A failure reports "listed" with it, so that a caller reading only the number stays careful.
  CClient* client = CheckedWith("blacklist_status", listener, ValidId(user_id),
                                [](BizAckListener* l, int32_t code) { l->OnComplete(code, 101); });
  if (client == nullptr) return;
  Launch(client, new CBlacklistStatusCommand(user_id, listener));
}

// There is no argument to test, hence the constant true: only the listener and the client can
// still cause a refusal.
void black_list(BlacklistInfoListener* listener) {
  CClient* client = Checked("black_list", listener, true);
  if (client == nullptr) return;
  Launch(client, new CBlacklistInfoCommand(listener));
}

// Shares its command class with block_push. The last flag separates the two uses: true here to
// write the setting, false there to ask for it. Any nonzero `block`, 2 included, counts as
// blocking.
void set_block_push(const char* target_id, int32_t category, int32_t block,
                    BizAckListener* listener) {
  CClient* client = Checked("set_block_push", listener, ValidId(target_id));
  if (client == nullptr) return;
  Launch(client, new CBlockPushCommand(target_id, category, block != 0, true, listener));
}

void block_push(const char* target_id, int32_t category, BizAckListener* listener) {
  constexpr int32_t kChatroom = 4;
  // Comes before Checked, so a chat room gets its answer even when no client exists. A null
  // listener or a bad id falls through to Checked, which refuses it in the usual way.
  if (listener != nullptr && ValidId(target_id) && category == kChatroom) {
    listener->OnComplete(kCodeOk, 0);
    return;
  }
  CClient* client = Checked("block_push", listener, ValidId(target_id));
  if (client == nullptr) return;
  Launch(client, new CBlockPushCommand(target_id, category, false, false, listener));
}

// The upper limit is one minute short of a day (24 * 60 - 1), so 1440 is refused, as is 0.
// start_time is tested for null only; its format is not looked at here.
void add_push_setting(const char* start_time, int32_t minutes, PublishAckListener* listener) {
  CClient* client = Checked("add_push_setting", listener,
                            start_time != nullptr && minutes >= 1 && minutes <= 1439);
  if (client == nullptr) return;
  Launch(client, new CAddPushSettingCommand(start_time, minutes, listener));
}

void rm_push_setting(PublishAckListener* listener) {
  CClient* client = Checked("rm_push_setting", listener, true);
  if (client == nullptr) return;
  Launch(client, new CRemovePushSettingCommand(listener));
}

void push_setting(PushSettingListener* listener) {
  CClient* client = Checked("push_setting", listener, true);
  if (client == nullptr) return;
  Launch(client, new CQueryPushSettingCommand(listener));
}

}  // namespace KeshCloud
