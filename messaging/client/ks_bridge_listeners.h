// The per-call listeners of the bridge between the engine and the client's operations, and the
// two holders of media sending. A client operation makes one listener on the heap with copies of
// the caller's blocks, hands it to one engine entry and returns; the engine calls exactly one of
// its operations once (at once on the caller's thread for a refusal, else on its processing
// thread), and the listener converts the answer, calls at most one block on that thread and
// deletes itself. Codes reach the blocks unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/client/ks_listeners.h"
#include "messaging/engine/transport/engine_listeners.h"
#include "messaging/model/chat_room_info.h"
#include "messaging/model/discussion.h"
#include "messaging/model/message.h"
#include "messaging/model/message_content.h"
#include "messaging/model/user_info.h"
#include "platform/base/executor.h"

class KSIMClient;

// --- Acknowledgements: status 0 calls success, any other the error block with it. ---

class KSPublishAckListener : public KeshCloud::PublishAckListener {
 public:
  KSPublishAckListener(KSVoidBlock success, KSErrorBlock error)
      : success_(std::move(success)), error_(std::move(error)) {}
  void OnComplete(int32_t code, const std::string& uid, int64_t time_ms) override;

 private:
  KSVoidBlock success_;
  KSErrorBlock error_;
};

// One name per operation family, all with the same answer.
#define KS_ACK_LISTENER(Name)                         \
  class Name final : public KSPublishAckListener {    \
   public:                                            \
    using KSPublishAckListener::KSPublishAckListener; \
  }
KS_ACK_LISTENER(KSOperationAckListener);
KS_ACK_LISTENER(KSGroupOperationListener);
KS_ACK_LISTENER(KSChatRoomOperationListener);
KS_ACK_LISTENER(KSBlackListOperationListener);
KS_ACK_LISTENER(KSPublishAckPushSettiongOperationListener);
KS_ACK_LISTENER(KSPublicServiceSubscribeListener);
KS_ACK_LISTENER(KSDeleteMessageListener);
KS_ACK_LISTENER(KSRecallMessageListener);
KS_ACK_LISTENER(KSRTCRoomListener);
KS_ACK_LISTENER(KSRTCRoomPingListener);
KS_ACK_LISTENER(KSChatroomStatusListener);
#undef KS_ACK_LISTENER

// Keeps the discussion id it was made for; the answer does not use it.
class KSSetInviteStatusListener final : public KSPublishAckListener {
 public:
  KSSetInviteStatusListener(KSVoidBlock success, KSErrorBlock error, std::string discussionId)
      : KSPublishAckListener(std::move(success), std::move(error)),
        discussion_id_(std::move(discussionId)) {}
  const std::string& discussionId() const { return discussion_id_; }

 private:
  std::string discussion_id_;
};

class KSClearHistoryMessageListener final : public KeshCloud::BizAckListener {
 public:
  KSClearHistoryMessageListener(KSVoidBlock success, KSErrorBlock error)
      : success_(std::move(success)), error_(std::move(error)) {}
  void OnComplete(int32_t code, int64_t value) override;

 private:
  KSVoidBlock success_;
  KSErrorBlock error_;
};

// Status 0 or 24002 (the token was already registered) succeed.
class KSUploadVoIPDeviceTokenListener final : public KeshCloud::TokenListener {
 public:
  KSUploadVoIPDeviceTokenListener(KSVoidBlock success, KSErrorBlock error)
      : success_(std::move(success)), error_(std::move(error)) {}
  void OnComplete(int32_t code, const std::string& text) override;

 private:
  KSVoidBlock success_;
  KSErrorBlock error_;
};

// Notification status: value 0 (not blocked) is passed on as 1, anything else as 0.
class KSStatusAckListener final : public KeshCloud::BizAckListener {
 public:
  KSStatusAckListener(std::function<void(int)> success, KSErrorBlock error)
      : success_(std::move(success)), error_(std::move(error)) {}
  void OnComplete(int32_t code, int64_t value) override;

 private:
  std::function<void(int)> success_;
  KSErrorBlock error_;
};

