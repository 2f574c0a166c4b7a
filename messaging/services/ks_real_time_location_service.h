// KSRealTimeLocationService: the entry point of real-time location sharing. It holds the
// configuration the messaging client gives it, decides whether a conversation may share, keeps
// one share per conversation while that share runs or someone holds it, takes the
// location-sharing messages out of the client's receive chain and hands the few the application
// is to see to its receive delegate. KSRealTimeLocationManager is the callers' façade.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "messaging/model/message.h"
#include "messaging/services/ks_real_time_location.h"
#include "platform/base/dispatch.h"

// What location sharing needs of the messaging client that hosts it.
class KSRealTimeLocationHost {
 public:
  using SendSuccess = std::function<void(int64_t messageId)>;
  using SendError = std::function<void(int code, int64_t messageId)>;

  virtual ~KSRealTimeLocationHost() = default;
  virtual std::string locationCurrentUserId() const = 0;
  // Sends into the conversation and answers the stored message (none when refused at once);
  // exactly one block runs later.
  virtual std::shared_ptr<KSMessage> locationSendMessage(
      uint32_t conversationType, const std::string& targetId,
      std::shared_ptr<KSMessageContent> content, const std::optional<std::string>& pushContent,
      SendSuccess success, SendError error) = 0;
  // A local outgoing message, not sent; a send time of 0 or less is stamped now.
  virtual std::shared_ptr<KSMessage> locationInsertOutgoingMessage(
      uint32_t conversationType, const std::string& targetId, uint32_t sentStatus,
      std::shared_ptr<KSMessageContent> content, int64_t sentTime) = 0;
  virtual bool locationDeleteLocalMessage(int64_t messageId) = 0;
  // To the application's receive delegate, never on the caller's thread.
  virtual void locationPostReceivedMessage(std::shared_ptr<KSMessage> message) = 0;
  // success(member ids) or error(code), once.
  virtual void locationGetDiscussion(const std::string& discussionId,
                                     std::function<void(std::vector<std::string>)> success,
                                     std::function<void(int)> error) = 0;
  virtual void locationRegisterMessageType(const KSMessageContentType& type) = 0;
};

class KSRealTimeLocationService {
 public:
  // Error codes of the validated lookup.
  static constexpr int kErrorNotEnabled = 0;
  static constexpr int kErrorConversationType = 1;
  static constexpr int kErrorTooManyMembers = 2;
  static constexpr int kErrorDiscussionUnavailable = 3;
  static constexpr int kErrorBadMaximum = 4;

  using Success = std::function<void(std::shared_ptr<KSRealTimeLocation>)>;
  using Error = std::function<void(int code)>;

  explicit KSRealTimeLocationService(KSRealTimeLocationHost& host);
  // Every share still alive is detached (it sends nothing more) and stops.
  ~KSRealTimeLocationService();
  KSRealTimeLocationService(const KSRealTimeLocationService&) = delete;
  KSRealTimeLocationService& operator=(const KSRealTimeLocationService&) = delete;

  void configure(bool enabled, std::vector<int64_t> conversationTypes, int64_t maxParticipants,
                 double refreshInterval, double distanceFilter);
  bool configured() const;
  std::vector<int64_t> allowedConversationTypes() const;
  int64_t maxParticipantsCount() const;
  double timeInterval() const;
  double distanceFilter() const;
  int64_t participantTimeroutSec() const { return participant_timeout_; }

  // The checked way to a share; the blocks run once (see the error codes above).
  void getRealTimeLocation(uint32_t conversationType, const std::string& targetId, Success success,
                           Error error);
  // The share of the conversation, made on first request; no checks.
  std::shared_ptr<KSRealTimeLocation> getRealTimeLocation(uint32_t conversationType,
                                                          const std::string& targetId);
  // The share if one is kept now, without making one.
  std::shared_ptr<KSRealTimeLocation> existingRealTimeLocation(uint32_t conversationType,
                                                               const std::string& targetId);
  size_t realTimeLocationCount();

  void postReceivedMessage(const std::shared_ptr<KSMessage>& message);
  // True when the message is a location-sharing one and went to its share.
  bool onReceived(const std::shared_ptr<KSMessage>& message);

  // Shares call these on their own queue.
  KSRealTimeLocationHost& host() { return host_; }
  // A share with nothing running is no longer kept by the service: it goes as soon as no caller
  // holds it either.
  void setShareLive(KSRealTimeLocation& share, bool live);

  // The process's one queue of every share's observer calls.
  static base::SerialQueue& workQueue();

 private:
  using Key = std::pair<uint32_t, std::string>;
  struct Entry {
    std::weak_ptr<KSRealTimeLocation> share;
    std::shared_ptr<KSRealTimeLocation> kept;  // while it runs
  };
  std::shared_ptr<KSRealTimeLocation> lookupLocked(const Key& key, bool create);
  void pruneLocked();

  KSRealTimeLocationHost& host_;
  const int64_t participant_timeout_ = KSRealTimeLocation::kDefaultParticipantTimeoutSeconds;

  mutable std::mutex mu_;
  bool configured_ = false;
  std::vector<int64_t> allowed_types_;
  int64_t max_participants_ = 0;
  double time_interval_ = KSRealTimeLocation::kDefaultRefreshSeconds;
  double distance_filter_ = KSRealTimeLocation::kDefaultDistanceFilter;
  std::map<Key, Entry> shares_;

  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

// The callers' way to a share of one client's service.
class KSRealTimeLocationManager {
 public:
  explicit KSRealTimeLocationManager(KSRealTimeLocationService& service) : service_(service) {}
  void getRealTimeLocationProxy(
      uint32_t conversationType, const std::string& targetId,
      std::function<void(std::shared_ptr<KSRealTimeLocationProxy>)> success,
      std::function<void(int)> error);

 private:
  KSRealTimeLocationService& service_;
};
