// The server side of the KMTP frame, written apart from the engine's codec so that a mistake
// made the same way on both sides still shows in tests: frame building and parsing, the body
// scramble, the bodies the server sends and the decoding of what the client sends.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testkit::kmtp {

using Bytes = std::vector<uint8_t>;
using Key = std::array<uint8_t, 8>;

enum Type : uint8_t {
  kConnect = 1,
  kConnAck = 2,
  kPublish = 3,
  kPubAck = 4,
  kQuery = 5,
  kQueryAck = 6,
  kQueryCon = 7,
  kPingReq = 12,
  kPingResp = 13,
  kDisconnect = 14,
};

// Appends big-endian fields.
class BodyWriter {
 public:
  BodyWriter& u8(uint8_t v);
  BodyWriter& u16(uint16_t v);
  BodyWriter& u32(uint32_t v);
  BodyWriter& u64(uint64_t v);
  BodyWriter& text(const std::string& s);  // u16 count then bytes
  BodyWriter& raw(const Bytes& b);
  const Bytes& bytes() const { return out_; }

 private:
  Bytes out_;
};

// Scrambles `body` and frames it: head (type << 4 | dup | qos << 1), check, base-128 size.
Bytes BuildFrame(uint8_t type, int qos, bool dup, const Bytes& body, const Key& key);
Bytes Xor(Bytes body, const Key& key);

Bytes ConnAck(uint16_t status, const std::string& user_id, uint64_t server_time,
              const std::string& final_text, const Key& key);
Bytes ServerPublish(uint32_t time_s, const std::string& topic, const std::string& target,
                    uint16_t msg_id, const Bytes& payload, int qos, bool dup, const Key& key);
Bytes PubAck(uint16_t msg_id, uint32_t time_s, uint16_t status, uint16_t ms, const std::string& uid,
             const Key& key);
Bytes QueryAck(uint16_t msg_id, uint32_t time_s, uint16_t status, const Bytes& payload, int qos,
               const Key& key);
Bytes PingResp();
Bytes ServerDisconnect(uint16_t status, const std::string& reason, const Key& key);

struct Frame {
  uint8_t type = 0;
  bool dup = false;
  int qos = 0;
  Bytes body;  // unscrambled
  Bytes raw;   // the frame as received
};

// Cuts frames out of a byte stream. A bad check byte, a padded size or a declared body above
// the limit sets error(), the last as soon as the size is read, before the body is waited for.
class FrameParser {
 public:
  explicit FrameParser(Key key) : key_(key) {}
  void Feed(const uint8_t* data, size_t n) { buffer_.insert(buffer_.end(), data, data + n); }
  std::optional<Frame> Next();
  bool error() const { return error_; }
  size_t buffered() const { return buffer_.size(); }
  // The largest body accepted from now on (by default any the size field can say).
  void set_max_body(size_t max_body) { max_body_ = max_body; }
  size_t max_body() const { return max_body_; }

 private:
  Key key_;
  Bytes buffer_;
  size_t max_body_ = SIZE_MAX;
  bool error_ = false;
};

// Reads the fields of a client body (already unscrambled).
class BodyReader {
 public:
  explicit BodyReader(const Bytes& b) : b_(b) {}
  bool ok() const { return ok_; }
  size_t left() const { return b_.size() - pos_; }
  uint64_t uint(int width);
  std::string text();
  Bytes rest();
  Bytes take(size_t n);

 private:
  const Bytes& b_;
  size_t pos_ = 0;
  bool ok_ = true;
};

struct ConnectFields {
  std::string protocol;
  int version = 0;
  uint8_t flags = 0;
  Bytes keep_alive;
  std::string client_id, will_topic, will_message, user_name, password, client_address;
};
std::optional<ConnectFields> DecodeConnect(const Bytes& body);

struct PublishFields {
  std::string check;
  std::string topic, target;
  uint16_t msg_id = 0;
  Bytes payload;
  bool check_ok = false;  // the check field matches the body
};
// PUBLISH and QUERY from the client share this layout.
std::optional<PublishFields> DecodePublish(const Bytes& body);

}  // namespace testkit::kmtp
