// The connection channel: one connect request of the engine client and the work thread that
// serves it (the connect race over the server list, then the socket loop with pings and checks).
// At most one channel is current per transport (transport.h); the free functions below act on
// the default transport's and are what the default engine and its commands call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "messaging/engine/transport/engine_listeners.h"
#include "messaging/engine/transport/engine_records.h"
#include "messaging/engine/transport/mutex.h"

namespace KeshCloud {

class CKsSocket;
class CTransport;
class SocketHandler;

class KSConnectObserver {
 public:
  virtual ~KSConnectObserver() = default;
  // One attempt of the race ended; `entry` carries its duration and error number.
  virtual void OnAttempt(const collectionEntry& entry, bool success) = 0;
};

class CChannel {
 public:
  static constexpr int kSelectTimeoutMs = 1000;
  static constexpr int kStreamingSelectTimeoutMs = 10;
  static constexpr int kPingIntervalSeconds = 15;
  static constexpr int kSuspendedPingIntervalSeconds = 180;
  // Race timing: per-attempt connect time-out, interval between starts, attempts at once.
  static constexpr int64_t kConnectTimeoutMs = 4000;
  static constexpr int64_t kAttemptIntervalMs = 2000;
  static constexpr size_t kMaxConnecting = 3;

  CChannel(const CChannel&) = delete;
  CChannel& operator=(const CChannel&) = delete;

  // Fixed at creation; read by the session.
  const std::string& ApplicationName() const { return app_name_; }
  const std::string& DeviceId() const { return device_id_; }
  const std::string& ApplicationKey() const { return app_key_; }
  const std::string& Token() const { return token_; }
  const std::string& ClientAddress() const { return client_address_; }
  bool ReconnectKick() const { return reconnect_kick_ != 0; }
  bool Nat64() const { return nat64_ != 0; }
  ICallback* ConnectCallback() const { return connect_callback_; }
  CTransport& Transport() const { return *transport_; }

  int SelectTimeoutMs() const { return select_timeout_ms_.load(); }
  void SetSelectTimeoutMs(int ms);
  int PingIntervalSeconds() const { return ping_interval_s_.load(); }
  void SetPingIntervalSeconds(int s) { ping_interval_s_.store(s); }
  int64_t CreationTime() const { return creation_time_.load(); }
  // A lost connection or a refused CONNACK lifts the quick-reconnect refusal.
  void ClearCreationTime() { creation_time_.store(0); }

 private:
  friend class CTransport;
  friend class CWorkConnectObserver;
  // Tests build a channel without its work thread and drive its session pass by pass.
  friend class ChannelTestPeer;

  CChannel(CTransport* transport, std::string app_name, std::string device_id, std::string app_key,
           std::string token, std::vector<collectionEntry> servers, ICallback* connect_callback,
           uint8_t nat64, uint8_t reconnect_kick, std::string client_address);
  ~CChannel();

  static void WorkThread(CChannel* channel);
  // The connect race; the winning session (owned by the caller) or none.
  CKsSocket* Race(const std::vector<collectionEntry>& servers, KSConnectObserver& observer);
  void RequestStop(int reason);

  CTransport* const transport_;  // outlives the channel
  const std::string app_name_;
  const std::string device_id_;
  const std::string app_key_;
  const std::string token_;
  const std::string client_address_;
  ICallback* const connect_callback_;  // not owned
  std::unique_ptr<SocketHandler> handler_;

  Mutex session_lock_;
  CKsSocket* session_ = nullptr;  // owned

  const uint8_t nat64_;
  const uint8_t reconnect_kick_;
  std::atomic<int> select_timeout_ms_{kSelectTimeoutMs};
  std::atomic<int> ping_interval_s_{kPingIntervalSeconds};
  std::atomic<int64_t> creation_time_{0};  // monotonic ms; 0: no refusal applies
  const std::vector<collectionEntry> servers_;

  // Set by DestroyChannel while no session is there: the race and the loop end early.
  std::atomic<bool> stop_{false};
  std::atomic<int> stop_reason_{0};
};

class CWorkConnectObserver : public KSConnectObserver {
 public:
  CWorkConnectObserver(CChannel* channel, int count) : channel_(channel), left_(count) {}
  void OnAttempt(const collectionEntry& entry, bool success) override;

  bool LastSucceeded() const { return last_success_; }

 private:
  CChannel* channel_;
  int left_;  // addresses still to fail
  bool last_success_ = false;
};

// Creates the current channel and starts its work thread, or answers 30015 "reconnect in 3s"
// (same token within 2 s, network unchanged) and keeps the current one. The connect callback's
// immediate answers run after the channel lock is released. None when no thread could start.
CChannel* CreateChannel(const std::string& app_name, const std::string& device_id,
                        const std::string& app_key, const std::string& token,
                        const collectionEntry* servers, int count, ICallback* connect_callback,
                        uint8_t nat64, const std::string& library_version, uint8_t reconnect_kick,
                        const std::string& client_address);
// 1 when the current channel had a session (which now sends DISCONNECT or closes), else 0 (a
// channel still racing stops). The work thread ends the channel.
int DestroyChannel(int reason);
// Hand a command's frame to the current session. Every answer, including 30001 without a
// usable connection, reaches the command through the data queue.
void send_publish(const std::string& topic, const std::string& target_id, int qos,
                  const uint8_t* payload, size_t length, ICallback* command);
void send_query(const std::string& topic, const std::string& target_id, int qos,
                const uint8_t* payload, size_t length, ICallback* command);
// 101 network changed, 102 suspended, 103 resumed, 105 chat-room heartbeat, 107 background.
void NotifyEnvironment(int code);
void SetDeviceInfo(const std::string& manufacturer, const std::string& model,
                   const std::string& os_version, const std::string& network_type,
                   const std::string& carrier);
void SetEnvironmentKey(int flag);

// The pong time-out of the current channel's session (ms), for the CONNACK log line; 0 without.
int64_t CurrentPongTimeoutMs();

// The device information text and library version text of CONNECT's version text.
std::string DeviceInfoText();
std::string LibraryVersionText();

// Waits up to `limit` of real time for the last started work thread to end, and joins it.
// True when it ended (or none is left to wait for).
bool WaitLastWorkThread(std::chrono::milliseconds limit);
// The same for every work thread not yet joined.
bool WaitAllWorkThreads(std::chrono::milliseconds limit);

}  // namespace KeshCloud
