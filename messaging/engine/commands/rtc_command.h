// The signalling of real-time call rooms: join (with the members' data), exit, the member list
// with or without data, keep-alive pings, the room token, key/value data of the room (inner and
// outer kinds, chosen by `inner`), the signed-in member's state and data, and the data of listed
// members. Nothing is stored; every result goes to the listener. The frame's target is the room.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "messaging/engine/commands/request_command.h"
#include "messaging/engine/commands/token_command.h"

namespace KeshCloud {

// A call-room argument the engine refuses (state, member data and user-data reads).
inline constexpr int32_t kCodeRtcInvalidArgument = 25101;

using CRtcPairs = std::vector<std::pair<std::string, std::string>>;

// The ids of `count` CIdNameEntry records, in order (none for a null array).
std::vector<std::string> IdsOf(const CIdNameEntry* entries, int count);

// Commands answered through PublishAckListener::OnComplete(status, empty text, 0).
class CRtcAckCommand : public CRequestCommand {
 public:
  void Decode() override {}

 protected:
  CRtcAckCommand(const char* tag, const char* complete_tag, std::string room_id,
                 PublishAckListener* listener)
      : CRequestCommand(tag, complete_tag), room_(std::move(room_id)), listener_(listener) {}
  void Fail(int32_t code) override { Report(code); }
  void Report(int32_t status) override {
    if (listener_ != nullptr) listener_->OnComplete(status, std::string(), 0);
  }
  const std::string& room() const { return room_; }

 private:
  std::string room_;
  PublishAckListener* listener_;
};

class CExitRTCRoomCommand : public CRtcAckCommand {
 public:
  CExitRTCRoomCommand(std::string room_id, PublishAckListener* listener)
      : CRtcAckCommand("exit_rtcroom", "exit_rtcroom", std::move(room_id), listener) {}
  void Send() override;
};

// Writes no log line, failures included: pings are frequent.
class CSendRTCPingCommand : public CRtcAckCommand {
 public:
  CSendRTCPingCommand(std::string room_id, PublishAckListener* listener)
      : CRtcAckCommand(nullptr, nullptr, std::move(room_id), listener) {}
  void Send() override;
};

class CRTCPutDataCommand : public CRtcAckCommand {
 public:
  CRTCPutDataCommand(std::string room_id, int32_t inner, int32_t data_type, std::string key,
                     std::string value, std::string notice_name, std::string notice_content,
                     PublishAckListener* listener)
      : CRtcAckCommand("rtc_put_data", "rtc_put_data failed", std::move(room_id), listener),
        inner_(inner),
        data_type_(data_type),
        key_(std::move(key)),
        value_(std::move(value)),
        notice_name_(std::move(notice_name)),
        notice_content_(std::move(notice_content)) {}
  void Send() override;

 private:
  int32_t inner_;
  int32_t data_type_;
  std::string key_, value_, notice_name_, notice_content_;
};

class CRTCDeleteDatasCommand : public CRtcAckCommand {
 public:
  CRTCDeleteDatasCommand(std::string room_id, int32_t inner, int32_t data_type,
                         std::vector<std::string> keys, std::string notice_name,
                         std::string notice_content, PublishAckListener* listener)
      : CRtcAckCommand("rtc_del_data", "rtc_del_data failed", std::move(room_id), listener),
        inner_(inner),
        data_type_(data_type),
        keys_(std::move(keys)),
        notice_name_(std::move(notice_name)),
        notice_content_(std::move(notice_content)) {}
  void Send() override;

 private:
  int32_t inner_;
  int32_t data_type_;
  std::vector<std::string> keys_;
  std::string notice_name_, notice_content_;
};

class CRTCSetUserStateCommand : public CRtcAckCommand {
 public:
  CRTCSetUserStateCommand(std::string room_id, std::string state, PublishAckListener* listener)
      : CRtcAckCommand("rtc_user_state", "rtc_user_state", std::move(room_id), listener),
        state_(std::move(state)) {}
  void Send() override;

 private:
  std::string state_;
};

class CRTCSetUserDataCommand : public CRtcAckCommand {
 public:
  CRTCSetUserDataCommand(std::string room_id, int32_t data_type, CRtcPairs data,
                         std::string notice_name, std::string notice_content,
                         PublishAckListener* listener)
      : CRtcAckCommand("rtc_set_user_data", "rtc_set_user_data", std::move(room_id), listener),
        data_type_(data_type),
        data_(std::move(data)),
        notice_name_(std::move(notice_name)),
        notice_content_(std::move(notice_content)) {}
  void Send() override;

