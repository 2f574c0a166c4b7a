// Frames of the wire protocol written by hand for the floors the engine is measured against:
// nothing here calls the engine. A PUBLISH is head, check byte (head XOR every size byte),
// base-128 size and a body scrambled with the 8-byte key; its body starts with 8 check bytes
// (hex characters 16..23 of the MD5 of the body, those 8 bytes zero, without its last 8 bytes),
// then topic and target as u16-counted texts, the u16 message id and the payload.
#pragma once

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace velmora_bench::floor {

using Key = std::array<uint8_t, 8>;

// XORs `bytes` with the key, eight bytes at a time.
inline void Xor(uint8_t* bytes, size_t length, const Key& key) {
  uint64_t k = 0;
  std::memcpy(&k, key.data(), 8);
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t w;
    std::memcpy(&w, bytes + i, 8);
    w ^= k;
    std::memcpy(bytes + i, &w, 8);
  }
  for (; i < length; ++i) bytes[i] ^= key[i % 8];
}

// Appends a whole PUBLISH (QoS 1) frame to `out`.
inline void AppendPublish(uint16_t id, std::string_view topic, std::string_view target,
                          const uint8_t* payload, size_t payload_length, const Key& key,
                          std::vector<uint8_t>* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  const size_t body_length = 8 + 2 + topic.size() + 2 + target.size() + 2 + payload_length;
  uint8_t size[5];
  size_t n = 0;
  for (size_t v = body_length;;) {
    size[n] = v & 0x7F;
    v >>= 7;
    if (v) size[n] |= 0x80;
    ++n;
    if (!v) break;
  }
  const size_t start = out->size();
  out->resize(start + 2 + n + body_length);
  uint8_t* p = out->data() + start;
  p[0] = 0x32;  // PUBLISH, QoS 1
  p[1] = p[0];
  for (size_t i = 0; i < n; ++i) p[1] ^= size[i];
  std::memcpy(p + 2, size, n);
  uint8_t* body = p + 2 + n;
  std::memset(body, 0, 8);
  uint8_t* at = body + 8;
  for (std::string_view text : {topic, target}) {
    *at++ = static_cast<uint8_t>(text.size() >> 8);
    *at++ = static_cast<uint8_t>(text.size() & 0xFF);
    std::memcpy(at, text.data(), text.size());
    at += text.size();
  }
  *at++ = static_cast<uint8_t>(id >> 8);
  *at++ = static_cast<uint8_t>(id & 0xFF);
  if (payload_length) std::memcpy(at, payload, payload_length);
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5(body, body_length - 8, digest);
  for (int i = 0; i < 4; ++i) {
    body[2 * i] = kHex[digest[8 + i] >> 4];
    body[2 * i + 1] = kHex[digest[8 + i] & 0xF];
  }
  Xor(body, body_length, key);
}

// Appends a whole PUBACK frame to `out`: message id, server time in seconds, status, the
// milliseconds and the server's uid as a u16-counted text.
inline void AppendPubAck(uint16_t id, uint32_t time_s, uint16_t ms, std::string_view uid,
                         const Key& key, std::vector<uint8_t>* out) {
  const size_t body_length = 2 + 4 + 2 + 2 + 2 + uid.size();
  uint8_t size[5];
  size_t n = 0;
  for (size_t v = body_length;;) {
    size[n] = v & 0x7F;
    v >>= 7;
    if (v) size[n] |= 0x80;
    ++n;
    if (!v) break;
  }
  const size_t start = out->size();
  out->resize(start + 2 + n + body_length);
  uint8_t* p = out->data() + start;
  p[0] = 0x40;  // PUBACK
  p[1] = p[0];
  for (size_t i = 0; i < n; ++i) p[1] ^= size[i];
  std::memcpy(p + 2, size, n);
  uint8_t* body = p + 2 + n;
  const uint8_t fixed[12] = {static_cast<uint8_t>(id >> 8),
                             static_cast<uint8_t>(id),
                             static_cast<uint8_t>(time_s >> 24),
                             static_cast<uint8_t>(time_s >> 16),
                             static_cast<uint8_t>(time_s >> 8),
                             static_cast<uint8_t>(time_s),
                             0,
                             0,  // status: accepted
                             static_cast<uint8_t>(ms >> 8),
                             static_cast<uint8_t>(ms),
                             static_cast<uint8_t>(uid.size() >> 8),
                             static_cast<uint8_t>(uid.size())};
  std::memcpy(body, fixed, sizeof fixed);
  std::memcpy(body + sizeof fixed, uid.data(), uid.size());
  Xor(body, body_length, key);
}

// The fields of a PUBLISH body (already unscrambled) that the floors' servers need. False when
// the body is too short for the texts its counts announce; the check bytes are not verified.
struct PublishView {
  std::string_view topic;
  std::string_view target;
  uint16_t id = 0;
  const uint8_t* payload = nullptr;
  size_t payload_length = 0;
};
inline bool ViewPublish(const uint8_t* body, size_t length, PublishView* out) {
  size_t at = 8;
  std::string_view* texts[2] = {&out->topic, &out->target};
  for (std::string_view* text : texts) {
    if (length < at + 2) return false;
    const size_t n = static_cast<size_t>(body[at] << 8 | body[at + 1]);
    at += 2;
    if (length < at + n) return false;
    *text = std::string_view(reinterpret_cast<const char*>(body + at), n);
    at += n;
  }
  if (length < at + 2) return false;
  out->id = static_cast<uint16_t>(body[at] << 8 | body[at + 1]);
  out->payload = body + at + 2;
  out->payload_length = length - at - 2;
  return true;
}

// One frame at the start of `bytes`: 1 with its type, body (still scrambled) and whole length,
// 0 when more bytes are needed, -1 for a damaged header.
inline int SplitFrame(const uint8_t* bytes, size_t length, uint8_t* type, const uint8_t** body,
                      size_t* body_length, size_t* frame_length) {
  if (length < 3) return 0;
  size_t value = 0;
  uint8_t check = bytes[0];
  size_t n = 0;
  for (;; ++n) {
    if (n == 4) return -1;
    if (2 + n >= length) return 0;
    const uint8_t b = bytes[2 + n];
    check ^= b;
    value |= static_cast<size_t>(b & 0x7F) << (7 * n);
    if (!(b & 0x80)) break;
  }
  if (check != bytes[1]) return -1;
  const size_t header = 3 + n;
  if (length - header < value) return 0;
  *type = bytes[0] >> 4;
  *body = bytes + header;
  *body_length = value;
  *frame_length = header + value;
  return 1;
}

}  // namespace velmora_bench::floor