// Blacklist status: the value unchanged (0 in the list, 101 not).
class KSBlackListStatusListener final : public KeshCloud::BizAckListener {
 public:
  KSBlackListStatusListener(std::function<void(int)> success, KSErrorBlock error)
      : success_(std::move(success)), error_(std::move(error)) {}
  void OnComplete(int32_t code, int64_t value) override;

 private:
  std::function<void(int)> success_;
  KSErrorBlock error_;
};

// A text result; an empty text with status 0 counts as no answer and reaches the error block
// with 0.
class KSGetVoIPMediaChannelInfoListener final : public KeshCloud::TokenListener {
 public:
  KSGetVoIPMediaChannelInfoListener(std::function<void(const std::string&)> success,
                                    KSErrorBlock error)
      : success_(std::move(success)), error_(std::move(error)) {}
  void OnComplete(int32_t code, const std::string& text) override;

 private:
  std::function<void(const std::string&)> success_;
  KSErrorBlock error_;
};

// What the media uploader and downloaders hold while they ask the engine for a token or an
// address; the holder decides what the answer means.
class KSMediaTokenHolder {
 public:
  virtual ~KSMediaTokenHolder() = default;
  virtual void onGetUploadTokenCode(int code, const std::string& description) = 0;
  virtual void onGetDownloadURLCode(int code, const std::string& description) = 0;
};

class KSGetUploadTokenListener final : public KeshCloud::TokenListener {
 public:
  explicit KSGetUploadTokenListener(std::shared_ptr<KSMediaTokenHolder> holder)
      : holder_(std::move(holder)) {}
  void OnComplete(int32_t code, const std::string& text) override;

 private:
  std::shared_ptr<KSMediaTokenHolder> holder_;
};

class KSGetDownloadURLListener final : public KeshCloud::TokenListener {
 public:
  explicit KSGetDownloadURLListener(std::shared_ptr<KSMediaTokenHolder> holder)
      : holder_(std::move(holder)) {}
  void OnComplete(int32_t code, const std::string& text) override;

 private:
  std::shared_ptr<KSMediaTokenHolder> holder_;
};

// --- Record conversions. ---

class KSUserInfoOutputListener final : public KeshCloud::UserInfoListener {
 public:
  KSUserInfoOutputListener(std::function<void(std::shared_ptr<KSUserInfo>)> success,
                           KSErrorBlock error)
      : success_(std::move(success)), error_(std::move(error)) {}
  void OnSuccess(const std::string& user_id, const std::string& name,
                 const std::string& portrait_uri) override;
  void OnError(int32_t code) override;

 private:
  std::function<void(std::shared_ptr<KSUserInfo>)> success_;
  KSErrorBlock error_;
};

using KSDiscussionBlock = std::function<void(std::shared_ptr<KSDiscussion>)>;

class KSDiscussionInfoListener final : public KeshCloud::DiscussionInfoListener {
 public:
  KSDiscussionInfoListener(KSDiscussionBlock success, KSErrorBlock error)
      : success_(std::move(success)), error_(std::move(error)) {}
  // The first record is the discussion; its member text split at "\n" gives the members.
  void OnSuccess(const KeshCloud::CDiscussionRecord* records, int count) override;
  void OnError(int32_t code) override;
  static std::shared_ptr<KSDiscussion> discussionOf(const KeshCloud::CDiscussionRecord& record);

 private:
  KSDiscussionBlock success_;
  KSErrorBlock error_;
};

// Fetches a discussion from the server through a KSDiscussionInfoListener.
void RequestDiscussionInfo(KSIMClient& client, const std::string& discussionId,
                           KSDiscussionBlock success, KSErrorBlock error);

// A new discussion's id, then (on the discussion queue) the discussion itself; deleted once that
// fetch has answered.
class KSCreateDiscussionListener final : public KeshCloud::CreateDiscussionListener {
 public:
  KSCreateDiscussionListener(KSIMClient& client, KSDiscussionBlock success, KSErrorBlock error)
      : client_(client), success_(std::move(success)), error_(std::move(error)) {}
  void OnSuccess(const std::string& discussion_id) override;
  void OnError(int32_t code) override;

