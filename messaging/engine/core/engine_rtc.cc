/*
 * Turns the flat real-time room calls into commands. Each call puts its argument test through
 * Checked, which gives back the client to run on, or null once the call has been refused, and then
 * hands Launch a new command that carries the listener. The paired `_i_` and `_o_` calls and the
 * two member reads differ mainly in a constant and a tag, so they share the helpers in the unnamed
 * namespace. No state is kept here, and a null client must end the call before a command is built.
 */
#include "messaging/engine/core/engine_rtc.h"

#include "messaging/engine/core/internal/engine_launch.h"

namespace KeshCloud {

using engine_internal::Checked;
using engine_internal::Launch;
using engine_internal::TextOf;
using engine_internal::ValidId;

namespace {

// Passed into the put, delete and get commands, so one command class serves both sets of room
// data; exchanging the two values would point every call at the other set.
constexpr int32_t kInner = 1;
constexpr int32_t kOuter = 0;

// Shared by the join and the token call, so both accept the same rooms. Room type 2 with live type
// 1 passes; room type 3 is refused whatever the live type.
bool ValidRoomKinds(const char* room_id, int32_t room_type, int32_t live_type) {
  return ValidId(room_id) && room_type >= 0 && room_type <= 2 && (live_type == 0 || live_type == 1);
}

// A key list: none for 0, present otherwise.
bool ValidKeys(const CIdNameEntry* keys, int count) {
  // Count 0 passes even with a null pointer, count 2 needs a non-null list, and -1 fails. IdsOf is
  // reached only after this test has held.
  return count == 0 || (count > 0 && keys != nullptr);
}

void PutData(const char* tag, int32_t inner, const char* room_id, int32_t data_type,
             const char* key, const char* value, const char* notice_name,
             const char* notice_content, PublishAckListener* listener) {
  // The null test must stay ahead of key[0]: && stops at the first false, so a null key is never
  // read through. Value and notice texts are left out because null is allowed there and TextOf
  // turns it into an empty text.
  CClient* client = Checked(tag, listener, ValidId(room_id) && key != nullptr && key[0] != '\0');
  if (client == nullptr) return;
  Launch(client, new CRTCPutDataCommand(room_id, inner, data_type, key, TextOf(value),
                                        TextOf(notice_name), TextOf(notice_content), listener));
}

void DeleteData(const char* tag, int32_t inner, const char* room_id, int32_t data_type,
                const CIdNameEntry* keys, int count, const char* notice_name,
                const char* notice_content, PublishAckListener* listener) {
  CClient* client = Checked(tag, listener, ValidId(room_id) && ValidKeys(keys, count));
  if (client == nullptr) return;
  Launch(client, new CRTCDeleteDatasCommand(room_id, inner, data_type, IdsOf(keys, count),
                                            TextOf(notice_name), TextOf(notice_content),
                                            listener));
}

// Differs from PutData and DeleteData in taking no notice texts and in answering through a list
// listener.
void GetData(int32_t inner, const char* room_id, int32_t data_type, const CIdNameEntry* keys,
             int count, RTCDataListListener* listener) {
  CClient* client =
      Checked("rtc_del_o_datas", listener, ValidId(room_id) && ValidKeys(keys, count));
  if (client == nullptr) return;
  Launch(client,
         new CRTCGetDatasCommand(room_id, inner, data_type, IdsOf(keys, count), listener));
}

void Members(const char* tag, const char* room_id, int32_t kind, int32_t order,
             RTCDatasListener* listener) {
  // The one place where both member reads get their lower bound: order 0 and negatives are
  // refused.
  CClient* client = Checked(tag, listener, ValidId(room_id) && order >= 1);
  if (client == nullptr) return;
  Launch(client, new CGetRTCDatasCommand(room_id, kind, order, listener));
}

}  // namespace

void join_rtcroom_datas(const char* room_id, RTCDatasListener* listener, int32_t room_type,
                        int32_t live_type) {
  CClient* client =
      Checked("join_rtcroom_datas", listener, ValidRoomKinds(room_id, room_type, live_type));
  if (client == nullptr) return;
  Launch(client, new CJoinRTCRoomGetDataCommand(room_id, room_type, live_type, listener));
}

void exit_rtcroom(const char* room_id, PublishAckListener* listener) {
  CClient* client = Checked("exit_rtcroom", listener, ValidId(room_id));
  if (client == nullptr) return;
  Launch(client, new CExitRTCRoomCommand(room_id, listener));
}

void get_rtcusers(const char* room_id, int32_t order, RTCDatasListener* listener) {
  // Kind 1 asks for the members alone, while get_rtcuser_datas passes 3 to get their data too; the
  // checks are the same.
  Members("get_rtcusers", room_id, 1, order, listener);
}

void get_rtcuser_datas(const char* room_id, int32_t order, RTCDatasListener* listener) {
  Members("get_rtcuser_datas", room_id, 3, order, listener);
}

void send_rtcping(const char* room_id, PublishAckListener* listener) {
  CClient* client = Checked("send_rtcping", listener, ValidId(room_id));
  if (client == nullptr) return;
  Launch(client, new CSendRTCPingCommand(room_id, listener));
}

void rtc_put_i_datas(const char* room_id, int32_t data_type, const char* key, const char* value,
                     const char* notice_name, const char* notice_content,
                     PublishAckListener* listener) {
  PutData("rtc_put_i_datas", kInner, room_id, data_type, key, value, notice_name,
          notice_content, listener);
}

void rtc_put_o_datas(const char* room_id, int32_t data_type, const char* key, const char* value,
                     const char* notice_name, const char* notice_content,
                     PublishAckListener* listener) {
  PutData("rtc_put_o_datas", kOuter, room_id, data_type, key, value, notice_name,
          notice_content, listener);
}

void rtc_del_i_datas(const char* room_id, int32_t data_type, const CIdNameEntry* keys, int count,
                     const char* notice_name, const char* notice_content,
                     PublishAckListener* listener) {
  DeleteData("rtc_del_i_datas", kInner, room_id, data_type, keys, count, notice_name,
             notice_content, listener);
}

void rtc_del_o_datas(const char* room_id, int32_t data_type, const CIdNameEntry* keys, int count,
                     const char* notice_name, const char* notice_content,
                     PublishAckListener* listener) {
  DeleteData("rtc_del_o_datas", kOuter, room_id, data_type, keys, count, notice_name,
             notice_content, listener);
}

void rtc_get_i_datas(const char* room_id, int32_t data_type, const CIdNameEntry* keys, int count,
                     RTCDataListListener* listener) {
  GetData(kInner, room_id, data_type, keys, count, listener);
}

void rtc_get_o_datas(const char* room_id, int32_t data_type, const CIdNameEntry* keys, int count,
                     RTCDataListListener* listener) {
  GetData(kOuter, room_id, data_type, keys, count, listener);
}

void rtc_token(const char* room_id, TokenListener* listener, int32_t room_type, int32_t live_type) {
  CClient* client = Checked("rtc_token", listener, ValidRoomKinds(room_id, room_type, live_type));
  if (client == nullptr) return;
  Launch(client, new CRTCGetTokenCommand(room_id, room_type, live_type, listener));
}

void rtc_user_state(const char* room_id, const char* state, PublishAckListener* listener) {
  // The last argument replaces the bad-argument code 33003 of the other calls with 25101. An empty
  // state text passes; only null is refused.
  CClient* client = Checked("rtc_user_state", listener, ValidId(room_id) && state != nullptr,
                            kCodeRtcInvalidArgument);
  if (client == nullptr) return;
  Launch(client, new CRTCSetUserStateCommand(room_id, state, listener));
}

void rtc_set_user_data(const char* room_id, int32_t data_type, const CRtcPairs& data,
                       const char* notice_name, const char* notice_content,
                       PublishAckListener* listener) {
  // Stricter than PutData: a missing notice text is a refusal here, not an empty text, which is
  // why the command below gets both notice pointers without TextOf.
  const bool valid = ValidId(room_id) && (data_type == 1 || data_type == 2) &&
                     notice_name != nullptr && notice_content != nullptr;
  CClient* client = Checked("rtc_set_user_data", listener, valid, kCodeRtcInvalidArgument);
  if (client == nullptr) return;
  Launch(client, new CRTCSetUserDataCommand(room_id, data_type, data, notice_name,
                                            notice_content, listener));
}

void rtc_get_user_data(const char* room_id, const std::vector<std::string>& user_ids,
                       RTCDatasListener* listener) {
  bool valid = ValidId(room_id) && !user_ids.empty();
  // One bad id refuses the whole list: once valid is false it stays false and the remaining ids
  // are not tested. The empty list has to be caught on the line above, because this loop would
  // leave it valid.
  for (const std::string& id : user_ids) valid = valid && ValidId(id.c_str());
  CClient* client = Checked("rtc_user_state", listener, valid, kCodeRtcInvalidArgument);
  if (client == nullptr) return;
  Launch(client, new CRTCGetUserDataCommand(room_id, user_ids, listener));
}

}  // namespace KeshCloud
