/*
 * Converts byte strings to gzip and back with zlib, wholly in memory. Both directions begin with
 * the same two-byte header check: packing hands a match back untouched, unpacking refuses whatever
 * lacks it. Each then drives a z_stream in a loop and counts as successful only once zlib has
 * reported Z_STREAM_END. The stream is released after the loop on success and failure alike.
 */
#include "messaging/infra/gzip.h"

#include <zlib.h>

namespace {

constexpr size_t kChunk = 16384;

}  // namespace

bool KSIsGzipData(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
         static_cast<unsigned char>(bytes[1]) == 0x8B;
}

std::optional<std::string> KSGzipData(std::string_view bytes) {
  if (bytes.empty() || KSIsGzipData(bytes)) return std::string(bytes);
  z_stream zs{};
  // In zlib's windowBits, 31 is a 15-bit window plus 16, which selects the gzip wrapper.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  std::string out;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  // zlib counts in uInt; feed very large inputs in slices.
  size_t remaining = bytes.size();
  int rc = Z_OK;
  do {
    if (zs.avail_in == 0 && remaining > 0) {
      // A 2.5 GiB input goes in as 1, 1 and 0.5 GiB. Loading the last slice brings remaining to 0,
      // which turns the flush argument below into Z_FINISH.
      uInt slice = remaining > (1u << 30) ? (1u << 30) : static_cast<uInt>(remaining);
      zs.avail_in = slice;
      remaining -= slice;
    }
    if (zs.avail_out == 0) {
      size_t used = out.size();
      out.resize(used + kChunk);
      // The resize may have moved the buffer, so next_out is derived again from data().
      zs.next_out = reinterpret_cast<Bytef*>(out.data() + used);
      zs.avail_out = kChunk;
    }
    rc = deflate(&zs, remaining == 0 ? Z_FINISH : Z_NO_FLUSH);
  } while (rc == Z_OK || rc == Z_BUF_ERROR);
  bool ok = rc == Z_STREAM_END;
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::string> KSGunzipData(std::string_view gzip, size_t max_output) {
  if (!KSIsGzipData(gzip)) return std::nullopt;
  z_stream zs{};
  if (inflateInit2(&zs, 31) != Z_OK) return std::nullopt;
  std::string out;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip.data()));
  zs.avail_in = static_cast<uInt>(gzip.size());
  bool ok = false;
  while (true) {
    char buf[kChunk];
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    int rc = inflate(&zs, Z_NO_FLUSH);
    size_t produced = sizeof buf - zs.avail_out;
    // Tested before appending, so out never exceeds max_output; exactly max_output bytes still
    // pass.
    if (out.size() + produced > max_output) break;
    out.append(buf, produced);
    if (rc == Z_STREAM_END) {
      if (zs.avail_in == 0) {
        ok = true;
        break;
      }
      // Another member follows.
      if (inflateReset(&zs) != Z_OK) break;
      continue;
    }
    if (rc != Z_OK) break;
    if (produced == 0 && zs.avail_in == 0) break;  // truncated stream
  }
  inflateEnd(&zs);
  if (!ok) return std::nullopt;
  return out;
}
