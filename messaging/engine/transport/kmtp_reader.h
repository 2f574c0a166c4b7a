// CKmtpReader: a cursor over one received (unscrambled) body. Short reads return nothing and do
// not move the cursor, so a truncated body never reads past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace KeshCloud {

class CKmtpReader {
 public:
  CKmtpReader(const uint8_t* body, size_t length)
      : body_(body), length_(body == nullptr ? 0 : length) {}

  // `n` of 1, 2, 4 or 8 bytes as one big-endian value; 0 without moving when fewer remain.
  uint64_t ReadInt(size_t n) {
    if ((n != 1 && n != 2 && n != 4 && n != 8) || Remaining() < n) return 0;
    uint64_t value = 0;
    for (size_t i = 0; i < n; ++i) value = (value << 8) | body_[position_ + i];
    position_ += n;
    return value;
  }
  // Advances `n` bytes, at most to the end.
  void Skip(size_t n) { position_ += n < Remaining() ? n : Remaining(); }
  // The next `n` bytes; nullptr without moving when fewer remain.
  const uint8_t* ReadBytes(size_t n) {
    if (Remaining() < n) return nullptr;
    const uint8_t* p = body_ + position_;
    position_ += n;
    return p;
  }
  // A u16-counted text. Absent when fewer than 2 bytes remain (nothing consumed), or when the
  // count is 0 or larger than what remains (the count stays consumed). Inline, as every
  // received frame reads its topic and target with it.
  std::optional<std::string> ReadString() {
    if (Remaining() < 2) return Short();
    const size_t count = static_cast<size_t>(ReadInt(2));
    if (count == 0 || count > Remaining()) return Short();
    std::optional<std::string> text(std::in_place, reinterpret_cast<const char*>(body_ + position_),
                                    count);
    position_ += count;
    return text;
  }

  size_t Remaining() const { return length_ - position_; }
  size_t Position() const { return position_; }

 private:
  // Logs a text that is not there; nothing.
  static std::optional<std::string> Short();

  const uint8_t* body_;
  size_t length_;
  size_t position_ = 0;
};

}  // namespace KeshCloud
