/*
 * Runs one conversation's live location share as a state machine with idle, ended, outgoing,
 * incoming and connected states. Received messages, device positions, timer ticks and send
 * failures all become events through raise(), and the handler of the current state updates the
 * participants, sends messages and picks the next state. Device positions and the refresh timer
 * are handled on the main loop, and observers are called on the work queue. Posted work holds the
 * share weakly, so a pending job does not keep it alive. Separate mutexes guard the service
 * pointer, the participants and observers, and the values mirrored from the main loop.
 */
#include "messaging/services/ks_real_time_location.h"

#include <algorithm>
#include <chrono>

#include "messaging/infra/fw_log.h"
#include "messaging/services/ks_real_time_location_service.h"
#include "platform/base/bundle.h"
#include "platform/base/run_loop.h"

namespace {

constexpr char kLocationTag[] = "KSRealTimeLocation";
constexpr char kMachineName[] = "ks_location_share_name";
constexpr auto kStatusDelay = std::chrono::milliseconds(500);
constexpr auto kStartFailedDelay = std::chrono::milliseconds(200);
constexpr uint32_t kSentStatusSent = 30;

void LocationLog(int level, const std::string& keys, std::vector<base::Json> values = {}) {
  KSFwLog::log(level, KSLogTypeDEB, kLocationTag, keys, std::move(values));
}

// The cast matches the exact type, so an id raised as a plain int would come out as 0. Events that
// carry an id must pass an int64_t.
int64_t IdOf(const std::any& object) {
  auto held = std::any_cast<int64_t>(&object);
  return held ? *held : 0;
}

// Gives null both for an event raised without an object and for one holding another type, which is
// why the handlers test the result before using it.
template <class T>
std::shared_ptr<T> As(const std::any& object) {
  if (auto held = std::any_cast<std::shared_ptr<T>>(&object)) return *held;
  return nullptr;
}

// The table is indexed by the numeric value of Kind, so its order has to match the enum. go()
// depends on the same order.
const char* NameOf(int kind) {
  static const char* names[] = {"idleState", "endState", "onGoingState", "incommingState",
                                "connectedState"};
  return names[kind];
}

}  // namespace

std::shared_ptr<KSRealTimeLocation> KSRealTimeLocation::realTimeLocationWithtype(
    uint32_t conversationType, const std::string& targetId, base::SerialQueue& workQueue,
    KSRealTimeLocationService* service) {
  // The shared pointer must exist before buildMachine(): entering a state calls weak_from_this(),
  // which yields an empty pointer while no shared_ptr owns the object.
  std::shared_ptr<KSRealTimeLocation> share(
      new KSRealTimeLocation(conversationType, targetId, workQueue));
  // Set without service_mu_ because no other thread can know the new share yet. Every later access
  // takes the lock.
  share->service_ = service;
  share->buildMachine();
  return share;
}

KSRealTimeLocation::KSRealTimeLocation(uint32_t conversationType, std::string targetId,
                                       base::SerialQueue& workQueue)
    : conversation_type_(conversationType),
      target_id_(std::move(targetId)),
      work_queue_(workQueue) {}

// No strong reference to a share is ever taken on its machine's queue (the service lets go of
// its own on the shared work queue), so the machine is never joined from its own thread.
KSRealTimeLocation::~KSRealTimeLocation() {
  // Goes first because the state blocks capture a raw this and use the other members. Those
  // members must outlive the last block.
  machine_.reset();
  // Nothing of this share runs any more; what the main loop still holds finds it gone.
  if (refresh_timer_) refresh_timer_->invalidate();
  location_manager_.reset();
}

