// Call-room signalling on the client: each operation checks its arguments, writes its log line
// and hands one per-call listener to the engine. The client admits one room at a time and keeps
// its status; a status change reaches the room delegate on the status queue, and the live rooms
// are pinged every 10 s on the main loop while there is one.
#include <mutex>
#include <utility>

#include "messaging/client/ks_bridge_listeners.h"
#include "messaging/client/ks_im_client.h"
#include "messaging/engine/transport/engine_util.h"
#include "messaging/infra/fw_log.h"
#include "messaging/infra/local_configuration.h"
#include "platform/base/bundle.h"
#include "platform/base/json_text.h"
#include "platform/base/log.h"
#include "platform/base/timer.h"

namespace {

// Refusal given here without reaching the engine, for example for an illegal room id or an illegal
// order type.
constexpr int kCodeInvalidArgument = 33003;
// Has two roles: this client gives it to a join it refuses itself, and a join the engine answers
// with it still leaves the room recorded as joined (see rtcJoinAnswered).
constexpr int kCodeCannotJoin = 40005;
constexpr auto kPingInterval = std::chrono::seconds(10);
constexpr char kStatusQueueLabel[] = "com.keshcloud.rtcRoomStatusNotifyQueue";

using Table = KSTSMutableDictionary<std::shared_ptr<KSRTCCacheRoomInfo>>;

void startLine(const char* tag, const std::string& roomId) {
  KSFwLog::log(KSLogLevelV, KSLogTypeAPP, tag, "room_id:%@", {base::Json(roomId)});
}

void outcomeLine(const char* tag, int code, const std::string& roomId) {
  KSFwLog::log(KSLogLevelV, KSLogTypeAPP, tag, "code:%@,room_id:%@",
               {base::Json(code), base::Json(roomId)});
}

// `block` preceded by the outcome line with code 0.
template <class... Args>
std::function<void(Args...)> afterOutcome(const char* tag, const std::string& roomId,
                                          std::function<void(Args...)> block) {
  // `tag` is kept as a bare pointer, so it must outlive the engine's answer; the callers here pass
  // string literals. The room id is copied, since the caller's reference may be gone by then. The
  // line is written even when the caller gave no block.
  return [tag, roomId, block = std::move(block)](Args... args) {
    outcomeLine(tag, 0, roomId);
    if (block) block(std::move(args)...);
  };
}

KSErrorBlock errorAfterOutcome(const char* tag, const std::string& roomId, KSErrorBlock error) {
  return [tag, roomId, error = std::move(error)](int code) {
    outcomeLine(tag, code, roomId);
    if (error) error(code);
  };
}

// Lets a void operation refuse and leave in one statement, `return fail(...)`. The error block
// then runs on the caller's thread before the operation returns; without a block the refusal is
// silent.
void fail(const KSErrorBlock& error, int code) {
  if (error) error(code);
}

// A console line of the library, in the language of the localisation table.
void consoleLine(const char* key, const std::string& roomId = std::string()) {
  std::string text = base::Bundle::main().localized(key, KSDigestTable);
  // Only the first "%@" is filled in, and a text without one is logged as it stands, so keys that
  // need no room id can use the default empty one.
  if (const size_t at = text.find("%@"); at != std::string::npos) text.replace(at, 2, roomId);
  base::log_info(KSIMClient::kSourceTag, text);
}

// The members of an answer, each with its data (a later pair replaces an earlier one of the
// same key), and the answer's two texts.
class KSRTCUserDataListener final : public KeshCloud::RTCDatasListener {
 public:
  KSRTCUserDataListener(KSIMClient::KSRTCJoinSessionSuccess success, KSErrorBlock error)
      : success_(std::move(success)), error_(std::move(error)) {}
  void OnSuccess(const KeshCloud::CRTCUserData* records, int count, const std::string& text1,
                 const std::string& text2) override {
    // The records belong to the engine, so everything the caller keeps is copied out here. A null
    // array gives an empty list whatever `count` says, and that still counts as success.
    KSIMClient::KSRTCUsers users;
    for (int i = 0; records != nullptr && i < count; ++i) {
      auto user = std::make_shared<KSRTCUserInfo>();
      user->userId = records[i].user_id;
      for (const auto& [key, value] : records[i].data) user->data[key] = value;
      users.push_back(std::move(user));
    }
    if (success_) success_(std::move(users), text1, text2);
    // Must stay the last statement: the block is a member and is destroyed with the listener.
    // Nothing else frees it, so both answers have to end this way.
    delete this;
  }
  void OnError(int32_t code) override {
    if (error_) error_(code);
    delete this;
  }

