/*
 * Converts voice clips between AMR and WAV or raw PCM by two routes. The whole-file route writes
 * the input to a temporary file, picks the wide or narrow codec from the file's header, and reads
 * the codec's output file back, an empty one counting as failure. The in-memory route first
 * unwraps a 3GP or CAF container, then runs the narrow-band codec frame by frame in one codec
 * session per clip. Failures come back as an empty optional, and temporary files go when their
 * owning objects leave scope.
 */
#include "messaging/infra/voice/amr_data_converter.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "messaging/infra/fw_log.h"
#include "messaging/infra/local_configuration.h"
#include "messaging/infra/voice/amr_file_codecs.h"
#include "messaging/infra/voice/amr_frames.h"
#include "messaging/infra/voice/wave_file.h"
#include "platform/base/container.h"

extern "C" {
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
}

namespace fs = std::filesystem;
using ks_voice::AmrBand;

namespace {

constexpr char kSourceTag[] = "KSAMRDataConverter";

void Debug(int level, const std::string& text) {
  KSFwLog::log(level, KSLogTypeDEB, kSourceTag, "\"" + text + "\"");
}

// Reads four bytes, highest first: 00 00 01 02 gives 258. Going through uint8_t keeps bytes of
// 0x80 and up from being sign-extended. The caller must make sure that at + 4 lies within the
// data.
uint32_t Be32(const std::string& d, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(d[at])) << 24) |
         (static_cast<uint8_t>(d[at + 1]) << 16) | (static_cast<uint8_t>(d[at + 2]) << 8) |
         static_cast<uint8_t>(d[at + 3]);
}
uint64_t Be64(const std::string& d, size_t at) {
  return (static_cast<uint64_t>(Be32(d, at)) << 32) | Be32(d, at + 4);
}

// A uniquely named file made by mkstemps; removed with the object.
class TempFile {
 public:
  TempFile(const fs::path& folder, const std::string& prefix, const std::string& suffix) {
    // mkstemps replaces the six X characters in place and needs the suffix length to find them.
    // The descriptor is closed because the codecs open the file by its path. On failure path_
    // stays empty, which ok() reports and the destructor skips.
    std::string pattern = (folder / (prefix + "XXXXXX" + suffix)).string();
    const int fd = mkstemps(pattern.data(), static_cast<int>(suffix.size()));
    if (fd < 0) return;
    close(fd);
    path_ = pattern;
  }
  ~TempFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  // A copy would give the file two owners, and the first one destroyed would remove it under the
  // other.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

  bool write(const std::string& bytes) const {
    // There is no O_CREAT, so the file made by the constructor must still exist.
    const int fd = open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
      // write may take only part of the bytes, so the loop goes on from where it stopped. An error
      // leaves done short and the method returns false.
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
    return done == bytes.size();
  }
  // The file's bytes; nothing when it is missing or empty (the codec made no output).
  std::optional<std::string> read() const {
    auto bytes = base::Container::read_file(path_);
    if (!bytes.ok() || bytes.value().empty()) return std::nullopt;
    return std::move(bytes).value();
  }

 private:
  std::string path_;
};

// What a CAF file says of its samples, and where they are.
struct CafAudio {
  size_t offset = 0;
  size_t length = 0;
  // Zero in channels, bits or rate means the file did not say, and the encoder then keeps its own
  // values.
  int channels = 0;
  int bits = 0;
  int rate = 0;
  bool big_endian = false;
  bool linear_pcm = false;
};

