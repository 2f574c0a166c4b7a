// The data queue: every frame the transport receives and every transport event travels to the
// engine's processing thread as one CDataQueueItem through this FIFO, one per engine (`Instance`
// is the default engine's). Producers are the work threads and the callers of DestroyChannel and
// NotifyEnvironment; one consumer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "messaging/engine/transport/engine_listeners.h"
#include "messaging/engine/transport/engine_records.h"
#include "messaging/engine/transport/kmtp_packet.h"
#include "messaging/engine/transport/mutex.h"

namespace KeshCloud {

struct CDataQueueItem {
  // A connect-attempt report when its host is non-empty; then no other field is used.
  collectionEntry attempt;
  // A received frame (body already unscrambled), or none.
  std::unique_ptr<CKmtpPacket> packet;
  // The waiting entry this answer or time-out belongs to; deleted right after it is called.
  std::unique_ptr<ICallback> callback;
  uint64_t connectStart = 0;   // monotonic ms at which CONNECT was sent (CONNACK items)
  int32_t status = 0;          // transport status of an item without a packet
  int32_t detail = 0;          // error number or round trip belonging to the status
  uint8_t connectPending = 0;  // the status answers the pending connect
  CRealTimeLogRecord rtlog;    // empty when its code is 0
  // A pushed PUBLISH that wants a PUBACK: the session that received it (its unique number) and
  // the frame's message id. The engine acknowledges once it has handled the frame.
  uint64_t ack_session = 0;
  uint16_t ack_message_id = 0;

  // Set when the transport decided the callback's answer itself (no usable connection, a QoS-0
  // publish handed to the socket): the callback gets OnResult(answer_code, answer_text, 0, 0, "").
  // Such answers travel through the queue so that no command is called under a transport lock.
  bool answered = false;
  int32_t answer_code = 0;
  std::string answer_text;

  bool IsAttempt() const { return !attempt.host.empty(); }
};

class CDataQueue {
 public:
  static CDataQueue& Instance();
  CDataQueue() = default;
  CDataQueue(const CDataQueue&) = delete;
  CDataQueue& operator=(const CDataQueue&) = delete;

  // Appends the item and logs the new length.
  void Add(CDataQueueItem item);
  // The first item, taken out; none when the queue is empty.
  std::optional<CDataQueueItem> Take();
  // Every item that carries a waiting command (its answer, time-out or the transport's own
  // answer), taken out in queue order; the other items stay where they are.
  std::vector<CDataQueueItem> TakeCallbackItems();
  size_t Size();
  // The consumer's idle pause: returns as soon as an item is waiting, at the latest after
  // `limit` of real time; whether an item is waiting.
  bool WaitForItem(std::chrono::milliseconds limit);

 private:
  Mutex lock_;
  std::deque<CDataQueueItem> items_;
  // Mirrors items_.size() so that a waiting consumer is woken without the queue lock.
  std::atomic<size_t> size_{0};
  std::mutex signal_lock_;
  std::condition_variable signal_;
};

// Answers the waiting callback of an item without a packet the way the processing thread does:
// the transport's own answer when it decided one, else 30003 "response timeout" for an
// acknowledgement time-out; the callback is then deleted. False (nothing done) for other items.
bool AnswerCallbackItem(CDataQueueItem& item);

}  // namespace KeshCloud