 private:
  int32_t data_type_;
  CRtcPairs data_;
  std::string notice_name_, notice_content_;
};

// Commands answered with room members (RtcData) through RTCDatasListener: OnSuccess from Decode,
// OnError from Complete for a failed answer, and OnError(30017) for an answer that does not read.
class CRtcMembersCommand : public CRequestCommand {
 public:
  void Decode() override;

 protected:
  CRtcMembersCommand(const char* tag, std::string room_id, RTCDatasListener* listener)
      : CRequestCommand(tag, tag), room_(std::move(room_id)), listener_(listener) {}
  void Fail(int32_t code) override {
    if (listener_ != nullptr) listener_->OnError(code);
  }
  void Report(int32_t status) override;
  // Whether the answer's s2 and s3 go to the listener (the join's), else two empty texts.
  virtual bool PassesTexts() const { return false; }
  const std::string& room() const { return room_; }

 private:
  std::string room_;
  bool decoded_ = false;
  RTCDatasListener* listener_;
};

class CJoinRTCRoomGetDataCommand : public CRtcMembersCommand {
 public:
  CJoinRTCRoomGetDataCommand(std::string room_id, int32_t room_type, int32_t live_type,
                             RTCDatasListener* listener)
      : CRtcMembersCommand("join_room_get_data", std::move(room_id), listener),
        room_type_(room_type),
        live_type_(live_type) {}
  void Send() override;

 protected:
  bool PassesTexts() const override { return true; }

 private:
  int32_t room_type_;
  int32_t live_type_;
};

class CGetRTCDatasCommand : public CRtcMembersCommand {
 public:
  // `kind` 3 lists the members with their data ("rtcUData"), any other only the members.
  CGetRTCDatasCommand(std::string room_id, int32_t kind, int32_t order, RTCDatasListener* listener)
      : CRtcMembersCommand("get_data", std::move(room_id), listener),
        kind_(kind),
        order_(order) {}
  void Send() override;
  const char* topic() const { return kind_ == 3 ? "rtcUData" : "rtcUList"; }

 private:
  int32_t kind_;
  int32_t order_;
};

class CRTCGetUserDataCommand : public CRtcMembersCommand {
 public:
  CRTCGetUserDataCommand(std::string room_id, std::vector<std::string> user_ids,
                         RTCDatasListener* listener)
      : CRtcMembersCommand("rtc_get_user_data", std::move(room_id), listener),
        user_ids_(std::move(user_ids)) {}
  void Send() override;

 private:
  std::vector<std::string> user_ids_;
};

// The room's data of the listed keys: RTCDataListListener::OnSuccess(pairs, count) from Decode.
class CRTCGetDatasCommand : public CRequestCommand {
 public:
  CRTCGetDatasCommand(std::string room_id, int32_t inner, int32_t data_type,
                      std::vector<std::string> keys, RTCDataListListener* listener)
      : CRequestCommand("rtc_get_data", "rtc_get_data failed"),
        room_(std::move(room_id)),
        inner_(inner),
        data_type_(data_type),
        keys_(std::move(keys)),
        listener_(listener) {}
  void Send() override;
  void Decode() override;

 protected:
  void Fail(int32_t code) override {
    if (listener_ != nullptr) listener_->OnError(code);
  }
  void Report(int32_t status) override;

 private:
  std::string room_;
  int32_t inner_;
  int32_t data_type_;
  std::vector<std::string> keys_;
  bool decoded_ = false;
  RTCDataListListener* listener_;
};

// The room token: TokenListener::OnComplete(status, token), like the vendor token.
class CRTCGetTokenCommand : public CTokenAnswerCommand {
 public:
  CRTCGetTokenCommand(std::string room_id, int32_t room_type, int32_t live_type,
                      TokenListener* listener)
      : CTokenAnswerCommand("rtc_token", true, listener),
        room_(std::move(room_id)),
        room_type_(room_type),
        live_type_(live_type) {}
  void Send() override;

 private:
  std::string room_;
  int32_t room_type_;
  int32_t live_type_;
};

}  // namespace KeshCloud
