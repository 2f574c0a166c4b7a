/*
 * Reads orientation and capture date from a JPEG's EXIF data, builds a small EXIF segment and puts
 * one into an existing JPEG. Reading walks the JPEG segments to the EXIF payload, then follows the
 * TIFF tables inside it with bounds-checked reads. Writing makes a little-endian block and splices
 * it in among the header segments, so the image data is copied without being encoded again.
 */
#include "platform/media/exif.h"

#include <cstring>

namespace media {
namespace {

constexpr uint16_t kTagOrientation = 0x0112;
constexpr uint16_t kTagDateTime = 0x0132;
constexpr uint16_t kTagExifIfd = 0x8769;
constexpr uint16_t kTagDateTimeOriginal = 0x9003;
constexpr uint16_t kTypeAscii = 2;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;

// Offsets count from the start of the TIFF header, not the JPEG. The reader keeps a view, so the
// bytes must outlive it, and init() must succeed first because it sets the byte order for the
// number reads.
class TiffReader {
 public:
  explicit TiffReader(std::span<const uint8_t> tiff) : t_(tiff) {}

  bool init() {
    if (t_.size() < 8) return false;
    if (t_[0] == 'I' && t_[1] == 'I') {
      little_ = true;
    } else if (t_[0] == 'M' && t_[1] == 'M') {
      little_ = false;
    } else {
      return false;
    }
    uint16_t magic = 0;
    return u16(2, magic) && magic == 42;
  }

  bool u16(size_t off, uint16_t& out) const {
    // Comparing the remaining bytes avoids adding to an offset that may be huge: offset 9 in 10
    // bytes leaves 1, so the read fails.
    if (off > t_.size() || t_.size() - off < 2) return false;
    out = little_ ? static_cast<uint16_t>(t_[off] | (t_[off + 1] << 8))
                  : static_cast<uint16_t>((t_[off] << 8) | t_[off + 1]);
    return true;
  }

  bool u32(size_t off, uint32_t& out) const {
    if (off > t_.size() || t_.size() - off < 4) return false;
    uint32_t b0 = t_[off], b1 = t_[off + 1], b2 = t_[off + 2], b3 = t_[off + 3];
    out = little_ ? (b0 | (b1 << 8) | (b2 << 16) | (b3 << 24))
                  : ((b0 << 24) | (b1 << 16) | (b2 << 8) | b3);
    return true;
  }

  // Visits each entry of the IFD at `off`: fn(tag, type, count, value_offset_field).
  template <typename Fn>
  void each_entry(uint32_t off, Fn fn) const {
    uint16_t n = 0;
    if (!u16(off, n)) return;
    for (uint16_t i = 0; i < n; ++i) {
      // A two-byte count precedes the 12-byte entries, so a table at 8 has entries at 10 and 22. A
      // truncated table ends the walk but keeps the entries already visited.
      size_t e = static_cast<size_t>(off) + 2 + static_cast<size_t>(i) * 12;
      uint16_t tag = 0, type = 0;
      uint32_t count = 0;
      if (!u16(e, tag) || !u16(e + 2, type) || !u32(e + 4, count)) return;
      fn(tag, type, count, e + 8);
    }
  }

  std::string ascii(uint32_t count, size_t field) const {
    size_t at = field;
    // Values of up to four bytes sit in the field itself; for longer ones, such as a 20-byte date,
    // the field holds an offset.
    if (count > 4) {
      uint32_t off = 0;
      if (!u32(field, off)) return {};
      at = off;
    }
    if (at > t_.size() || t_.size() - at < count) return {};
    std::string s(reinterpret_cast<const char*>(t_.data() + at), count);
    if (auto z = s.find('\0'); z != std::string::npos) s.resize(z);
    return s;
  }

 private:
  std::span<const uint8_t> t_;
  bool little_ = true;
};

std::optional<ExifFields> parse_tiff(std::span<const uint8_t> tiff) {
  TiffReader r(tiff);
  if (!r.init()) return std::nullopt;
  uint32_t ifd0 = 0;
  if (!r.u32(4, ifd0)) return std::nullopt;
  ExifFields out;
  uint32_t exif_ifd = 0;
  std::string original;
  r.each_entry(ifd0, [&](uint16_t tag, uint16_t type, uint32_t count, size_t field) {
    if (tag == kTagOrientation && type == kTypeShort && count >= 1) {
      uint16_t v = 0;
      if (r.u16(field, v)) out.orientation = orientation_from_tag(v);
    } else if (tag == kTagDateTime && type == kTypeAscii) {
      out.date_time = r.ascii(count, field);
    } else if (tag == kTagExifIfd && type == kTypeLong) {
      r.u32(field, exif_ifd);
    }
  });
  // Zero means no pointer was found, and a pointer back to the first table would just walk it
  // again.
  if (exif_ifd != 0 && exif_ifd != ifd0) {
    r.each_entry(exif_ifd, [&](uint16_t tag, uint16_t type, uint32_t count, size_t field) {
      if (tag == kTagDateTimeOriginal && type == kTypeAscii) original = r.ascii(count, field);
    });
  }
  // The original capture time wins over the general date, which stays as the fallback.
  if (!original.empty()) out.date_time = original;
  return out;
}

bool is_exif_app1(std::span<const uint8_t> payload) {
  // APP1 also carries other data such as XMP, so the marker alone isn't enough. The identifier
  // ends in two zero bytes, hence memcmp.
  return payload.size() >= 6 && std::memcmp(payload.data(), "Exif\0\0", 6) == 0;
}

void put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(x & 0xff);
  v.push_back(x >> 8);
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back((x >> (8 * i)) & 0xff);
}

}  // namespace