 private:
  KSIMClient::KSRTCJoinSessionSuccess success_;
  KSErrorBlock error_;
};

// Adapts a block that wants only the members to the listener's three-part answer; the two texts
// are dropped. Member queries use it, while a join keeps the texts.
KSIMClient::KSRTCJoinSessionSuccess usersOnly(KSIMClient::KSRTCUsersSuccess success) {
  return [success = std::move(success)](KSIMClient::KSRTCUsers users, const std::string&,
                                         const std::string&) {
    if (success) success(std::move(users));
  };
}

// Each key as its first 64 bytes (never half a UTF-8 sequence), in order.
std::vector<KeshCloud::CIdNameEntry> keyRecords(const std::vector<std::string>& keys) {
  // One record per key, so the count matches the caller's list and an empty list gives no records.
  // The result must stay alive until the engine call that receives its data pointer has returned.
  std::vector<KeshCloud::CIdNameEntry> records(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    // Zeroes the whole record first, so the fields that are not filled here go to the engine as
    // zeros.
    records[i] = {};
    KeshCloud::CopyToField(records[i].id, sizeof records[i].id, keys[i]);
  }
  return records;
}

// A room-data change may carry a message as its notice. With no message both the name and the
// payload are empty texts, so callers need no branch of their own.
std::string noticeName(const std::shared_ptr<KSMessageContent>& content) {
  return content ? content->getObjectName() : std::string();
}

std::string noticePayload(const std::shared_ptr<KSMessageContent>& content) {
  return content ? KSIMClient::payloadOfMessageContent(content.get()) : std::string();
}

// A value of the member's data as text: a text as it is, anything else in its JSON form.
std::string valueText(const base::Json& value) {
  // A text must not go through the JSON form, which would add quotes: the value "x" is sent as x,
  // while the number 5 is sent as 5.
  if (value.is_string()) return value.get<std::string>();
  return base::json_text(value);
}

}  // namespace

// Everything the room functions share. The table has its own lock and `mu` guards the rest. A
// status change takes `mu` while holding the table's lock, so code that holds `mu` must not take
// the table's lock, or two threads could wait on each other.
struct KSIMClient::RTCRoomState {
  ~RTCRoomState() {
    if (ping_timer) ping_timer->invalidate();
  }
  // The queue is never replaced once made, so the reference stays good after the lock is released,
  // for as long as this state lives.
  base::SerialQueue& statusQueue() {
    std::lock_guard hold(mu);
    if (!status_queue) status_queue = std::make_unique<base::SerialQueue>(kStatusQueueLabel);
    return *status_queue;
  }
  // Returns a strong reference taken under the lock, so the caller can use the delegate after the
  // lock is released; null if none was set or it is already gone.
  std::shared_ptr<KSRTCRoomDelegate> roomDelegate() {
    std::lock_guard hold(mu);
    return room_delegate.lock();
  }
  std::shared_ptr<KSRTCRoomPingDelegate> pingDelegate() {
    std::lock_guard hold(mu);
    return ping_delegate.lock();
  }
  // Main loop only.
  void stopTimer() {
    // May be called with no timer or a stopped one, and then changes nothing. Dropping the pointer
    // also makes isRTCRoomPingTimerRunning answer false.
    std::lock_guard hold(mu);
    if (ping_timer && ping_timer->is_valid()) ping_timer->invalidate();
    ping_timer.reset();
  }

  // Holds rooms that are joining, joined or failed. A room that was quit has no entry at all, so
  // the quit status is reported but never stored.
  Table rooms;
  std::mutex mu;  // the fields below
  std::weak_ptr<KSRTCRoomDelegate> room_delegate;
  std::weak_ptr<KSRTCRoomPingDelegate> ping_delegate;
  std::shared_ptr<base::RepeatingTimer> ping_timer;
  std::unique_ptr<base::SerialQueue> status_queue;  // made on first use
};

