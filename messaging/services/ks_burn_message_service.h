// KSBurnMessageService: burn-after-reading messages of private and encrypted conversations. When
// the recipient shows one, its countdown starts; at the next tick the sender is told with a burn
// notice and deletes its own copy; at zero the recipient deletes its copy, locally and on the
// server. The burn start is stored with the message, so a countdown resumes (or ends) when the
// message is next loaded. The one-second tick, the notice batching and the retries of a failed
// remote delete run on the main loop's clock.
//
// A burn notice deletes only messages of the notice's own conversation: from the peer, this
// user's sent messages; from the user's own other device, the messages the user received.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "messaging/model/message.h"
#include "messaging/services/ks_resend_message_service.h"
#include "messaging/services/ks_service_host.h"
#include "platform/base/run_loop.h"

class KSMessageDestructDelegate {
 public:
  virtual ~KSMessageDestructDelegate() = default;
  // Remaining whole seconds; 0 means the message is gone.
  virtual void onMessageDestructing(const std::shared_ptr<KSMessage>& message,
                                    int64_t remainDuration) = 0;
};

class KSBurnMessageService {
 public:
  static constexpr char kNoticeKeySeparator[] = "%^&*$&^";
  // A notice the server refuses with this code is not worth keeping for a resend.
  static constexpr int kCodeNoticeNotKept = 20604;
  // A failed remote delete is tried again after 1 s, then twice as long each time, up to this.
  static constexpr auto kMaxRemoteDeleteDelay = std::chrono::seconds(64);

  KSBurnMessageService(KSServiceHost& host, KSResendMessageService& resend);
  ~KSBurnMessageService();
  KSBurnMessageService(const KSBurnMessageService&) = delete;
  KSBurnMessageService& operator=(const KSBurnMessageService&) = delete;

  void setKSMessageDestructDelegate(std::weak_ptr<KSMessageDestructDelegate> delegate);
  void setDelegate(std::weak_ptr<KSMessageDestructDelegate> delegate) {
    setKSMessageDestructDelegate(std::move(delegate));
  }
  void addBurnMessage(const std::shared_ptr<KSMessage>& message);
  void addBurnMessage(const std::shared_ptr<KSMessage>& message, int64_t beginTime);
  void addBurnMessages(const std::vector<std::shared_ptr<KSMessage>>& messages);
  void removeBurnMessage(const std::shared_ptr<KSMessage>& message);
  void removeBurnMessages(const std::vector<std::shared_ptr<KSMessage>>& messages);
  std::optional<int64_t> burnMessageRemainDuration(const std::string& messageUId) const;
  // False when the message's time had run out and it was deleted just now.
  bool beginBurnMessageIfNeed(const std::shared_ptr<KSMessage>& message);
  // True for a burn notice content, which it handles.
  bool didHoldBurnNoticeMessage(const std::shared_ptr<KSMessage>& message);
  static std::optional<std::string> getMessageBurnTime(const KSMessage& message);
  void setMessageBurnTime(const std::shared_ptr<KSMessage>& message, const std::string& saveTime);
  void deleteRemoteMessage(const std::shared_ptr<KSMessage>& message, bool isDeleteLocal);
  // Queues the message's uid for a burn notice to its sender.
  void sendDeleteNoticeMessage(const std::shared_ptr<KSMessage>& message);
  // Sends the waiting notices (once per tick).
  void delayedSendMessage();
  void timerAction();
  static std::string noticeKey(const std::string& targetId, uint32_t conversationType);
  bool isTicking() const;
  // Whether burn notices wait to be sent (or for their send's answer).
  bool hasWaitingNotices() const;

 private:
  void whisperChangeRefresh(const std::shared_ptr<KSMessage>& message, int64_t duration);
  void whisperEndRefresh(const std::shared_ptr<KSMessage>& message);
  std::shared_ptr<KSMessage> messageByUId(const std::string& uid);
  void startTick();
  void scheduleTick();
  void remoteDelete(const std::shared_ptr<KSMessage>& message, std::chrono::seconds delay);
  static int64_t nowSeconds();

  KSServiceHost& host_;
  KSResendMessageService& resend_;
  mutable std::mutex mu_;  // the tables, the batches and the tick
  std::map<std::string, std::shared_ptr<KSMessage>> messages_;  // uid -> message
  std::map<std::string, int64_t> durations_;                    // uid -> remaining seconds
  std::map<std::string, std::vector<std::string>> notices_;     // notice key -> uids
  std::set<std::string> cached_notice_uids_;  // uids already handed to the resend cache
  bool ticking_ = false;
  size_t notices_in_flight_ = 0;  // sent, answer not yet heard
  std::weak_ptr<KSMessageDestructDelegate> delegate_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};