 private:
  KSIMClient& client_;
  KSDiscussionBlock success_;
  KSErrorBlock error_;
};

// Adding (100) or removing (101) members answers with the refreshed discussion; quitting (102)
// with none.
class KSOperateDiscussionListener final : public KeshCloud::PublishAckListener {
 public:
  static constexpr int kAddMembers = 100;
  static constexpr int kRemoveMember = 101;
  static constexpr int kQuit = 102;
  KSOperateDiscussionListener(KSIMClient& client, std::string discussionId, int operation,
                              KSDiscussionBlock success, KSErrorBlock error)
      : client_(client),
        discussion_id_(std::move(discussionId)),
        operation_(operation),
        success_(std::move(success)),
        error_(std::move(error)) {}
  void OnComplete(int32_t code, const std::string& uid, int64_t time_ms) override;

 private:
  KSIMClient& client_;
  std::string discussion_id_;
  int operation_;
  KSDiscussionBlock success_;
  KSErrorBlock error_;
};

class KSChatRoomInfoListener final : public KeshCloud::ChatroomInfoListener {
 public:
  // `order`: 1 ascending join time, 2 descending, 0 no member list wanted.
  KSChatRoomInfoListener(std::string roomId, int order,
                         std::function<void(std::shared_ptr<KSChatRoomInfo>)> success,
                         KSErrorBlock error)
      : room_id_(std::move(roomId)),
        order_(order),
        success_(std::move(success)),
        error_(std::move(error)) {}
  void OnSuccess(int32_t total_members, const KeshCloud::CChatroomMemberRecord* records,
                 int count) override;
  void OnError(int32_t code) override;

 private:
  std::string room_id_;
  int order_;
  std::function<void(std::shared_ptr<KSChatRoomInfo>)> success_;
  KSErrorBlock error_;
};

class KSBlacklistInfoListener final : public KeshCloud::BlacklistInfoListener {
 public:
  using Success = std::function<void(std::optional<std::vector<std::string>>)>;
  KSBlacklistInfoListener(Success success, KSErrorBlock error)
      : success_(std::move(success)), error_(std::move(error)) {}
  // An empty text gives none; otherwise the ids split at "\n" (a trailing one gives a last empty
  // id).
  void OnSuccess(const std::string& user_ids) override;
  void OnError(int32_t code) override;

 private:
  Success success_;
  KSErrorBlock error_;
};

// Quiet hours: the start time and the span in minutes, unchanged.
class KSPushSettingOperationListener final : public KeshCloud::PushSettingListener {
 public:
  using Success = std::function<void(std::optional<std::string>, int64_t)>;
  KSPushSettingOperationListener(Success success, KSErrorBlock error)
      : success_(std::move(success)), error_(std::move(error)) {}
  void OnSuccess(const std::string& text, int64_t number) override;
  void OnError(int32_t code) override;

 private:
  Success success_;
  KSErrorBlock error_;
};

// Remote history: one message per record, in the answer's order; bytes of a record that are not
// UTF-8 read as U+FFFD.
class KSHistoryMessageListener final : public KeshCloud::HistoryMessageListener {
 public:
  using Success = std::function<void(std::vector<std::shared_ptr<KSMessage>>, bool hasMore)>;
  KSHistoryMessageListener(const KSIMClient& client, Success success, KSErrorBlock error)
      : client_(client), success_(std::move(success)), error_(std::move(error)) {}
  void OnSuccess(const KeshCloud::CMessageInfo* records, int count, int64_t sync_time,
                 bool has_more) override;
  void OnError(int32_t code) override;

 private:
  const KSIMClient& client_;
  Success success_;
  KSErrorBlock error_;
};

