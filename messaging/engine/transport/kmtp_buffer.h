// CKmtpBuffer: the growing write buffer that packet builders write frames and bodies into.
// A failed allocation or an over-long text marks the buffer failed, so a damaged frame is never
// sent (callers test failed()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace KeshCloud {

class CKmtpBuffer {
 public:
  static constexpr size_t kInitialCapacity = 2048;
  static constexpr size_t kGrowthSlack = 1024;

  CKmtpBuffer();
  // A buffer that holds exactly `capacity` bytes before it has to grow.
  explicit CKmtpBuffer(size_t capacity);
  ~CKmtpBuffer();
  CKmtpBuffer(const CKmtpBuffer&) = delete;
  CKmtpBuffer& operator=(const CKmtpBuffer&) = delete;

  void AppendByte(uint8_t value);
  // The keep-alive field of CONNECT is the one value written least significant byte first.
  void AppendU16LittleEndian(uint16_t value);
  void AppendU16(uint16_t value);  // big-endian
  // A u16 byte count followed by the bytes; texts above 65535 bytes fail the buffer.
  void AppendText(std::string_view text);
  void AppendBytes(const void* bytes, size_t length);
  // Adds `length` bytes for the caller to fill and returns where they start; nullptr (and the
  // buffer failed) when they cannot be had.
  uint8_t* Extend(size_t length);
  // Writes `length` bytes at `offset` when they lie within the capacity; else logs an overflow.
  bool Patch(size_t offset, const void* bytes, size_t length);

  uint8_t* Data() { return data_; }
  const uint8_t* Data() const { return data_; }
  size_t Length() const { return length_; }
  size_t Capacity() const { return capacity_; }
  bool failed() const { return failed_; }
  void MarkFailed() { failed_ = true; }

 private:
  bool Reserve(size_t more);

  uint8_t* data_ = nullptr;
  size_t length_ = 0;
  size_t capacity_ = 0;
  bool failed_ = false;
};

}  // namespace KeshCloud
