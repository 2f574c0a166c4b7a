// One minute of speech encoded through the voice converter (WAV bytes in, AMR bytes out, through
// its temporary files and the file codecs) against the codec called directly on the same
// samples, for the narrow band (8 kHz, mode 7) and the wide band (16 kHz, mode 2). Prints the
// converter's time as a multiple of the codec's (goal: at most 1.2), measured in interleaved
// rounds.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/paired_ratio.h"
#include "messaging/infra/voice/amr_data_converter.h"
#include "messaging/infra/voice/internal/speech_signal.h"
#include "messaging/infra/voice/wave_file.h"
#include "platform/base/container.h"

extern "C" {
#include <opencore-amrnb/interf_enc.h>
#include <vo-amrwbenc/enc_if.h>
}

namespace {

using ks_voice::testing::BytesOf;
using ks_voice::testing::SpeechLike;

struct Clip {
  std::vector<int16_t> samples;
  std::string wav;
};

const Clip& Minute(int rate) {
  static std::map<int, Clip> clips;
  auto it = clips.find(rate);
  if (it == clips.end()) {
    Clip clip{SpeechLike(rate, 60.0), {}};
    const std::string data = BytesOf(clip.samples);
    clip.wav = wave_pcm_header(rate, 16, 1, static_cast<uint32_t>(data.size())) + data;
    it = clips.emplace(rate, std::move(clip)).first;
  }
  return it->second;
}

// The codec called directly: the floor of each band.
std::string NarrowBandCodec(const std::vector<int16_t>& samples) {
  void* encoder = Encoder_Interface_init(0);
  std::string out = "#!AMR\n";
  unsigned char frame[64];
  for (size_t at = 0; at + 160 <= samples.size(); at += 160) {
    const int n = Encoder_Interface_Encode(encoder, MR122, samples.data() + at, frame, 0);
    out.append(reinterpret_cast<char*>(frame), static_cast<size_t>(n));
  }
  Encoder_Interface_exit(encoder);
  return out;
}

std::string WideBandCodec(const std::vector<int16_t>& samples) {
  void* encoder = E_IF_init();
  std::string out = "#!AMR-WB\n";
  unsigned char frame[128];
  for (size_t at = 0; at + 320 <= samples.size(); at += 320) {
    const int n = E_IF_encode(encoder, 2, samples.data() + at, frame, 0);
    out.append(reinterpret_cast<char*>(frame), static_cast<size_t>(n));
  }
  E_IF_exit(encoder);
  return out;
}

std::optional<std::string> Converter(const Clip& clip) {
  return KSAMRDataConverter::sharedAMRDataConverter().encodeWAVEToAMR(clip.wav);
}

void BM_NarrowBandConverter(benchmark::State& state) {
  const Clip& clip = Minute(8000);
  for (auto _ : state) {
    auto amr = Converter(clip);
    if (!amr || amr->size() != 6 + 3000 * 32) state.SkipWithError("unexpected AMR-NB output");
    benchmark::DoNotOptimize(amr);
  }
}

void BM_NarrowBandCodec(benchmark::State& state) {
  const Clip& clip = Minute(8000);
  for (auto _ : state) benchmark::DoNotOptimize(NarrowBandCodec(clip.samples));
}

void BM_WideBandConverter(benchmark::State& state) {
  const Clip& clip = Minute(16000);
  for (auto _ : state) {
    auto amr = Converter(clip);
    if (!amr || amr->size() != 9 + 3000 * 33) state.SkipWithError("unexpected AMR-WB output");
    benchmark::DoNotOptimize(amr);
  }
}

void BM_WideBandCodec(benchmark::State& state) {
  const Clip& clip = Minute(16000);
  for (auto _ : state) benchmark::DoNotOptimize(WideBandCodec(clip.samples));
}

BENCHMARK(BM_NarrowBandConverter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NarrowBandCodec)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WideBandConverter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WideBandCodec)->Unit(benchmark::kMillisecond);

// Both give the same frames: the same magic, size and header byte of every frame. (The bytes
// themselves are not compared: the AMR-NB encoder library does not give the same bits twice for
// the same samples.)
bool SameFrames(const std::string& a, const std::string& b, size_t magic, size_t frame) {
  if (a.size() != b.size() || a.compare(0, magic, b, 0, magic) != 0) return false;
  for (size_t at = magic; at < a.size(); at += frame) {
    if (a[at] != b[at]) return false;
  }
  return true;
}

// The converter against the codec in interleaved rounds, so load from elsewhere on the machine
// falls on both alike; first a check that the two do the same work.
bool Ratio(const char* band, int rate, std::string (*codec)(const std::vector<int16_t>&),
           size_t magic, size_t frame) {
  const Clip& clip = Minute(rate);
  const auto converted = Converter(clip);
  if (!converted || !SameFrames(*converted, codec(clip.samples), magic, frame)) {
    std::printf("CHECK FAILED: %s: the converter's frames differ from the codec's\n", band);
    return false;
  }
  const auto result =
      velmora_bench::RunPaired([&] { benchmark::DoNotOptimize(Converter(clip)); },
                               [&] { benchmark::DoNotOptimize(codec(clip.samples)); });
  velmora_bench::PrintRatio(band, result, 1.2);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The converter's temporary files go to a scratch home, not the user's.
  base::TempDir home;
  base::ScopedContainerRoot root(home.path());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n== converter / codec on one minute of speech (median of 5 interleaved rounds)\n");
  bool ok = Ratio("AMR-NB, one minute at 8 kHz", 8000, NarrowBandCodec, 6, 32);
  ok = Ratio("AMR-WB, one minute at 16 kHz", 16000, WideBandCodec, 9, 33) && ok;
  return ok ? 0 : 1;
}
