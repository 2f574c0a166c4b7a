// The flat functions that launch the engine's remote commands of the discussion family: each
// checks its listener and arguments with the shared checks, answers a refusal through the
// listener's failure call on the caller's thread (33003 bad argument, 33001 no client) and
// otherwise starts one command on the engine bound to the calling thread.
#pragma once

#include <cstdint>

#include "messaging/engine/transport/engine_listeners.h"
#include "messaging/engine/transport/engine_records.h"

namespace KeshCloud {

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

}  // namespace KeshCloud
