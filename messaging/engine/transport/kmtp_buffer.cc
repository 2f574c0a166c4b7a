/*
 * Collects the bytes of a packet in one malloc'd block that grows on demand. Appends ask Reserve
 * for room before they write, and length_ moves only once there is room. After a failure Reserve
 * refuses everything, so a builder can append freely and test failed() once at the end.
 */
#include "messaging/engine/transport/kmtp_buffer.h"

#include <cstdlib>
#include <cstring>

#include "messaging/engine/transport/protocol_log.h"

namespace KeshCloud {

CKmtpBuffer::CKmtpBuffer() : CKmtpBuffer(kInitialCapacity) {}

CKmtpBuffer::CKmtpBuffer(size_t capacity) {
  // One spare byte behind the capacity.
  data_ = static_cast<uint8_t*>(std::malloc(capacity + 1));
  if (data_ == nullptr) {
    ProtocolLog("P-reason-C;;;buffer;;;malloc error");
    failed_ = true;
    return;
  }
  capacity_ = capacity;
}

CKmtpBuffer::~CKmtpBuffer() { std::free(data_); }

bool CKmtpBuffer::Reserve(size_t more) {
  if (failed_) return false;
  if (length_ + more <= capacity_) return true;
  // Example: 3000 bytes into an empty 2048-byte buffer give 2048 + 3000 + 1024 = 6072.
  size_t capacity = capacity_ + more + kGrowthSlack;
  auto* grown = static_cast<uint8_t*>(std::realloc(data_, capacity + 1));
  if (grown == nullptr) {
    ProtocolLog("P-reason-C;;;buffer;;;realloc error");
    // realloc leaves the old block valid on failure; data_ still owns it for the destructor.
    failed_ = true;
    return false;
  }
  data_ = grown;
  capacity_ = capacity;
  return true;
}

void CKmtpBuffer::AppendByte(uint8_t value) {
  if (!Reserve(1)) return;
  data_[length_++] = value;
}

void CKmtpBuffer::AppendU16LittleEndian(uint16_t value) {
  if (!Reserve(2)) return;
  data_[length_++] = value & 0xFF;
  data_[length_++] = value >> 8;
}

void CKmtpBuffer::AppendU16(uint16_t value) {
  if (!Reserve(2)) return;
  data_[length_++] = value >> 8;
  data_[length_++] = value & 0xFF;
}

void CKmtpBuffer::AppendText(std::string_view text) {
  // Tested before the count is written, since a longer size would be truncated by the u16.
  if (text.size() > 0xFFFF) {
    ProtocolLog("P-reason-C;;;buffer;;;text too long:%zu", text.size());
    failed_ = true;
    return;
  }
  AppendU16(static_cast<uint16_t>(text.size()));
  AppendBytes(text.data(), text.size());
}

void CKmtpBuffer::AppendBytes(const void* bytes, size_t length) {
  // Returning on zero length first lets callers pass a null pointer with it.
  if (length == 0 || !Reserve(length)) return;
  std::memcpy(data_ + length_, bytes, length);
  length_ += length;
}

uint8_t* CKmtpBuffer::Extend(size_t length) {
  if (!Reserve(length)) return nullptr;
  uint8_t* start = data_ + length_;
  length_ += length;
  return start;
}

bool CKmtpBuffer::Patch(size_t offset, const void* bytes, size_t length) {
  // The last test catches a sum that wrapped around. A refused patch leaves failed_ unchanged.
  if (failed_ || offset + length > capacity_ || offset + length < offset) {
    ProtocolLog("P-reason-C;;;buffer;;;overflow");
    return false;
  }
  std::memcpy(data_ + offset, bytes, length);
  return true;
}

}  // namespace KeshCloud
