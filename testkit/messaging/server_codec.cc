/*
 * Builds and parses KMTP frames for the server side of the tests. A packet function fills a
 * BodyWriter and passes the body to BuildFrame, which adds head, check and size and scrambles the
 * body. In the other direction FrameParser cuts whole frames out of buffered bytes and unscrambles
 * them, and the Decode functions read the fields with a BodyReader. Both directions must use the
 * same key.
 */
#include "testkit/messaging/server_codec.h"

#include <openssl/evp.h>

#include <cstdio>

namespace testkit::kmtp {

BodyWriter& BodyWriter::u8(uint8_t v) {
  out_.push_back(v);
  return *this;
}
// High byte first: 0x1234 is written as 0x12 0x34. The wider writers are built on this one and
// keep that order.
BodyWriter& BodyWriter::u16(uint16_t v) { return u8(v >> 8).u8(v & 0xFF); }
BodyWriter& BodyWriter::u32(uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
BodyWriter& BodyWriter::u64(uint64_t v) { return u32(v >> 32).u32(v & 0xFFFFFFFF); }
// The length prefix has 16 bits, so `s` may hold at most 65535 bytes.
BodyWriter& BodyWriter::text(const std::string& s) {
  u16(static_cast<uint16_t>(s.size()));
  out_.insert(out_.end(), s.begin(), s.end());
  return *this;
}
BodyWriter& BodyWriter::raw(const Bytes& b) {
  out_.insert(out_.end(), b.begin(), b.end());
  return *this;
}

// Applying it twice with the same key restores the input, so it serves both directions. The key
// position starts at 0 with each body.
Bytes Xor(Bytes body, const Key& key) {
  for (size_t i = 0; i < body.size(); ++i) body[i] = body[i] ^ key[i & 7];
  return body;
}

Bytes BuildFrame(uint8_t type, int qos, bool dup, const Bytes& body, const Key& key) {
  uint8_t head = static_cast<uint8_t>(type << 4 | (dup ? 0x08 : 0) | ((qos & 3) << 1));
  Bytes size;
  size_t n = body.size();
  // Seven bits per byte, lowest first, with 0x80 set while more follow: 158 is 30 + 1 * 128 and
  // gives 0x9E 0x01. The loop runs once even for an empty body, which needs a size byte of 0.
  do {
    uint8_t digit = n % 128;
    n /= 128;
    size.push_back(n > 0 ? digit | 0x80 : digit);
  } while (n > 0);
  uint8_t check = head;
  for (uint8_t b : size) check = check ^ b;
  // Reserved up front: GCC 12 takes an insert after a two-element start for an overflow.
  Bytes frame;
  frame.reserve(2 + size.size() + body.size());
  frame.push_back(head);
  frame.push_back(check);
  frame.insert(frame.end(), size.begin(), size.end());
  Bytes scrambled = Xor(body, key);
  frame.insert(frame.end(), scrambled.begin(), scrambled.end());
  return frame;
}

Bytes ConnAck(uint16_t status, const std::string& user_id, uint64_t server_time,
              const std::string& final_text, const Key& key) {
  BodyWriter w;
  w.u16(status);
  // Any other status sends a body of just the two status bytes.
  if (status == 0) w.text(user_id).text("").u64(server_time).u8(0).text(final_text);
  return BuildFrame(kConnAck, 0, false, w.bytes(), key);
}

Bytes ServerPublish(uint32_t time_s, const std::string& topic, const std::string& target,
                    uint16_t msg_id, const Bytes& payload, int qos, bool dup, const Key& key) {
  BodyWriter w;
  // Eight '0' bytes first, one by one: a range insert into the empty writer makes GCC 12 warn.
  for (int i = 0; i < 8; ++i) w.u8('0');
  w.u32(time_s).text(topic).text(target).u16(msg_id).raw(payload);
  return BuildFrame(kPublish, qos, dup, w.bytes(), key);
}

Bytes PubAck(uint16_t msg_id, uint32_t time_s, uint16_t status, uint16_t ms, const std::string& uid,
             const Key& key) {
  BodyWriter w;
  w.u16(msg_id).u32(time_s).u16(status).u16(ms);
  // An empty uid leaves the field out altogether instead of writing a zero length.
  if (!uid.empty()) w.text(uid);
  return BuildFrame(kPubAck, 0, false, w.bytes(), key);
}

Bytes QueryAck(uint16_t msg_id, uint32_t time_s, uint16_t status, const Bytes& payload, int qos,
               const Key& key) {
  BodyWriter w;
  w.u16(msg_id).u32(time_s).u16(status).raw(payload);
  return BuildFrame(kQueryAck, qos, false, w.bytes(), key);
}

Bytes PingResp() { return {0xD0, 0xD0, 0x00}; }

Bytes ServerDisconnect(uint16_t status, const std::string& reason, const Key& key) {
  BodyWriter w;
  w.u16(status).text(reason);
  return BuildFrame(kDisconnect, 0, false, w.bytes(), key);
}

// Takes one frame off the front of the buffer. Without a whole frame it consumes nothing and can
// be called again after more bytes; an error is kept, and later calls return nothing.
std::optional<Frame> FrameParser::Next() {
  if (error_ || buffer_.size() < 3) return std::nullopt;
  size_t value = 0, shift = 0, i = 2;
  for (;;) {
    if (i >= buffer_.size()) return std::nullopt;
    // At most four size bytes are allowed, so a fifth is an error and not a reason to wait.
    if (i - 2 >= 4) {
      error_ = true;
      return std::nullopt;
    }
    uint8_t b = buffer_[i++];
    value += static_cast<size_t>(b & 0x7F) << shift;
    shift += 7;
    if (!(b & 0x80)) break;
  }
  uint8_t check = buffer_[0];
  for (size_t k = 2; k < i; ++k) check = check ^ buffer_[k];
  // The last size byte of a minimal encoding is never 0 unless it is the only one.
  bool padded = i - 2 > 1 && buffer_[i - 1] == 0;
  // Checked before waiting for the body, so a bad header fails at once and an oversized length is
  // never buffered for.
  if (check != buffer_[1] || padded || value > max_body_) {
    error_ = true;
    return std::nullopt;
  }
  if (buffer_.size() - i < value) return std::nullopt;
  Frame f;
  f.type = buffer_[0] >> 4;
  f.dup = buffer_[0] & 0x08;
  f.qos = (buffer_[0] >> 1) & 3;
  f.raw.assign(buffer_.begin(), buffer_.begin() + i + value);
  f.body = Xor(Bytes(buffer_.begin() + i, buffer_.begin() + i + value), key_);
  buffer_.erase(buffer_.begin(), buffer_.begin() + i + value);
  return f;
}

// On a short body it returns 0, clears ok_ and does not move, so callers can read all fields first
// and check ok() once at the end.
uint64_t BodyReader::uint(int width) {
  if (left() < static_cast<size_t>(width)) {
    ok_ = false;
    return 0;
  }
  uint64_t v = 0;
  for (int k = 0; k < width; ++k) v = v << 8 | b_[pos_++];
  return v;
}

std::string BodyReader::text() {
  size_t n = uint(2);
  if (!ok_ || left() < n) {
    ok_ = false;
    return {};
  }
  std::string s(b_.begin() + pos_, b_.begin() + pos_ + n);
  pos_ += n;
  return s;
}

Bytes BodyReader::take(size_t n) {
  if (left() < n) {
    ok_ = false;
    return {};
  }
  Bytes out(b_.begin() + pos_, b_.begin() + pos_ + n);
  pos_ += n;
  return out;
}

Bytes BodyReader::rest() { return take(left()); }

std::optional<ConnectFields> DecodeConnect(const Bytes& body) {
  BodyReader r(body);
  ConnectFields c;
  c.protocol = r.text();
  c.version = r.uint(1);
  c.flags = r.uint(1);
  c.keep_alive = r.take(2);
  c.client_id = r.text();
  // The optional texts carry no tags, so they must be read in just this order.
  if (c.flags & 0x04) {
    c.will_topic = r.text();
    c.will_message = r.text();
  }
  if (c.flags & 0x80) c.user_name = r.text();
  if (c.flags & 0x40) c.password = r.text();
  if (c.flags & 0x01) c.client_address = r.text();
  // Bytes left over mean that flags and content disagree, so the body is refused.
  if (!r.ok() || r.left() != 0) return std::nullopt;
  return c;
}

std::optional<PublishFields> DecodePublish(const Bytes& body) {
  BodyReader r(body);
  PublishFields p;
  Bytes check = r.take(8);
  p.check.assign(check.begin(), check.end());
  p.topic = r.text();
  p.target = r.text();
  p.msg_id = r.uint(2);
  p.payload = r.rest();
  // Past this point the body has at least 14 bytes, so zeroing the first eight stays in range.
  if (!r.ok()) return std::nullopt;
  Bytes zeroed = body;
  for (int k = 0; k < 8; ++k) zeroed[k] = 0;
  unsigned char digest[16];
  unsigned int digest_length = 0;
  EVP_Digest(zeroed.data(), zeroed.size() - 8, digest, &digest_length, EVP_md5(), nullptr);
  char hex[33];
  for (int k = 0; k < 16; ++k) std::snprintf(hex + 2 * k, 3, "%02x", digest[k]);
  // A wrong check does not fail the decode; the caller sees it in check_ok. The eight characters
  // compared are hex digits 16 to 23, which come from digest bytes 8 to 11.
  p.check_ok = p.check == std::string(hex + 16, 8);
  return p;
}

}  // namespace testkit::kmtp
