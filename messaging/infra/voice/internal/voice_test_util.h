// Shared checks of the voice tests: files in a temporary folder, WAV bytes of samples, and
// whether a decoded signal follows the loudness of the signal it was encoded from.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "messaging/infra/voice/internal/speech_signal.h"
#include "messaging/infra/voice/wave_file.h"
#include "platform/base/container.h"

namespace ks_voice::testing {

inline uint32_t Le32At(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8) |
         (static_cast<uint8_t>(b[at + 2]) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24);
}

inline std::string Wav(const std::vector<int16_t>& samples, int rate, int channels = 1) {
  const std::string data = BytesOf(samples);
  return wave_pcm_header(rate, 16, channels, static_cast<uint32_t>(data.size())) + data;
}

inline std::string ReadFile(const std::filesystem::path& p) {
  auto r = base::Container::read_file(p);
  return r.ok() ? r.value() : std::string();
}

inline void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
  ASSERT_TRUE(base::Container::write_file_atomically(p, bytes).ok()) << p;
}

// RMS of each 20 ms block.
inline std::vector<double> Loudness(const std::vector<int16_t>& s, int rate) {
  const size_t block = static_cast<size_t>(rate / 50);
  std::vector<double> out;
  for (size_t at = 0; at + block <= s.size(); at += block) out.push_back(Rms(s, at, at + block));
  return out;
}

// The decoded signal carries about the energy of the original, and its loudness rises and falls
// with it (allowing the codec's delay of a few blocks).
inline void ExpectFollows(const std::vector<int16_t>& original, int original_rate,
                          const std::vector<int16_t>& decoded, int decoded_rate) {
  const double ratio = Rms(decoded) / Rms(original);
  EXPECT_GT(ratio, 0.5);
  EXPECT_LT(ratio, 1.6);
  const std::vector<double> a = Loudness(original, original_rate);
  const std::vector<double> b = Loudness(decoded, decoded_rate);
  double best = -1;
  for (size_t lag = 0; lag <= 6; ++lag) {
    const size_t n = std::min(a.size(), b.size() > lag ? b.size() - lag : 0);
    if (n < 10) continue;
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i + lag];
    ma /= n, mb /= n;
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < n; ++i) {
      sab += (a[i] - ma) * (b[i + lag] - mb);
      saa += (a[i] - ma) * (a[i] - ma);
      sbb += (b[i + lag] - mb) * (b[i + lag] - mb);
    }
    best = std::max(best, sab / std::sqrt(saa * sbb));
  }
  EXPECT_GT(best, 0.85) << "decoded loudness does not follow the original";
}

}  // namespace ks_voice::testing
