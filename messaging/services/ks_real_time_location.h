// KSRealTimeLocation: the real-time location share of one conversation. It keeps the members
// taking part and their last positions, runs this device's location updates and a refresh timer
// while this user shares, exchanges the location-sharing messages through its host and tells
// its observers. Its behaviour is a state machine of five states (idle, end, outgoing, incoming,
// connected) whose events run one at a time on the share's own queue.
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "messaging/infra/state_machine.h"
#include "messaging/infra/ts_mutable_dictionary.h"
#include "messaging/model/message.h"
#include "messaging/services/ks_real_time_location_contents.h"
#include "platform/base/dispatch.h"
#include "platform/base/timer.h"
#include "platform/device/location_manager.h"

class KSRealTimeLocationService;

// Status values of a share.
enum KSRealTimeLocationStatus : int64_t {
  KSRealTimeLocationStatusIdle = 0,
  KSRealTimeLocationStatusIncoming = 1,
  KSRealTimeLocationStatusOutgoing = 2,
  KSRealTimeLocationStatusConnected = 3,
};

// What a share tells; every method is optional (the defaults do nothing). An observer that
// overrides only the two-argument position form gets that one.
class KSRealTimeLocationObserver {
 public:
  virtual ~KSRealTimeLocationObserver() = default;
  virtual void onRealTimeLocationStatusChange(int64_t /*status*/) {}
  virtual void onReceiveLocation(const device::Location& location, uint32_t /*type*/,
                                 const std::string& userId) {
    onReceiveLocation(location, userId);
  }
  virtual void onReceiveLocation(const device::Location& /*location*/,
                                 const std::string& /*userId*/) {}
  virtual void onParticipantsJoin(const std::string& /*userId*/) {}
  virtual void onParticipantsQuit(const std::string& /*userId*/) {}
  virtual void onUpdateLocationFailed(const std::string& /*description*/) {}
  virtual void onStartRealTimeLocationFailed(int64_t /*messageId*/) {}
};

// What callers of the service reach a share through.
class KSRealTimeLocationProxy {
 public:
  virtual ~KSRealTimeLocationProxy() = default;
  virtual void startRealTimeLocation() = 0;
  virtual void joinRealTimeLocation() = 0;
  virtual void quitRealTimeLocation() = 0;
  virtual void addRealTimeLocationObserver(std::shared_ptr<KSRealTimeLocationObserver> o) = 0;
  virtual void removeRealTimeLocationObserver(
      const std::shared_ptr<KSRealTimeLocationObserver>& o) = 0;
  virtual std::vector<std::string> getParticipants() const = 0;
  virtual int64_t getStatus() const = 0;
  virtual std::optional<device::Location> getLocation(const std::string& userId) const = 0;
};

