/*
 * Wraps a Json value as CBOR in a framed byte string, and unwraps it only once the frame has been
 * checked. encode() builds the frame front to back and then sums what it has built; decode() walks
 * the same fields with one running offset, testing the length before it reads on. write_file() and
 * read_file() put the two over Container's file calls and turn errors into log warnings. No state
 * is kept between calls, but both directions must agree on field order and widths.
 */
#include "platform/base/keyed_archive.h"

#include <cstring>

#include "platform/base/container.h"
#include "platform/base/digest.h"
#include "platform/base/log.h"

namespace base {
namespace {

constexpr char kMagic[4] = {'V', 'L', 'K', 'A'};
constexpr size_t kChecksumSize = 8;
constexpr size_t kMaxClassName = 0xFFFF;

void put_u16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xFF));
}

void put_u32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// Reads n bytes, most significant first: 01 02 gives 0x0102. n is at most 4, or the top bytes
// would be shifted out, and the caller must have checked that at + n lies within s. Without the
// cast a byte such as 0xFF could be sign-extended and set the upper bits.
uint32_t get_be(std::string_view s, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

Error damaged(const std::string& why) { return Error{kFormatErrorDomain, kFormatDamaged, why}; }

}  // namespace

std::string KeyedArchive::encode(std::string_view class_name, const Json& root) {
  // The name's length field has 16 bits, so the name is cut to what it can state; otherwise the
  // stated length would wrap and the fields after it would be read from the wrong place.
  if (class_name.size() > kMaxClassName) class_name = class_name.substr(0, kMaxClassName);
  std::vector<uint8_t> payload = Json::to_cbor(root);
  std::string out(kMagic, sizeof kMagic);
  put_u16(out, kFormatVersion);
  put_u16(out, static_cast<uint16_t>(class_name.size()));
  out.append(class_name);
  put_u32(out, static_cast<uint32_t>(payload.size()));
  out.append(reinterpret_cast<const char*>(payload.data()), payload.size());
  auto sum = sha1(out);
  out.append(reinterpret_cast<const char*>(sum.data()), kChecksumSize);
  return out;
}

Result<Json> KeyedArchive::decode(std::string_view bytes, std::string_view expected_class) {
  if (bytes.size() < sizeof kMagic + 2 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    return damaged("not an archive");
  }
  uint32_t version = get_be(bytes, 4, 2);
  // Checked before the later fields are read, since another format version may lay them out
  // differently.
  if (version != kFormatVersion) {
    return Error{kFormatErrorDomain, kFormatWrongVersion,
                 "archive format " + std::to_string(version)};
  }
  size_t at = 6;
  if (bytes.size() < at + 2) return damaged("truncated header");
  size_t name_len = get_be(bytes, at, 2);
  at += 2;
  // The 4 takes in the payload length after the name, so both reads below stay in range. With the
  // 11 bytes of "VLUserModel" the name starts at 8, the payload length at 19 and the payload at
  // 23.
  if (bytes.size() < at + name_len + 4) return damaged("truncated header");
  std::string_view name = bytes.substr(at, name_len);
  at += name_len;
  size_t payload_len = get_be(bytes, at, 4);
  at += 4;
  // An exact match: bytes too many are refused like bytes too few, and the checksum read below is
  // in range.
  if (bytes.size() != at + payload_len + kChecksumSize) return damaged("wrong length");
  auto sum = sha1(bytes.substr(0, at + payload_len));
  if (std::memcmp(sum.data(), bytes.data() + at + payload_len, kChecksumSize) != 0) {
    return damaged("checksum mismatch");
  }
  // Compared after the checksum, so that a damaged name is reported as damage and not as another
  // class.
  if (name != expected_class) {
    return Error{
        kFormatErrorDomain, kFormatWrongClass,
        "archive of class " + std::string(name) + ", expected " + std::string(expected_class)};
  }
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
  Json value;
  try {
    value = Json::from_cbor(p, p + payload_len, /*strict=*/true, /*allow_exceptions=*/false);
  } catch (const Json::exception& e) {
    // The JSON library still throws for some lengths (an array or map larger than it can hold)
    // even when asked not to.
    return damaged(std::string("undecodable payload: ") + e.what());
  }
  // With exceptions off a parse failure comes back as a discarded value. Strict parsing makes
  // bytes left over after the value a failure too.
  if (value.is_discarded()) return damaged("undecodable payload");
  return value;
}

Status KeyedArchive::write_file(const std::filesystem::path& path, std::string_view class_name,
                                const Json& root) {
  Status s = Container::write_file_atomically(path, encode(class_name, root));
  if (!s.ok()) log_warning("archive", "write failed: " + s.error().message);
  return s;
}

std::optional<Json> KeyedArchive::read_file(const std::filesystem::path& path,
                                            std::string_view expected_class) {
  auto bytes = Container::read_file(path);
  if (!bytes.ok()) {
    if (bytes.error().code != kIoNotFound) {
      log_warning("archive", "read failed: " + bytes.error().message);
    }
    return std::nullopt;
  }
  // decode() would call an empty file damaged; returning first keeps it out of the log.
  if (bytes->empty()) return std::nullopt;
  auto value = decode(*bytes, expected_class);
  if (!value.ok()) {
    log_warning("archive", path.filename().string() + ": " + value.error().message);
    return std::nullopt;
  }
  return std::move(value).to_optional();
}

}  // namespace base
