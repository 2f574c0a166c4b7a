#include "messaging/engine/transport/kmtp_codec.h"

// The check field needs the plain MD5 of a short range many times a second; the one-shot call
// skips the provider look-up of the EVP interface.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <atomic>
#include <cstring>

namespace KeshCloud {
namespace {

std::atomic<uint64_t> g_key0{0};
std::atomic<uint64_t> g_key1{0};
std::atomic<bool> g_configured{false};
std::atomic<bool> g_second{false};

uint64_t Pack(const KmtpKey& key) {
  uint64_t v = 0;
  std::memcpy(&v, key.data(), key.size());
  return v;
}

KmtpKey Unpack(uint64_t v) {
  KmtpKey key;
  std::memcpy(key.data(), &v, key.size());
  return key;
}

}  // namespace

void SetScrambleKeys(const KmtpKey& key0, const KmtpKey& key1) {
  g_key0.store(Pack(key0));
  g_key1.store(Pack(key1));
  g_configured.store(true);
}

bool ScrambleKeysConfigured() { return g_configured.load(); }

void SelectScrambleKey(bool second) { g_second.store(second); }

bool SecondScrambleKeySelected() { return g_second.load(); }

KmtpKey CurrentScrambleKey() { return Unpack(g_second.load() ? g_key1.load() : g_key0.load()); }

uint8_t KmtpHead(uint8_t type, int qos) {
  if (qos < 0 || qos > 3) qos = 0;
  return static_cast<uint8_t>((type << 4) | (qos << 1));
}

size_t EncodeKmtpSize(uint32_t value, uint8_t out[5]) {
  size_t n = 0;
  do {
    uint8_t b = value & 0x7F;
    value >>= 7;
    if (value != 0) b |= 0x80;
    out[n++] = b;
  } while (value != 0);
  return n;
}

uint8_t KmtpCheckByte(uint8_t head, uint32_t body_length) {
  uint8_t size[5];
  size_t n = EncodeKmtpSize(body_length, size);
  uint8_t check = head;
  for (size_t i = 0; i < n; ++i) check ^= size[i];
  return check;
}

void ScrambleBody(std::span<uint8_t> body, const KmtpKey& key, size_t offset) {
  // The key turned so that its first byte meets body byte 0; then eight bytes per step.
  uint8_t turned[8];
  const size_t phase = offset % 8;
  for (size_t j = 0; j < 8; ++j) turned[j] = key[(phase + j) & 7];
  uint64_t word_key = 0;
  std::memcpy(&word_key, turned, sizeof word_key);
  uint8_t* at = body.data();
  const size_t words = body.size() / 8;
  for (size_t w = 0; w < words; ++w, at += 8) {
    uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    word ^= word_key;
    std::memcpy(at, &word, sizeof word);
  }
  for (size_t j = 0; j < body.size() % 8; ++j) at[j] ^= turned[j];
}

std::array<uint8_t, 8> KmtpCheckField(std::span<const uint8_t> body) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t covered = body.size() >= kKmtpCheckFieldLength ? body.size() - kKmtpCheckFieldLength : 0;
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5(body.data(), covered, digest);
  // Hex characters 16..23 are digest bytes 8..11.
  std::array<uint8_t, 8> field{};
  for (size_t i = 0; i < 4; ++i) {
    field[2 * i] = static_cast<uint8_t>(kHex[digest[8 + i] >> 4]);
    field[2 * i + 1] = static_cast<uint8_t>(kHex[digest[8 + i] & 0x0F]);
  }
  return field;
}

KmtpParse DecodeKmtpHeader(std::span<const uint8_t> bytes, KmtpHeader* out, size_t max_body) {
  if (bytes.size() < 2) return KmtpParse::kNeedMore;
  KmtpHeader h;
  h.head = bytes[0];
  h.received_check = bytes[1];
  uint64_t value = 0;
  size_t n = 0;
  for (;;) {
    if (n == kKmtpMaxSizeBytes) return KmtpParse::kTooLarge;
    if (2 + n >= bytes.size()) return KmtpParse::kNeedMore;
    uint8_t b = bytes[2 + n];
    value |= static_cast<uint64_t>(b & 0x7F) << (7 * n);
    ++n;
    if ((b & 0x80) == 0) break;
  }
  // Minimal when the last group carries bits (or is the only one); then the check byte is the
  // head XOR the size bytes as they came.
  const bool minimal = n == 1 || bytes[2 + n - 1] != 0;
  if (minimal) {
    h.computed_check = h.head;
    for (size_t i = 0; i < n; ++i) h.computed_check ^= bytes[2 + i];
  } else {
    h.computed_check = KmtpCheckByte(h.head, static_cast<uint32_t>(value));
  }
  h.type = h.head >> 4;
  h.dup = h.head & 0x08;
  h.qos = (h.head >> 1) & 0x03;
  h.header_length = 2 + n;
  h.body_length = static_cast<size_t>(value);
  *out = h;
  // A padded size field would let the same frame pass with a different check; refuse it.
  if (h.received_check != h.computed_check || !minimal) return KmtpParse::kCheckError;
  if (h.body_length > max_body) return KmtpParse::kTooLarge;
  return KmtpParse::kFrame;
}

KmtpParse DecodeKmtpFrame(std::span<const uint8_t> bytes, KmtpFrame* out, size_t max_body) {
  KmtpHeader h;
  KmtpParse r = DecodeKmtpHeader(bytes, &h, max_body);
  if (r != KmtpParse::kFrame) {
    out->header = h;
    return r;
  }
  if (bytes.size() - h.header_length < h.body_length) return KmtpParse::kNeedMore;
  out->header = h;
  out->body = bytes.subspan(h.header_length, h.body_length);
  out->frame_length = h.header_length + h.body_length;
  return KmtpParse::kFrame;
}

}  // namespace KeshCloud