KSIMClient::RTCRoomState& KSIMClient::rtcRoomState() const {
  // Made on first use, and once even if several threads ask together. It is a shared pointer so
  // that a ping's answer can hold it weakly and notice that it is gone.
  std::call_once(rtc_once_, [this] { rtc_state_ = std::make_shared<RTCRoomState>(); });
  return *rtc_state_;
}

KSTSMutableDictionary<std::shared_ptr<KSRTCCacheRoomInfo>>& KSIMClient::cacheRTCRoomDic() {
  return rtcRoomState().rooms;
}

// --- Joining and leaving. ---

bool KSIMClient::canJoinRTCRoom(const std::string& roomId) {
  Table& rooms = cacheRTCRoomDic();
  // joinRTCRoomWithUserDataAndSessionId calls this with the table already locked, so the lock has
  // to allow a second take by the same thread.
  std::lock_guard<const Table> hold(rooms);
  if (auto entry = rooms.objectForKey(roomId)) {
    const int64_t status = (*entry)->status;
    if (status == KSRTCCacheRoomInfo::kJoining || status == KSRTCCacheRoomInfo::kJoined) {
      consoleLine("RTCRoomJoinedAlready", roomId);
      return false;
    }
    // The room is known but its join failed, so it may be tried again.
    return true;
  }
  // Any entry counts here, failed ones too. With room A in the table as failed, a join of A passes
  // but a join of B is refused until A is quit.
  if (rooms.count() > 0) {
    consoleLine("RTCRoomOneAtATime");
    return false;
  }
  return true;
}

// The other join overloads end here. The order is: check the id, claim the room as joining under
// the table's lock, then ask the engine. The answer settles the status through rtcJoinAnswered.
void KSIMClient::joinRTCRoomWithUserDataAndSessionId(
    const std::string& roomId, std::shared_ptr<KSRTCRoomConfiguration> configuration,
    KSRTCJoinSessionSuccess success, KSErrorBlock error) {
  startLine("A-join_rtcroom-T", roomId);
  if (!isLegalParameter(roomId)) return fail(error, kCodeInvalidArgument);
  Table& rooms = cacheRTCRoomDic();
  {
    // The check and the joining status are one step, so two joins at once cannot both pass.
    std::unique_lock<const Table> hold(rooms);
    if (!canJoinRTCRoom(roomId)) {
      // Released before the caller's error block runs, so that foreign code is not called with the
      // room table locked.
      hold.unlock();
      return fail(error, kCodeCannotJoin);
    }
    // Recorded before the engine is asked, because the engine may answer at once and
    // rtcJoinAnswered ignores a room that is not joining. The delegate's joining call is queued
    // here too.
    updateCachedRoomStatus(roomId, KSRTCCacheRoomInfo::kJoining, 0);
  }
  // Copied by value; without a configuration the default room and live types are used.
  const KSRTCRoomConfiguration kinds = configuration ? *configuration : KSRTCRoomConfiguration{};
  auto joined = [this, roomId, success = std::move(success)](
                    KSRTCUsers users, const std::string& first, const std::string& second) {
    outcomeLine("A-join_rtcroom-R", 0, roomId);
    // The status moves to joined before the caller's block runs, so code in that block already
    // sees the room as joined.
    rtcJoinAnswered(roomId, 0);
    if (success) success(std::move(users), first, second);
  };
  // Here the caller hears the code first and the status follows. For 40005 this means the error
  // block is called and the room is then recorded as joined and pinged.
  auto failed = [this, roomId, error = std::move(error)](int code) {
    outcomeLine("A-join_rtcroom-R", code, roomId);
    if (error) error(code);
    rtcJoinAnswered(roomId, code);
  };
  engine_->join_rtcroom_datas(roomId, new KSRTCUserDataListener(std::move(joined), std::move(failed)),
                              kinds.roomType, kinds.liveType);
}