// Walks the chunks of a CAF file; nothing when it holds no data chunk.
std::optional<CafAudio> ReadCaf(const std::string& d) {
  CafAudio audio;
  bool described = false;
  // Chunks start after the eight-byte file header. Each has a four-byte type and an eight-byte
  // size, hence the 12 below.
  size_t at = 8;
  while (at + 12 <= d.size()) {
    const std::string type = d.substr(at, 4);
    const uint64_t size = Be64(d, at + 4);
    const size_t body = at + 12;
    if (type == "desc" && size >= 32 && body + 32 <= d.size()) {
      double rate;
      // The rate is stored as a big-endian double. Its bits are put together as an integer and
      // then copied, which gives the right value whatever the host's byte order.
      uint64_t raw = Be64(d, body);
      memcpy(&rate, &raw, sizeof rate);
      const uint32_t flags = Be32(d, body + 12);
      // Flag bit 0 marks floating-point samples, which are not accepted as linear PCM here; bit 1
      // marks little-endian ones.
      audio.linear_pcm = d.compare(body + 8, 4, "lpcm") == 0 && (flags & 1) == 0;
      audio.big_endian = (flags & 2) == 0;
      audio.channels = static_cast<int>(Be32(d, body + 24));
      audio.bits = static_cast<int>(Be32(d, body + 28));
      // The range is tested before the cast, since converting a double that does not fit an int is
      // undefined. NaN fails the test too and becomes 0.
      audio.rate = rate >= 1 && rate < 1e6 ? static_cast<int>(rate) : 0;
      described = true;
    } else if (type == "data") {
      // The data chunk starts with a four-byte edit count; its size may be -1 (to the end).
      if (body + 4 > d.size()) return std::nullopt;
      audio.offset = body + 4;
      const size_t rest = d.size() - audio.offset;
      // The size counts the edit count, so 3204 means 3200 bytes of samples. It is cut to what the
      // file really holds, which lets the caller slice without checking again.
      audio.length = size == UINT64_MAX || size < 4 ? rest : std::min<uint64_t>(size - 4, rest);
      // Without a description before the data, the samples are taken as little-endian PCM in the
      // caller's layout.
      if (!described) audio.linear_pcm = true;
      return audio;
    }
    // Subtracting from the file size cannot wrap, because the loop condition keeps body within it;
    // adding a huge size to body could.
    if (size > d.size() - body) return std::nullopt;
    at = body + static_cast<size_t>(size);
  }
  return std::nullopt;
}

}  // namespace

KSAMRDataConverter& KSAMRDataConverter::sharedAMRDataConverter() {
  static KSAMRDataConverter converter;
  return converter;
}

fs::path KSAMRDataConverter::temporaryFolder() {
  const fs::path folder = base::Container::tmp() / "KeshCloud";
  (void)base::Container::create_directories(folder);
  return folder;
}

std::optional<std::string> KSAMRDataConverter::decodeAMRToWAVE(const std::string& data) const {
  const fs::path folder = temporaryFolder();
  TempFile input(folder, "amrDec_", "");
  TempFile output(folder, "wavDec_", ".wav");
  if (!input.ok() || !output.ok() || !input.write(data)) return std::nullopt;
  if (isAMEWb(input.path())) {
    if (!amr_wb_decode_file(input.path(), output.path())) return std::nullopt;
  } else {
    // Input that is no AMR-NB is refused and leaves the output empty; a file of the magic
    // alone gives the header of no frames.
    amr_nb_decode_file(input.path(), output.path());
  }
  return output.read();
}

std::optional<std::string> KSAMRDataConverter::encodeWAVEToAMR(const std::string& data) const {
  const fs::path folder = temporaryFolder();
  TempFile input(folder, "wavEnc_", ".wav");
  TempFile output(folder, "amrEnc_", "");
  if (!input.ok() || !output.ok() || !input.write(data)) return std::nullopt;
  // 2 selects the wide band and 1 the narrow band, while 0 means that no WAV header could be read.
  switch (wavSampleRate(input.path())) {
    case 2:
      if (!amr_wb_encode_file(input.path(), output.path())) return std::nullopt;
      break;
    case 1:
      // A refused layout leaves the output empty, which reads as nothing.
      amr_nb_encode_file(input.path(), output.path(), 1, 16);
      break;
    default:
      return std::nullopt;
  }
  return output.read();
}

bool KSAMRDataConverter::isAMEWb(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  char head[9];
  const bool wide = fread(head, 1, 9, f) == 9 && memcmp(head, ks_voice::kAmrWbMagic, 9) == 0;
  fclose(f);
  return wide;
}

int KSAMRDataConverter::wavSampleRate(const std::string& path) {
  auto reader = wave_reader_open(path);
  if (!reader) return 0;
  WaveHeader header;
  if (!wave_reader_header(*reader, &header)) return 0;
  // Format 1 is plain PCM. A 16000 Hz file with 8 bits a sample gives 1, and so does a 44100 Hz
  // one.
  return header.format == 1 && header.sampleRate == 16000 && header.bitsPerSample == 16 ? 2 : 1;
}

std::string KSAMRDataConverter::unwrap3gp(const std::string& data) {
  if (data.size() <= 49 || data.compare(4, 4, "ftyp") != 0) {
    Debug(KSLogLevelV, "not android 3gp");
    return data;
  }
  // Boxes follow the file-type box; the frames are the payload of the media data box.
  size_t at = 0;
  while (at + 8 <= data.size()) {
    const uint64_t size = Be32(data, at);
    if (data.compare(at + 4, 4, "mdat") == 0) {
      const size_t body = at + 8;
      // A box size includes its eight header bytes, so 328 means 320 bytes of frames. A size below
      // 8 takes everything to the end of the data. The magic is put in front because the box holds
      // bare frames.
      const size_t length =
          size < 8 ? data.size() - body : std::min<uint64_t>(size - 8, data.size() - body);
      return std::string(ks_voice::kAmrNbMagic) + data.substr(body, length);
    }
    // A size below 8 would not carry the walk past the box's own header, and 0 would loop forever.
    if (size < 8) break;
    at += static_cast<size_t>(size);
  }
  return data;
}

