// The engine's answer interface ICallback and the listener interfaces that the messaging client
// implements. Declarations only. The engine never deletes a listener: one passed with a single
// request deletes itself after its one answer; installed listeners live as long as the client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "messaging/engine/transport/engine_records.h"
#include "messaging/engine/transport/protocol_log.h"

namespace KeshCloud {

// How the transport and the processing thread answer a command or the connect callback.
class ICallback {
 public:
  virtual ~ICallback() = default;
  virtual void OnData(const uint8_t* bytes, size_t length) = 0;
  virtual void OnResult(int32_t code, const std::string& text, int64_t detail, int64_t round_trip,
                        const std::string& extra) = 0;
  virtual void OnText(const std::string& text, int64_t number) = 0;
};

class MessageListener {
 public:
  virtual ~MessageListener() = default;
  // `left`: messages still to come in the same batch; `offline`: sent before this connection's
  // CONNACK time. The last two ints are passed as 0.
  virtual void OnReceived(const CMessageInfo& record, int left, bool offline, int flag1,
                          int flag2) = 0;
  // A batch of a sync run: `more` is 1 while later batches of the run follow, `signal_count` the
  // number of its records of registered signal types.
  virtual void OnReceivedBatch(const std::vector<CMessageInfo>& records, int more,
                               int signal_count) = 0;
};

class FilterListener {
 public:
  virtual ~FilterListener() = default;
  virtual std::string GetSearchableWords(const std::string& object_name,
                                         const std::string& content) = 0;
};

class ExceptionListener {
 public:
  virtual ~ExceptionListener() = default;
  virtual void OnException(int32_t code, int32_t detail, const std::string& text) = 0;
  virtual void OnPingResponse() = 0;
};

class ConnectionCollectionListener {
 public:
  virtual ~ConnectionCollectionListener() = default;
  virtual void OnCollect(const collectionEntry& entry) = 0;
};

class StatusNotificationListener {
 public:
  virtual ~StatusNotificationListener() = default;
  virtual void OnNotify(const std::string& chatroom_id) = 0;
};

class RealTimeLogListener {
 public:
  virtual ~RealTimeLogListener() = default;
  virtual void OnRealTimeLog(const CRealTimeLogRecord& record) = 0;
  virtual void OnLogUpload(const std::string& text) = 0;
};

class ConnectAckListener {
 public:
  virtual ~ConnectAckListener() = default;
  virtual void OnConnectAck(int32_t code, const std::string& user_id, int32_t detail,
                            int32_t round_trip, const std::string& text) = 0;
  virtual void OnDatabaseOpened(int32_t code) = 0;
};

class PublishAckListener {
 public:
  virtual ~PublishAckListener() = default;
  virtual void OnComplete(int32_t code, const std::string& uid, int64_t time_ms) = 0;
};

class TokenListener {
 public:
  virtual ~TokenListener() = default;
  virtual void OnComplete(int32_t code, const std::string& text) = 0;
};

class BizAckListener {
 public:
  virtual ~BizAckListener() = default;
  virtual void OnComplete(int32_t code, int64_t number) = 0;
};

class UserInfoListener {
 public:
  virtual ~UserInfoListener() = default;
  virtual void OnSuccess(const std::string& user_id, const std::string& name,
                         const std::string& portrait_uri) = 0;
  virtual void OnError(int32_t code) = 0;
};

class DiscussionInfoListener {
 public:
  virtual ~DiscussionInfoListener() = default;
  virtual void OnSuccess(const CDiscussionRecord* records, int count) = 0;
  virtual void OnError(int32_t code) = 0;
};

class CreateDiscussionListener {
 public:
  virtual ~CreateDiscussionListener() = default;
  virtual void OnSuccess(const std::string& discussion_id) = 0;
  virtual void OnError(int32_t code) = 0;
};

class ChatroomInfoListener {
 public:
  virtual ~ChatroomInfoListener() = default;
  virtual void OnSuccess(int32_t total_members, const CChatroomMemberRecord* records,
                         int count) = 0;
  virtual void OnError(int32_t code) = 0;
};

class BlacklistInfoListener {
 public:
  virtual ~BlacklistInfoListener() = default;
  // User ids separated by "\n".
  virtual void OnSuccess(const std::string& user_ids) = 0;
  virtual void OnError(int32_t code) = 0;
};

class PushSettingListener {
 public:
  virtual ~PushSettingListener() = default;
  virtual void OnSuccess(const std::string& text, int64_t number) = 0;
  virtual void OnError(int32_t code) = 0;
};

class AccountListener {
 public:
  virtual ~AccountListener() = default;
  virtual void OnSuccess(const CPublicServiceInfo* records, int count) = 0;
  virtual void OnError(int32_t code) = 0;
};

class HistoryMessageListener {
 public:
  virtual ~HistoryMessageListener() = default;
  virtual void OnSuccess(const CMessageInfo* records, int count, int64_t sync_time,
                         bool has_more) = 0;
  virtual void OnError(int32_t code) = 0;
};

class UserSettingListener {
 public:
  virtual ~UserSettingListener() = default;
  virtual void OnSuccess(int64_t version) = 0;
  virtual void OnError(int32_t code) = 0;
};

class RTCDatasListener {
 public:
  virtual ~RTCDatasListener() = default;
  virtual void OnSuccess(const CRTCUserData* records, int count, const std::string& text1,
                         const std::string& text2) = 0;
  virtual void OnError(int32_t code) = 0;
};

class RTCDataListListener {
 public:
  virtual ~RTCDataListListener() = default;
  virtual void OnSuccess(const std::pair<std::string, std::string>* pairs, int count) = 0;
  virtual void OnError(int32_t code) = 0;
};

}  // namespace KeshCloud