// Moves a joining room to its final status. Code 0 or 40005 gives joined and starts the pings; any
// other code gives failed, keeps the entry and passes the code to the delegate.
void KSIMClient::rtcJoinAnswered(const std::string& roomId, int code) {
  Table& rooms = cacheRTCRoomDic();
  {
    std::lock_guard<const Table> hold(rooms);
    // A room quit (or reset) while its join was on the way keeps what happened since.
    auto entry = rooms.objectForKey(roomId);
    if (!entry || (*entry)->status != KSRTCCacheRoomInfo::kJoining) return;
    if (code == 0 || code == kCodeCannotJoin) {
      updateCachedRoomStatus(roomId, KSRTCCacheRoomInfo::kJoined, 0);
    } else {
      updateCachedRoomStatus(roomId, KSRTCCacheRoomInfo::kJoinFailed, code);
      return;
    }
  }
  // Reached only for a joined room, after the table's lock has been released.
  startRTCRoomPingTimer();
}

void KSIMClient::joinRTCRoomWithUserData(const std::string& roomId,
                                         std::shared_ptr<KSRTCRoomConfiguration> configuration,
                                         KSRTCJoinSuccess success, KSErrorBlock error) {
  joinRTCRoomWithUserDataAndSessionId(
      roomId, std::move(configuration),
      [success = std::move(success)](KSRTCUsers users, const std::string& first,
                                     const std::string&) {
        // Passes on the first text and drops the second, which only the session-id form hands out.
        if (success) success(std::move(users), first);
      },
      std::move(error));
}

void KSIMClient::joinRTCRoomWithUserData(const std::string& roomId, int32_t roomType,
                                         KSRTCJoinSuccess success, KSErrorBlock error) {
  auto configuration = std::make_shared<KSRTCRoomConfiguration>();
  configuration->roomType = roomType;
  joinRTCRoomWithUserData(roomId, std::move(configuration), std::move(success), std::move(error));
}

void KSIMClient::joinRTCRoomWithUserData(const std::string& roomId, KSRTCJoinSuccess success,
                                         KSErrorBlock error) {
  // The explicit int32_t picks the overload that takes a room type; type 0 goes on from there.
  joinRTCRoomWithUserData(roomId, int32_t{0}, std::move(success), std::move(error));
}

void KSIMClient::quitRTCRoom(const std::string& roomId, KSVoidBlock success, KSErrorBlock error) {
  startLine("A-quit_rtcroom-T", roomId);
  if (!isLegalParameter(roomId)) return fail(error, kCodeInvalidArgument);
  // The room leaves the table and the delegate's quit call is queued before the engine answers. A
  // failed exit therefore reaches only the error block and does not bring the entry back. It also
  // frees the place, so another room can be joined at once.
  updateCachedRoomStatus(roomId, KSRTCCacheRoomInfo::kQuit, 0);
  engine_->exit_rtcroom(
      roomId, new KSRTCRoomListener(afterOutcome("A-quit_rtcroom-R", roomId, std::move(success)),
                                    errorAfterOutcome("A-quit_rtcroom-R", roomId, std::move(error))));
}

// --- The room table and the delegate. ---

void KSIMClient::updateCachedRoomStatus(const std::string& roomId, int64_t status, int errorCode) {
  Table& rooms = cacheRTCRoomDic();
  // Held while the delegate call is queued, so the calls keep the order of the changes.
  std::lock_guard<const Table> hold(rooms);
  if (status == KSRTCCacheRoomInfo::kQuit) {
    rooms.removeObjectForKey(roomId);
  } else {
    auto entry = rooms.objectForKey(roomId).value_or(nullptr);
    // The first status of a room creates its entry; later ones change the same object in place.
    if (!entry) entry = std::make_shared<KSRTCCacheRoomInfo>();
    entry->status = status;
    rooms.setObject(entry, roomId);
  }
  respondsToDelegate(roomId, status, errorCode);
}

