// Speech-like test signals: voiced syllables (a gliding pitch with formant-weighted harmonics
// under a syllable envelope) separated by pauses, and the measures tests compare them by.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace ks_voice::testing {

// `seconds` of mono speech at `rate`: four syllables a second, each 180 ms of voice followed
// by a pause, peaking near a quarter of full scale.
inline std::vector<int16_t> SpeechLike(int rate, double seconds) {
  const size_t n = static_cast<size_t>(rate * seconds);
  std::vector<int16_t> out(n);
  double phase = 0;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double in_syllable = std::fmod(t, 0.25);
    const double envelope =
        in_syllable < 0.18 ? std::sin(std::numbers::pi * in_syllable / 0.18) : 0.0;
    const double pitch = 120 + 40 * std::sin(2 * std::numbers::pi * 1.3 * t);
    phase += 2 * std::numbers::pi * pitch / rate;
    double v = 0;
    for (int h = 1; h <= 12; ++h) {
      const double f = pitch * h;
      if (f > rate / 2.2) break;
      // Two formant bumps near 500 Hz and 1500 Hz.
      const double weight = std::exp(-std::pow((f - 500) / 300, 2)) +
                            0.6 * std::exp(-std::pow((f - 1500) / 400, 2)) + 0.05;
      v += weight * std::sin(h * phase);
    }
    out[i] = static_cast<int16_t>(std::lround(6000 * envelope * v));
  }
  return out;
}

inline double Rms(const std::vector<int16_t>& s, size_t from = 0, size_t to = SIZE_MAX) {
  to = std::min(to, s.size());
  if (from >= to) return 0;
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

inline std::vector<int16_t> SamplesOf(const std::string& bytes, size_t offset = 0) {
  std::vector<int16_t> s((bytes.size() - std::min(offset, bytes.size())) / 2);
  for (size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[offset + 2 * i]) |
                                (static_cast<uint8_t>(bytes[offset + 2 * i + 1]) << 8));
  }
  return s;
}

inline std::string BytesOf(const std::vector<int16_t>& samples) {
  std::string b(samples.size() * 2, '\0');
  for (size_t i = 0; i < samples.size(); ++i) {
    b[2 * i] = static_cast<char>(samples[i] & 0xFF);
    b[2 * i + 1] = static_cast<char>((static_cast<uint16_t>(samples[i]) >> 8) & 0xFF);
  }
  return b;
}

}  // namespace ks_voice::testing
