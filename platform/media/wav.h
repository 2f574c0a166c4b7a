// WAVE files of 16-bit signed little-endian PCM: parsing with clear failures for a wrong
// header, and writing. Voice messages are one channel at 8 or 16 kHz.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/media/result.h"

namespace media {

struct PcmAudio {
  int sample_rate = 8000;
  int channels = 1;
  std::vector<int16_t> samples;  // interleaved when there is more than one channel

  size_t frames() const { return channels > 0 ? samples.size() / channels : 0; }
  double duration() const {
    return sample_rate > 0 ? static_cast<double>(frames()) / sample_rate : 0.0;
  }
};

// A data chunk that claims more bytes than the file holds keeps the samples that are there
// (a recording cut off by a crash); every other inconsistency is a failure.
Result<PcmAudio> parse_wav(std::span<const uint8_t> bytes);
Result<PcmAudio> read_wav_file(const std::string& path);

std::vector<uint8_t> encode_wav(const PcmAudio& audio);
Status write_wav_file(const std::string& path, const PcmAudio& audio);

}  // namespace media
