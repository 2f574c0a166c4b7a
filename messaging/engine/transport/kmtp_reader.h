// CKmtpReader: a cursor over one received (unscrambled) body. Short reads return nothing and do
// not move the cursor, so a truncated body never reads past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace KeshCloud {

class CKmtpReader {
 public:
  CKmtpReader(const uint8_t* body, size_t length)
      : body_(body), length_(body == nullptr ? 0 : length) {}

  // `n` of 1, 2, 4 or 8 bytes as one big-endian value; 0 without moving when fewer remain.
  uint64_t ReadInt(size_t n);
  // Advances `n` bytes, at most to the end.
  void Skip(size_t n);
  // The next `n` bytes; nullptr without moving when fewer remain.
  const uint8_t* ReadBytes(size_t n);
  // A u16-counted text. Absent when fewer than 2 bytes remain (nothing consumed), or when the
  // count is 0 or larger than what remains (the count stays consumed).
  std::optional<std::string> ReadString();

  size_t Remaining() const { return length_ - position_; }
  size_t Position() const { return position_; }

 private:
  const uint8_t* body_;
  size_t length_;
  size_t position_ = 0;
};

}  // namespace KeshCloud
