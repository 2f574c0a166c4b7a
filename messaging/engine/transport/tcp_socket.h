// TcpSocket: a non-blocking TCP connection (IPv4, IPv6, NAT64 synthesis) with a send queue that
// keeps order, a receive ring that never drops bytes, and the KMTP frame parser that cuts
// complete frames out of the ring and streams bodies too large for it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "messaging/engine/transport/kmtp_codec.h"
#include "messaging/engine/transport/kmtp_packet.h"
#include "messaging/engine/transport/socket.h"

namespace KeshCloud {

// Discovers the NAT64 prefix (RFC 7050) as IPv6 text such as "64:ff9b::", or nothing. The
// default resolves the well-known name; tests install their own.
using Nat64PrefixDiscovery = std::function<std::optional<std::string>()>;
void SetNat64PrefixDiscovery(Nat64PrefixDiscovery discovery);
std::optional<std::string> DiscoverNat64Prefix();

class TcpSocket : public KSSocket {
 public:
  enum ConnectState { kNotStarted = 0, kConnecting = 1, kConnected = 2, kFailed = 3 };
  static constexpr size_t kRingCapacity = 20480;
  static constexpr size_t kReceiveMax = 20480;
  static constexpr size_t kSendBlock = 20480;

  struct ParseResult {
    std::unique_ptr<CKmtpPacket> packet;  // a complete frame, or none
    uint16_t large_packet_id = 0;         // set once when a streamed QUERYACK's id is known
    bool check_error = false;             // the ring was cleared
    bool too_large = false;               // the socket was marked for closing
  };

  TcpSocket(ISocketHandler* handler, std::string host, uint16_t port, int64_t connect_timeout_ms);
  ~TcpSocket() override;

  // Resolves the host and starts a connect; true when one is under way.
  bool Connect(bool nat64);
  // Starts a non-blocking connect to an address text; the descriptor or -1. Its log line is
  // written once the attempt is under way, with its time-out armed.
  int Connect(const std::string& address, uint16_t port, int family);

  void Close() override;
  bool IsValid() override;
  // 0 sent or queued; -2 no descriptor or marked for closing; -3 not connected; -1 failed.
  int Send(const uint8_t* bytes, size_t length) override;
  void OnRead() override;
  void OnWrite() override;
  void SetSocketOptions(int fd) override;
  void OnConnectTimeout() override;
  virtual void OnRawData(const uint8_t* /*bytes*/, size_t /*length*/) {}

  bool IsConnecting() const override { return connecting_; }
  size_t QueuedBytes() const override;
  void FlushQueue() override;
  // Between the two, what Send takes is queued, and ReleaseSends hands it to the kernel in as
  // few writes as it can: a run of frames sent together costs one system call, not one each.
  // The bytes and their order are those Send was given.
  void HoldSends();
  void ReleaseSends();

  // Receive ring. WriteRing refuses (and logs) bytes that do not fit; OnRead never reads more
  // than fits, so nothing received is ever dropped.
  bool WriteRing(const uint8_t* bytes, size_t length);
  size_t RingUsed() const { return ring_used_; }
  size_t RingFree() const { return kRingCapacity - ring_used_; }
  void ClearRing();
  // Takes at most one frame out of the ring (or completes the streamed one).
  ParseResult ParseFrame();
  void SetMaxBody(size_t max_body) { max_body_ = max_body; }

  int GetConnectState() const { return state_; }
  uint16_t ConnectDuration() const { return static_cast<uint16_t>(connect_end_ - connect_start_); }
  int ErrorNumber() const { return error_; }
  bool Readable() const { return readable_; }
  bool WriteShut() const { return write_shut_; }
  void ShutdownWrite();
  const std::string& Host() const { return host_; }
  uint16_t Port() const { return port_; }

 private:
  int StartConnect(const std::string& address, uint16_t port, int family);
  struct SendBlock {
    std::unique_ptr<uint8_t[]> data;
    size_t offset = 0;
    size_t length = 0;
    SendBlock() = default;
    SendBlock(SendBlock&&) = default;
    SendBlock& operator=(SendBlock&&) = default;
    SendBlock(const SendBlock&) = delete;
    SendBlock& operator=(const SendBlock&) = delete;
  };

  bool ReadRing(uint8_t* out, size_t length);  // false (nothing taken) when short
  bool PeekRing(size_t at, uint8_t* out) const;
  void ConsumeRing(size_t length);
  void Enqueue(const uint8_t* bytes, size_t length);
  bool TryAddress(const std::string& address, int family);
  void Fail(int error);
  void HandleSendError(int error);

  std::unique_ptr<uint8_t[]> ring_;
  size_t ring_used_ = 0;
  size_t ring_read_ = 0;
  size_t ring_write_ = 0;
  std::unique_ptr<CKmtpPacket> pending_;
  bool pending_id_reported_ = false;
  size_t max_body_ = kKmtpDefaultMaxBody;

  int state_ = kNotStarted;
  int64_t connect_start_ = 0;
  int64_t connect_end_ = 0;
  std::string host_;
  uint16_t port_;
  int error_ = -1;
  bool connecting_ = false;
  int64_t connect_timeout_ms_;
  bool readable_ = true;
  bool write_shut_ = false;
  std::unique_ptr<uint8_t[]> receive_;

  std::deque<SendBlock> queue_;  // guarded by the process-wide send lock
  size_t queued_ = 0;
  bool holding_ = false;  // guarded by the send lock
  bool first_attempt_ = true;
};

}  // namespace KeshCloud
