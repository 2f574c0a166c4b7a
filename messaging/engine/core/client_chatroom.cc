// The pull state of chat rooms: notices start a pull unless one is pending (then the newest
// notice waits in the queue), an answer may start one more, the timer re-pulls what got no
// answer, and the key/value notice goes to the status listener once per join. Launches run after
// the chat-room lock is released, so a pull answered at once (no channel) never meets it.
#include <algorithm>
#include <utility>
#include <vector>

#include "messaging/engine/commands/chat_message_command.h"
#include "messaging/engine/commands/chatroom_status_command.h"
#include "messaging/engine/core/client.h"
#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/engine_util.h"
#include "messaging/engine/transport/protocol_log.h"

namespace KeshCloud {
namespace {

// A pending pull without an answer for longer than this is launched again (seconds).
constexpr int64_t kChatroomRepullSeconds = 6;
constexpr int32_t kChatroomCategory = 4;

// The rooms' "pull sent" second runs on the monotonic reading of the project clock, so a change
// of the wall clock neither hastens nor holds back a re-pull.
int64_t MonotonicSeconds() {
  const int64_t ms = MonotonicMillis();
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

}  // namespace

void CClient::SetChatroomQuit(const std::string& room_id, bool quit) {
  CAutoLock hold(chatroom_lock_);
  CChatroomState& state = chatrooms_[room_id];
  state.quit = quit;
  state.pending = false;
  if (quit) state.notice_given = false;
}

bool CClient::BeginChatroomPullLocked(CChatroomState& state, const std::string& room_id,
                                      bool forced) {
  if (forced) state.pending = false;
  state.pull_sent = MonotonicSeconds();
  if (state.pending) {
    ProtocolLog("P-reason-C;;;pull_chrm;;;pending:%s", room_id.c_str());
    return false;
  }
  state.pending = true;
  return true;
}

void CClient::LaunchChatroomPull(const std::string& room_id, int64_t from) {
  auto* command = new CChatMessageCommand(room_id, from, 0);
  command->Attach(this);
  command->Send();
}

void CClient::PullChatroomMessages(const std::string& room_id, int64_t from, bool forced) {
  bool launch = false;
  {
    CAutoLock hold(chatroom_lock_);
    launch = BeginChatroomPullLocked(chatrooms_[room_id], room_id, forced);
  }
  if (launch) LaunchChatroomPull(room_id, from);
}

void CClient::OnChatroomNotice(const std::string& room_id, int64_t time) {
  // The store is read before the chat-room lock is taken: a pull answer saves its messages
  // inside a store transaction and takes the chat-room lock from there.
  int64_t sync = 0;
  Store().GetLatestMessageTime(&sync, kChatroomCategory, room_id, CMessageStore::kLatestIncoming);
  bool launch = false;
  int64_t from = 0;
  {
    CAutoLock hold(chatroom_lock_);
    CChatroomState& state = chatrooms_[room_id];
    const int64_t pull = std::max(sync, state.pull_time);
    ProtocolLogDetail("P-reason-C;;;notify_chrm;;;ntf:%lld,pull:%lld,tid:%s",
                      static_cast<long long>(time), static_cast<long long>(pull), room_id.c_str());
    if (pull < time && !state.quit) {
      if (state.pending) {
        state.queued_notice = std::max(state.queued_notice, time);
        ProtocolLog("P-reason-C;;;notify_chrm;;;pending,tid:%s,ntf:%lld", room_id.c_str(),
                    static_cast<long long>(time));
      } else {
        state.from_time = pull != 0 ? pull : time;
        from = state.from_time;
        launch = BeginChatroomPullLocked(state, room_id, false);
      }
    } else {
      ProtocolLog("P-reason-C;;;notify_chrm;;;tid:%s,pending:%d,quit:%d,ntf:%lld,sync:%lld",
                  room_id.c_str(), state.pending ? 1 : 0, state.quit ? 1 : 0,
                  static_cast<long long>(time), static_cast<long long>(sync));
    }
  }
  if (launch) LaunchChatroomPull(room_id, from);
}

void CClient::CheckChatroomQueue(const std::string& room_id) {
  int64_t sync = 0;
  Store().GetLatestMessageTime(&sync, kChatroomCategory, room_id, CMessageStore::kLatestIncoming);
  bool launch = false;
  int64_t from = 0;
  {
    CAutoLock hold(chatroom_lock_);
    CChatroomState& state = chatrooms_[room_id];
    if (state.quit || state.queued_notice == 0) return;
    ProtocolLog("P-reason-C;;;check_chrmq;;;sync:%lld,pull:%lld", static_cast<long long>(sync),
                static_cast<long long>(state.pull_time));
    ProtocolLogDetail("P-reason-C;;;check_chrmq;;;tid:%s,q:%lld", room_id.c_str(),
                      static_cast<long long>(state.queued_notice));
    const int64_t a = std::max(state.pull_time, sync);
    if (a < state.queued_notice) {
      // The follow-up pull answers the queued notice: a server whose answer stops short of the
      // notice time must not keep the room pulling answer after answer.
      state.queued_notice = 0;
      state.pull_time = a;
      from = a;
      launch = BeginChatroomPullLocked(state, room_id, false);
    } else {
      ProtocolLog("P-reason-C;;;check_chrmq;;;quit:%d,q:%lld,p:%lld", state.quit ? 1 : 0,
                  static_cast<long long>(state.queued_notice), static_cast<long long>(a));
      state.queued_notice = 0;
    }
  }
  if (launch) LaunchChatroomPull(room_id, from);
}

int64_t CClient::GetChatroomPullTime(const std::string& room_id) {
  CAutoLock hold(chatroom_lock_);
  return chatrooms_[room_id].pull_time;
}

void CClient::SetChatroomPullTime(const std::string& room_id, int64_t time) {
  CAutoLock hold(chatroom_lock_);
  CChatroomState& state = chatrooms_[room_id];
  state.pull_time = time;
  state.pending = false;
}

void CClient::MarkChatroomMessageReceived(const std::string& room_id) {
  CAutoLock hold(chatroom_lock_);
  chatrooms_[room_id].pull_sent = MonotonicSeconds();
}

bool CClient::IsChatroomStatusNotified(const std::string& room_id) {
  CAutoLock hold(chatroom_lock_);
  return chatrooms_[room_id].notice_given;
}

void CClient::SetChatroomStatusNotified(const std::string& room_id, bool notified) {
  CAutoLock hold(chatroom_lock_);
  chatrooms_[room_id].notice_given = notified;
}

CClient::CChatroomState CClient::ChatroomState(const std::string& room_id) {
  CAutoLock hold(chatroom_lock_);
  return chatrooms_[room_id];
}

void CClient::NotifyChatroomStatus(const std::string& room_id) {
  CAutoLock hold(status_slot_.lock);
  if (status_slot_.listener == nullptr) return;
  {
    CAutoLock rooms(chatroom_lock_);
    CChatroomState& state = chatrooms_[room_id];
    if (state.notice_given) return;
    state.notice_given = true;
  }
  status_slot_.listener->OnNotify(room_id);
}

void CClient::PullChatroomStatus(const std::string& room_id, int64_t version) {
  auto* command = new CPullChatroomStatusCommand(room_id, version);
  command->Attach(this);
  command->Send();
}

bool CClient::IsChatroomKVEnabled() {
  CAutoLock hold(state_lock_);
  return chatroom_kv_sync_;
}

void CClient::RepullStaleChatrooms() {
  std::vector<std::pair<std::string, int64_t>> pulls;
  {
    CAutoLock hold(chatroom_lock_);
    const int64_t now = MonotonicSeconds();
    for (auto& [room_id, state] : chatrooms_) {
      if (state.quit || !state.pending || now - state.pull_sent <= kChatroomRepullSeconds) {
        continue;
      }
      if (BeginChatroomPullLocked(state, room_id, true))
        pulls.emplace_back(room_id, state.from_time);
    }
  }
  // A pull that fails at once leaves its room pending: the next pass tries it again.
  for (const auto& [room_id, from] : pulls) LaunchChatroomPull(room_id, from);
}

void CClient::ResetChatroomPulls() {
  CAutoLock hold(chatroom_lock_);
  for (auto& [room_id, state] : chatrooms_) {
    state.pending = false;
    state.queued_notice = 0;
  }
}

void CClient::DropChatrooms() {
  CAutoLock hold(chatroom_lock_);
  chatrooms_.clear();
}

}  // namespace KeshCloud
