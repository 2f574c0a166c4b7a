// The flat functions of real-time call rooms. Room ids are texts of 1 to 64 characters. A refusal
// is answered on the caller's thread through the listener's failure call: 33003 for a bad
// argument (25101 for the member state, the member data and the user-data read), 33001 without
// a client. The `_i_` functions work on the room's inner data, the `_o_` ones on its outer data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messaging/engine/commands/rtc_command.h"
#include "messaging/engine/transport/engine_listeners.h"
#include "messaging/engine/transport/engine_records.h"

namespace KeshCloud {

// Joins the room (`room_type` 0 to 2, `live_type` 0 or 1): the members with their data, the
// room's two texts.
void join_rtcroom_datas(const char* room_id, RTCDatasListener* listener, int32_t room_type,
                        int32_t live_type);
void exit_rtcroom(const char* room_id, PublishAckListener* listener);
// The members (`order` 1 or more), without or with their data.
void get_rtcusers(const char* room_id, int32_t order, RTCDatasListener* listener);
void get_rtcuser_datas(const char* room_id, int32_t order, RTCDatasListener* listener);
void send_rtcping(const char* room_id, PublishAckListener* listener);

// Room data: one key (not empty) with its value, optionally announced by a notice message
// (`notice_name`, `notice_content`; null texts are empty).
void rtc_put_i_datas(const char* room_id, int32_t data_type, const char* key, const char* value,
                     const char* notice_name, const char* notice_content,
                     PublishAckListener* listener);
void rtc_put_o_datas(const char* room_id, int32_t data_type, const char* key, const char* value,
                     const char* notice_name, const char* notice_content,
                     PublishAckListener* listener);
void rtc_del_i_datas(const char* room_id, int32_t data_type, const CIdNameEntry* keys, int count,
                     const char* notice_name, const char* notice_content,
                     PublishAckListener* listener);
void rtc_del_o_datas(const char* room_id, int32_t data_type, const CIdNameEntry* keys, int count,
                     const char* notice_name, const char* notice_content,
                     PublishAckListener* listener);
// The values of the listed keys (all of the kind when none is listed).
void rtc_get_i_datas(const char* room_id, int32_t data_type, const CIdNameEntry* keys, int count,
                     RTCDataListListener* listener);
void rtc_get_o_datas(const char* room_id, int32_t data_type, const CIdNameEntry* keys, int count,
                     RTCDataListListener* listener);

void rtc_token(const char* room_id, TokenListener* listener, int32_t room_type, int32_t live_type);
// The signed-in member's state text and data (`data_type` 1 or 2) in the room, and the data of
// the listed members (at least one id).
void rtc_user_state(const char* room_id, const char* state, PublishAckListener* listener);
void rtc_set_user_data(const char* room_id, int32_t data_type, const CRtcPairs& data,
                       const char* notice_name, const char* notice_content,
                       PublishAckListener* listener);
void rtc_get_user_data(const char* room_id, const std::vector<std::string>& user_ids,
                       RTCDatasListener* listener);

}  // namespace KeshCloud
