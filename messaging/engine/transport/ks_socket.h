// CKsSocket: the protocol session, a TcpSocket that speaks KMTP. It sends CONNECT when it wins
// the connect race, confirms QUERYACK at once (QUERYCON) and PUBLISH once the engine has stored
// it (PUBACK), keeps waiting commands in the ack table, pings, times out CONNACK, pongs and acks,
// and pushes every event to its transport's data queue. Socket I/O happens on the channel's work
// thread only; calls from other threads (publish, query, disconnect, environment codes) are handed
// to it and run on its next pass.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "messaging/engine/transport/data_queue.h"
#include "messaging/engine/transport/engine_listeners.h"
#include "messaging/engine/transport/mutex.h"
#include "messaging/engine/transport/tcp_socket.h"

namespace KeshCloud {

class CChannel;
class CTransport;

// The message id that follows `counter`: ids run 1..65535 and 0 is never used.
uint16_t NextKmtpMessageId(uint16_t counter);
// The pong time-out for a CONNECT round trip: 3000 ms up to 1500 ms, twice the round trip up to
// 5000 ms, else 10000 ms.
int64_t PongTimeoutForRoundTrip(int64_t round_trip_ms);

// One command waiting in the ack table. Forwards to the command (not owned); goes with its data
// queue item once taken out of the table.
class CKmtpSendWaitting : public ICallback {
 public:
  // `send_time_s`: whole seconds of the monotonic clock.
  CKmtpSendWaitting(int64_t send_time_s, ICallback* command, std::string topic)
      : send_time_(send_time_s), command_(command), topic_(std::move(topic)) {}

  void OnData(const uint8_t* bytes, size_t length) override;
  void OnResult(int32_t code, const std::string& text, int64_t detail, int64_t round_trip,
                const std::string& extra) override;
  void OnText(const std::string& text, int64_t number) override;

  int64_t SendTime() const { return send_time_; }
  ICallback* Command() const { return command_; }
  const std::string& Topic() const { return topic_; }

 private:
  int64_t send_time_;
  ICallback* command_;
  std::string topic_;
};

class CKsSocket : public TcpSocket {
 public:
  enum SessionState { kIdle = 0, kConnectSent = 1, kAcknowledged = 2 };
  static constexpr int64_t kDefaultPongTimeoutMs = 3000;
  static constexpr int64_t kConnackTimeoutMs = 10000;
  static constexpr int64_t kAckTimeoutSeconds = 30;
  static constexpr int64_t kPingRepeatMs = 9999;
  // After DISCONNECT the server is given this long to close before the session closes itself.
  static constexpr int64_t kDisconnectGraceMs = 3000;

  // Made by the connect race on the channel's work thread; `channel` may be null.
  CKsSocket(ISocketHandler* handler, CChannel* channel, std::string host, uint16_t port,
            int64_t connect_timeout_ms, uint32_t race);
  // Answers the entries left in the ack table through the data queue.
  ~CKsSocket() override;

  void OnDelete() override;
  void OnConnect() override;
  void OnConnectFailed(int error) override;
  void OnDisconnect(int error) override;
  void OnRawData(const uint8_t* bytes, size_t length) override;

  void SendConnect();
  // Any thread. `command` is answered exactly once, always through the data queue.
  void SendPublish(const std::string& topic, const std::string& target_id, int qos,
                   const uint8_t* payload, size_t length, ICallback* command);
  void SendQuery(const std::string& topic, const std::string& target_id, int qos,
                 const uint8_t* payload, size_t length, ICallback* command);
  void SendPublishAck(uint16_t message_id);
  // Any thread: the PUBACK is written on the work thread's next pass.
  void PostPublishAck(uint16_t message_id);
  void SendQueryConfirm(uint16_t message_id);
  // Any thread; always 1.
  int SendDisconnect(int reason);
  void SendPing();
  // Any thread.
  void EnvChanged(int code);

  // The checks of every pass of the work loop (work thread).
  void CheckPong();
  void CheckConnect();
  void ScanMap();
  void CheckDisconnectGrace();
  // Runs what other threads handed to this session (work thread).
  void RunPosted();

  int SessionStateNow();
  size_t WaitingCount();
  int64_t PongTimeoutMs() const { return pong_timeout_ms_.load(); }
  bool NetworkFlag() const { return network_.load(); }
  uint32_t Race() const { return race_; }

 private:
  struct Posted {
    std::function<void()> run;
    std::function<void()> drop;  // when the session ends before it could run
  };

  CDataQueue& Queue();
  bool OnWorkThread() const { return std::this_thread::get_id() == owner_; }
  void Post(std::function<void()> run, std::function<void()> drop = nullptr);
  void SendFrame(bool query, const std::string& topic, const std::string& target_id, int qos,
                 const uint8_t* payload, size_t length, ICallback* command);
  void Dispatch(std::unique_ptr<CKmtpPacket> packet);
  std::unique_ptr<CKmtpSendWaitting> CheckMap(uint16_t message_id);
  void SetState(int state);
  bool Usable();  // network flag, socket connected and state 2
  bool DisconnectSent();
  // Marks the item as answering the pending connect when a result for it is still owed.
  void MarkPending(CDataQueueItem& item);
  void Push(int32_t status, int32_t detail, bool mark_when_pending);
  // Queues a status item: always when it answers the pending connect, otherwise only while this
  // session is still the current connection.
  void QueueStatus(CDataQueueItem item);
  void MarkClose();
  void ClearChannelCreationTime();
  void SetChannelSelectTimeout(int ms);

  const std::thread::id owner_;
  CChannel* channel_;
  CTransport& transport_;  // the channel's, or the default one without a channel
  const uint32_t race_;

  // Work thread only.
  int64_t last_ping_ms_ = 0;
  int64_t connect_time_ms_ = 0;
  bool pong_flag_ = true;
  uint16_t large_packet_id_ = 0;
  int64_t large_packet_end_s_ = 0;  // monotonic seconds
  bool streaming_ = false;
  // What the last ScanMap decided by: a scan in the same second on the same state finds nothing
  // new to expire, so the work thread does not walk every waiting answer on each wake.
  struct ScanState {
    int64_t now_s = -1;
    int64_t large_packet_end_s = 0;
    bool streaming = false;
    bool operator==(const ScanState&) const = default;
  };
  ScanState last_scan_;
  bool traffic_ = false;
  bool closing_ = false;            // the engine marked this session for closing
  bool server_disconnect_ = false;  // the server sent DISCONNECT
  int64_t disconnect_time_ms_ = 0;

  Mutex state_lock_;
  int state_ = kIdle;

  Mutex table_lock_;
  std::map<uint16_t, std::unique_ptr<CKmtpSendWaitting>> table_;
  uint16_t message_id_ = 0;

  Mutex socket_lock_;
  bool disconnect_sent_ = false;

  Mutex pending_lock_;
  ICallback* pending_connect_ = nullptr;

  Mutex post_lock_;
  std::vector<Posted> posted_;

  std::atomic<bool> network_{true};
  std::atomic<int64_t> pong_timeout_ms_{kDefaultPongTimeoutMs};
};

}  // namespace KeshCloud
