/*
 * Hands items from producing threads to the consumer through a locked deque, with a separate mutex
 * and condition variable for idle waiting. Adding an item updates the deque and its atomic length
 * under the queue lock, then signals; the waiter reads only that length. Items can leave singly
 * from the front or as a sweep of those with callbacks, which can then be answered without holding
 * the queue lock.
 */
#include "messaging/engine/transport/data_queue.h"

#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/protocol_log.h"

namespace KeshCloud {

CDataQueue& CDataQueue::Instance() {
  // Never destroyed: work threads may still push while static destructors run.
  static CDataQueue* queue = new CDataQueue();
  return *queue;
}

void CDataQueue::Add(CDataQueueItem item) {
  size_t size;
  {
    CAutoLock hold(lock_);
    items_.push_back(std::move(item));
    size = items_.size();
    // Stored before the signal lock is taken below, so a consumer that checks after that sees the
    // new length.
    size_.store(size);
  }
  {
    // Taken so that a consumer between its check and its wait cannot miss this wake-up.
    std::lock_guard<std::mutex> hold(signal_lock_);
  }
  signal_.notify_one();
  ProtocolLogDetail("P-reason-C;;;add_data_queue;;;size:%lu", static_cast<unsigned long>(size));
}

std::optional<CDataQueueItem> CDataQueue::Take() {
  std::optional<CDataQueueItem> item;
  size_t left;
  {
    CAutoLock hold(lock_);
    if (items_.empty()) return std::nullopt;
    item.emplace(std::move(items_.front()));
    items_.pop_front();
    left = items_.size();
    size_.store(left);
  }
  ProtocolLogDetail("P-reason-C;;;leave_data_queue;;;left size:%lu",
                    static_cast<unsigned long>(left));
  return item;
}

std::vector<CDataQueueItem> CDataQueue::TakeCallbackItems() {
  std::vector<CDataQueueItem> taken;
  CAutoLock hold(lock_);
  for (auto it = items_.begin(); it != items_.end();) {
    if (it->callback) {
      taken.push_back(std::move(*it));
      // erase already returns the next element, so advancing again here would skip one.
      it = items_.erase(it);
    } else {
      ++it;
    }
  }
  size_.store(items_.size());
  return taken;
}

bool CDataQueue::WaitForItem(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(signal_lock_);
  // True reserves nothing: the item stays queued until it is taken.
  return signal_.wait_for(hold, limit, [this] { return size_.load() > 0; });
}

size_t CDataQueue::Size() {
  CAutoLock hold(lock_);
  return items_.size();
}

bool AnswerCallbackItem(CDataQueueItem& item) {
  if (item.IsAttempt() || item.packet || !item.callback) return false;
  if (item.answered) {
    item.callback->OnResult(item.answer_code, item.answer_text, 0, 0, "");
  } else if (item.status == 0) {
    item.callback->OnResult(kCodeResponseTimeout, "response timeout", 0, 0, "");
  } else {
    // Another status without a decided answer leaves the callback in place for the caller.
    return false;
  }
  item.callback.reset();
  return true;
}

}  // namespace KeshCloud
