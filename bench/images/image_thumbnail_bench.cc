// A 12-megapixel JPEG into a 300-point thumbnail: through the loader (VLImage::thumbnail, which
// decodes at scale, turns upright and resamples) against the JPEG library's own scaled decode
// of the same file. Prints the ratio of the two; the goal is at most 1.3.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/foundation/image.h"
#include "platform/media/image_codec.h"
#include "platform/ui/screen.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;
constexpr double kPoints = 300;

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
void BM_LibraryScaledDecode(benchmark::State& state) {
  const std::string& bytes = photo();
  const int max_pixels = static_cast<int>(kPoints * ui::Screen::main().scale);
  tjhandle handle = tjInitDecompress();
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
  const int w = TJSCALED(kWidth, best), h = TJSCALED(kHeight, best);
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
  for (auto _ : state) {
    tjDecompress2(handle, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                  out.data(), w, w * 4, h, TJPF_RGBA, TJFLAG_ACCURATEDCT);
    benchmark::DoNotOptimize(out.data());
  }
  tjDestroy(handle);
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
  if (g_library_ns > 0) {
    const double ratio = g_loader_ns / g_library_ns;
    std::printf("loader / library scaled decode: %.2fx (goal <= 1.30x)\n", ratio);
    return ratio <= 1.3 ? 0 : 1;
  }
  return 1;
}