std::optional<std::string> KSAMRDataConverter::decodeAMRToWAVEWithoutHeader(
    const std::string& input) const {
  if (input.empty()) return std::nullopt;
  std::string data = input.compare(0, 6, ks_voice::kAmrNbMagic) == 0 ? input : unwrap3gp(input);
  if (data.compare(0, 6, ks_voice::kAmrNbMagic) != 0) return std::nullopt;
  // This is a view into data, which must stay alive and unchanged until decoding ends.
  const std::span<const uint8_t> frames(reinterpret_cast<const uint8_t*>(data.data()) + 6,
                                        data.size() - 6);
  std::string pcm;
  // The decoder carries state from one frame to the next, so one instance serves the whole clip,
  // in order.
  void* decoder = Decoder_Interface_init();
  int16_t samples[ks_voice::kNbFrameSamples];
  const int count =
      ks_voice::ForEachAmrFrame(AmrBand::kNarrow, frames, [&](std::span<const uint8_t> frame) {
        // The last argument, 0, marks the frame as good. The samples buffer is reused, so its
        // contents are appended before the next frame overwrites them.
        Decoder_Interface_Decode(decoder, frame.data(), samples, 0);
        pcm += ks_voice::SamplesToBytes(samples);
      });
  Decoder_Interface_exit(decoder);
  if (count == 0) return data;
  Debug(KSLogLevelV, "frame = " + std::to_string(count));
  return pcm;
}

std::optional<std::string> KSAMRDataConverter::encodeWAVEToAMR(
    const std::optional<std::string>& data, int channels, int bitsPerSample) const {
  if (!data) return std::nullopt;
  size_t offset = 0;
  size_t length = data->size();
  int rate = ks_voice::kNbSampleRate;
  bool big_endian = false;
  if (data->compare(0, 4, "caff") == 0) {
    auto caf = ReadCaf(*data);
    if (!caf || !caf->linear_pcm || caf->length == 0) return std::nullopt;
    offset = caf->offset;
    length = caf->length;
    if (caf->channels > 0) channels = caf->channels;
    if (caf->bits > 0) bitsPerSample = caf->bits;
    if (caf->rate > 0) rate = caf->rate;
    // Only 16-bit samples are swapped below, so the flag is dropped for other widths.
    big_endian = caf->big_endian && bitsPerSample == 16;
  }
  // This also turns away empty input, where offset and size are both 0.
  if (offset >= data->size()) return std::nullopt;
  std::string error;
  auto pcm =
      ks_voice::PcmToMono::create(channels, bitsPerSample, rate, ks_voice::kNbSampleRate, &error);
  if (!pcm) {
    Debug(KSLogLevelE, "voice not encoded: " + error);
    return std::nullopt;
  }
  // The samples are copied because the byte swap works in place and the input is const.
  std::vector<uint8_t> bytes(data->begin() + static_cast<long>(offset),
                             data->begin() + static_cast<long>(offset + length));
  if (big_endian) {
    // Turns 12 34 into 34 12. The bound i + 1 leaves an odd last byte alone.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  }
  std::vector<int16_t> samples;
  pcm->push(bytes, samples);
  pcm->finish(samples);

  int mode = KSLocalConfiguration::sharedInstance().voiceEncodeBitRate();
  // AMR-NB has eight speech modes, 0 to 7. Any other configured value falls back to 5, which is
  // 7.95 kbit/s.
  if (mode < 0 || mode > 7) mode = 5;
  std::string out(ks_voice::kAmrNbMagic);
  // The argument 0 turns discontinuous transmission off.
  void* encoder = Encoder_Interface_init(0);
  unsigned char frame[64];
  // Only whole frames are encoded. With 160 samples a frame, 400 samples give two frames and the
  // last 80 are left out; fewer than 160 give the magic alone.
  for (size_t at = 0; at + ks_voice::kNbFrameSamples <= samples.size();
       at += ks_voice::kNbFrameSamples) {
    const int n =
        Encoder_Interface_Encode(encoder, static_cast<Mode>(mode), samples.data() + at, frame, 0);
    if (n > 0) out.append(reinterpret_cast<const char*>(frame), static_cast<size_t>(n));
  }
  Encoder_Interface_exit(encoder);
  return out;
}
