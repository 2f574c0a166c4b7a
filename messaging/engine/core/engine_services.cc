/*
 * Turns settings, token, online-status, public-service and chat-room entry calls into commands.
 * Each function puts its argument test through Checked, or through CheckedWith where a refusal
 * needs its own wording, and gets null back once the call has been refused. Otherwise the
 * arguments and the listener go into a new command that Launch starts on the returned client.
 * Nothing is kept between calls.
 */
#include "messaging/engine/core/engine_services.h"

#include <string>

#include "messaging/engine/commands/public_service_command.h"
#include "messaging/engine/commands/token_command.h"
#include "messaging/engine/commands/user_setting_command.h"
#include "messaging/engine/core/internal/engine_launch.h"

namespace KeshCloud {

using engine_internal::Checked;
using engine_internal::CheckedWith;
using engine_internal::Launch;
using engine_internal::TextOf;
using engine_internal::ValidId;

namespace {

// set_push_setting refuses 4, so this key is sent only by set_offline_msg_setting, although both
// use the same command.
constexpr int32_t kOfflineDurationKey = 4;
constexpr size_t kMaxStatusKey = 128;
constexpr size_t kMaxStatusValue = 4096;

// A refusal that names its reason in the token text.
void RefuseWithReason(TokenListener* listener, int32_t code) {
  // There are just two wordings, so a code other than the invalid-argument one reads as a missing
  // client.
  listener->OnComplete(code, code == kCodeInvalidArgument ? "parameter invalid"
                                                          : "client uninitialized");
}

// min_value separates the two callers: setting passes 1, so an empty value is refused, while
// deleting passes 0 and lets it through. The upper bounds hold for both: a key of 128 bytes passes
// and one of 129 does not.
bool ValidStatusEntry(const char* room_id, const CChatroomStatusRequest& entry, size_t min_value) {
  return ValidId(room_id) && !entry.key.empty() && entry.key.size() <= kMaxStatusKey &&
         entry.value.size() >= min_value && entry.value.size() <= kMaxStatusValue;
}

}  // namespace

void set_push_setting(int32_t key, const char* value, UserSettingListener* listener) {
  CClient* client =
      Checked("set_push_setting", listener, key >= 1 && key <= 3 && value != nullptr);
  if (client == nullptr) return;
  Launch(client, new CSetPushSettingCommand(key, value, listener));
}

void set_offline_msg_setting(const char* value, UserSettingListener* listener) {
  // A missing value is refused rather than sent as an empty duration.
  CClient* client = Checked("set_offline_msg_setting", listener, value != nullptr);
  if (client == nullptr) return;
  Launch(client, new CSetPushSettingCommand(kOfflineDurationKey, value, listener));
}

void get_authtoken(const char* request, TokenListener* listener) {
  CClient* client =
      CheckedWith("get_authtoken", listener, request != nullptr, RefuseWithReason);
  if (client == nullptr) return;
  Launch(client, new CAuthTokenCommand(request, listener));
}

void set_voipToken(const char* token, TokenListener* listener) {
  CClient* client = Checked("set_voipToken", listener, token != nullptr);
  if (client == nullptr) return;
  Launch(client, new CVoIPTokenCommand(token, listener));
}

void get_voipK(int32_t media_type, const char* channel_id, const char* extra,
               TokenListener* listener) {
  // A missing channel id answers with an empty token text, while a missing client keeps the worded
  // reason, hence a refusal function of its own. extra stays out of the test because TextOf
  // accepts null below.
  CClient* client = CheckedWith(
      "get_voipK", listener, channel_id != nullptr, [](TokenListener* l, int32_t code) {
        if (code == kCodeInvalidArgument) {
          l->OnComplete(code, std::string());
        } else {
          RefuseWithReason(l, code);
        }
      });
  if (client == nullptr) return;
  Launch(client, new CGetVoIPKeyCommand(media_type, channel_id, TextOf(extra), listener));
}

void get_status(const char* user_id, PushSettingListener* listener) {
  CClient* client = Checked("get_status", listener, ValidId(user_id));
  if (client == nullptr) return;
  Launch(client, new CGetUserStatusCommand(user_id, listener));
}

void set_status(int32_t status, TokenListener* listener) {
  // There is no argument to test, so true leaves the listener and the client as the only grounds
  // for refusal; the status number goes out as given.
  CClient* client = Checked("set_status", listener, true);
  if (client == nullptr) return;
  Launch(client, new CSetUserStatusCommand(status, listener));
}

void sub_account(const char* account_id, int32_t category, int32_t subscribe,
                 PublishAckListener* listener) {
  CClient* client = Checked("sub_account", listener,
                            ValidId(account_id) && (category == 7 || category == 8));
  if (client == nullptr) return;
  // Any non-zero number means follow, so 2 and -1 act like 1.
  Launch(client, new CSubscribeCommand(account_id, category, subscribe != 0, listener));
}

void search_account(const char* key, int32_t search_type, int32_t business_type,
                    AccountListener* listener) {
  // The search key borrows the id rule, so a change to ValidId would also change which searches
  // are accepted.
  CClient* client = Checked("search_account", listener, ValidId(key));
  if (client == nullptr) return;
  Launch(client, new CSearchAccountCommand(key, search_type, business_type, listener));
}

void set_chatroom_status(const char* room_id, const CChatroomStatusRequest& entry,
                         const CChatroomStatusNotice& notice, PublishAckListener* listener) {
  CClient* client =
      Checked("set_chatroom_status", listener, ValidStatusEntry(room_id, entry, 1));
  if (client == nullptr) return;
  Launch(client, new CSetChatroomStatusCommand(room_id, entry, notice, listener));
}

void del_chatroom_status(const char* room_id, const CChatroomStatusRequest& entry,
                         const CChatroomStatusNotice& notice, PublishAckListener* listener) {
  CClient* client =
      Checked("set_chatroom_status", listener, ValidStatusEntry(room_id, entry, 0));
  if (client == nullptr) return;
  Launch(client, new CDeleteChatroomStatusCommand(room_id, entry, notice, listener));
}

}  // namespace KeshCloud