void KSIMClient::respondsToDelegate(const std::string& roomId, int64_t status, int errorCode) {
  RTCRoomState& state = rtcRoomState();
  std::weak_ptr<KSRTCRoomDelegate> target;
  {
    std::lock_guard hold(state.mu);
    // The delegate set at the time of the change is the one that hears it, even if another is set
    // before the task runs. It is held weakly, so a queued task does not keep it alive.
    target = state.room_delegate;
  }
  // The task holds nothing of the client, which may be gone when it runs.
  state.statusQueue().post([target = std::move(target), roomId, status, errorCode] {
    auto delegate = target.lock();
    if (!delegate) return;
    switch (status) {
      case KSRTCCacheRoomInfo::kJoining: delegate->onRTCRoomJoining(roomId); break;
      case KSRTCCacheRoomInfo::kJoined: delegate->onRTCRoomJoined(roomId); break;
      // The only status that carries the error code; it is 0 when the failure comes from a reset
      // and not from a join's answer.
      case KSRTCCacheRoomInfo::kJoinFailed: delegate->onRTCRoomJoinFailed(roomId, errorCode); break;
      case KSRTCCacheRoomInfo::kQuit: delegate->onRTCRoomQuited(roomId); break;
      default: break;
    }
  });
}

void KSIMClient::setRtcRoomDelegate(std::weak_ptr<KSRTCRoomDelegate> delegate) {
  RTCRoomState& state = rtcRoomState();
  std::lock_guard hold(state.mu);
  state.room_delegate = std::move(delegate);
}

std::shared_ptr<KSRTCRoomDelegate> KSIMClient::rtcRoomDelegate() const {
  return rtcRoomState().roomDelegate();
}

void KSIMClient::setRtcRoomPingDelegate(std::weak_ptr<KSRTCRoomPingDelegate> delegate) {
  RTCRoomState& state = rtcRoomState();
  std::lock_guard hold(state.mu);
  state.ping_delegate = std::move(delegate);
}

std::shared_ptr<KSRTCRoomPingDelegate> KSIMClient::rtcRoomPingDelegate() const {
  return rtcRoomState().pingDelegate();
}

void KSIMClient::resetCachedRTCRoomFailed() {
  // Has to come before the statuses change: afterwards the rooms count as failed and would get no
  // ping.
  sendRTCPingIfNeed();
  Table& rooms = cacheRTCRoomDic();
  std::lock_guard<const Table> hold(rooms);
  for (const std::string& roomId : rooms.keyEnumerator()) {
    // The entries stay in the table as failed, so the same room can be joined again. If the ping
    // timer is running, its next tick finds no live room and stops it.
    updateCachedRoomStatus(roomId, KSRTCCacheRoomInfo::kJoinFailed, 0);
  }
}

void KSIMClient::setForceKeepAlive(bool keepAlive) {
  KSLocalConfiguration::sharedInstance().setForceKeepAlive(keepAlive);
}

bool KSIMClient::forceKeepAlive() const {
  return KSLocalConfiguration::sharedInstance().forceKeepAlive();
}

// --- Pings. ---

void KSIMClient::startRTCRoomPingTimer() {
  // The timer is touched only on the main loop, while join answers arrive on the engine's thread,
  // so the work is posted.
  postToMain([this] {
    RTCRoomState& state = rtcRoomState();
    // A running timer is replaced, not added to; otherwise each further join would add another
    // series of pings.
    state.stopTimer();
    auto timer = base::RepeatingTimer::schedule(kPingInterval, std::weak_ptr<const void>(life_),
                                                [this] { sendRTCPingIfNeed(); });
    {
      std::lock_guard hold(state.mu);
      state.ping_timer = std::move(timer);
    }
    // The first ping does not wait for the timer: after a start at 0 s the pings go out at about
    // 0, 10 and 20 s.
    sendRTCPingIfNeed();
  });
}

void KSIMClient::stopRTCRoomPingTimer() {
  // Nothing to stop is the common case (every connection reset asks): no main-loop task for it.
  // A start still queued pings at once and stops its own timer when no room is left.
  if (!isRTCRoomPingTimerRunning()) return;
  postToMain([this] { rtcRoomState().stopTimer(); });
}

bool KSIMClient::isRTCRoomPingTimerRunning() const {
  RTCRoomState& state = rtcRoomState();
  std::lock_guard hold(state.mu);
  return state.ping_timer && state.ping_timer->is_valid();
}

