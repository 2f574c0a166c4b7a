// AMR storage frames (one header byte, then the speech bits) for the narrow band (8000 Hz,
// 160 samples a frame) and the wide band (16000 Hz, 320 samples), and the conversion of any
// 8- or 16-bit PCM layout into the codecs' mono 16-bit input at their rate. Pure functions over
// bytes, shared by the file codecs and the in-memory converter.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct SwrContext;

namespace ks_voice {

inline constexpr char kAmrNbMagic[] = "#!AMR\n";     // 6 bytes
inline constexpr char kAmrWbMagic[] = "#!AMR-WB\n";  // 9 bytes
inline constexpr int kNbSampleRate = 8000;
inline constexpr int kWbSampleRate = 16000;
inline constexpr int kNbFrameSamples = 160;
inline constexpr int kWbFrameSamples = 320;

enum class AmrBand { kNarrow, kWide };

// Frame type of a header byte: bits 3 to 6.
inline int AmrFrameType(uint8_t header) { return (header >> 3) & 0x0F; }
// Bytes after the header byte of a frame of this header, comfort-noise (SID) and no-data
// frames included; nothing for a type that cannot start a frame (the stream ends there).
std::optional<int> AmrPayloadSize(AmrBand band, uint8_t header);

// Calls `frame` with each whole frame (header byte included) of `frames`, the bytes after a
// storage file's magic, each frame found by its own header; stops at a frame type that cannot
// start a frame or a frame cut short. Returns the number of frames handed out.
template <class Fn>
int ForEachAmrFrame(AmrBand band, std::span<const uint8_t> frames, Fn&& frame) {
  size_t pos = 0;
  int count = 0;
  while (pos < frames.size()) {
    auto payload = AmrPayloadSize(band, frames[pos]);
    if (!payload || pos + 1 + static_cast<size_t>(*payload) > frames.size()) break;
    frame(frames.subspan(pos, 1 + *payload));
    pos += 1 + *payload;
    ++count;
  }
  return count;
}

// Turns interleaved PCM bytes of `channels` × `bits` (8 unsigned or 16 signed little-endian)
// at `input_rate` into mono 16-bit samples at `output_rate`: channels are averaged, 8-bit
// samples centred on zero, other rates resampled.
class PcmToMono {
 public:
  // Nothing for a layout the codecs cannot take (bits other than 8 or 16, no channel, no rate).
  static std::unique_ptr<PcmToMono> create(int channels, int bits, int input_rate, int output_rate,
                                           std::string* error = nullptr);
  ~PcmToMono();
  PcmToMono(const PcmToMono&) = delete;
  PcmToMono& operator=(const PcmToMono&) = delete;

  // Bytes of one whole input frame (all channels of one sample instant).
  int inputBlock() const { return channels_ * bits_ / 8; }
  // Appends the samples of `bytes` to `out`; a trailing partial block waits for the next call.
  void push(std::span<const uint8_t> bytes, std::vector<int16_t>& out);
  // Appends what the resampler still holds.
  void finish(std::vector<int16_t>& out);

 private:
  PcmToMono(int channels, int bits) : channels_(channels), bits_(bits) {}
  void resample(const int16_t* in, int count, std::vector<int16_t>& out);

  int channels_;
  int bits_;
  ::SwrContext* swr_ = nullptr;
  std::vector<uint8_t> pending_;
  std::vector<int16_t> mono_;
};

// Little-endian bytes of samples.
std::string SamplesToBytes(std::span<const int16_t> samples);

}  // namespace ks_voice