std::optional<ExifFields> read_jpeg_exif(std::span<const uint8_t> j) {
  if (j.size() < 4 || j[0] != 0xFF || j[1] != 0xD8) return std::nullopt;
  size_t p = 2;
  while (p + 4 <= j.size()) {
    if (j[p] != 0xFF) return std::nullopt;
    uint8_t marker = j[p + 1];
    if (marker == 0xFF) {  // fill byte
      ++p;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // image data: no EXIF before it
    // The big-endian length counts its own two bytes but not the marker: 16 means 14 payload bytes
    // and the next marker at p + 18.
    size_t len = (static_cast<size_t>(j[p + 2]) << 8) | j[p + 3];
    if (len < 2 || p + 2 + len > j.size()) return std::nullopt;
    auto payload = j.subspan(p + 4, len - 2);
    // The first EXIF segment decides the result, even if its contents fail to parse.
    if (marker == 0xE1 && is_exif_app1(payload)) return parse_tiff(payload.subspan(6));
    p += 2 + len;
  }
  return std::nullopt;
}

std::vector<uint8_t> build_exif_segment(Orientation orientation, const std::string& date_time) {
  std::vector<uint8_t> tiff = {'I', 'I', 42, 0};
  // The first table follows the 8-byte header directly.
  put32(tiff, 8);
  const bool with_date = !date_time.empty();
  const uint16_t entries = with_date ? 2 : 1;
  put16(tiff, entries);
  // TIFF wants entries in ascending tag order, so orientation precedes the date.
  put16(tiff, kTagOrientation);
  put16(tiff, kTypeShort);
  put32(tiff, 1);
  put16(tiff, static_cast<uint16_t>(orientation));
  // Pads the two-byte value to the four-byte field.
  put16(tiff, 0);
  // Header, entry count, entries and next-table offset: 8 + 2 + 24 + 4 = 38 with a date, which is
  // where its text is appended.
  uint32_t date_off = 8 + 2 + entries * 12 + 4;
  // Cut to 19 characters, the length of YYYY:MM:DD HH:MM:SS; the stored count adds one for the
  // terminator.
  std::string date = date_time.substr(0, 19);
  if (with_date) {
    put16(tiff, kTagDateTime);
    put16(tiff, kTypeAscii);
    put32(tiff, static_cast<uint32_t>(date.size() + 1));
    put32(tiff, date_off);
  }
  put32(tiff, 0);  // no next IFD
  if (with_date) {
    tiff.insert(tiff.end(), date.begin(), date.end());
    tiff.push_back(0);
  }
  // Counts the length field, the identifier and the TIFF block, but not the marker: 2 + 6 + 58 =
  // 66 with a full date.
  const size_t len = 2 + 6 + tiff.size();
  const uint8_t head[] = {0xFF, 0xE1, static_cast<uint8_t>(len >> 8),
                          static_cast<uint8_t>(len & 0xff), 'E', 'x', 'i', 'f', 0, 0};
  // Byte by byte: GCC 12 warns of overflows (-Wstringop-overflow, -Warray-bounds) on a range
  // insert into a vector this short.
  std::vector<uint8_t> seg;
  seg.reserve(sizeof head + tiff.size());
  for (uint8_t b : head) seg.push_back(b);
  seg.insert(seg.end(), tiff.begin(), tiff.end());
  return seg;
}

std::vector<uint8_t> insert_exif_segment(std::span<const uint8_t> j,
                                         std::span<const uint8_t> segment) {
  // An empty result tells the caller that the input doesn't start like a JPEG.
  if (j.size() < 4 || j[0] != 0xFF || j[1] != 0xD8) return {};
  std::vector<uint8_t> out(j.begin(), j.begin() + 2);
  size_t p = 2;
  bool inserted = false;
  auto insert_now = [&] {
    out.insert(out.end(), segment.begin(), segment.end());
    inserted = true;
  };
  // Walk the header segments, dropping any old EXIF and placing the new one after APP0.
  while (p + 4 <= j.size() && j[p] == 0xFF) {
    uint8_t marker = j[p + 1];
    if (marker == 0xDA || marker == 0xD9 || marker == 0xFF) break;
    size_t len = (static_cast<size_t>(j[p + 2]) << 8) | j[p + 3];
    if (len < 2 || p + 2 + len > j.size()) break;
    auto payload = j.subspan(p + 4, len - 2);
    bool old_exif = marker == 0xE1 && is_exif_app1(payload);
    // Runs before the old segment is dropped, so the new one also goes in when old EXIF is the
    // first segment after APP0.
    if (marker != 0xE0 && !inserted) insert_now();
    if (!old_exif) out.insert(out.end(), j.begin() + p, j.begin() + p + 2 + len);
    p += 2 + len;
  }
  // Covers a walk that stopped before reaching a segment other than APP0.
  if (!inserted) insert_now();
  // Whatever the walk didn't consume, image data included, is copied as it stands.
  out.insert(out.end(), j.begin() + p, j.end());
  return out;
}

}  // namespace media