void KSRealTimeLocation::buildMachine() {
  machine_ = std::make_unique<KSStateMachine>(std::weak_ptr<void>(), kMachineName);
  // Builds the three blocks for one state. They differ only by the captured kind, and the real
  // work is done in enter() and handle().
  auto state = [this](Kind kind) {
    auto enterBlock = [this, kind](KSStateMachine&) {
      enter(kind);
      return kind != Kind::kEnd;  // the end state's parent (idle) enters too
    };
    auto leaveBlock = [kind](KSStateMachine&) {
      if (kind == Kind::kIdle) LocationLog(KSLogLevelV, "leave idleState");
      if (kind == Kind::kIncoming) LocationLog(KSLogLevelV, "leave incomming state");
      return kind != Kind::kEnd;
    };
    auto eventBlock = [this, kind](KSStateMachine&, int64_t event, const std::any& object,
                                   const std::any&) {
      // Returning false hands the event to the parent, so an ended share reacts exactly like an
      // idle one and a new start or join can revive it.
      if (kind == Kind::kEnd) return false;  // idle handles everything for its sub-state
      const bool handled = handle(kind, event, object);
      // Runs after each handled or refused event, so the service hears about liveness once the
      // handler has made its changes.
      settle();
      return handled;
    };
    return KSState::stateWithName(NameOf(static_cast<int>(kind)), enterBlock, eventBlock,
                                  leaveBlock);
  };
  idle_ = state(Kind::kIdle);
  end_ = state(Kind::kEnd);
  outgoing_ = state(Kind::kOutgoing);
  incoming_ = state(Kind::kIncoming);
  connected_ = state(Kind::kConnected);
  // Has to be linked before events arrive, since the end state answers none of them itself and
  // relies on idle as its parent.
  idle_->addSubState(end_);
  for (const auto& s : {idle_, end_, incoming_, outgoing_, connected_}) machine_->registerState(s);
  machine_->start();
}

// A setting below 5 is replaced by 10 and stored, so later reads agree. For example 3 becomes 10,
// while 5 stays 5.
double KSRealTimeLocation::distanceFilter() {
  if (distance_filter_.load() < 5) distance_filter_.store(10);
  return distance_filter_.load();
}

// Null detaches the share: messages are no longer sent and me() becomes empty. Because sends hold
// the same lock, none is still using the old service when this returns.
void KSRealTimeLocation::setLocationShareService(KSRealTimeLocationService* service) {
  std::lock_guard<std::mutex> hold(service_mu_);
  service_ = service;
}

void KSRealTimeLocation::raise(int64_t event, std::any object) {
  // An event raised while there is no machine is dropped.
  if (machine_) machine_->onEvent(event, std::move(object));
}

// --- Observers and lookups. ---

void KSRealTimeLocation::addRealTimeLocationObserver(
    std::shared_ptr<KSRealTimeLocationObserver> o) {
  if (!o) return;
  std::weak_ptr<KSRealTimeLocation> weak = weak_from_this();
  // Adding, removing and reporting share one serial queue, so they take effect in the order they
  // were called. The observer is held strongly from here until it is removed.
  work_queue_.post([weak, o] {
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard<std::mutex> hold(self->mu_);
    // Erasing first keeps each observer in the list once. Adding it again only moves it to the
    // end.
    std::erase(self->observers_, o);
    self->observers_.push_back(o);
  });
}

void KSRealTimeLocation::removeRealTimeLocationObserver(
    const std::shared_ptr<KSRealTimeLocationObserver>& o) {
  std::weak_ptr<KSRealTimeLocation> weak = weak_from_this();
  // The removal is queued too, so a report posted before it can still reach the observer after
  // this method has returned.
  work_queue_.post([weak, o] {
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard<std::mutex> hold(self->mu_);
    std::erase(self->observers_, o);
  });
}

// Returns a copy, so callers can walk the list while removeParticipant() changes the original.
std::vector<std::string> KSRealTimeLocation::getParticipants() const {
  std::lock_guard<std::mutex> hold(mu_);
  return participants_;
}

std::optional<device::Location> KSRealTimeLocation::getLocation(const std::string& userId) const {
  auto found = current_locations_.objectForKey(userId);
  if (!found || !*found) return std::nullopt;
  return (*found)->clLocation;
}

// Holds the distance filter first and the accuracy second, and is empty while no location manager
// exists. The copy lets other threads read the settings without touching the manager, which
// belongs to the main loop.
std::optional<std::pair<double, double>> KSRealTimeLocation::locationManagerSettings() const {
  std::lock_guard<std::mutex> hold(main_mu_);
  return manager_settings_;
}

bool KSRealTimeLocation::isRefreshTimerRunning() const {
  std::lock_guard<std::mutex> hold(main_mu_);
  return timer_running_;
}

void KSRealTimeLocation::report(std::function<void(KSRealTimeLocationObserver&)> call) {
  std::weak_ptr<KSRealTimeLocation> weak = weak_from_this();
  work_queue_.post([weak, call = std::move(call)] {
    auto self = weak.lock();
    if (!self) return;
    std::vector<std::shared_ptr<KSRealTimeLocationObserver>> list;
    {
      std::lock_guard<std::mutex> hold(self->mu_);
      // The list is copied so that observers are called without mu_ held. An observer that calls
      // getParticipants() from its callback would otherwise deadlock.
      list = self->observers_;
    }
    for (const auto& o : list) call(*o);
  });
}

