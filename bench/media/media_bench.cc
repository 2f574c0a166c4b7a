// Downloading a 50 MB file from the loopback media server: KSDownload (the media download of
// the messaging library, saving under a free name) against curl's own command-line download of
// the same file into a file. The ratio is printed with its goal; the process's resident memory
// and the live heap are printed after the first round and after the last, to show they stay
// flat.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/paired_ratio.h"
#include "messaging/model/media/download.h"
#include "messaging/model/media/media_environment.h"
#include "platform/base/container.h"
#include "platform/base/run_loop.h"
#include "testkit/media/media_server.h"

namespace velmora_bench {
namespace {

namespace fs = std::filesystem;
constexpr size_t kFileBytes = 50u << 20;
constexpr double kGoal = 1.2;
double g_ratio = 0;

int64_t ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return 0;
}

// Bytes the allocator holds for live blocks: resident memory also counts freed pages the
// allocator keeps for reuse (several threads' arenas here), which says nothing about leaks.
int64_t LiveKiB() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>((info.uordblks + info.hblkhd) / 1024);
}

std::string Bytes(size_t size) {
  std::string out(size, '\0');
  uint32_t x = 17;
  for (char& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

void BM_MediaDownload(benchmark::State& state) {
  base::TempDir home;
  base::ScopedContainerRoot root(home.path());
  base::RunLoop::main().bind_to_current_thread();
  testkit::MediaServer media({.folder = home.path() / "server",
                              .check_token = [](const std::string&) { return true; },
                              .tls = false,
                              .gzip = false,
                              .record_limit = 1});
  if (!media.running() || !media.put("big.bin", Bytes(kFileBytes))) {
    state.SkipWithError("media server not running");
    return;
  }
  auto env = std::make_shared<KSMediaEnvironment>();
  const std::string url = media.download_url("big.bin");
  const fs::path target = home.path() / "got" / "big.bin";
  const std::string curl = "curl -s -f -o '" + (home.path() / "curl.bin").string() + "' '" + url + "'";

  auto project = [&] {
    bool done = false;
    std::string path;
    auto download = KSDownload::initWithRequestUrl(
        url, target.string(), nullptr,
        [&](const std::string& p) {
          path = p;
          done = true;
        },
        [&](int) { done = true; }, nullptr, nullptr, env);
    download->start();
    while (!done) base::RunLoop::main().run_until([&] { return done; }, std::chrono::milliseconds(5));
    std::error_code ec;
    if (fs::file_size(path, ec) != kFileBytes) std::fprintf(stderr, "short download\n");
    fs::remove(path, ec);
  };
  auto floor = [&] {
    if (std::system(curl.c_str()) != 0) std::fprintf(stderr, "curl failed\n");
  };
  int64_t first_rss = 0, first_live = 0;
  for (auto _ : state) {
    const PairedResult r = RunPaired(project, floor, 5, 1.0);
    if (first_rss == 0) {
      first_rss = ResidentKiB();
      first_live = LiveKiB();
    }
    state.SetIterationTime(r.project_ns / 1e9);
    g_ratio = r.ratio;
    PrintRatio("50 MB loopback download vs curl", r, kGoal);
  }
  std::printf("resident memory: %lld KiB after the first round, %lld KiB after the last\n",
              static_cast<long long>(first_rss), static_cast<long long>(ResidentKiB()));
  std::printf("live heap: %lld KiB after the first round, %lld KiB after the last\n",
              static_cast<long long>(first_live), static_cast<long long>(LiveKiB()));
}

}  // namespace
}  // namespace velmora_bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("BM_MediaDownload", velmora_bench::BM_MediaDownload)
      ->Iterations(2)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("media download / curl: %.2fx (goal <= %.2fx)\n", velmora_bench::g_ratio,
              velmora_bench::kGoal);
  return velmora_bench::g_ratio > 0 ? 0 : 1;
}
