// The flat functions of the member's server-side settings, the vendor and VoIP tokens, online
// statuses, public-service accounts and chat-room key/value entries. Each checks its listener and
// arguments, answers a refusal through the listener's failure call on the caller's thread (33003
// bad argument, 33001 no client) and otherwise starts one command on the engine bound to the
// calling thread.
#pragma once

#include <cstdint>

#include "messaging/engine/commands/chatroom_kv_command.h"
#include "messaging/engine/transport/engine_listeners.h"

namespace KeshCloud {

// Settings: key 1 push language, 2 push content switch, 3 push receive switch; the offline
// message duration has its own function. OnSuccess with the server's new settings version.
void set_push_setting(int32_t key, const char* value, UserSettingListener* listener);
void set_offline_msg_setting(const char* value, UserSettingListener* listener);

// The vendor token for `request` (may be empty), the device's VoIP push token, the key of a VoIP
// media channel (`extra` may be null), another user's online status and the member's own.
void get_authtoken(const char* request, TokenListener* listener);
void set_voipToken(const char* token, TokenListener* listener);
void get_voipK(int32_t media_type, const char* channel_id, const char* extra,
               TokenListener* listener);
void get_status(const char* user_id, PushSettingListener* listener);
void set_status(int32_t status, TokenListener* listener);

// Follows (`subscribe` non-zero) or unfollows a public-service account of category 7 or 8, and
// searches the accounts by a key of 1 to 64 characters.
void sub_account(const char* account_id, int32_t category, int32_t subscribe,
                 PublishAckListener* listener);
void search_account(const char* key, int32_t search_type, int32_t business_type,
                    AccountListener* listener);

// One key/value entry of a chat room: set (value of 1 to 4096 characters) or deleted (the value is
// not sent); keys of 1 to 128 characters; the listener is required.
void set_chatroom_status(const char* room_id, const CChatroomStatusRequest& entry,
                         const CChatroomStatusNotice& notice, PublishAckListener* listener);
void del_chatroom_status(const char* room_id, const CChatroomStatusRequest& entry,
                         const CChatroomStatusNotice& notice, PublishAckListener* listener);

}  // namespace KeshCloud
