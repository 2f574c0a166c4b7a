#include "messaging/engine/transport/kmtp_codec.h"

#include <atomic>
#include <cstring>

#include "messaging/engine/transport/md5.h"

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
  for (size_t i = 0; i < body.size(); ++i) body[i] ^= key[(offset + i) % 8];
}

std::array<uint8_t, 8> KmtpCheckField(std::span<const uint8_t> body) {
  std::array<uint8_t, 8> field{};
  size_t covered = body.size() >= kKmtpCheckFieldLength ? body.size() - kKmtpCheckFieldLength : 0;
  std::string hex = CMD5(body.data(), covered).HexDigest();
  std::memcpy(field.data(), hex.data() + 16, 8);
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
  uint8_t minimal[5];
  size_t minimal_length = EncodeKmtpSize(static_cast<uint32_t>(value), minimal);
  h.computed_check = KmtpCheckByte(h.head, static_cast<uint32_t>(value));
  h.type = h.head >> 4;
  h.dup = h.head & 0x08;
  h.qos = (h.head >> 1) & 0x03;
  h.header_length = 2 + n;
  h.body_length = static_cast<size_t>(value);
  *out = h;
  // A padded size field would let the same frame pass with a different check; refuse it.
  if (h.received_check != h.computed_check || minimal_length != n) return KmtpParse::kCheckError;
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