// The status is captured by value, so observers get the one that belonged to this change even if
// the share has moved on during the delay. The callback goes from the main loop to the work queue
// through report().
void KSRealTimeLocation::reportStatus(int64_t status) {
  std::weak_ptr<KSRealTimeLocation> weak = weak_from_this();
  base::RunLoop::main().post_after(kStatusDelay, [weak, status] {
    if (auto self = weak.lock()) {
      self->report(
          [status](KSRealTimeLocationObserver& o) { o.onRealTimeLocationStatusChange(status); });
    }
  });
}

// This delay is shorter than the one for status changes. When a start fails in the outgoing state,
// the failure is due after 200 ms and the idle status after 500 ms, so observers learn the reason
// first.
void KSRealTimeLocation::reportStartFailed(int64_t messageId) {
  std::weak_ptr<KSRealTimeLocation> weak = weak_from_this();
  base::RunLoop::main().post_after(kStartFailedDelay, [weak, messageId] {
    if (auto self = weak.lock()) {
      self->report([messageId](KSRealTimeLocationObserver& o) {
        o.onStartRealTimeLocationFailed(messageId);
      });
    }
  });
}

// --- Received messages. ---

void KSRealTimeLocation::onReveiveLocationShareMessage(const std::shared_ptr<KSMessage>& message) {
  if (!message || !message->content) return;
  const std::string& name = message->content->getObjectName();
  if (name == KSRealTimeLocationStatusMessage::kObjectName) {
    auto status = std::static_pointer_cast<KSRealTimeLocationStatusMessage>(message->content);
    // Silence is measured from arrival: the position is dated now, on this device.
    device::Location arrived;
    // Only the coordinate is taken over. With the sender's own timestamp, a device whose clock
    // runs an hour slow could look silent to checkParticipantStatus() as soon as its position
    // arrived.
    arrived.coordinate = status->location.coordinate;
    arrived.timestamp = base::clock().now();
    status->location = arrived;
    raise(kEventStatusReceived, message);
  } else if (name == KSRealTimeLocationQuitMessage::kObjectName) {
    raise(kEventQuitReceived, message);
  } else if (name == KSRealTimeLocationStartMessage::kObjectName) {
    raise(kEventStartReceived, message);
  } else if (name == KSRealTimeLocationJoinMessage::kObjectName) {
    raise(kEventJoinReceived, message);
  }
}

// --- Participants and positions (machine queue). ---

std::string KSRealTimeLocation::me() const {
  std::lock_guard<std::mutex> hold(service_mu_);
  return service_ ? service_->host().locationCurrentUserId() : std::string();
}

// Returns false for an empty id or a user already listed, and then nobody is notified. A repeated
// start or join from one user is therefore announced once.
bool KSRealTimeLocation::addParticipant(const std::string& userId, bool notify) {
  if (userId.empty()) return false;
  {
    std::lock_guard<std::mutex> hold(mu_);
    if (std::find(participants_.begin(), participants_.end(), userId) != participants_.end()) {
      return false;
    }
    participants_.push_back(userId);
  }
  if (notify) report([userId](KSRealTimeLocationObserver& o) { o.onParticipantsJoin(userId); });
  return true;
}

bool KSRealTimeLocation::removeParticipant(const std::string& userId, bool notify) {
  {
    std::lock_guard<std::mutex> hold(mu_);
    std::erase(participants_, userId);
  }
  // The position leaves with the participant. If it stayed, checkParticipantStatus() would keep
  // finding it too old and raise another quit on every tick.
  current_locations_.removeObjectForKey(userId);
  if (notify) report([userId](KSRealTimeLocationObserver& o) { o.onParticipantsQuit(userId); });
  return true;
}

bool KSRealTimeLocation::isParticipant(const std::string& userId) const {
  std::lock_guard<std::mutex> hold(mu_);
  return std::find(participants_.begin(), participants_.end(), userId) != participants_.end();
}

void KSRealTimeLocation::clearParticipants() {
  // Walks a copy, since each call changes the list, and tells observers about each user who
  // leaves.
  for (const std::string& user : getParticipants()) removeParticipant(user, true);
  // Catches positions whose owner is not in the list, such as this user's own, which the incoming
  // state stores without adding the user.
  current_locations_.removeAllObjects();
}

