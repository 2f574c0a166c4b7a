// A scripted TCP peer on 127.0.0.1 port 0 for transport tests: accepts connections and writes
// exactly the bytes a test asks for (split, coalesced, damaged), stops reading, resets, or
// offers a port that refuses. All calls block with a real-time limit; nothing runs in the
// background.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "testkit/messaging/server_codec.h"

namespace testkit {

// How long a write to a peer that reads nothing may block, in real time.
inline constexpr int kLoopbackWriteLimitMs = 5000;

// A socket listening on 127.0.0.1 at a port the system picks, written to `port`; -1 on failure.
int ListenLoopback(int backlog, uint16_t* port);

class LoopbackConnection {
 public:
  explicit LoopbackConnection(int fd) : fd_(fd) {}
  ~LoopbackConnection();
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  // Writes all bytes (blocking up to a real-time limit); false when the peer is gone.
  bool Write(const kmtp::Bytes& bytes);
  // Writes `bytes` in pieces of `chunk` bytes, each its own send.
  bool WriteSplit(const kmtp::Bytes& bytes, size_t chunk);
  // Reads what arrives within `wait_ms` into the parser; false on end of stream.
  bool ReadSome(int wait_ms);
  // Reads until a whole frame is there or `wait_ms` passes.
  std::optional<kmtp::Frame> NextFrame(int wait_ms = 2000);
  kmtp::FrameParser& parser() { return parser_; }
  // Shrinks the receive buffer so that a peer's writes back up once the test stops reading.
  void SetReceiveBuffer(int bytes);
  // Closes with an RST instead of a FIN.
  void Reset();
  void Close();
  int fd() const { return fd_; }
  void SetKey(const kmtp::Key& key) { parser_ = kmtp::FrameParser(key); }

 private:
  int fd_;
  kmtp::FrameParser parser_{kmtp::Key{}};
};

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t port() const { return port_; }
  // Waits up to `wait_ms` of real time for the next connection.
  std::unique_ptr<LoopbackConnection> Accept(int wait_ms = 2000);
  // A port on 127.0.0.1 where nothing listens (connects are refused).
  static uint16_t RefusingPort();

 private:
  int listen_fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace testkit
