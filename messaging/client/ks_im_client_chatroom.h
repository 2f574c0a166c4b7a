// The client's chat-room tables: the join cache the rejoin after a reconnect works from, the
// key/value pull flags, and the rejoin timer. The cache entries are written from the caller's
// thread (a join) and the engine's processing thread (its answer), so their fields are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "messaging/infra/ts_mutable_dictionary.h"
#include "platform/base/timer.h"

// One joined or joining room.
struct KSCacheChatRoomInfo {
  static constexpr int64_t kJoining = 1;
  static constexpr int64_t kJoined = 2;
  static constexpr int64_t kFailed = 3;  // waiting for a rejoin
  static constexpr int64_t kQuit = 4;    // a status notice only: the entry is gone
  static constexpr int32_t kConversationType = 4;
  static constexpr int kMaxMessageCount = 50;
  // Below 0 fetches nothing (-1); at most 50.
  static int clampedMessageCount(int count) {
    return count < 0 ? -1 : (count > kMaxMessageCount ? kMaxMessageCount : count);
  }

  std::atomic<int> messageCount{-1};  // latest messages to fetch on joining, -1..50 (-1 none)
  std::atomic<bool> joinedEver{false};
  std::atomic<bool> joinExistOnly{false};
  std::atomic<int64_t> status{kJoining};
};

using KSCacheChatRoomDict = KSTSMutableDictionary<std::shared_ptr<KSCacheChatRoomInfo>>;

// A room's key/value entries as the reads answer them.
using KSChatRoomEntries = std::map<std::string, std::string>;

// What one client keeps of its chat rooms.
class KSChatRoomState {
 public:
  KSChatRoomState() = default;
  ~KSChatRoomState() {
    if (timer_) timer_->invalidate();
  }
  KSChatRoomState(const KSChatRoomState&) = delete;
  KSChatRoomState& operator=(const KSChatRoomState&) = delete;

  // The join cache: none until a token is set, a new empty one for each token.
  std::shared_ptr<KSCacheChatRoomDict> cache() const {
    std::lock_guard<std::mutex> hold(mu_);
    return cache_;
  }
  void renewCache(bool withToken) {
    std::lock_guard<std::mutex> hold(mu_);
    cache_ = withToken ? std::make_shared<KSCacheChatRoomDict>() : nullptr;
  }
  // Room id to whether the engine has pulled the room's entries; no key: not in the room.
  KSTSMutableDictionary<bool>& syncKV() { return sync_kv_; }
  const KSTSMutableDictionary<bool>& syncKV() const { return sync_kv_; }

  // The rejoin timer; main thread only.
  std::shared_ptr<base::RepeatingTimer>& timer() { return timer_; }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<KSCacheChatRoomDict> cache_;
  KSTSMutableDictionary<bool> sync_kv_;
  std::shared_ptr<base::RepeatingTimer> timer_;
};