class KSRealTimeLocation : public KSRealTimeLocationProxy,
                           public device::LocationManagerDelegate,
                           public std::enable_shared_from_this<KSRealTimeLocation> {
 public:
  // Event numbers of the machine.
  enum Event : int64_t {
    kEventStart = 0,
    kEventJoin = 1,
    kEventQuit = 2,
    kEventStartReceived = 3,
    kEventJoinReceived = 4,
    kEventQuitReceived = 5,
    kEventStatusReceived = 6,
    kEventOwnLocation = 7,
    kEventStartSendFailed = 8,
    kEventTimerTick = 10,
    kEventLocationFailed = 11,
    kEventShutDown = 12,
  };
  static constexpr double kDefaultRefreshSeconds = 5.0;
  static constexpr double kDefaultDistanceFilter = 50.0;
  static constexpr int64_t kDefaultParticipantTimeoutSeconds = 15;

  // Made and started in idle; the service gives the rest of its settings. `service` is set
  // before the share exists for anyone else, so making one under the service's lock takes no
  // lock of the share's (its own calls into the service hold its lock first).
  static std::shared_ptr<KSRealTimeLocation> realTimeLocationWithtype(
      uint32_t conversationType, const std::string& targetId, base::SerialQueue& workQueue,
      KSRealTimeLocationService* service = nullptr);
  ~KSRealTimeLocation() override;
  KSRealTimeLocation(const KSRealTimeLocation&) = delete;
  KSRealTimeLocation& operator=(const KSRealTimeLocation&) = delete;

  const std::string& targetId() const { return target_id_; }
  uint32_t conversationType() const { return conversation_type_; }
  double refreshTimeInterval() const { return refresh_interval_.load(); }
  void setRefreshTimeInterval(double seconds) { refresh_interval_.store(seconds); }
  // Below 5 m reads (and stores) 10 m.
  double distanceFilter();
  void setDistanceFilter(double metres) { distance_filter_.store(metres); }
  int64_t participantTimeroutSec() const { return participant_timeout_.load(); }
  void setParticipantTimeroutSec(int64_t seconds) { participant_timeout_.store(seconds); }
  // The owning service; it detaches itself when it ends, after which nothing is sent.
  void setLocationShareService(KSRealTimeLocationService* service);

  // KSRealTimeLocationProxy.
  void startRealTimeLocation() override { raise(kEventStart); }
  void joinRealTimeLocation() override { raise(kEventJoin); }
  void quitRealTimeLocation() override { raise(kEventQuit); }
  void addRealTimeLocationObserver(std::shared_ptr<KSRealTimeLocationObserver> o) override;
  void removeRealTimeLocationObserver(
      const std::shared_ptr<KSRealTimeLocationObserver>& o) override;
  std::vector<std::string> getParticipants() const override;
  int64_t getStatus() const override { return status_.load(); }
  std::optional<device::Location> getLocation(const std::string& userId) const override;

  // Ends a running share: this user's sharing is quit, the others' positions are forgotten.
  void shutDownRealTimeLocation(std::any object = {}) { raise(kEventShutDown, std::move(object)); }
  // A received location-sharing message of this conversation.
  void onReveiveLocationShareMessage(const std::shared_ptr<KSMessage>& message);

  // device::LocationManagerDelegate (main thread).
  void did_change_authorization(device::LocationManager& manager) override;
  void did_update_locations(device::LocationManager& manager,
                            const std::vector<device::Location>& locations) override;
  void did_fail(device::LocationManager& manager, const device::LocationError& error) override;

  // For checks: the distance filter and accuracy the running location manager has, none when
  // updates are not running.
  std::optional<std::pair<double, double>> locationManagerSettings() const;
  bool isRefreshTimerRunning() const;

 private:
  enum class Kind { kIdle, kEnd, kOutgoing, kIncoming, kConnected };

  KSRealTimeLocation(uint32_t conversationType, std::string targetId, base::SerialQueue& workQueue);
  void buildMachine();
  void raise(int64_t event, std::any object = {});
  bool handle(Kind kind, int64_t event, const std::any& object);
  bool handleIdle(int64_t event, const std::any& object);
  bool handleOutgoing(int64_t event, const std::any& object);
  bool handleConnected(int64_t event, const std::any& object);
  bool handleIncoming(int64_t event, const std::any& object);
  bool handleWhileSharing(Kind kind, int64_t event, const std::any& object);
  void enter(Kind kind);
  void go(Kind kind);
  // After every event: tells the service whether this share still has anything running.
  void settle();

  std::string me() const;
  bool addParticipant(const std::string& userId, bool notify);
  bool removeParticipant(const std::string& userId, bool notify);
  bool isParticipant(const std::string& userId) const;
  void updateLocation(std::shared_ptr<KSLocation> location, const std::string& userId, bool notify);
  // A received position from someone who takes part: stored (and told when `notify`).
  bool takeStatus(const std::shared_ptr<KSMessage>& message, bool notify);
  void clearParticipants();

  void sendStartMessage();
  void sendJoinMessage();
  void sendQuitMessage();
  std::shared_ptr<KSMessage> sendLocationMessage();
  void insertFinishedMessage();
  void deleteLocally(const std::shared_ptr<KSMessage>& message);
  void postToApplication(const std::shared_ptr<KSMessage>& message);
  void checkParticipantStatus();

  void startUpdateLoaction();
  void stopUpdateLocation();
  void startTrackingLocation();
  void startRefreshTimer();
  void stopRefreshTimer();

  void report(std::function<void(KSRealTimeLocationObserver&)> call);
  void reportStatus(int64_t status);
  void reportStartFailed(int64_t messageId);
  void unhandled(Kind kind, int64_t event);

  const uint32_t conversation_type_;
  const std::string target_id_;
  base::SerialQueue& work_queue_;
  std::atomic<double> refresh_interval_{kDefaultRefreshSeconds};
  std::atomic<double> distance_filter_{kDefaultDistanceFilter};
  std::atomic<int64_t> participant_timeout_{kDefaultParticipantTimeoutSeconds};
  std::atomic<int64_t> status_{KSRealTimeLocationStatusIdle};

  mutable std::mutex service_mu_;  // held while the service is used, so detaching waits
  KSRealTimeLocationService* service_ = nullptr;

  mutable std::mutex mu_;  // the participants and observers
  std::vector<std::string> participants_;
  std::vector<std::shared_ptr<KSRealTimeLocationObserver>> observers_;

  KSTSMutableDictionary<std::shared_ptr<KSLocation>> current_locations_;
  std::shared_ptr<KSMessage> quit_message_;  // machine queue only

  // Main thread only.
  std::unique_ptr<device::LocationManager> location_manager_;
  std::shared_ptr<base::RepeatingTimer> refresh_timer_;
  mutable std::mutex main_mu_;  // what checks read of the two above
  std::optional<std::pair<double, double>> manager_settings_;
  bool timer_running_ = false;

  std::shared_ptr<KSState> idle_, end_, outgoing_, incoming_, connected_;
  std::unique_ptr<KSStateMachine> machine_;  // last: its queue ends first
};
