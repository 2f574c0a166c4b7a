// A KMTP server on 127.0.0.1 port 0 for session and channel tests: answers CONNECT, PUBLISH,
// QUERY and PINGREQ by a script that a test may change at any time (statuses, a CONNACK delay on
// the project clock, withheld answers, silence), pushes frames, disconnects, and records every
// frame it receives. Runs its own thread; uses the independent server codec. A test that installs
// a manual clock must let it outlive this server.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testkit/messaging/server_codec.h"

namespace testkit {

struct KmtpServerScript {
  bool answer_connect = true;
  uint16_t connack_status = 0;
  int64_t connack_delay_ms = 0;  // measured on base::clock()
  std::string user_id = "user-1";
  uint64_t server_time_ms = 1767225600000;
  std::string connack_text;  // final text (status 0) or other-device text (status 13)

  bool answer_publish = true;  // PUBACK for a QoS > 0 PUBLISH
  uint16_t puback_status = 0;
  uint32_t puback_time_s = 1767225600;
  uint16_t puback_ms = 250;
  std::string puback_uid = "UID-1";

  bool answer_query = true;
  uint16_t queryack_status = 0;
  kmtp::Bytes queryack_body;
  int queryack_qos = 1;  // non-zero asks for QUERYCON

  bool answer_ping = true;
  bool close_on_disconnect = true;  // close when the client sends DISCONNECT
};

struct ReceivedFrame {
  int connection = 0;  // index in accept order
  kmtp::Frame frame;
  std::optional<kmtp::ConnectFields> connect;
  std::optional<kmtp::PublishFields> publish;  // PUBLISH and QUERY
  uint16_t value = 0;                          // PUBACK/QUERYCON message id, DISCONNECT reason
};

class KmtpServer {
 public:
  explicit KmtpServer(kmtp::Key key, KmtpServerScript script = {});
  ~KmtpServer();
  KmtpServer(const KmtpServer&) = delete;
  KmtpServer& operator=(const KmtpServer&) = delete;

  uint16_t port() const { return port_; }
  void Update(const std::function<void(KmtpServerScript&)>& change);

  std::vector<ReceivedFrame> Frames();
  size_t Count(uint8_t type);
  // Waits up to `real_ms` of real time (a guard for a loaded machine) for `n` frames of `type`.
  bool WaitForCount(uint8_t type, size_t n, int real_ms = 30000);
  size_t Accepted();
  bool WaitForAccepted(size_t n, int real_ms = 30000);
  // Waits until the client closed connection `index` (end of stream seen); the server has then
  // closed its end too.
  bool WaitForClientClose(int index, int real_ms = 30000);

  // Writes to the newest open connection; false when there is none.
  bool Push(const kmtp::Bytes& bytes);
  bool PushPublish(const std::string& topic, const std::string& target, uint16_t msg_id,
                   const kmtp::Bytes& payload, int qos, bool dup);
  bool PushDisconnect(uint16_t status, const std::string& reason);
  // Writes the first `prefix` bytes of `bytes`, then closes the connection (with an RST when
  // `reset`).
  bool PushPrefixAndClose(const kmtp::Bytes& bytes, size_t prefix, bool reset = false);
  void CloseAll();

 private:
  struct Connection;
  void Loop();
  void Handle(Connection& c, kmtp::Frame frame);
  bool WriteTo(Connection& c, const kmtp::Bytes& bytes);
  Connection* Newest();

  kmtp::Key key_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  uint16_t port_ = 0;
  std::mutex mu_;
  KmtpServerScript script_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::vector<ReceivedFrame> frames_;
  bool stop_ = false;
  std::thread thread_;
};

// A port on 127.0.0.1 whose TCP connects never complete: its listen queue is kept full and
// nobody accepts, so new handshakes are dropped. Stands for an address that never answers.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  uint16_t port() const { return port_; }

 private:
  int listen_fd_ = -1;
  std::vector<int> fillers_;
  uint16_t port_ = 0;
};

}  // namespace testkit