void KSRealTimeLocation::updateLocation(std::shared_ptr<KSLocation> location,
                                        const std::string& userId, bool notify) {
  // Also covers an event whose object was not a location, for which As() gives null.
  if (!location) return;
  current_locations_.setObject(location, userId);
  if (!notify) return;
  report([location, userId](KSRealTimeLocationObserver& o) {
    o.onReceiveLocation(location->clLocation, location->type, userId);
  });
}

// Only someone who started or joined this share moves its positions; anyone else's status is
// dropped, so no member outside the share can put themselves on its map.
bool KSRealTimeLocation::takeStatus(const std::shared_ptr<KSMessage>& message, bool notify) {
  auto status = std::static_pointer_cast<KSRealTimeLocationStatusMessage>(message->content);
  const std::string& sender = message->senderUserId;
  // This user's own position comes from the device, so a status naming this user as the sender is
  // not taken.
  if (sender.empty() || sender == me() || !isParticipant(sender)) {
    LocationLog(KSLogLevelW, "location status from %@, who takes no part, ignored", {sender});
    return false;
  }
  updateLocation(KSLocation::locationWithCLLocation(status->location, status->type), sender,
                 notify);
  return true;
}

// --- The states. ---

void KSRealTimeLocation::go(Kind kind) {
  // The entries follow the numeric order of Kind, as in NameOf(). A new state must be put at the
  // same index in both.
  const std::shared_ptr<KSState>* target[] = {&idle_, &end_, &outgoing_, &incoming_, &connected_};
  machine_->switchTo(*target[static_cast<int>(kind)]);
}

void KSRealTimeLocation::enter(Kind kind) {
  switch (kind) {
    case Kind::kIdle:
      LocationLog(KSLogLevelV, "enter idleState");
      reportStatus(KSRealTimeLocationStatusIdle);
      status_.store(KSRealTimeLocationStatusIdle);
      return;
    case Kind::kEnd:
      LocationLog(KSLogLevelV, "enter endState");
      // Uses the remembered quit message for its time and clears it, so the next share does not
      // inherit that time.
      insertFinishedMessage();
      stopUpdateLocation();
      stopRefreshTimer();
      // An ended share keeps nobody.
      clearParticipants();
      return;
    case Kind::kOutgoing:
      startUpdateLoaction();
      startRefreshTimer();
      reportStatus(KSRealTimeLocationStatusOutgoing);
      status_.store(KSRealTimeLocationStatusOutgoing);
      return;
    case Kind::kConnected:
      startUpdateLoaction();
      startRefreshTimer();
      reportStatus(KSRealTimeLocationStatusConnected);
      status_.store(KSRealTimeLocationStatusConnected);
      // Gives the others this user's position at once instead of at the next tick. Nothing is sent
      // if no position is known yet.
      sendLocationMessage();
      return;
    case Kind::kIncoming:
      // This user is not sharing here, so the device's positions are not needed. The timer still
      // runs, because it is what finds participants who fell silent.
      stopUpdateLocation();
      startRefreshTimer();
      reportStatus(KSRealTimeLocationStatusIncoming);
      status_.store(KSRealTimeLocationStatusIncoming);
      return;
  }
}

bool KSRealTimeLocation::handle(Kind kind, int64_t event, const std::any& object) {
  switch (kind) {
    case Kind::kIdle:
    case Kind::kEnd:
      return handleIdle(event, object);
    case Kind::kOutgoing:
      return handleOutgoing(event, object);
    case Kind::kConnected:
      return handleConnected(event, object);
    case Kind::kIncoming:
      return handleIncoming(event, object);
  }
  return false;
}

void KSRealTimeLocation::unhandled(Kind kind, int64_t event) {
  switch (kind) {
    case Kind::kOutgoing:
      LocationLog(KSLogLevelW, "unhandled event %d for state onGoingState state", {event});
      return;
    case Kind::kConnected:
      LocationLog(KSLogLevelW, "unhandled event %d for state connectedState state", {event});
      return;
    case Kind::kIncoming:
      LocationLog(KSLogLevelW, "unhandled event");
      return;
    default: {
      // Idle also answers for its end sub-state, so the name comes from the machine and not from
      // the kind passed in.
      auto current = machine_->currentState();
      LocationLog(KSLogLevelW, "unhandled event %d in state %@",
                  {event, current ? current->name() : std::string()});
    }
  }
}

