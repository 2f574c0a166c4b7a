#include "messaging/engine/core/engine_remote.h"

#include <string>

#include "messaging/engine/commands/discussion_command.h"
#include "messaging/engine/commands/recall_command.h"
#include "messaging/engine/core/client.h"
#include "messaging/engine/core/internal/engine_checks.h"
#include "messaging/engine/transport/engine_codes.h"

namespace KeshCloud {

using engine_internal::ListenerNull;
using engine_internal::ParameterInvalid;
using engine_internal::Published;
using engine_internal::ValidId;

namespace {

// The failure call of each listener kind.
void Refuse(PublishAckListener* listener, int32_t code) {
  listener->OnComplete(code, std::string(), 0);
}
void Refuse(CreateDiscussionListener* listener, int32_t code) { listener->OnError(code); }
void Refuse(DiscussionInfoListener* listener, int32_t code) { listener->OnError(code); }

// The checks every launching function makes, in their order: listener, arguments, client. The
// client to launch on, or null once the refusal is logged or answered.
template <class L>
CClient* Checked(const char* tag, L* listener, bool valid) {
  if (listener == nullptr) {
    ListenerNull(tag);
    return nullptr;
  }
  if (!valid) {
    ParameterInvalid(tag);
    Refuse(listener, kCodeInvalidArgument);
    return nullptr;
  }
  CClient* client = Published();
  if (client == nullptr) {
    engine_internal::Uninitialized(tag);
    Refuse(listener, kCodeClientUninitialized);
  }
  return client;
}

// A user-id array of `count` entries: none for 0, present otherwise.
bool ValidEntries(const CIdNameEntry* entries, int count) {
  return count == 0 || (count > 0 && entries != nullptr);
}

template <class C>
void Launch(CClient* client, C* command) {
  command->Attach(client);
  command->Send();
}

}  // namespace

void create_invite(const char* name, const CIdNameEntry* user_ids, int count,
                   CreateDiscussionListener* listener) {
  CClient* client =
      Checked("create_invite", listener, name != nullptr && ValidEntries(user_ids, count));
  if (client == nullptr) return;
  Launch(client, new CCreateInviteDiscussionCommand(name, user_ids, count, listener));
}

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

void set_invite_status(const char* discussion_id, int32_t open, PublishAckListener* listener) {
  CClient* client = Checked("set_invite_status", listener, ValidId(discussion_id));
  if (client == nullptr) return;
  Launch(client, new CInviteStatusDiscussionCommand(discussion_id, open, listener));
}

void recall_msg(const char* object_name, const char* content, const char* push_text,
                int64_t row_id, const char* target_id, int32_t category,
                PublishAckListener* listener) {
  CClient* client =
      Checked("recall_msg", listener,
              engine_internal::ValidObjectName(object_name) && content != nullptr &&
                  ValidId(target_id));
  if (client == nullptr) return;
  int32_t flags = 0;
  client->MessageTypeFlags(object_name, &flags);
  Launch(client, new CRecallMessageCommand(object_name, content, push_text, row_id, flags,
                                           target_id, category, listener));
}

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
  if (!client->Store().IsOpen()) {
    engine_internal::DbNotOpen(kTag);
    return false;
  }
  Launch(client, new CRemoveRemoteConversationCommand(target_id, category));
  return client->Store().RemoveConversation(target_id, category);
}

}  // namespace KeshCloud
