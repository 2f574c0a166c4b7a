/*
 * Fills the requests for call rooms and turns their answers into listener calls. Each Send names a
 * topic, targets the room and passes a fill function to SendBuilt, which also routes a request
 * that cannot be built to Fail. Commands that only need an acknowledgement leave the rest to their
 * base class. For member and room data, Decode claims the single report and delivers the success;
 * if it made no claim, Complete reaches Report, which delivers an error.
 */
#include "messaging/engine/commands/rtc_command.h"

#include <cstring>

#include "messaging/engine/commands/CSMsg.pb.h"

namespace KeshCloud {

// A null array or a count of 0 or less gives an empty vector; duplicates and empty ids are kept,
// so positions match the input.
std::vector<std::string> IdsOf(const CIdNameEntry* entries, int count) {
  std::vector<std::string> ids;
  // The id field is fixed-width: never read past it.
  for (int i = 0; entries != nullptr && i < count; ++i) {
    // An id that fills its field has no terminator; strnlen then returns the field size and the
    // whole field is taken.
    ids.emplace_back(entries[i].id, strnlen(entries[i].id, sizeof(entries[i].id)));
  }
  return ids;
}

// ---------------------------------------------------------------------------------------------
// Acknowledged requests

void CExitRTCRoomCommand::Send() {
  SendBuilt<ChannelInfosI>(Frame::kQuery, "rtcRExit", room(),
                           [](ChannelInfosI& m) { m.set_page(0); });
}

void CSendRTCPingCommand::Send() {
  SendBuilt<ChannelInfosI>(Frame::kQuery, "rtcPing", room(),
                           [](ChannelInfosI& m) { m.set_page(0); });
}

void CRTCPutDataCommand::Send() {
  // Notice name and content are set even when empty, unlike in the delete request below.
  SendBuilt<RtcPutData>(Frame::kPublish, "rtcSetData", room(), [&](RtcPutData& m) {
    m.set_i1(inner_);
    m.set_i2(data_type_);
    m.set_s3(key_);
    m.set_s4(value_);
    m.set_s5(notice_name_);
    m.set_s6(notice_content_);
  });
}

void CRTCDeleteDatasCommand::Send() {
  SendBuilt<RtcQuery>(Frame::kPublish, "rtcDelData", room(), [&](RtcQuery& m) {
    m.set_i1(inner_);
    m.set_i2(data_type_);
    for (const std::string& key : keys_) m.add_s3(key);
    // Without notice content the name is left out too, so a name alone is never sent.
    if (notice_content_.empty()) return;
    m.set_s4(notice_name_);
    m.set_s5(notice_content_);
  });
}

void CRTCSetUserStateCommand::Send() {
  SendBuilt<RtcState>(Frame::kQuery, "rtcUserState", room(),
                      [&](RtcState& m) { m.set_s1(state_); });
}

void CRTCSetUserDataCommand::Send() {
  SendBuilt<RtcDataI>(Frame::kQuery, "rtcSetOutData", room(), [&](RtcDataI& m) {
    m.set_i1(data_type_);
    // Each pair becomes one r2 entry in list order; repeated keys are not merged here.
    for (const auto& [key, value] : data_) {
      RtcKV* kv = m.add_r2();
      kv->set_s1(key);
      kv->set_s2(value);
    }
    m.set_s3(notice_name_);
    m.set_s4(notice_content_);
  });
}

// ---------------------------------------------------------------------------------------------
// Member answers

void CRtcMembersCommand::Decode() {
  RtcData answer;
  // Returning before ClaimReport leaves the report open, so Complete can still tell the listener
  // that the answer did not read.
  if (!ReadAnswer(&answer)) return;
  decoded_ = true;
  // Claiming here keeps Complete from following the success with a second call.
  if (listener_ == nullptr || !ClaimReport()) return;
  std::vector<CRTCUserData> records;
  records.reserve(static_cast<size_t>(answer.r1_size()));
  for (const RtcInfo& info : answer.r1()) {
    CRTCUserData& record = records.emplace_back();
    record.user_id = info.id();
    for (const RtcKV& kv : info.data()) record.data.emplace_back(kv.s1(), kv.s2());
  }
  std::string first, second;
  if (PassesTexts()) {
    first = answer.s2();
    // s3 is passed on only when the answer lists at least one member; s2 is passed even for an
    // empty list.
    if (!records.empty()) second = answer.s3();
  }
  // The array is a local, so its pointer is valid only during this call; an empty list arrives as
  // null with count 0.
  listener_->OnSuccess(records.empty() ? nullptr : records.data(),
                       static_cast<int>(records.size()), first, second);
}

void CRtcMembersCommand::Report(int32_t status) {
  if (listener_ == nullptr) return;
  // A successful answer that does not read still gets its one call.
  listener_->OnError(IsAnswerStatus(status) ? kCodeMessageCodecFailed : status);
}

void CJoinRTCRoomGetDataCommand::Send() {
  SendBuilt<ChannelInfosI>(Frame::kQuery, "rtcRJoin_data", room(), [&](ChannelInfosI& m) {
    m.set_page(room_type_);
    m.set_number(live_type_);
  });
}

void CGetRTCDatasCommand::Send() {
  // kind_ affects only the topic; the message carries just the order, in its page field.
  SendBuilt<ChannelInfosI>(Frame::kQuery, topic(), room(),
                           [&](ChannelInfosI& m) { m.set_page(order_); });
}

void CRTCGetUserDataCommand::Send() {
  SendBuilt<ChannelInvitationI>(Frame::kQuery, "rtcQryUserOutData", room(),
                                [&](ChannelInvitationI& m) {
                                  for (const std::string& id : user_ids_) m.add_users(id);
                                });
}

// ---------------------------------------------------------------------------------------------
// Room data and token

void CRTCGetDatasCommand::Send() {
  SendBuilt<RtcQuery>(Frame::kQuery, "rtcQryData", room_, [&](RtcQuery& m) {
    m.set_i1(inner_);
    m.set_i2(data_type_);
    for (const std::string& key : keys_) m.add_s3(key);
  });
}

void CRTCGetDatasCommand::Decode() {
  GroupI answer;
  if (!ReadAnswer(&answer)) return;
  decoded_ = true;
  if (listener_ == nullptr || !ClaimReport()) return;
  CRtcPairs pairs;
  pairs.reserve(static_cast<size_t>(answer.groupinfo_size()));
  // The answer reuses a user record for data: userid supplies the first text of the pair and
  // username the second.
  for (const UserInfo& info : answer.groupinfo()) pairs.emplace_back(info.userid(), info.username());
  listener_->OnSuccess(pairs.empty() ? nullptr : pairs.data(), static_cast<int>(pairs.size()));
}

void CRTCGetDatasCommand::Report(int32_t status) {
  if (listener_ == nullptr) return;
  // Reached with an answer status only when Decode made no claim, hence the codec error; other
  // statuses pass unchanged.
  listener_->OnError(IsAnswerStatus(status) ? kCodeMessageCodecFailed : status);
}

// Only the request is made here; the answer is handled by CTokenAnswerCommand.
void CRTCGetTokenCommand::Send() {
  SendBuilt<ChannelInfosI>(Frame::kQuery, "rtcToken", room_, [&](ChannelInfosI& m) {
    m.set_page(room_type_);
    m.set_number(live_type_);
  });
}

}  // namespace KeshCloud