bool KSRealTimeLocation::handleIdle(int64_t event, const std::any& object) {
  auto message = As<KSMessage>(object);
  switch (event) {
    case kEventStart:
    // There is no share to join while idle, so a join starts one in the same way.
    case kEventJoin:
      sendStartMessage();
      addParticipant(me(), true);
      go(Kind::kOutgoing);
      return true;
    case kEventStartReceived:
      if (!message) return true;
      // Only the start that opens a share is passed on. In the other states a further start is
      // deleted locally, since a share is already running.
      postToApplication(message);
      [[fallthrough]];
    case kEventJoinReceived:
      // Checked again because a join enters here directly. Without a sender the share would become
      // incoming with nobody in it.
      if (!message || message->senderUserId.empty()) return true;
      addParticipant(message->senderUserId, true);
      go(Kind::kIncoming);
      return true;
    case kEventStatusReceived:
      if (message) takeStatus(message, false);
      return true;
    case kEventOwnLocation:
      // Stopping is posted to the main loop, so a position already on its way can arrive after the
      // share has ended. It is not stored.
      stopUpdateLocation();
      return true;
    case kEventStartSendFailed:
      reportStartFailed(IdOf(object));
      return true;
    case kEventTimerTick:
      // A tick can likewise be queued before the timer is stopped. Stopping again does no harm
      // when no timer is left.
      stopRefreshTimer();
      return true;
    default:
      unhandled(Kind::kIdle, event);
      return false;
  }
}

bool KSRealTimeLocation::handleOutgoing(int64_t event, const std::any& object) {
  auto message = As<KSMessage>(object);
  switch (event) {
    case kEventStart:
    case kEventJoin:
      LocationLog(KSLogLevelW, "already started");
      return true;
    case kEventQuit:
      sendQuitMessage();
      // Done before entering the end state, whose clearParticipants() then no longer finds this
      // user, so the quit is reported once.
      removeParticipant(me(), true);
      go(Kind::kEnd);
      return true;
    case kEventStartReceived:
      if (!message) return true;
      // Both sides started at about the same time. The other start is treated as a join, and its
      // message is removed because this user's own start already stands for the share.
      deleteLocally(message);
      addParticipant(message->senderUserId, true);
      go(Kind::kConnected);
      return true;
    case kEventJoinReceived:
      if (!message) return true;
      addParticipant(message->senderUserId, true);
      go(Kind::kConnected);
      return true;
    case kEventStatusReceived:
      if (message && takeStatus(message, true)) go(Kind::kConnected);
      return true;
    case kEventStartSendFailed:
      reportStartFailed(IdOf(object));
      go(Kind::kEnd);
      return true;
    default:
      return handleWhileSharing(Kind::kOutgoing, event, object);
  }
}

bool KSRealTimeLocation::handleConnected(int64_t event, const std::any& object) {
  auto message = As<KSMessage>(object);
  switch (event) {
    case kEventStart:
      LocationLog(KSLogLevelW, "already started");
      return true;
    case kEventQuit:
      sendQuitMessage();
      removeParticipant(me(), true);
      // The others may still be sharing, so the share goes back to incoming and does not end.
      go(Kind::kIncoming);
      return true;
    case kEventStartReceived:
      if (!message) return true;
      deleteLocally(message);
      addParticipant(message->senderUserId, true);
      // Sent at once so the newcomer does not have to wait for the next tick to see this user.
      sendLocationMessage();
      return true;
    case kEventJoinReceived:
      if (!message) return true;
      addParticipant(message->senderUserId, true);
      sendLocationMessage();
      return true;
    case kEventQuitReceived: {
      if (!message) return true;
      removeParticipant(message->senderUserId, true);
      const auto left = getParticipants();
      // With participants me, A and B, the share stays connected when A quits. When B quits too,
      // only me is left and it returns to outgoing, waiting for someone to join.
      if (left.size() == 1 && left.front() == me()) go(Kind::kOutgoing);
      return true;
    }
    case kEventStatusReceived:
      if (message) takeStatus(message, true);
      return true;
    case kEventStartSendFailed:
      reportStartFailed(IdOf(object));
      // Others are already taking part, so a failed start removes only this user and the share
      // continues as incoming.
      removeParticipant(me(), true);
      go(Kind::kIncoming);
      return true;
    default:
      return handleWhileSharing(Kind::kConnected, event, object);
  }
}

