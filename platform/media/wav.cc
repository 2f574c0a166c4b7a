/*
 * Converts between WAVE bytes and PcmAudio, in memory and on disk. Parsing walks the chunks after
 * the 12-byte RIFF header, takes the sample layout from the fmt chunk and returns at the data
 * chunk; encoding writes a fixed 44-byte header and then the samples. Both go through the
 * little-endian helpers, so the result does not depend on the machine's byte order.
 */
#include "platform/media/wav.h"

#include <cstring>
#include <string_view>

#include "platform/media/image_codec.h"

namespace media {
namespace {

constexpr int kMinRate = 8000;
constexpr int kMaxRate = 48000;

// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would overflow
// when shifted by 24.
uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void put_le32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void put_le16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
// Byte by byte: GCC 12 warns of an overflow (-Wstringop-overflow) on a list insert into the
// reserved, still empty vector.
void put_tag(std::vector<uint8_t>& v, std::string_view tag) {
  for (char c : tag) v.push_back(static_cast<uint8_t>(c));
}

Result<PcmAudio> fail(const std::string& why) {
  return format_error(base::kFormatDamaged, "bad WAV: " + why);
}

}  // namespace

Result<PcmAudio> parse_wav(std::span<const uint8_t> b) {
  if (b.size() < 12) return fail("too short for a RIFF header");
  if (std::memcmp(b.data(), "RIFF", 4) != 0) return fail("no RIFF signature");
  if (std::memcmp(b.data() + 8, "WAVE", 4) != 0) return fail("RIFF file is not WAVE");
  PcmAudio audio;
  bool have_fmt = false;
  size_t p = 12;
  // p stands at a chunk header, and the condition guarantees its 8 bytes, so avail below cannot
  // wrap around.
  while (p + 8 <= b.size()) {
    uint32_t size = le32(b.data() + p + 4);
    const uint8_t* body = b.data() + p + 8;
    size_t avail = b.size() - p - 8;
    if (std::memcmp(b.data() + p, "fmt ", 4) == 0) {
      // The fields read below reach up to byte 16. A longer fmt chunk is accepted and its extra
      // bytes are skipped by the step at the loop's end.
      if (size < 16 || avail < 16) return fail("fmt chunk too short");
      uint16_t format = le16(body), channels = le16(body + 2), bits = le16(body + 14);
      uint32_t rate = le32(body + 4), block_align = le16(body + 12);
      if (format != 1) return fail("not PCM (format " + std::to_string(format) + ")");
      if (bits != 16) return fail(std::to_string(bits) + "-bit samples; only 16-bit is read");
      if (channels < 1 || channels > 2) return fail(std::to_string(channels) + " channels");
      if (rate < kMinRate || rate > kMaxRate) return fail("sample rate " + std::to_string(rate));
      if (block_align != channels * 2u) return fail("block alignment does not match");
      audio.channels = channels;
      audio.sample_rate = static_cast<int>(rate);
      have_fmt = true;
    } else if (std::memcmp(b.data() + p, "data", 4) == 0) {
      if (!have_fmt) return fail("data chunk before fmt chunk");
      // Rounds down to whole frames. Stereo takes 4 bytes a frame, so 10 available bytes give 2
      // frames and n = 4 samples; the 2 left over are dropped.
      size_t n = std::min<size_t>(size, avail) / (2u * audio.channels) * audio.channels;
      audio.samples.resize(n);
      for (size_t i = 0; i < n; ++i) audio.samples[i] = static_cast<int16_t>(le16(body + 2 * i));
      return audio;
    }
    // Keeps p from moving beyond the buffer on a false size.
    if (size > avail) break;
    // Chunks are padded to an even length: one of 5 bytes moves p by 8 + 5 + 1 = 14.
    p += 8 + size + (size & 1);
  }
  return fail(have_fmt ? "no data chunk" : "no fmt chunk");
}

Result<PcmAudio> read_wav_file(const std::string& path) {
  auto bytes = read_file_bytes(path);
  // Passed on unchanged, so a missing file keeps its I/O domain and code; only parse errors get
  // the path put in front.
  if (!bytes) return bytes.error();
  auto audio = parse_wav(*bytes);
  if (!audio) return with_context(path, audio.error());
  return audio;
}

std::vector<uint8_t> encode_wav(const PcmAudio& a) {
  const uint32_t data_bytes = static_cast<uint32_t>(a.samples.size() * 2);
  std::vector<uint8_t> v;
  v.reserve(44 + data_bytes);
  put_tag(v, "RIFF");
  // The RIFF size leaves out its own 8-byte header: 44 - 8 = 36. With 100 samples the data is 200
  // bytes, this field 236 and the file 244.
  put_le32(v, 36 + data_bytes);
  put_tag(v, "WAVEfmt ");
  put_le32(v, 16);
  put_le16(v, 1);
  put_le16(v, static_cast<uint16_t>(a.channels));
  put_le32(v, static_cast<uint32_t>(a.sample_rate));
  // Bytes per second: 16000 Hz mono gives 32000.
  put_le32(v, static_cast<uint32_t>(a.sample_rate * a.channels * 2));
  put_le16(v, static_cast<uint16_t>(a.channels * 2));
  put_le16(v, 16);
  put_tag(v, "data");
  put_le32(v, data_bytes);
  for (int16_t s : a.samples) put_le16(v, static_cast<uint16_t>(s));
  return v;
}

Status write_wav_file(const std::string& path, const PcmAudio& audio) {
  return write_file_atomic(path, encode_wav(audio));
}

}  // namespace media
