// State callbacks with one level of parent delegation, the serial event queue and the deferred
// events replayed after each change of state.
#include "messaging/infra/state_machine.h"

#include "messaging/infra/fw_log.h"

namespace {

constexpr char kStateMachineTag[] = "KSStateMachine.cc";

// An empty callback must be tested for here, since calling an empty std::function throws.
bool call(const KSState::EnterLeaveBlock& block, KSStateMachine& machine) {
  return block ? block(machine) : false;
}

// The state's enter or leave callback, and its parent's when the state did not handle it.
void enter_or_leave(const std::shared_ptr<KSState>& state, KSStateMachine& machine,
                    const KSState::EnterLeaveBlock& (KSState::*which)() const) {
  // The member pointer picks the enter or the leave callback, so both follow the same rule. The
  // parent's answer is not looked at, which is why a grandparent is not asked.
  if (call(((*state).*which)(), machine)) return;
  if (auto parent = state->superState(); parent && ((*parent).*which)()) {
    ((*parent).*which)()(machine);
  }
}

}  // namespace

KSState::KSState(std::string name, EnterLeaveBlock enter, EventHandlerBlock event_handler,
                 EnterLeaveBlock leave)
    : name_(std::move(name)),
      enter_(std::move(enter)),
      event_handler_(std::move(event_handler)),
      leave_(std::move(leave)) {}

std::shared_ptr<KSState> KSState::stateWithName(std::string name, EnterLeaveBlock enter,
                                                EventHandlerBlock event_handler,
                                                EnterLeaveBlock leave) {
  // The constructor is private, so make_shared cannot be used. Shared ownership is needed because
  // addSubState calls shared_from_this.
  return std::shared_ptr<KSState>(
      new KSState(std::move(name), std::move(enter), std::move(event_handler), std::move(leave)));
}

void KSState::addSubState(const std::shared_ptr<KSState>& sub) {
  if (!sub) return;
  // Walks from this state up to the top. With A above B above C, adding A under C meets C, B, then
  // A, and is refused; starting at this state also catches adding a state to itself.
  for (const KSState* s = this; s != nullptr; s = s->super_state_.get()) {
    if (s == sub.get()) {
      KSFwLog::log(KSLogLevelF, KSLogTypeDEB, kStateMachineTag,
                   "state machine error, cycle sbuState");
      return;
    }
  }
  sub->super_state_ = shared_from_this();
}

// The queue takes its label from name_, which is declared earlier and so already set; the
// parameter has been moved from by then.
KSStateMachine::KSStateMachine(std::weak_ptr<void> object, std::string name)
    : name_(std::move(name)), object_(std::move(object)), work_queue_(name_) {}

KSStateMachine::~KSStateMachine() { life_->alive = false; }

std::shared_ptr<KSState> KSStateMachine::currentState() const {
  std::lock_guard lock(mu_);
  return current_state_;
}

std::shared_ptr<KSState> KSStateMachine::registeredState(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = states_.find(name);
  return it == states_.end() ? nullptr : it->second;
}

size_t KSStateMachine::registeredStateCount() const {
  std::lock_guard lock(mu_);
  return states_.size();
}

size_t KSStateMachine::deferredEventCount() const {
  std::lock_guard lock(mu_);
  return defered_events_.size();
}

void KSStateMachine::setCurrent(std::shared_ptr<KSState> state) {
  std::lock_guard lock(mu_);
  current_state_ = std::move(state);
}

bool KSStateMachine::registerState(const std::shared_ptr<KSState>& state) {
  if (!state) return false;
  std::lock_guard lock(mu_);
  if (!states_.emplace(state->name(), state).second) return false;
  // True just once, as states are not removed. It also replaces a state set earlier, so
  // setInitialState belongs after the first registration.
  if (states_.size() == 1) current_state_ = state;
  return true;
}

void KSStateMachine::setInitialState(const std::shared_ptr<KSState>& state) { setCurrent(state); }

void KSStateMachine::start() {
  // Each task holds its own reference to the life flag, so it can check the flag without touching
  // the machine. The current state is read when the task runs, not when start is called.
  work_queue_.post([this, life = life_] {
    if (!life->alive) return;
    if (auto current = currentState()) enter_or_leave(current, *this, &KSState::enterBlock);
  });
}

void KSStateMachine::onEvent(int64_t event, std::any object, std::any extra) {
  work_queue_.post(
      [this, life = life_, event, object = std::move(object), extra = std::move(extra)] {
        if (life->alive) handleEvent(event, object, extra);
      });
}

void KSStateMachine::handleEvent(int64_t event, const std::any& object, const std::any& extra) {
  // Read at handling time, so an event posted in one state may be handled by the next. This copy
  // also keeps the state, and the handler referred to below, alive if the handler switches away.
  std::shared_ptr<KSState> current = currentState();
  if (!current) return;  // nothing to handle it before a state is set
  KSFwLog::log(KSLogLevelV, KSLogTypeDEB, kStateMachineTag, "state %@ handle event %d",
               {base::Json(current->name()), base::Json(event)});
  const auto& handler = current->eventHandlerBlock();
  if (handler && handler(*this, event, object, extra)) return;
  if (auto parent = current->superState(); parent && parent->eventHandlerBlock()) {
    parent->eventHandlerBlock()(*this, event, object, extra);
  }
}

void KSStateMachine::deferEvent(int64_t event, std::any object, std::any extra) {
  std::lock_guard lock(mu_);
  defered_events_.push_back(KSFSMEvent::event(event, std::move(object), std::move(extra)));
}

// Runs in place, inside the calling handler: the old state is still current during its leave
// callback, and the target is current during its enter callback. A null target leaves no current
// state, and later events are dropped until one is set.
void KSStateMachine::switchTo(const std::shared_ptr<KSState>& target) {
  std::shared_ptr<KSState> current = currentState();
  KSFwLog::log(KSLogLevelV, KSLogTypeDEB, kStateMachineTag, "leave state %@ ",
               {base::Json(current ? current->name() : std::string())});
  if (current) enter_or_leave(current, *this, &KSState::leaveBlock);
  setCurrent(target);
  KSFwLog::log(KSLogLevelV, KSLogTypeDEB, kStateMachineTag, "to state %@ ",
               {base::Json(target ? target->name() : std::string())});
  if (target) enter_or_leave(target, *this, &KSState::enterBlock);

  // Only the events deferred so far; whatever they defer waits for the next change.
  std::deque<KSFSMEvent> replay;
  {
    std::lock_guard lock(mu_);
    // Swapped after both callbacks, so what they deferred is included. The events go behind those
    // already queued.
    replay.swap(defered_events_);
  }
  for (KSFSMEvent& e : replay) onEvent(e.number, std::move(e.object), std::move(e.extra));
}

bool KSStateMachine::pushToSubstate(const std::shared_ptr<KSState>& state) {
  if (!state) return false;
  std::shared_ptr<KSState> current = currentState();
  if (!current || state->superState() != current) return false;
  // Unlike switchTo, this asks no parent, replays nothing, and changes the current state after the
  // callback.
  call(state->enterBlock(), *this);
  setCurrent(state);
  return true;
}

bool KSStateMachine::popSubstate() {
  std::shared_ptr<KSState> current = currentState();
  if (!current || !current->superState()) return false;
  call(current->leaveBlock(), *this);
  // The parent becomes current again without its enter callback being called.
  setCurrent(current->superState());
  return true;
}

bool KSStateMachine::popSubstate(int64_t count) {
  // A count of zero or less pops nothing and answers true.
  for (int64_t i = 0; i < count; ++i) {
    if (!popSubstate()) return false;
  }
  return true;
}