// What outgoing and connected, the two states in which this user shares, do alike.
bool KSRealTimeLocation::handleWhileSharing(Kind kind, int64_t event, const std::any& object) {
  switch (event) {
    case kEventOwnLocation:
      updateLocation(As<KSLocation>(object), me(), true);
      return true;
    case kEventTimerTick:
      sendLocationMessage();
      checkParticipantStatus();
      return true;
    case kEventLocationFailed:
      if (auto text = std::any_cast<std::string>(&object)) {
        const std::string description = *text;
        report([description](KSRealTimeLocationObserver& o) {
          o.onUpdateLocationFailed(description);
        });
      }
      return true;
    case kEventShutDown:
      sendQuitMessage();
      go(Kind::kEnd);
      return true;
    default:
      unhandled(kind, event);
      return false;
  }
}

bool KSRealTimeLocation::handleIncoming(int64_t event, const std::any& object) {
  auto message = As<KSMessage>(object);
  switch (event) {
    case kEventStart:
    // A share is already running, so even a start request joins it and does not open a second one.
    case kEventJoin:
      sendJoinMessage();
      addParticipant(me(), true);
      go(Kind::kConnected);
      return true;
    case kEventStartReceived:
      if (!message) return true;
      deleteLocally(message);
      addParticipant(message->senderUserId, true);
      return true;
    case kEventJoinReceived:
      if (message) addParticipant(message->senderUserId, true);
      return true;
    case kEventQuitReceived:
      if (!message) return true;
      // Kept for insertFinishedMessage(), which dates the end of the share by it. With A and B
      // sharing, A's quit is stored and then replaced by B's, the one that ends the share.
      quit_message_ = message;
      removeParticipant(message->senderUserId, true);
      if (getParticipants().empty()) go(Kind::kEnd);
      return true;
    case kEventStatusReceived:
      if (message) takeStatus(message, false);
      return true;
    case kEventOwnLocation:
      // A position that was under way when sharing stopped is stored without telling observers,
      // and the updates are stopped again.
      updateLocation(As<KSLocation>(object), me(), false);
      stopUpdateLocation();
      return true;
    case kEventStartSendFailed:
      reportStartFailed(IdOf(object));
      return true;
    case kEventTimerTick:
      checkParticipantStatus();
      return true;
    case kEventShutDown:
      // This user is not sharing in this state, so no quit message is sent before ending.
      go(Kind::kEnd);
      return true;
    default:
      unhandled(Kind::kIncoming, event);
      return false;
  }
}

// Treats a participant as gone when the last position is older than the timeout. With a timeout of
// 30 seconds and a position that arrived at second 100, the user stays at second 130 and is out
// just after it.
void KSRealTimeLocation::checkParticipantStatus() {
  const std::string self = me();
  const auto now = base::clock().now();
  const auto limit = std::chrono::seconds(participant_timeout_.load());
  for (const std::string& user : current_locations_.keyEnumerator()) {
    // This user's own position may stay old simply because the device has not moved past the
    // distance filter, so it does not count as silence.
    if (user == self) continue;
    auto location = current_locations_.objectForKey(user);
    if (!location || !*location) continue;
    if (now - (*location)->clLocation.timestamp > limit) {
      // Silence is raised as an ordinary quit, so the state's own handler removes the user and
      // decides whether the share changes state.
      auto silent = std::make_shared<KSMessage>();
      silent->senderUserId = user;
      raise(kEventQuitReceived, silent);
    }
  }
}

void KSRealTimeLocation::settle() {
  const int64_t status = status_.load();
  // A share counts as live while it has a status other than idle or at least one participant.
  // After an end both are gone, and the service is told so.
  const bool live = status != KSRealTimeLocationStatusIdle || !getParticipants().empty();
  std::lock_guard<std::mutex> hold(service_mu_);
  // Called with service_mu_ held, so setShareLive() must not call setLocationShareService() or
  // anything that reaches me() on this share from the same thread.
  if (service_) service_->setShareLive(*this, live);
}

// --- Messages out. ---

void KSRealTimeLocation::sendStartMessage() {
  std::weak_ptr<KSRealTimeLocation> weak = weak_from_this();
  std::lock_guard<std::mutex> hold(service_mu_);
  if (!service_) return;
  auto sent = service_->host().locationSendMessage(
      conversation_type_, target_id_,
      KSRealTimeLocationStartMessage::messageWithExtra(std::nullopt),
      base::Bundle::main().localized(KSRealTimeLocationPushKey, KSDigestTable),
      [](int64_t) { LocationLog(KSLogLevelV, "send start message success!"); },
      [weak](int, int64_t messageId) {
        // The id travels as an int64_t, which IdOf() needs. The event goes to whichever state is
        // current when the failure arrives, and each of them handles it.
        if (auto self = weak.lock()) self->raise(kEventStartSendFailed, messageId);
      });
  if (sent) {
    // Set before posting, so whoever receives the message already sees it as sent.
    sent->sentStatus = kSentStatusSent;
    service_->postReceivedMessage(sent);
  }
}

