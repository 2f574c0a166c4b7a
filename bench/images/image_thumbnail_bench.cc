// A 12-megapixel JPEG into a 300-point thumbnail: through the loader (VLImage::thumbnail, which
// decodes at scale, turns upright and resamples) against the JPEG library's own scaled decode
// of the same file. After the two benchmarks, the two run in interleaved rounds and the median
// ratio is printed in wall and CPU time; the goal (at most 1.3) is on the CPU time, which a
// loaded machine's waits for a core leave out.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/foundation/image.h"
#include "bench/paired_ratio.h"
#include "platform/media/image_codec.h"
#include "platform/ui/screen.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;
constexpr double kPoints = 300;
constexpr double kGoal = 1.3;

const std::string& photo() {
  static const std::string bytes = [] {
    media::Bitmap b(kWidth, kHeight);
    uint32_t seed = 7;
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = b.row(y);
      for (int x = 0; x < kWidth; ++x) {
        seed = seed * 1103515245u + 12345u;
        row[x * 4 + 0] = static_cast<uint8_t>((x * 255) / kWidth + (seed >> 28));
        row[x * 4 + 1] = static_cast<uint8_t>((y * 255) / kHeight + (seed >> 27 & 7));
        row[x * 4 + 2] = static_cast<uint8_t>(((x ^ y) >> 4) + (seed >> 29));
        row[x * 4 + 3] = 255;
      }
    }
    auto jpeg = media::encode_jpeg(b, 0.9);
    return std::string(jpeg->begin(), jpeg->end());
  }();
  return bytes;
}

double g_loader_ns = 0, g_library_ns = 0;

void BM_LoaderThumbnail(benchmark::State& state) {
  const std::string& bytes = photo();
  for (auto _ : state) {
    auto image = VLImage::thumbnail(bytes, {kPoints, kPoints});
    benchmark::DoNotOptimize(image);
    if (!image) state.SkipWithError("no thumbnail");
  }
}

// The library alone: the smallest scale whose picture still covers the longer side.
class LibraryDecode {
 public:
  LibraryDecode() : handle_(tjInitDecompress()) {
    const int max_pixels = static_cast<int>(kPoints * ui::Screen::main().scale);
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    tjscalingfactor best{1, 1};
    for (int i = 0; i < count; ++i) {
      const tjscalingfactor f = factors[i];
      if (f.num * best.denom < best.num * f.denom &&
          std::max(TJSCALED(kWidth, f), TJSCALED(kHeight, f)) >= max_pixels) {
        best = f;
      }
    }
    w_ = TJSCALED(kWidth, best);
    h_ = TJSCALED(kHeight, best);
    out_.resize(static_cast<size_t>(w_) * h_ * 4);
  }
  ~LibraryDecode() { tjDestroy(handle_); }
  void operator()() {
    const std::string& bytes = photo();
    tjDecompress2(handle_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                  out_.data(), w_, w_ * 4, h_, TJPF_RGBA, TJFLAG_ACCURATEDCT);
    benchmark::DoNotOptimize(out_.data());
  }

 private:
  tjhandle handle_;
  int w_ = 0, h_ = 0;
  std::vector<uint8_t> out_;
};

void BM_LibraryScaledDecode(benchmark::State& state) {
  LibraryDecode decode;
  for (auto _ : state) decode();
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const double ns = run.GetAdjustedRealTime();
      if (run.benchmark_name().find("Loader") != std::string::npos) g_loader_ns = ns;
      if (run.benchmark_name().find("Library") != std::string::npos) g_library_ns = ns;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

BENCHMARK(BM_LoaderThumbnail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryScaledDecode)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (g_library_ns <= 0) return 1;
  std::printf("loader / library scaled decode, separate runs: %.2fx\n", g_loader_ns / g_library_ns);
  bool made = true;
  LibraryDecode library;
  const velmora_bench::PairedResult r = velmora_bench::RunPaired(
      [&] {
        auto image = VLImage::thumbnail(photo(), {kPoints, kPoints});
        benchmark::DoNotOptimize(image);
        if (!image) made = false;
      },
      library, 9, 0.5);
  if (!made) {
    std::printf("CHECK FAILED: no thumbnail\n");
    return 1;
  }
  velmora_bench::PrintRatio("12 MP JPEG to a 300 pt thumbnail", r, kGoal);
  return velmora_bench::PrintCpuRatio("12 MP JPEG to a 300 pt thumbnail", r, kGoal) ? 0 : 1;
}
