/*
 * Finds the payload length that an AMR header byte announces, and turns interleaved PCM into the
 * mono 16-bit samples a codec reads. A converter comes from create, which rejects layouts it can't
 * handle and sets up a resampler just when the two rates differ. Each push joins new bytes to
 * those left over, mixes whole blocks down to mono, then copies or resamples them onto the
 * caller's vector. Call finish once after the last push, or the tail still inside the resampler is
 * lost.
 */
#include "messaging/infra/voice/amr_frames.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace ks_voice {

namespace {
// Payload bytes by frame type; -1 for the types that cannot start a frame. The narrow band's
// types 8 to 11 are comfort-noise frames, 15 is "no data"; the wide band's 9 is comfort noise,
// 14 a lost frame and 15 "no data".
constexpr int kNbPayload[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 6, 5, 5, -1, -1, -1, 0};
constexpr int kWbPayload[16] = {17, 23, 32, 36, 40, 46, 50, 58, 60, 5, -1, -1, -1, -1, 0, 0};
}  // namespace

std::optional<int> AmrPayloadSize(AmrBand band, uint8_t header) {
  // Storage frames keep the first bit clear.
  if (header & 0x80) return std::nullopt;
  // The type is masked to 0..15, so it can't run off the 16-entry tables. Header 0x3C gives type
  // 7: 31 bytes in the narrow band, 58 in the wide.
  const int size = (band == AmrBand::kNarrow ? kNbPayload : kWbPayload)[AmrFrameType(header)];
  if (size < 0) return std::nullopt;
  return size;
}

std::unique_ptr<PcmToMono> PcmToMono::create(int channels, int bits, int input_rate,
                                             int output_rate, std::string* error) {
  auto fail = [&](std::string why) -> std::unique_ptr<PcmToMono> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  if (bits != 8 && bits != 16) return fail("unsupported sample depth " + std::to_string(bits));
  if (channels < 1 || channels > 64) {
    return fail("unsupported channel count " + std::to_string(channels));
  }
  if (input_rate < 1000 || input_rate > 384000 || output_rate <= 0) {
    return fail("unsupported sample rate " + std::to_string(input_rate));
  }
  std::unique_ptr<PcmToMono> pcm(new PcmToMono(channels, bits));
  if (input_rate != output_rate) {
    // Both sides are mono because push has already mixed the channels; the resampler changes the
    // rate alone.
    AVChannelLayout mono;
    av_channel_layout_default(&mono, 1);
    if (swr_alloc_set_opts2(&pcm->swr_, &mono, AV_SAMPLE_FMT_S16, output_rate, &mono,
                            AV_SAMPLE_FMT_S16, input_rate, 0, nullptr) < 0 ||
        swr_init(pcm->swr_) < 0) {
      return fail("resampler could not be set up");
    }
  }
  return pcm;
}

PcmToMono::~PcmToMono() { swr_free(&swr_); }

void PcmToMono::push(std::span<const uint8_t> bytes, std::vector<int16_t>& out) {
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  // Stereo 16-bit has 4-byte blocks, so 10 pending bytes make 2 samples and leave 2 bytes for the
  // next call.
  const size_t block = static_cast<size_t>(inputBlock());
  const size_t blocks = pending_.size() / block;
  mono_.resize(blocks);
  const uint8_t* p = pending_.data();
  for (size_t i = 0; i < blocks; ++i, p += block) {
    int32_t sum = 0;
    for (int c = 0; c < channels_; ++c) {
      // Unsigned 8-bit values are centred and scaled: 0 becomes -32768, 128 becomes 0 and 255
      // becomes 32512. Even 64 channels at full scale fit the 32-bit sum.
      sum += bits_ == 8 ? (static_cast<int32_t>(p[c]) - 128) * 256
                        : static_cast<int16_t>(p[2 * c] | (p[2 * c + 1] << 8));
    }
    // Floor division keeps the mean of a stereo pair as an arithmetic shift would.
    int32_t mean = sum >= 0 ? sum / channels_ : -((-sum + channels_ - 1) / channels_);
    // A stereo sum of -3 gives -2 here, where plain integer division would give -1. A mean of
    // 16-bit values fits 16 bits.
    mono_[i] = static_cast<int16_t>(mean);
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(blocks * block));
  if (swr_) {
    resample(mono_.data(), static_cast<int>(blocks), out);
  } else {
    out.insert(out.end(), mono_.begin(), mono_.end());
  }
}

void PcmToMono::finish(std::vector<int16_t>& out) {
  if (swr_) resample(nullptr, 0, out);
}

void PcmToMono::resample(const int16_t* in, int count, std::vector<int16_t>& out) {
  // This is an upper bound, so the vector grows by it first and is cut back to the count really
  // made.
  const int room = swr_get_out_samples(swr_, count);
  if (room <= 0) return;
  const size_t at = out.size();
  out.resize(at + static_cast<size_t>(room));
  uint8_t* dst = reinterpret_cast<uint8_t*>(out.data() + at);
  const uint8_t* src = reinterpret_cast<const uint8_t*>(in);
  const int made = swr_convert(swr_, &dst, room, in ? &src : nullptr, count);
  out.resize(at + static_cast<size_t>(made > 0 ? made : 0));
}

std::string SamplesToBytes(std::span<const int16_t> samples) {
  std::string bytes(samples.size() * 2, '\0');
  for (size_t i = 0; i < samples.size(); ++i) {
    const uint16_t v = static_cast<uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<char>(v & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(v >> 8);
  }
  return bytes;
}

}  // namespace ks_voice