void KSRealTimeLocation::sendJoinMessage() {
  std::lock_guard<std::mutex> hold(service_mu_);
  if (!service_) return;
  service_->host().locationSendMessage(
      conversation_type_, target_id_, KSRealTimeLocationJoinMessage::messageWithExtra(std::nullopt),
      std::nullopt, [](int64_t) { LocationLog(KSLogLevelV, "send join message success!"); },
      [](int code, int64_t) {
        // A failed join is only logged and raises no event, so the share stays connected.
        LocationLog(KSLogLevelW, "send join message failed(%ld)!", {code});
      });
}

void KSRealTimeLocation::sendQuitMessage() {
  std::lock_guard<std::mutex> hold(service_mu_);
  if (!service_) return;
  service_->host().locationSendMessage(
      conversation_type_, target_id_, KSRealTimeLocationQuitMessage::messageWithExtra(std::nullopt),
      std::nullopt, [](int64_t) { LocationLog(KSLogLevelV, "send quit message success!"); },
      [](int code, int64_t) {
        LocationLog(KSLogLevelW, "send quit message failed(%ld)!", {code});
      });
}

std::shared_ptr<KSMessage> KSRealTimeLocation::sendLocationMessage() {
  // Read before taking service_mu_, because me() takes the same lock.
  const std::string self = me();
  auto own = current_locations_.objectForKey(self);
  if (self.empty() || !own || !*own) return nullptr;
  std::lock_guard<std::mutex> hold(service_mu_);
  if (!service_) return nullptr;
  // A failed position is not retried, since the next tick sends the latest one again.
  return service_->host().locationSendMessage(
      conversation_type_, target_id_,
      KSRealTimeLocationStatusMessage::messageWithLocation((*own)->clLocation, (*own)->type),
      std::nullopt, [](int64_t) {}, [](int, int64_t) {});
}

void KSRealTimeLocation::insertFinishedMessage() {
  // Stays -1 when no quit message was remembered, for example when a start could not be sent.
  int64_t sent_time = -1;
  if (quit_message_) {
    sent_time = quit_message_->sentTime;
    quit_message_.reset();
  }
  std::lock_guard<std::mutex> hold(service_mu_);
  if (!service_) return;
  auto inserted = service_->host().locationInsertOutgoingMessage(
      conversation_type_, target_id_, kSentStatusSent,
      KSRealTimeLocationEndMessage::messageWithExtra(std::nullopt), sent_time);
  if (inserted) service_->postReceivedMessage(inserted);
}

void KSRealTimeLocation::deleteLocally(const std::shared_ptr<KSMessage>& message) {
  std::lock_guard<std::mutex> hold(service_mu_);
  // Only a message with a positive id is deleted. The handlers have already ruled out a null
  // message.
  if (service_ && message->messageId > 0) {
    service_->host().locationDeleteLocalMessage(message->messageId);
  }
}

void KSRealTimeLocation::postToApplication(const std::shared_ptr<KSMessage>& message) {
  std::lock_guard<std::mutex> hold(service_mu_);
  if (service_) service_->postReceivedMessage(message);
}

// --- This device's positions and the refresh timer (main thread). ---

void KSRealTimeLocation::startUpdateLoaction() {
  std::weak_ptr<KSRealTimeLocation> weak = weak_from_this();
  base::RunLoop::main().post([weak] {
    auto self = weak.lock();
    if (!self) return;
    // Going from outgoing to connected asks for updates again, and the existing manager is then
    // kept. A changed distance filter therefore takes effect only when the next manager is
    // created.
    if (!self->location_manager_) {
      self->location_manager_ = std::make_unique<device::LocationManager>(base::RunLoop::main());
      self->location_manager_->set_delegate(std::weak_ptr<device::LocationManagerDelegate>(self));
      // The share's own settings reach the device: the best accuracy and the configured filter.
      self->location_manager_->set_desired_accuracy(device::kAccuracyBest);
      self->location_manager_->set_distance_filter(self->distanceFilter());
      std::lock_guard<std::mutex> hold(self->main_mu_);
      self->manager_settings_ = std::make_pair(self->location_manager_->distance_filter(),
                                               self->location_manager_->desired_accuracy());
    }
    self->startTrackingLocation();
  });
}

