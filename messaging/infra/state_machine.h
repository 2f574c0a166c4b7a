// KSStateMachine: a small hierarchical state machine. States have enter, event and leave
// callbacks and at most one parent that hears what a state leaves unhandled (one level, no
// further); events run one at a time on the machine's own serial queue, and a state may put
// events aside until the next change of state. Real-time location sharing runs each exchange on
// one.
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/dispatch.h"

class KSStateMachine;

class KSState : public std::enable_shared_from_this<KSState> {
 public:
  // True when the callback handled what it was given; an absent callback handles nothing.
  using EnterLeaveBlock = std::function<bool(KSStateMachine&)>;
  using EventHandlerBlock = std::function<bool(KSStateMachine&, int64_t event,
                                               const std::any& object, const std::any& extra)>;

  static std::shared_ptr<KSState> stateWithName(std::string name, EnterLeaveBlock enter,
                                                EventHandlerBlock event_handler,
                                                EnterLeaveBlock leave);

  // Makes this state `sub`'s parent. A link that would close a loop of parents is reported as a
  // fatal debug entry and not made, so no state ends up owning itself.
  void addSubState(const std::shared_ptr<KSState>& sub);

  const std::string& name() const { return name_; }
  std::shared_ptr<KSState> superState() const { return super_state_; }
  const EnterLeaveBlock& enterBlock() const { return enter_; }
  const EventHandlerBlock& eventHandlerBlock() const { return event_handler_; }
  const EnterLeaveBlock& leaveBlock() const { return leave_; }

 private:
  KSState(std::string name, EnterLeaveBlock enter, EventHandlerBlock event_handler,
          EnterLeaveBlock leave);

  const std::string name_;
  const EnterLeaveBlock enter_;
  const EventHandlerBlock event_handler_;
  const EnterLeaveBlock leave_;
  std::shared_ptr<KSState> super_state_;
};

// An event put aside by deferEvent until the next switchTo.
struct KSFSMEvent {
  static KSFSMEvent event(int64_t number, std::any object, std::any extra) {
    return KSFSMEvent{number, std::move(object), std::move(extra)};
  }

  int64_t number = 0;
  std::any object;
  std::any extra;
};

class KSStateMachine {
 public:
  // `object` is what the machine works for (kept weakly); `name` also labels its queue.
  KSStateMachine(std::weak_ptr<void> object, std::string name);
  // Drops the events still queued. Must not run on the machine's own queue.
  ~KSStateMachine();
  KSStateMachine(const KSStateMachine&) = delete;
  KSStateMachine& operator=(const KSStateMachine&) = delete;

  const std::string& name() const { return name_; }
  std::shared_ptr<void> object() const { return object_.lock(); }
  std::shared_ptr<KSState> currentState() const;
  // The state registered under `name`, or nullptr.
  std::shared_ptr<KSState> registeredState(const std::string& name) const;
  size_t registeredStateCount() const;
  size_t deferredEventCount() const;

  // Set-up, before start: false when a state of that name is registered already. The first
  // state registered becomes current.
  bool registerState(const std::shared_ptr<KSState>& state);
  // Makes `state` current without calling anything.
  void setInitialState(const std::shared_ptr<KSState>& state);

  // On the queue: enters the current state.
  void start();
  // Any thread: queues the event behind everything posted before it.
  void onEvent(int64_t event, std::any object = {}, std::any extra = {});

  // From callbacks on the queue.
  void deferEvent(int64_t event, std::any object = {}, std::any extra = {});
  // Leaves the current state, enters `target`, then queues the deferred events in their order.
  void switchTo(const std::shared_ptr<KSState>& target);
  // Enters `state` when its parent is the current state.
  bool pushToSubstate(const std::shared_ptr<KSState>& state);
  // Leaves the current state for its parent.
  bool popSubstate();
  // Pops `count` times; false as soon as there is no parent left (the pops made stay).
  bool popSubstate(int64_t count);

 private:
  void handleEvent(int64_t event, const std::any& object, const std::any& extra);
  void setCurrent(std::shared_ptr<KSState> state);

  // What a queued task checks before touching the machine. Cleared first in the destructor;
  // the queue's thread is joined before any field goes, so a task already running finishes.
  struct Life {
    std::atomic<bool> alive{true};
  };

  const std::string name_;
  const std::weak_ptr<void> object_;
  std::shared_ptr<Life> life_ = std::make_shared<Life>();

  mutable std::mutex mu_;  // the fields below; never held while a callback runs
  std::shared_ptr<KSState> current_state_;
  std::map<std::string, std::shared_ptr<KSState>> states_;
  std::deque<KSFSMEvent> defered_events_;

  // Last: its thread finishes before the fields above go.
  base::SerialQueue work_queue_;
};
