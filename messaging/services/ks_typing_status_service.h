// KSTypingStatusService: tells the peer of a private conversation that the user is composing
// (at most one signal per conversation per 6 s window) and keeps, per private conversation, the
// peers composing now, reporting every change of that set to the delegate on the main queue.
// A peer's entry ends 6 s after its latest signal (a timer on the main loop's clock) or when a
// stored message from that peer arrives.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "messaging/model/message.h"
#include "messaging/services/ks_service_host.h"
#include "platform/base/clock.h"
#include "platform/base/dispatch.h"
#include "platform/base/run_loop.h"

class KSUserTypingStatus {
 public:
  KSUserTypingStatus(std::string userId, std::string contentType)
      : userId(std::move(userId)), contentType(std::move(contentType)) {}
  std::string userId;
  std::string contentType;  // object name of the content being composed
};

class KSTypingStatusDelegate {
 public:
  virtual ~KSTypingStatusDelegate() = default;
  // `status` is absent when nobody is composing.
  virtual void onTypingStatusChanged(uint32_t conversationType, const std::string& targetId,
                                     const std::optional<std::vector<KSUserTypingStatus>>& status) = 0;
};

class KSTypingStatusService {
 public:
  static constexpr int32_t kUpdateSeconds = 6;

  explicit KSTypingStatusService(KSServiceHost& host);
  ~KSTypingStatusService();
  KSTypingStatusService(const KSTypingStatusService&) = delete;
  KSTypingStatusService& operator=(const KSTypingStatusService&) = delete;

  void sendTypingStatus(uint32_t conversationType, const std::string& targetId,
                        const std::string& objectName);
  void insertOrUpdateTypingStatus(const std::shared_ptr<KSMessage>& message);
  void updateForReceiveMessage(const std::shared_ptr<KSMessage>& message);
  void updateForSendOutMessage(uint32_t conversationType, const std::string& targetId,
                               const KSMessageContent* content);
  std::optional<std::vector<KSUserTypingStatus>> getCurrentTypingStatus(
      uint32_t conversationType, const std::string& targetId);
  void removeTypingStatus(uint32_t conversationType, const std::string& targetId,
                          const std::string& userId);
  void postTypingStatusChanged(uint32_t conversationType, const std::string& targetId);
  static bool isTypingStatusEnabled(uint32_t conversationType, const std::string& targetId);
  static std::string getConversationKey(uint32_t conversationType, const std::string& targetId);

  std::shared_ptr<KSTypingStatusDelegate> delegate() const;
  void setDelegate(std::weak_ptr<KSTypingStatusDelegate> delegate);
  // The queue the sends and table changes run on ("com.keshcloud.typingStatusQueue").
  base::SerialQueue& typingStatusQueue() { return queue_; }

 private:
  struct IncomingTypingEvent {
    std::string objectName;
    base::RunLoop::ScheduleId endTimer = 0;
  };
  void removeTypingStatusForTimeOut(uint32_t conversationType, const std::string& targetId,
                                    const std::string& userId, base::RunLoop::ScheduleId timer);
  std::optional<std::vector<KSUserTypingStatus>> currentLocked(const std::string& key) const;

  KSServiceHost& host_;
  base::SerialQueue queue_{"com.keshcloud.typingStatusQueue"};
  mutable std::mutex mu_;  // the tables and the delegate
  std::map<std::string, std::map<std::string, IncomingTypingEvent>> received_;
  std::map<std::string, base::MonoTime> sent_;
  std::weak_ptr<KSTypingStatusDelegate> delegate_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};