// Runs at each timer tick, at each timer start and at a reset. It collects the live rooms first
// and pings them after the table is unlocked, since the engine may answer a ping at once on this
// thread.
void KSIMClient::sendRTCPingIfNeed() {
  base::log_debug(kSourceTag, "sendRTCPingIfNeed");
  // A room whose join failed is not a member's room on the server: it gets no ping.
  std::vector<std::string> live;
  {
    Table& rooms = cacheRTCRoomDic();
    std::lock_guard<const Table> hold(rooms);
    for (const std::string& roomId : rooms.keyEnumerator()) {
      auto entry = rooms.objectForKey(roomId);
      // Rooms still joining are pinged as well as joined ones; only a failed join is left out.
      if (entry && (*entry)->status != KSRTCCacheRoomInfo::kJoinFailed) live.push_back(roomId);
    }
  }
  // This is how the timer ends after the last room was quit or failed: neither stops it directly,
  // the next tick does.
  if (live.empty()) return stopRTCRoomPingTimer();
  for (const std::string& roomId : live) sendRTCPing(roomId);
}

void KSIMClient::sendRTCPing(const std::string& roomId) {
  KSFwLog::log(KSLogLevelV, KSLogTypeDET, "L-ping_pong-S", "rtcroom:%@", {base::Json(roomId)});
  // Called only for its effect: it makes sure rtc_state_ exists before the weak pointer below is
  // taken from it.
  rtcRoomState();
  // Holds the state weakly, so an answer that comes after the client is gone is still logged but
  // reaches no delegate. The delegate is looked up when the answer arrives, and is called on the
  // thread that brings it, not on the status queue.
  auto report = [weak = std::weak_ptr<RTCRoomState>(rtc_state_), roomId](int code) {
    outcomeLine("L-ping_pong-R", code, roomId);
    auto state = weak.lock();
    if (auto delegate = state ? state->pingDelegate() : nullptr) delegate->onRTCRoomPingResult(code);
  };
  // Success and failure share one path: the success block carries no code, so it is turned into a
  // report of 0.
  engine_->send_rtcping(roomId, new KSRTCRoomPingListener([report] { report(0); }, report));
}

// --- Members. ---

void KSIMClient::getRTCUsers(const std::string& roomId, int orderType, KSRTCUsersSuccess success,
                             KSErrorBlock error) {
  KSFwLog::log(KSLogLevelV, KSLogTypeAPP, "A-get_rtculist-T", "room_id:%@,type:%@",
               {base::Json(roomId), base::Json(orderType)});
  // Both arguments are checked before a listener is made, so a refusal leaves nothing to free. The
  // start line above is written for refused calls too.
  if (!isLegalParameter(roomId) || !isLegalOrderType(orderType)) {
    return fail(error, kCodeInvalidArgument);
  }
  engine_->get_rtcusers(
      roomId, orderType,
      new KSRTCUserDataListener(
          usersOnly(afterOutcome("A-get_rtculist-R", roomId, std::move(success))),
          errorAfterOutcome("A-get_rtculist-R", roomId, std::move(error))));
}

void KSIMClient::getRTCUserDatas(const std::string& roomId, int orderType,
                                 KSRTCUsersSuccess success, KSErrorBlock error) {
  KSFwLog::log(KSLogLevelV, KSLogTypeAPP, "A-get_rtcudatas-T", "room_id:%@,type:%@",
               {base::Json(roomId), base::Json(orderType)});
  if (!isLegalParameter(roomId) || !isLegalOrderType(orderType)) {
    return fail(error, kCodeInvalidArgument);
  }
  engine_->get_rtcuser_datas(
      roomId, orderType,
      new KSRTCUserDataListener(
          usersOnly(afterOutcome("A-get_rtcudatas-R", roomId, std::move(success))),
          errorAfterOutcome("A-get_rtcudatas-R", roomId, std::move(error))));
}

// --- Room data. ---

