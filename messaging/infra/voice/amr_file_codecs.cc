/*
 * Converts between WAV and AMR files by passing one 20 ms frame after another through the codec
 * libraries. The encoders check the WAV header and build a PcmToMono for its layout before they
 * create the output, then EncodeFrames cuts the converted samples into frames. The decoders check
 * the magic before they create the WAV, then read a header byte and the payload it announces until
 * the input ends or a frame cannot be read. A codec handle carries state from frame to frame, so
 * each call uses one handle, in stream order, from init to exit.
 */
#include "messaging/infra/voice/amr_file_codecs.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "messaging/infra/voice/amr_frames.h"
#include "messaging/infra/voice/wave_file.h"
#include "platform/base/log.h"

extern "C" {
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
#include <opencore-amrwb/dec_if.h>
#include <vo-amrwbenc/enc_if.h>
}

using ks_voice::AmrBand;
using ks_voice::PcmToMono;

namespace {

constexpr int kNbMode = 7;  // 12.2 kbit/s
constexpr int kWbMode = 2;  // 12.65 kbit/s
constexpr size_t kReadBlock = 4096;
constexpr char kLogTag[] = "voice";

// What goes wrong with a file is said in the process log, never on the standard streams.
__attribute__((format(printf, 1, 2))) void Warn(const char* format, ...) {
  // Longer messages, such as those with a long path, are cut to 511 characters and a terminator.
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  base::log_warning(kLogTag, text);
}

// Closes the file on every return path. Buffered output is flushed only then, so a file is
// complete once the codec function has returned.
struct FileCloser {
  void operator()(FILE* f) const {
    if (f) fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Streams the samples of `reader` through `pcm` and hands each whole frame of `frame_samples`
// to `encode`; a final partial frame is dropped.
template <class Encode>
int EncodeFrames(WaveReader& reader, PcmToMono& pcm, size_t frame_samples, Encode&& encode) {
  // Rounded down to a multiple of the converter's input block, so that a full read does not split
  // a group of samples. With an input block of 6 the buffer is 4096 - 4 = 4092 bytes.
  std::vector<uint8_t> block(kReadBlock - kReadBlock % pcm.inputBlock());
  std::vector<int16_t> samples;
  size_t used = 0;
  int frames = 0;
  // Encodes in place and erases the used samples once at the end, which leaves less than a frame
  // for the next round. Of 2048 samples in frames of 160, 12 frames use 1920 and 128 wait. The
  // pointer given to encode is good only during that call.
  auto drain = [&] {
    while (samples.size() - used >= frame_samples) {
      encode(samples.data() + used);
      used += frame_samples;
      ++frames;
    }
    samples.erase(samples.begin(), samples.begin() + static_cast<long>(used));
    used = 0;
  };
  for (;;) {
    const size_t got = wave_reader_read(reader, block.data(), block.size());
    if (got == 0) break;
    pcm.push({block.data(), got}, samples);
    drain();
  }
  // The converter can still add samples at the end of the input, so the frames have to be drained
  // once more.
  pcm.finish(samples);
  drain();
  return frames;
}

}  // namespace

std::string amr_nb_wave_header(int frames) {
  const uint32_t data = static_cast<uint32_t>(frames) * 320;
  std::string h = "RIFF";
  // The RIFF size leaves out its own first 8 bytes, so it is 48 - 8 = 40 plus the data. 100 frames
  // of 320 bytes give 32000 of data and 32040 here.
  PutLe32(h, 40 + data);
  h += "WAVEfmt ";
  // The format chunk is 20 bytes instead of the usual 16. The four zero bytes written last in it
  // make up the difference and move the samples to offset 48.
  PutLe32(h, 20);
  PutLe16(h, 1);
  PutLe16(h, 1);
  PutLe32(h, 8000);
  PutLe32(h, 16000);
  PutLe16(h, 2);
  PutLe16(h, 16);
  PutLe32(h, 0);
  h += "data";
  PutLe32(h, data);
  return h;
}

int amr_nb_encode_file(const std::string& wavPath, const std::string& amrPath, int channels,
                       int bitsPerSample) {
  auto reader = wave_reader_open(wavPath);
  if (!reader) return 0;
  WaveHeader header;
  const bool declared = wave_reader_header(*reader, &header);
  if (declared && header.format != 1) {
    Warn("Unsupported WAV format %d", header.format);
    return 0;
  }
  // Every refusal of the input has to come before the output is opened, because "wb" creates the
  // file or empties an existing one.
  std::string error;
  auto pcm = declared ? PcmToMono::create(header.channels, header.bitsPerSample, header.sampleRate,
                                          ks_voice::kNbSampleRate, &error)
                      : PcmToMono::create(channels, bitsPerSample, ks_voice::kNbSampleRate,
                                          ks_voice::kNbSampleRate, &error);
  if (!pcm) {
    Warn("Unable to encode wav file %s: %s", wavPath.c_str(), error.c_str());
    return 0;
  }
  File out(fopen(amrPath.c_str(), "wb"));
  if (!out) return 0;
  fwrite(ks_voice::kAmrNbMagic, 1, 6, out.get());
  // The 0 turns discontinuous transmission off, so silence is coded as full speech frames of 32
  // bytes too.
  void* encoder = Encoder_Interface_init(0);
  unsigned char frame[64];
  const int frames = EncodeFrames(*reader, *pcm, ks_voice::kNbFrameSamples, [&](int16_t* s) {
    const int n = Encoder_Interface_Encode(encoder, static_cast<Mode>(kNbMode), s, frame, 0);
    if (n > 0) fwrite(frame, 1, static_cast<size_t>(n), out.get());
  });
  Encoder_Interface_exit(encoder);
  return frames;
}

int amr_nb_decode_file(const std::string& amrPath, const std::string& wavPath) {
  File in(fopen(amrPath.c_str(), "rb"));
  if (!in) return 0;
  char magic[6];
  // The wide-band magic differs at the sixth byte, '-' instead of a newline, so six bytes are
  // enough to refuse such a file.
  if (fread(magic, 1, 6, in.get()) != 6 || memcmp(magic, ks_voice::kAmrNbMagic, 6) != 0) return 0;
  File out(fopen(wavPath.c_str(), "wb"));
  if (!out) return 0;
  // Holds the place of the header until the frame count is known. The final header has the same
  // length and overwrites it exactly.
  const std::string empty_header = amr_nb_wave_header(0);
  fwrite(empty_header.data(), 1, empty_header.size(), out.get());

  void* decoder = Decoder_Interface_init();
  int frames = 0;
  unsigned char frame[64];
  int16_t samples[ks_voice::kNbFrameSamples];
  // An int, so that EOF stays distinct from a byte of 0xFF.
  int header;
  while ((header = fgetc(in.get())) != EOF) {
    auto payload = ks_voice::AmrPayloadSize(AmrBand::kNarrow, static_cast<uint8_t>(header));
    // A reserved type has no known length, so the start of the next frame cannot be found and
    // decoding stops with what it has.
    if (!payload) break;
    frame[0] = static_cast<unsigned char>(header);
    if (fread(frame + 1, 1, static_cast<size_t>(*payload), in.get()) !=
        static_cast<size_t>(*payload)) {
      // A frame cut short at the end of the file is dropped and not counted.
      break;
    }
    Decoder_Interface_Decode(decoder, frame, samples, 0);
    const std::string bytes = ks_voice::SamplesToBytes(samples);
    fwrite(bytes.data(), 1, bytes.size(), out.get());
    ++frames;
  }
  Decoder_Interface_exit(decoder);
  base::log_debug(kLogTag, "frame = " + std::to_string(frames));
  const std::string final_header = amr_nb_wave_header(frames);
  fseek(out.get(), 0, SEEK_SET);
  fwrite(final_header.data(), 1, final_header.size(), out.get());
  return frames;
}

int amr_wb_encode_file(const std::string& wavPath, const std::string& amrPath) {
  auto reader = wave_reader_open(wavPath);
  if (!reader) {
    Warn("Unable to open wav file %s", wavPath.c_str());
    return 0;
  }
  WaveHeader header;
  // Unlike the narrow band there are no caller-supplied values to fall back on, so a WAV without a
  // readable format is refused.
  if (!wave_reader_header(*reader, &header)) {
    Warn("Bad wav file %s", wavPath.c_str());
    return 0;
  }
  if (header.format != 1) {
    Warn("Unsupported WAV format %d", header.format);
    return 0;
  }
  if (header.bitsPerSample != 16) {
    Warn("Unsupported WAV sample depth %d", header.bitsPerSample);
    return 0;
  }
  // This and the rate message only inform; the conversion goes on.
  if (header.channels != 1) {
    Warn("Warning, mixing %d audio channels into one", header.channels);
  }
  if (header.sampleRate != ks_voice::kWbSampleRate) {
    Warn("Warning, AMR-WB uses 16000 Hz sample rate (WAV file has %d Hz), resampling",
         header.sampleRate);
  }
  std::string error;
  auto pcm =
      PcmToMono::create(header.channels, 16, header.sampleRate, ks_voice::kWbSampleRate, &error);
  if (!pcm) {
    Warn("Unable to encode wav file %s: %s", wavPath.c_str(), error.c_str());
    return 0;
  }
  File out(fopen(amrPath.c_str(), "wb"));
  if (!out) {
    Warn("%s: %s", amrPath.c_str(), strerror(errno));
    return 0;
  }
  fwrite(ks_voice::kAmrWbMagic, 1, 9, out.get());
  void* encoder = E_IF_init();
  unsigned char frame[128];
  // The frame count is not used: a WAV shorter than one frame still returns 1, with only the nine
  // magic bytes in the output.
  EncodeFrames(*reader, *pcm, ks_voice::kWbFrameSamples, [&](int16_t* s) {
    const int n = E_IF_encode(encoder, kWbMode, s, frame, 0);
    if (n > 0) fwrite(frame, 1, static_cast<size_t>(n), out.get());
  });
  E_IF_exit(encoder);
  return 1;
}

int amr_wb_decode_file(const std::string& amrPath, const std::string& wavPath) {
  File in(fopen(amrPath.c_str(), "rb"));
  if (!in) {
    Warn("%s: %s", amrPath.c_str(), strerror(errno));
    return 0;
  }
  char magic[9];
  if (fread(magic, 1, 9, in.get()) != 9 || memcmp(magic, ks_voice::kAmrWbMagic, 9) != 0) {
    Warn("Bad header");
    return 0;
  }
  auto writer = wave_writer_open(wavPath, ks_voice::kWbSampleRate, 16, 1);
  if (!writer) {
    Warn("Unable to open %s", wavPath.c_str());
    return 0;
  }
  void* decoder = D_IF_init();
  unsigned char frame[64];
  int16_t samples[ks_voice::kWbFrameSamples];
  int header;
  while ((header = fgetc(in.get())) != EOF) {
    auto payload = ks_voice::AmrPayloadSize(AmrBand::kWide, static_cast<uint8_t>(header));
    if (!payload) break;
    frame[0] = static_cast<unsigned char>(header);
    if (fread(frame + 1, 1, static_cast<size_t>(*payload), in.get()) !=
        static_cast<size_t>(*payload)) {
      break;
    }
    D_IF_decode(decoder, frame, samples, 0);
    const std::string bytes = ks_voice::SamplesToBytes(samples);
    wave_writer_write(*writer, bytes.data(), bytes.size());
  }
  D_IF_exit(decoder);
  // Closing fills in the sizes in the WAV header, so it has to follow the last write.
  wave_writer_close(std::move(writer));
  return 1;
}
