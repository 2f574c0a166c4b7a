// The engine benchmark program: raw PUBLISH/PUBACK round trips, a large sync into the store and
// texts from one engine to another through the routing server, and a new member's connect. After
// the usual report it prints each rate and how they compare; it exits non-zero when any benchmark
// failed its own check.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/engine/engine_bench_support.h"
#include "bench/engine/engine_benchmarks.h"

namespace velmora_bench {
namespace {

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, as the library's own reporter does.
  SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) {
        failed_ = true;
        continue;
      }
      if (r.run_type != Run::RT_Iteration) continue;
      auto it = r.counters.find(kRateCounter);
      if (it != r.counters.end()) rates_[r.benchmark_name()] = it->second.value;
      for (auto& [name, value] : r.counters) {
        if (name == kFloorRatioCounter || name == kPersistedRatioCounter ||
            name == kBareFloorRateCounter || name == kPersistedFloorRateCounter ||
            name == kConnAckMsCounter || name == kFirstMessageMsCounter ||
            name == kReturningConnAckMsCounter || name == kReturningFirstMessageMsCounter) {
          end_to_end_[name] = value.value;
        }
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const double raw_one = Rate("BM_RawRoundTrips/window:1/");
    const double raw_all = Rate("BM_RawRoundTrips/window:" + std::to_string(kMessages) + "/");
    const double echo = Rate("BM_EchoOfFloorBytes/");
    const double sync = Rate("BM_SyncIntoStore/");
    const double e2e = Rate("BM_EndToEnd/");
    std::printf("\n== summary (%u cores)\n", std::thread::hardware_concurrency());
    Line("raw PUBLISH/PUBACK, one in flight", raw_one);
    Line("raw PUBLISH/PUBACK, all in flight", raw_all);
    Line("plain echo of the floor's PUBLISH bytes", echo);
    if (raw_all > 0 && echo > 0) Ratio("raw all in flight / plain echo", raw_all / echo);
    Line("sync into the store", sync);
    Line("end to end, sent as the app sends", e2e);
    Line("bare floor (paired with end to end)", Counter(kBareFloorRateCounter));
    Line("persisted floor (paired with end to end)", Counter(kPersistedFloorRateCounter));
    if (const double persisted = Counter(kPersistedRatioCounter); persisted > 0) {
      std::printf("%-44s %12.3f  goal >= %.1f %s\n", "end to end / persisted floor (paired)",
                  persisted, kPersistedGoal, persisted >= kPersistedGoal ? "met" : "NOT MET");
    }
    if (const double bare = Counter(kFloorRatioCounter); bare > 0) {
      Ratio("end to end / bare floor (paired)", bare);
    }
    Millis("connect -> CONNACK, new member (median)", Counter(kConnAckMsCounter), kConnAckGoalMs);
    Millis("connect -> first synced text (median)", Counter(kFirstMessageMsCounter),
           kFirstMessageGoalMs);
    Millis("again, store in place: -> CONNACK", Counter(kReturningConnAckMsCounter),
           kConnAckGoalMs);
    Millis("again, store in place: -> first text", Counter(kReturningFirstMessageMsCounter),
           kFirstMessageGoalMs);
    // Time per synced message over time per message sent end to end.
    if (e2e > 0 && sync > 0) Ratio("sync us/msg / end-to-end us/msg", e2e / sync);
    if (failed_) std::printf("at least one benchmark failed its check\n");
  }

  bool failed() const { return failed_; }

 private:
  // The rate of the first run whose name starts with `prefix`; 0 when none ran.
  double Rate(const std::string& prefix) const {
    for (const auto& [name, rate] : rates_) {
      if (name.rfind(prefix, 0) == 0) return rate;
    }
    return 0;
  }
  static void Millis(const char* what, double ms, double goal) {
    if (ms > 0) {
      std::printf("%-44s %12.2f ms  goal <= %.0f ms %s\n", what, ms, goal,
                  ms <= goal ? "met" : "NOT MET");
    } else {
      std::printf("%-44s %12s\n", what, "not run");
    }
  }
  static void Ratio(const char* what, double value) { std::printf("%-44s %12.3f\n", what, value); }
  static void Line(const char* what, double rate) {
    if (rate > 0) {
      std::printf("%-44s %12.0f msg/s  %8.2f us/msg\n", what, rate, 1e6 / rate);
    } else {
      std::printf("%-44s %12s\n", what, "not run");
    }
  }

  double Counter(const char* name) const {
    auto it = end_to_end_.find(name);
    return it == end_to_end_.end() ? 0 : it->second;
  }

  // End to end over the floor that persists as the engines do: the engines' own overhead.
  static constexpr double kPersistedGoal = 0.6;
  // A new member's connect on loopback.
  static constexpr double kConnAckGoalMs = 5;
  static constexpr double kFirstMessageGoalMs = 20;
  std::map<std::string, double> rates_;
  std::map<std::string, double> end_to_end_;  // the end-to-end benchmark's floors and ratios
  bool failed_ = false;
};

}  // namespace
}  // namespace velmora_bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  velmora_bench::RegisterRawRoundTrips();
  velmora_bench::RegisterSync();
  velmora_bench::RegisterEndToEnd();
  velmora_bench::RegisterConnect();
  velmora_bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.failed() ? 1 : 0;
}