void KSIMClient::putData(int isOuter, const std::string& roomId, int type, const std::string& key,
                         const std::string& value, std::shared_ptr<KSMessageContent> messsage,
                         KSVoidBlock success, KSErrorBlock error) {
  const char* start = isOuter ? "A-put_rtcouterdata-T" : "A-put_rtcinnerdata-T";
  const char* outcome = isOuter ? "A-put_rtcouterdata-R" : "A-put_rtcinnerdata-R";
  startLine(start, roomId);
  // Key and value must be legal as well as the room id; one bad argument refuses the whole call
  // with 33003.
  if (!isLegalParameter(roomId) || !isLegalParameter(key) || !isLegalParameter(value)) {
    return fail(error, kCodeInvalidArgument);
  }
  // Owned by the engine call from here on: it deletes itself after its answer, so exactly one of
  // the two branches below must pass it on.
  auto* listener = new KSRTCRoomListener(afterOutcome(outcome, roomId, std::move(success)),
                                         errorAfterOutcome(outcome, roomId, std::move(error)));
  if (isOuter) {
    engine_->rtc_put_o_datas(roomId, type, key, value, noticeName(messsage),
                             noticePayload(messsage), listener);
  } else {
    engine_->rtc_put_i_datas(roomId, type, key, value, noticeName(messsage),
                             noticePayload(messsage), listener);
  }
}

void KSIMClient::putInnerData(const std::string& roomId, int type, const std::string& key,
                              const std::string& value, std::shared_ptr<KSMessageContent> messsage,
                              KSVoidBlock success, KSErrorBlock error) {
  putData(0, roomId, type, key, value, std::move(messsage), std::move(success), std::move(error));
}

void KSIMClient::putOuterData(const std::string& roomId, int type, const std::string& key,
                              const std::string& value, std::shared_ptr<KSMessageContent> messsage,
                              KSVoidBlock success, KSErrorBlock error) {
  putData(1, roomId, type, key, value, std::move(messsage), std::move(success), std::move(error));
}

// Works like putData, but takes a list of keys. Only the room id is checked here; the keys go on
// as fixed-size records, and an empty list is sent with count 0.
void KSIMClient::deleteDatas(int isOuter, const std::string& roomId, int type,
                             const std::vector<std::string>& keys,
                             std::shared_ptr<KSMessageContent> message, KSVoidBlock success,
                             KSErrorBlock error) {
  const char* start = isOuter ? "A-del_rtcouterdata-T" : "A-del_rtcinnerdata-T";
  const char* outcome = isOuter ? "A-del_rtcouterdata-R" : "A-del_rtcinnerdata-R";
  startLine(start, roomId);
  if (!isLegalParameter(roomId)) return fail(error, kCodeInvalidArgument);
  const auto records = keyRecords(keys);
  auto* listener = new KSRTCRoomListener(afterOutcome(outcome, roomId, std::move(success)),
                                         errorAfterOutcome(outcome, roomId, std::move(error)));
  const int count = static_cast<int>(records.size());
  if (isOuter) {
    engine_->rtc_del_o_datas(roomId, type, records.data(), count, noticeName(message),
                             noticePayload(message), listener);
  } else {
    engine_->rtc_del_i_datas(roomId, type, records.data(), count, noticeName(message),
                             noticePayload(message), listener);
  }
}

void KSIMClient::deleteInnerDatas(const std::string& roomId, int type,
                                  const std::vector<std::string>& keys,
                                  std::shared_ptr<KSMessageContent> message, KSVoidBlock success,
                                  KSErrorBlock error) {
  deleteDatas(0, roomId, type, keys, std::move(message), std::move(success), std::move(error));
}

void KSIMClient::deleteOuterDatas(const std::string& roomId, int type,
                                  const std::vector<std::string>& keys,
                                  std::shared_ptr<KSMessageContent> message, KSVoidBlock success,
                                  KSErrorBlock error) {
  deleteDatas(1, roomId, type, keys, std::move(message), std::move(success), std::move(error));
}

// Reads values by key and sends no notice. The listener gathers the pairs into a map, so the
// caller gets them sorted by key and not in the order of `keys`.
void KSIMClient::getDatas(int isOuter, const std::string& roomId, int type,
                          const std::vector<std::string>& keys, KSRTCDataSuccess success,
                          KSErrorBlock error) {
  const char* start = isOuter ? "A-get_rtcouterdata-T" : "A-get_rtcinnerdata-T";
  const char* outcome = isOuter ? "A-get_rtcouterdata-R" : "A-get_rtcinnerdata-R";
  startLine(start, roomId);
  if (!isLegalParameter(roomId)) return fail(error, kCodeInvalidArgument);
  const auto records = keyRecords(keys);
  auto* listener = new KSRTCDataListListener(afterOutcome(outcome, roomId, std::move(success)),
                                             errorAfterOutcome(outcome, roomId, std::move(error)));
  const int count = static_cast<int>(records.size());
  if (isOuter) {
    engine_->rtc_get_o_datas(roomId, type, records.data(), count, listener);
  } else {
    engine_->rtc_get_i_datas(roomId, type, records.data(), count, listener);
  }
}

