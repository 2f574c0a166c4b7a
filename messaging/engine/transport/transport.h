// CTransport: one engine's connection layer — its current channel, device and network info, the
// connect race and the work threads — posting everything it receives to its own data queue. The
// default transport serves the flat functions of channel.h; an owned engine has its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <list>
#include <string>
#include <thread>

#include "messaging/engine/transport/data_queue.h"
#include "messaging/engine/transport/engine_listeners.h"
#include "messaging/engine/transport/engine_records.h"
#include "messaging/engine/transport/mutex.h"

namespace KeshCloud {

class CChannel;

class CTransport {
 public:
  // The process-wide transport on `CDataQueue::Instance()`; never destroyed.
  static CTransport& Default();

  explicit CTransport(CDataQueue* queue);
  // Ends the current channel and joins every work thread: nothing of it outlives this object.
  ~CTransport();
  CTransport(const CTransport&) = delete;
  CTransport& operator=(const CTransport&) = delete;

  CDataQueue& Queue() { return *queue_; }

  // The operations of the same names in channel.h, on this transport.
  CChannel* CreateChannel(const std::string& app_name, const std::string& device_id,
                          const std::string& app_key, const std::string& token,
                          const collectionEntry* servers, int count, ICallback* connect_callback,
                          uint8_t nat64, const std::string& library_version, uint8_t reconnect_kick,
                          const std::string& client_address);
  int DestroyChannel(int reason);
  void send_publish(const std::string& topic, const std::string& target_id, int qos,
                    const uint8_t* payload, size_t length, ICallback* command);
  void send_query(const std::string& topic, const std::string& target_id, int qos,
                  const uint8_t* payload, size_t length, ICallback* command);
  void NotifyEnvironment(int code);
  void SetDeviceInfo(const std::string& manufacturer, const std::string& model,
                     const std::string& os_version, const std::string& network_type,
                     const std::string& carrier);
  int64_t CurrentPongTimeoutMs();
  std::string DeviceInfoText();
  std::string LibraryVersionText();
  bool WaitLastWorkThread(std::chrono::milliseconds limit);
  bool WaitAllWorkThreads(std::chrono::milliseconds limit);

  // Writes the PUBACK of a pushed frame once the engine has handled it, on the session that
  // received it (`CDataQueueItem::ack_session`). When that session is gone nothing is written:
  // the server delivers the message again and the store drops the copy by its uid.
  void AcknowledgePublish(uint64_t session_uid, uint16_t message_id);

  // The connect race: a new race clears the connect-sent flag and advances the race number
  // (returned); the first session of the current race to connect sends CONNECT and becomes the
  // current connection (WinRace answers true once per race).
  uint32_t BeginConnectRace();
  bool ConnectRaceSent();
  bool WinRace(uint32_t race, uint64_t session_uid);
  // Unique number of the session that sent CONNECT last (0 for none).
  uint64_t CurrentConnectionUid();
  // Queues `item` only while `session_uid` is the current connection (false otherwise): the
  // late end of a replaced session must not undo the state of the one that replaced it. Under
  // the race lock, so that no session can win a race between the check and the queueing.
  bool QueueForSession(uint64_t session_uid, CDataQueueItem item);

 private:
  friend class CChannel;

  struct WorkThreadHandle {
    std::thread thread;
    std::shared_future<void> done;
  };

  void SendCommand(bool query, const std::string& topic, const std::string& target_id, int qos,
                   const uint8_t* payload, size_t length, ICallback* command);
  // Called by a channel's work thread as it ends.
  void ChannelEnded(CChannel* channel);
  void ReapFinished();

  CDataQueue* const queue_;

  Mutex channel_lock_{true};  // guards `current_`
  CChannel* current_ = nullptr;

  Mutex info_lock_;
  std::string network_type_;
  std::string device_info_;
  std::string library_version_;
  int64_t last_network_change_;  // monotonic ms; the first use counts as one

  Mutex threads_lock_;
  std::list<WorkThreadHandle> threads_;  // the last started at the back

  Mutex race_lock_;
  bool connect_sent_ = false;
  uint32_t race_number_ = 0;
  uint64_t current_uid_ = 0;
};

}  // namespace KeshCloud