class KSRTCDataListListener final : public KeshCloud::RTCDataListListener {
 public:
  using Success = std::function<void(std::map<std::string, std::string>)>;
  KSRTCDataListListener(Success success, KSErrorBlock error)
      : success_(std::move(success)), error_(std::move(error)) {}
  // A later pair replaces an earlier one with the same key.
  void OnSuccess(const std::pair<std::string, std::string>* pairs, int count) override;
  void OnError(int32_t code) override;

 private:
  Success success_;
  KSErrorBlock error_;
};

// --- Sending. ---
// The caller's message is never changed on the engine's thread while the caller may read it:
// the answer is applied to it and the blocks run on the caller's executor (the main loop unless
// another is given), after which the listener deletes itself.

class KSSendMessageListener final : public KeshCloud::PublishAckListener {
 public:
  KSSendMessageListener(KSIMClient& client, std::shared_ptr<KSMessage> message,
                        std::function<void(int64_t messageId)> success,
                        std::function<void(int code, int64_t messageId)> error,
                        std::shared_ptr<void> object, base::Executor* callerQueue = nullptr);
  // Sent: the server's uid and status 30; failed: status 20 and the engine's time. A failure
  // while a network is reachable restarts the reconnect attempts.
  void OnComplete(int32_t code, const std::string& uid, int64_t time_ms) override;
  // A send that failed before it reached the engine (the stored row is already marked failed):
  // the caller hears `code`; the connection is not touched.
  void OnLocalFailure(int32_t code);

 private:
  void Finish(int32_t code, const std::string& uid, int64_t time_ms);
  KSIMClient& client_;
  std::shared_ptr<KSMessage> message_;
  std::function<void(int64_t)> success_;
  std::function<void(int, int64_t)> error_;
  std::shared_ptr<void> object_;
  base::Executor* queue_;
};

class KSSendMessageExListener final : public KeshCloud::PublishAckListener {
 public:
  KSSendMessageExListener(KSIMClient& client, std::shared_ptr<KSMessage> message,
                          std::function<void(std::shared_ptr<KSMessage>)> success,
                          std::function<void(int code, std::shared_ptr<KSMessage>)> error,
                          base::Executor* callerQueue = nullptr);
  // Sent with a success block: the uid and the server time; a failure leaves the message as it
  // was.
  void OnComplete(int32_t code, const std::string& uid, int64_t time_ms) override;

 private:
  KSIMClient& client_;
  std::shared_ptr<KSMessage> message_;
  std::function<void(std::shared_ptr<KSMessage>)> success_;
  std::function<void(int, std::shared_ptr<KSMessage>)> error_;
  base::Executor* queue_;
};

// --- Holders of media sending (plain objects owned by the sending flow). ---

struct KSUploadImageStatusListener {
  KSUploadImageStatusListener(std::shared_ptr<KSMessage> message,
                              std::function<void(int progress)> update,
                              std::function<void(std::shared_ptr<KSMessageContent>)> success,
                              std::function<void(int code)> error)
      : currentMessage(std::move(message)),
        updateBlock(std::move(update)),
        successBlock(std::move(success)),
        errorBlock(std::move(error)) {}
  std::shared_ptr<KSMessage> currentMessage;
  std::function<void(int)> updateBlock;
  std::function<void(std::shared_ptr<KSMessageContent>)> successBlock;
  std::function<void(int)> errorBlock;
};

struct KSUploadMediaStatusListener {
  KSUploadMediaStatusListener(std::shared_ptr<KSMessage> message,
                              std::function<void(int progress)> update,
                              std::function<void(std::shared_ptr<KSMessageContent>)> success,
                              std::function<void(int code)> error, std::function<void()> cancel)
      : currentMessage(std::move(message)),
        updateBlock(std::move(update)),
        successBlock(std::move(success)),
        errorBlock(std::move(error)),
        cancelBlock(std::move(cancel)) {}
  // An application that uploads its own media cancels in its own code: this only says so.
  void cancelUpload() const;
  std::shared_ptr<KSMessage> currentMessage;
  std::function<void(int)> updateBlock;
  std::function<void(std::shared_ptr<KSMessageContent>)> successBlock;
  std::function<void(int)> errorBlock;
  std::function<void()> cancelBlock;
};