void KSIMClient::getInnerDatas(const std::string& roomId, int type,
                               const std::vector<std::string>& keys, KSRTCDataSuccess success,
                               KSErrorBlock error) {
  getDatas(0, roomId, type, keys, std::move(success), std::move(error));
}

void KSIMClient::getOuterDatas(const std::string& roomId, int type,
                               const std::vector<std::string>& keys, KSRTCDataSuccess success,
                               KSErrorBlock error) {
  getDatas(1, roomId, type, keys, std::move(success), std::move(error));
}

// --- The member's own data and state, other members' data, the token. ---

void KSIMClient::putOuterData(const std::string& roomId, int type, const base::Json& attributes,
                              std::shared_ptr<KSMessageContent> messsage, KSVoidBlock success,
                              KSErrorBlock error) {
  // Unlike the key and value form, this one sends several pairs in a single call. An array, a
  // plain value or an empty object is refused with 33003.
  if (!attributes.is_object() || attributes.empty()) return fail(error, kCodeInvalidArgument);
  std::vector<std::pair<std::string, std::string>> pairs;
  // Every member becomes a pair of texts, as the engine takes no other type:
  // {"name":"x","level":5} gives name with x and level with 5.
  for (const auto& [key, value] : attributes.items()) pairs.emplace_back(key, valueText(value));
  engine_->rtc_set_user_data(
      roomId, type, pairs, noticeName(messsage), noticePayload(messsage),
      new KSRTCRoomListener(afterOutcome("A-put_rtcouterdata-R", roomId, std::move(success)),
                            errorAfterOutcome("A-put_rtcouterdata-R", roomId, std::move(error))));
}

void KSIMClient::getOuterDatas(const std::string& roomId, const std::vector<std::string>& userIds,
                               KSRTCUsersSuccess success, KSErrorBlock error) {
  // At least one user id is needed; an empty list is refused here and does not mean all members.
  if (!isLegalParameter(roomId) || userIds.empty()) return fail(error, kCodeInvalidArgument);
  engine_->rtc_get_user_data(
      roomId, userIds,
      new KSRTCUserDataListener(
          usersOnly(afterOutcome("A-get_rtcouterdata-R", roomId, std::move(success))),
          errorAfterOutcome("A-get_rtcouterdata-R", roomId, std::move(error))));
}

// The arguments go to the engine as given and the caller's blocks are used directly, without an
// outcome line. An absent `state` is passed on as absent, which differs from an empty text.
void KSIMClient::putStatForm(const std::optional<std::string>& state, const std::string& roomId,
                             KSVoidBlock success, KSErrorBlock error) {
  engine_->rtc_user_state(roomId, state, new KSRTCRoomListener(std::move(success), std::move(error)));
}

void KSIMClient::getRTCToken(const std::string& roomId,
                             std::shared_ptr<KSRTCRoomConfiguration> configuration,
                             KSRTCTokenSuccess success, KSErrorBlock error) {
  // A null configuration is refused here, whereas a join accepts one and uses the defaults. The
  // overload without a configuration passes a default one and so passes this check.
  if (!isLegalParameter(roomId) || !configuration) return fail(error, kCodeInvalidArgument);
  engine_->rtc_token(roomId, new KSGetVendorTokenListener(std::move(success), std::move(error)),
                     configuration->roomType, configuration->liveType);
}

void KSIMClient::getRTCToken(const std::string& roomId, KSRTCTokenSuccess success,
                             KSErrorBlock error) {
  getRTCToken(roomId, std::make_shared<KSRTCRoomConfiguration>(), std::move(success),
              std::move(error));
}

bool KSIMClient::useRTCOnly() { return engine_->use_rtconly() != 0; }