void KSRealTimeLocation::startTrackingLocation() {
  if (!location_manager_) return;
  switch (device::LocationManager::authorization_status()) {
    case device::LocationAuthorizationStatus::kNotDetermined:
      // Nothing starts yet. The answer arrives in did_change_authorization(), which calls this
      // method again.
      location_manager_->request_when_in_use_authorization();
      return;
    case device::LocationAuthorizationStatus::kAuthorizedAlways:
    case device::LocationAuthorizationStatus::kAuthorizedWhenInUse:
      location_manager_->start_updating_location();
      return;
    default:
      return;
  }
}

void KSRealTimeLocation::stopUpdateLocation() {
  std::weak_ptr<KSRealTimeLocation> weak = weak_from_this();
  // Starting and stopping are both posted to the main loop, where the manager is created, used and
  // dropped.
  base::RunLoop::main().post([weak] {
    auto self = weak.lock();
    if (!self || !self->location_manager_) return;
    self->location_manager_->stop_updating_location();
    // Dropping the manager also makes a late change of authorization harmless, as
    // startTrackingLocation() returns when there is none.
    self->location_manager_.reset();
    std::lock_guard<std::mutex> hold(self->main_mu_);
    self->manager_settings_.reset();
  });
}

void KSRealTimeLocation::did_change_authorization(device::LocationManager&) {
  switch (device::LocationManager::authorization_status()) {
    case device::LocationAuthorizationStatus::kNotDetermined:
      if (location_manager_) location_manager_->request_when_in_use_authorization();
      return;
    case device::LocationAuthorizationStatus::kAuthorizedWhenInUse:
      LocationLog(KSLogLevelI, "Got authorization, start tracking location");
      startTrackingLocation();
      return;
    case device::LocationAuthorizationStatus::kAuthorizedAlways:
      startTrackingLocation();
      return;
    default:
      return;
  }
}

void KSRealTimeLocation::did_update_locations(device::LocationManager&,
                                              const std::vector<device::Location>& locations) {
  // Needed before back(), which is undefined on an empty vector. Only the last position of a batch
  // is raised.
  if (locations.empty()) return;
  raise(kEventOwnLocation,
        KSLocation::locationWithCLLocation(locations.back(), KSLocation::kTypeDevice));
}

void KSRealTimeLocation::did_fail(device::LocationManager&, const device::LocationError& error) {
  LocationLog(KSLogLevelW, "get user location error: %@", {error.message});
  // The outgoing and connected states read this object as a std::string. With another type the
  // cast would fail and observers would hear nothing.
  raise(kEventLocationFailed, error.message);
}

void KSRealTimeLocation::startRefreshTimer() {
  const double interval = refresh_interval_.load();
  // An interval below one second, such as 0.5, starts no timer at all, so there are no periodic
  // sends and no checks for silence.
  if (interval < 1.0) {
    LocationLog(KSLogLevelW, "error, refresh timer is not initialized!");
    return;
  }
  std::weak_ptr<KSRealTimeLocation> weak = weak_from_this();
  base::RunLoop::main().post([weak, interval] {
    auto self = weak.lock();
    // A running timer is left alone, so a change of state neither restarts its period nor picks up
    // a new interval.
    if (!self || self->refresh_timer_) return;
    self->refresh_timer_ = base::RepeatingTimer::schedule(
        std::chrono::duration_cast<base::Nanos>(std::chrono::duration<double>(interval)), [weak] {
          if (auto share = weak.lock()) share->raise(kEventTimerTick);
        });
    std::lock_guard<std::mutex> hold(self->main_mu_);
    self->timer_running_ = true;
  });
}

void KSRealTimeLocation::stopRefreshTimer() {
  std::weak_ptr<KSRealTimeLocation> weak = weak_from_this();
  base::RunLoop::main().post([weak] {
    auto self = weak.lock();
    if (!self || !self->refresh_timer_) return;
    if (self->refresh_timer_->is_valid()) self->refresh_timer_->invalidate();
    // startRefreshTimer() tests only whether the pointer is set, so an invalidated timer left here
    // would block the next start.
    self->refresh_timer_.reset();
    std::lock_guard<std::mutex> hold(self->main_mu_);
    self->timer_running_ = false;
  });
}
