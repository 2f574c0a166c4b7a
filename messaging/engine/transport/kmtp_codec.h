// The KMTP frame as pure functions over byte spans: packet types, the size field, the check
// byte, the body scramble with its two configurable keys, and the check field of PUBLISH and
// QUERY. No I/O here: the socket layer feeds received bytes in, the packet builders use the rest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace KeshCloud {

enum _KmtpType : uint8_t {
  KMTP_CONNECT = 1,
  KMTP_CONNACK = 2,
  KMTP_PUBLISH = 3,
  KMTP_PUBACK = 4,
  KMTP_QUERY = 5,
  KMTP_QUERYACK = 6,
  KMTP_QUERYCON = 7,
  KMTP_PINGREQ = 12,
  KMTP_PINGRESP = 13,
  KMTP_DISCONNECT = 14,
};

using KmtpKey = std::array<uint8_t, 8>;

// The longest size field accepted: four base-128 groups (bodies below 256 MiB).
inline constexpr size_t kKmtpMaxSizeBytes = 4;
// Default limit on a received body; larger frames close the connection before any allocation.
inline constexpr size_t kKmtpDefaultMaxBody = 4 * 1024 * 1024;
inline constexpr size_t kKmtpCheckFieldLength = 8;

// The two scramble keys are a setting shared with the server. Until they are set both are zero,
// which leaves bodies as they are; ScrambleKeysConfigured() tells whether a caller set them.
void SetScrambleKeys(const KmtpKey& key0, const KmtpKey& key1);
bool ScrambleKeysConfigured();
// Selects the second key when `second` is true, else the first (the start-up selection).
void SelectScrambleKey(bool second);
bool SecondScrambleKeySelected();
// The key every frame built or received from now on uses.
KmtpKey CurrentScrambleKey();

// Head byte: type in bits 7-4, QoS (0..3, larger values give 0) in bits 2-1, no DUP.
uint8_t KmtpHead(uint8_t type, int qos);

// Writes the base-128 size field of `value` (least significant group first) into `out` and
// returns its length (1..5 bytes).
size_t EncodeKmtpSize(uint32_t value, uint8_t out[5]);

// head XOR every byte of the minimal size field of `body_length`.
uint8_t KmtpCheckByte(uint8_t head, uint32_t body_length);

// XORs body byte i with key byte (i mod 8). Its own inverse. `offset` is the index of the first
// byte of `body` within the whole body (for bodies scrambled in pieces).
void ScrambleBody(std::span<uint8_t> body, const KmtpKey& key, size_t offset = 0);

// The check field of a PUBLISH or QUERY body built with 8 zero bytes in front: characters 16..23
// of the hexadecimal MD5 of the body without its last 8 bytes.
std::array<uint8_t, 8> KmtpCheckField(std::span<const uint8_t> body);

enum class KmtpParse {
  kNeedMore,    // not all header (or body) bytes are there yet: nothing is consumed
  kFrame,       // a complete header (and, for DecodeKmtpFrame, body)
  kCheckError,  // the check byte does not match: every buffered byte is to be discarded
  kTooLarge,    // size field above four bytes or body above the limit: close the connection
};

struct KmtpHeader {
  uint8_t head = 0;
  uint8_t type = 0;
  uint8_t dup = 0;  // 8 when the DUP bit is set, else 0
  uint8_t qos = 0;
  uint8_t received_check = 0;
  uint8_t computed_check = 0;
  size_t header_length = 0;  // head, check and size bytes
  size_t body_length = 0;
};

// Decodes head, check byte and size field at the start of `bytes`. A size field that is longer
// than the minimal encoding of its value fails the check.
KmtpParse DecodeKmtpHeader(std::span<const uint8_t> bytes, KmtpHeader* out,
                           size_t max_body = kKmtpDefaultMaxBody);

struct KmtpFrame {
  KmtpHeader header;
  std::span<const uint8_t> body;  // still scrambled
  size_t frame_length = 0;
};

// Decodes one whole frame at the start of `bytes`; kNeedMore until the body is complete.
KmtpParse DecodeKmtpFrame(std::span<const uint8_t> bytes, KmtpFrame* out,
                          size_t max_body = kKmtpDefaultMaxBody);

}  // namespace KeshCloud
