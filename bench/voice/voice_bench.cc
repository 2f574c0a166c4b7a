// One minute of speech encoded through the voice converter (WAV bytes in, AMR bytes out, through
// its temporary files and the file codecs) against the codec called directly on the same
// samples, for the narrow band (8 kHz, mode 7) and the wide band (16 kHz, mode 2). Prints the
// converter's time as a multiple of the codec's (goal: at most 1.2).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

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

void BM_NarrowBandConverter(benchmark::State& state) {
  const Clip& clip = Minute(8000);
  for (auto _ : state) {
    auto amr = KSAMRDataConverter::sharedAMRDataConverter().encodeWAVEToAMR(clip.wav);
    if (!amr || amr->size() != 6 + 3000 * 32) state.SkipWithError("unexpected AMR-NB output");
    benchmark::DoNotOptimize(amr);
  }
}

void BM_NarrowBandCodec(benchmark::State& state) {
  const Clip& clip = Minute(8000);
  for (auto _ : state) {
    void* encoder = Encoder_Interface_init(0);
    std::string out = "#!AMR\n";
    unsigned char frame[64];
    for (size_t at = 0; at + 160 <= clip.samples.size(); at += 160) {
      const int n = Encoder_Interface_Encode(encoder, MR122, clip.samples.data() + at, frame, 0);
      out.append(reinterpret_cast<char*>(frame), static_cast<size_t>(n));
    }
    Encoder_Interface_exit(encoder);
    benchmark::DoNotOptimize(out);
  }
}

void BM_WideBandConverter(benchmark::State& state) {
  const Clip& clip = Minute(16000);
  for (auto _ : state) {
    auto amr = KSAMRDataConverter::sharedAMRDataConverter().encodeWAVEToAMR(clip.wav);
    if (!amr || amr->size() != 9 + 3000 * 33) state.SkipWithError("unexpected AMR-WB output");
    benchmark::DoNotOptimize(amr);
  }
}

void BM_WideBandCodec(benchmark::State& state) {
  const Clip& clip = Minute(16000);
  for (auto _ : state) {
    void* encoder = E_IF_init();
    std::string out = "#!AMR-WB\n";
    unsigned char frame[128];
    for (size_t at = 0; at + 320 <= clip.samples.size(); at += 320) {
      const int n = E_IF_encode(encoder, 2, clip.samples.data() + at, frame, 0);
      out.append(reinterpret_cast<char*>(frame), static_cast<size_t>(n));
    }
    E_IF_exit(encoder);
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(BM_NarrowBandConverter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NarrowBandCodec)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WideBandConverter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WideBandCodec)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration beside the usual console output.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        times[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  // The converter's temporary files go to a scratch home, not the user's.
  base::TempDir home;
  base::ScopedContainerRoot root(home.path());
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* converter, const char* codec, const char* band) {
    auto a = reporter.times.find(converter);
    auto b = reporter.times.find(codec);
    if (a == reporter.times.end() || b == reporter.times.end() || b->second <= 0) return;
    printf("%s: converter / codec = %.3f (goal <= 1.2)\n", band, a->second / b->second);
  };
  ratio("BM_NarrowBandConverter", "BM_NarrowBandCodec", "AMR-NB, one minute at 8 kHz");
  ratio("BM_WideBandConverter", "BM_WideBandCodec", "AMR-WB, one minute at 16 kHz");
  benchmark::Shutdown();
  return 0;
}
