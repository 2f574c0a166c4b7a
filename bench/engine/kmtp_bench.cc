// PUBLISH frames built and parsed per second for 100 B and 10 KB bodies, beside the work no
// implementation can skip (MD5 of the body and the XOR scramble of the same bytes). The ratio
// of the two shows the codec's own overhead.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "messaging/engine/transport/kmtp_codec.h"
#include "messaging/engine/transport/kmtp_package.h"
#include "messaging/engine/transport/kmtp_reader.h"
#include "messaging/engine/transport/md5.h"

namespace {

const KeshCloud::KmtpKey kKey = {1, 2, 3, 4, 5, 6, 7, 8};

void BM_PublishBuildAndParse(benchmark::State& state) {
  std::vector<uint8_t> payload(state.range(0), 0x5A);
  for (auto _ : state) {
    KeshCloud::CKmtpPublish p(7, payload.data(), payload.size(), "ppMsg", "peer", 1, nullptr, kKey);
    KeshCloud::KmtpFrame f;
    KeshCloud::DecodeKmtpFrame(std::span(p.Data(), p.Length()), &f);
    std::vector<uint8_t> body(f.body.begin(), f.body.end());
    KeshCloud::ScrambleBody(body, kKey);
    KeshCloud::CKmtpReader r(body.data(), body.size());
    r.Skip(8);
    benchmark::DoNotOptimize(r.ReadString());
    benchmark::DoNotOptimize(r.ReadString());
    benchmark::DoNotOptimize(r.ReadInt(2));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Baseline: MD5 over the body, scramble on the way out and back.
void BM_Md5AndXorBaseline(benchmark::State& state) {
  std::vector<uint8_t> body(state.range(0) + 20, 0x5A);
  for (auto _ : state) {
    KeshCloud::CMD5 md5(body.data(), body.size() - 8);
    benchmark::DoNotOptimize(md5.HexDigest());
    KeshCloud::ScrambleBody(body, kKey);
    KeshCloud::ScrambleBody(body, kKey);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_PublishBuildAndParse)->Arg(100)->Arg(10240);
BENCHMARK(BM_Md5AndXorBaseline)->Arg(100)->Arg(10240);

// Prints codec time over baseline time for each body size after the usual report.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* size : {"100", "10240"}) {
      double codec = times_[std::string("BM_PublishBuildAndParse/") + size];
      double base = times_[std::string("BM_Md5AndXorBaseline/") + size];
      if (base > 0) std::printf("ratio codec/baseline at %s B: %.2f\n", size, codec / base);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
