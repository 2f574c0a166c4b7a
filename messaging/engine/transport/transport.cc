/*
 * Keeps one current channel, each channel running on its own work thread, and routes sends,
 * acknowledgements and environment changes to that channel's session under locks. Creating a
 * channel asks the old one to stop without waiting for it, so several work threads can overlap; a
 * thread clears the current pointer as it ends only if that pointer is still its own. Where two
 * locks are held here, channel_lock_ is taken first and session_lock_, info_lock_ or threads_lock_
 * second. The race lock stands apart and decides which session's late results may still reach the
 * queue.
 */
#include "messaging/engine/transport/transport.h"

#include <system_error>
#include <vector>

#include "messaging/engine/transport/channel.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/engine_util.h"
#include "messaging/engine/transport/kmtp_package.h"
#include "messaging/engine/transport/ks_socket.h"
#include "messaging/engine/transport/protocol_log.h"

namespace KeshCloud {
namespace {

// A connect this soon after the previous one with the same token is refused with 30015.
constexpr int64_t kReuseWindowMs = 2000;

// Wraps the callback in an already answered queue item instead of calling OnResult here, where
// SendCommand still holds channel_lock_. The wait record is stamped in whole monotonic seconds, so
// 12345 ms becomes 12. A null command queues nothing.
void AnswerCommand(CDataQueue& queue, ICallback* command, const std::string& topic, int32_t code) {
  if (command == nullptr) return;
  CDataQueueItem item;
  item.callback = std::make_unique<CKmtpSendWaitting>(MonotonicMillis() / 1000, command, topic);
  item.answered = true;
  item.answer_code = code;
  queue.Add(std::move(item));
}

// A limit of zero only polls, which is how ReapFinished uses it.
bool WaitFuture(const std::shared_future<void>& done, std::chrono::milliseconds limit) {
  return done.wait_for(limit) == std::future_status::ready;
}

}  // namespace

CTransport& CTransport::Default() {
  // Never destroyed: work threads may outlive static destructors.
  static CTransport* transport = new CTransport(&CDataQueue::Instance());
  return *transport;
}

// Counting construction as a network change means no reconnect is refused during the transport's
// first two seconds.
CTransport::CTransport(CDataQueue* queue)
    : queue_(queue), last_network_change_(MonotonicMillis()) {}

// Must not run on one of this transport's work threads: it would wait for its own end forever. The
// wait has no overall limit, only a log line every 10 seconds, because the threads still use this
// object.
CTransport::~CTransport() {
  DestroyChannel(3);
  // A session that sent DISCONNECT waits a grace period for the server's close; a racing channel
  // stops at its next pass. Either way the threads end on their own.
  while (!WaitAllWorkThreads(std::chrono::seconds(10))) {
    ProtocolLog("P-reason-C;;;work;;;still running at destruction");
  }
}

// The caller holds threads_lock_. The future is ready only once WorkThread has returned, so the
// join is short.
void CTransport::ReapFinished() {
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (WaitFuture(it->done, std::chrono::milliseconds(0))) {
      // Destroying a joinable std::thread terminates the process, so the join has to come before
      // the erase.
      it->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

// A replaced channel usually ends after its successor was installed; the comparison keeps it from
// clearing the successor's pointer.
void CTransport::ChannelEnded(CChannel* channel) {
  CAutoLock hold(channel_lock_);
  ProtocolLogDetail("P-reason-C;;;work;;;destruction:%p,%p", static_cast<void*>(channel),
                    static_cast<void*>(current_));
  if (current_ == channel) current_ = nullptr;
}

CChannel* CTransport::CreateChannel(const std::string& app_name, const std::string& device_id,
                                    const std::string& app_key, const std::string& token,
                                    const collectionEntry* servers, int count,
                                    ICallback* connect_callback, uint8_t nat64,
                                    const std::string& library_version, uint8_t reconnect_kick,
                                    const std::string& client_address) {
  int32_t refusal = 0;
  const char* refusal_text = "";
  CChannel* result = nullptr;
  {
    CAutoLock hold(channel_lock_);
    // Monotonic, so that a wall clock set back or forward cannot refuse or allow a reconnect.
    int64_t now = MonotonicMillis();
    int64_t last_change;
    {
      CAutoLock info(info_lock_);
      last_change = last_network_change_;
    }
    CChannel* current = current_;
    // Refuses only a young channel with the same token on a network that has been stable. Created
    // at 10000 and asked again at 11500, the age is 1500 ms: with the last change at 5000 it is
    // refused, with the last change at 10000 it goes ahead.
    if (current != nullptr && current->CreationTime() != 0 &&
        now - current->CreationTime() <= kReuseWindowMs && now - last_change > kReuseWindowMs &&
        current->Token() == token) {
      ProtocolLogDetail("P-reason-C;;;create;;;reuse:%x,time interval:%ld s",
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(current)),
                        static_cast<long>((now - current->CreationTime()) / 1000));
      refusal = kCodeReconnectTooSoon;
      refusal_text = "reconnect in 3s";
      result = current;
    } else {
      // This takes channel_lock_ a second time on the same thread, so that mutex has to be
      // recursive. The old channel is only told to stop; its handle stays in the list until it is
      // joined.
      if (current != nullptr) DestroyChannel(3);
      {
        CAutoLock info(info_lock_);
        library_version_ = library_version;
      }
      std::vector<collectionEntry> list;
      if (servers != nullptr && count > 0) list.assign(servers, servers + count);
      auto* channel = new CChannel(this, app_name, device_id, app_key, token, std::move(list),
                                   connect_callback, nat64, reconnect_kick, client_address);
      // Zero means "no creation time" in the reuse check above, so a clock reading of 0 is stored
      // as 1. It is set before the thread starts.
      channel->creation_time_.store(now != 0 ? now : 1);
      std::promise<void> finished;
      WorkThreadHandle handle;
      handle.done = finished.get_future().share();
      try {
        // The thread may finish at once, but its ChannelEnded call blocks on channel_lock_ until
        // current_ has been set below, so a dead channel cannot remain current.
        handle.thread = std::thread([channel, finished = std::move(finished)]() mutable {
          CChannel::WorkThread(channel);
          finished.set_value();
        });
      } catch (const std::system_error& e) {
        ProtocolLog("P-reason-C;;;work;;;create:%d", e.code().value());
        refusal = kCodeResourceUnavailable;
        refusal_text = "resource unavailable";
        // Without its thread nobody would ever end this channel: it is not kept.
        delete channel;
        channel = nullptr;
      }
      if (channel != nullptr) {
        CAutoLock threads(threads_lock_);
        // Reaping at each creation keeps the list from growing with every reconnect.
        ReapFinished();
        threads_.push_back(std::move(handle));
        current_ = channel;
        ProtocolLogDetail("P-reason-C;;;create;;;channel:%p", static_cast<void*>(channel));
      }
      result = channel;
    }
  }
  // Called after channel_lock_ is released, so a slow callback does not block other users of the
  // transport. On a refused reconnect the existing channel is returned; on a thread failure, null.
  if (refusal != 0 && connect_callback != nullptr) {
    connect_callback->OnResult(refusal, refusal_text, 0, 0, "");
  }
  return result;
}

// Returns 1 when a session was there to send the disconnect, and 0 when there was no channel or
// only one still without a session, which is stopped directly. The current pointer stays set until
// the work thread reports its end.
int CTransport::DestroyChannel(int reason) {
  CAutoLock hold(channel_lock_);
  ProtocolLogDetail("P-reason-C;;;destroy;;;type:%d", reason);
  CChannel* channel = current_;
  if (channel == nullptr) return 0;
  CAutoLock session(channel->session_lock_);
  if (channel->session_ != nullptr) {
    channel->session_->SendDisconnect(reason);
    return 1;
  }
  channel->RequestStop(reason);
  return 0;
}

void CTransport::SendCommand(bool query, const std::string& topic, const std::string& target_id,
                             int qos, const uint8_t* payload, size_t length, ICallback* command) {
  CAutoLock hold(channel_lock_);
  CChannel* channel = current_;
  CKsSocket* session = nullptr;
  // The session lock is needed only if a channel exists, yet must last until the send returns; the
  // pointer allows both. Declared after the channel lock, it is released first.
  std::unique_ptr<CAutoLock> session_hold;
  if (channel != nullptr) {
    session_hold = std::make_unique<CAutoLock>(channel->session_lock_);
    session = channel->session_;
  }
  if (session == nullptr) {
    ProtocolLogDetail("P-reason-C;;;%s;;;channel destroyed", query ? "send_query" : "send_publish");
    AnswerCommand(*queue_, command, topic, kCodeNoConnection);
    return;
  }
  if (query) {
    session->SendQuery(topic, target_id, qos, payload, length, command);
  } else {
    session->SendPublish(topic, target_id, qos, payload, length, command);
  }
}

void CTransport::send_publish(const std::string& topic, const std::string& target_id, int qos,
                              const uint8_t* payload, size_t length, ICallback* command) {
  SendCommand(false, topic, target_id, qos, payload, length, command);
}

void CTransport::send_query(const std::string& topic, const std::string& target_id, int qos,
                            const uint8_t* payload, size_t length, ICallback* command) {
  SendCommand(true, topic, target_id, qos, payload, length, command);
}

// Only the current channel is searched, so a session of a replaced channel gets no acknowledgement
// even if it is still running.
void CTransport::AcknowledgePublish(uint64_t session_uid, uint16_t message_id) {
  CAutoLock hold(channel_lock_);
  CChannel* channel = current_;
  if (channel != nullptr) {
    CAutoLock session(channel->session_lock_);
    if (channel->session_ != nullptr && channel->session_->Uid() == session_uid) {
      channel->session_->PostPublishAck(message_id);
      return;
    }
  }
  ProtocolLogDetail("P-reason-C;;;send_publish_ack;;;session gone:%d", message_id);
}

// Codes 103 and 102 also switch the ping interval, before the session hears of the change; other
// codes are just passed on. Without a session the interval stays as it was and a no-connection
// status is queued instead.
void CTransport::NotifyEnvironment(int code) {
  CAutoLock hold(channel_lock_);
  CChannel* channel = current_;
  if (channel != nullptr) {
    CAutoLock session(channel->session_lock_);
    if (channel->session_ != nullptr) {
      if (code == 103) channel->SetPingIntervalSeconds(CChannel::kPingIntervalSeconds);
      if (code == 102) channel->SetPingIntervalSeconds(CChannel::kSuspendedPingIntervalSeconds);
      channel->session_->EnvChanged(code);
      return;
    }
  }
  ProtocolLogDetail("P-reason-C;;;env;;;channel destroyed");
  CDataQueueItem item;
  item.status = kCodeNoConnection;
  queue_->Add(std::move(item));
}

void CTransport::SetDeviceInfo(const std::string& manufacturer, const std::string& model,
                               const std::string& os_version, const std::string& network_type,
                               const std::string& carrier) {
  ProtocolLogDetail("P-reason-C;;;devinfo;;;manufacturer:%s,model:%s,os:%s,network:%s,operator:%s",
                    manufacturer.c_str(), model.c_str(), os_version.c_str(), network_type.c_str(),
                    carrier.c_str());
  CAutoLock hold(info_lock_);
  // The first type reported is not a change: "" to "wifi" leaves the time alone, while "wifi" to
  // "4g" stamps it and lifts the reuse refusal for the next two seconds.
  if (network_type != network_type_ && !network_type_.empty()) {
    last_network_change_ = MonotonicMillis();
  }
  network_type_ = network_type;
  device_info_ = KmtpDeviceInfoText(manufacturer, model, os_version, network_type, carrier);
}

// Zero stands for no channel or no session.
int64_t CTransport::CurrentPongTimeoutMs() {
  CAutoLock hold(channel_lock_);
  if (current_ == nullptr) return 0;
  CAutoLock session(current_->session_lock_);
  return current_->session_ ? current_->session_->PongTimeoutMs() : 0;
}

// Returned by value: the copy is made before the lock is released, so a later SetDeviceInfo cannot
// alter it.
std::string CTransport::DeviceInfoText() {
  CAutoLock hold(info_lock_);
  return device_info_;
}

std::string CTransport::LibraryVersionText() {
  CAutoLock hold(info_lock_);
  return library_version_;
}

// The handle is moved out of the list so that threads_lock_ is free during the wait and
// CreateChannel can still add threads. On a time-out it is put back, unjoined.
bool CTransport::WaitLastWorkThread(std::chrono::milliseconds limit) {
  WorkThreadHandle handle;
  {
    CAutoLock hold(threads_lock_);
    if (threads_.empty()) return true;
    handle = std::move(threads_.back());
    threads_.pop_back();
  }
  if (WaitFuture(handle.done, limit)) {
    handle.thread.join();
    return true;
  }
  CAutoLock hold(threads_lock_);
  threads_.push_back(std::move(handle));
  return false;
}

// The limit covers the threads together: with 10000 ms, if the first takes 4000, the second has
// 6000 left.
bool CTransport::WaitAllWorkThreads(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    WorkThreadHandle handle;
    {
      CAutoLock hold(threads_lock_);
      if (threads_.empty()) return true;
      handle = std::move(threads_.front());
      threads_.pop_front();
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Past the deadline the wait becomes a poll, so threads that have already finished are still
    // joined.
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    if (!WaitFuture(handle.done, left)) {
      CAutoLock hold(threads_lock_);
      threads_.push_front(std::move(handle));
      return false;
    }
    handle.thread.join();
  }
}

// The current connection's uid is left alone, so the previous session may go on queueing until a
// new one wins.
uint32_t CTransport::BeginConnectRace() {
  CAutoLock hold(race_lock_);
  connect_sent_ = false;
  return ++race_number_;
}

bool CTransport::ConnectRaceSent() {
  CAutoLock hold(race_lock_);
  return connect_sent_;
}

// If race 5 has begun, a late session of race 4 gets false, the first caller with 5 gets true and
// a second one false.
bool CTransport::WinRace(uint32_t race, uint64_t session_uid) {
  CAutoLock hold(race_lock_);
  if (connect_sent_ || race != race_number_) return false;
  connect_sent_ = true;
  current_uid_ = session_uid;
  return true;
}

uint64_t CTransport::CurrentConnectionUid() {
  CAutoLock hold(race_lock_);
  return current_uid_;
}

// On false the item is destroyed with the parameter, so the caller cannot retry with it.
bool CTransport::QueueForSession(uint64_t session_uid, CDataQueueItem item) {
  CAutoLock hold(race_lock_);
  if (current_uid_ != session_uid) return false;
  queue_->Add(std::move(item));
  return true;
}

}  // namespace KeshCloud
