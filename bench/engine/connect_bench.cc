// A new member connects: the routing server holds a few texts for them, their engine starts with
// an empty storage folder and connects. Timed from the connect call until the CONNACK's answer
// reaches the app, and until the first synced text does. Each run is a new member with a new
// folder, so the member's store is created inside the window as it is on a first sign-in; the
// figures are the medians over the runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/engine/engine_bench_support.h"
#include "bench/engine/engine_benchmarks.h"
#include "bench/paired_ratio.h"
#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
#include "messaging/engine/transport/channel.h"
#include "messaging/engine/transport/engine_codes.h"
#include "platform/base/container.h"
#include "testkit/routing/routing_server.h"

namespace velmora_bench {
namespace {

constexpr char kSender[] = "member-a";
constexpr size_t kWaiting = 20;  // texts the server holds for the new member

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One new member's connect; fills both times in ms and returns an error text, empty on success.
std::string ConnectOnce(size_t run, const std::vector<std::string>& contents, double* connack_ms,
                        double* first_ms) {
  const std::string user = "member-c" + std::to_string(run);
  const std::string token = "tok-" + user;
  testkit::RoutingServer server(ServerKey(), {{token, user}}, kSyncBatch);
  server.Preload(user, kSender, "KS:TxtMsg", contents);

  base::TempDir root;
  if (KeshCloud::init("bench-app", "Velmora", "bench-device", root.path().c_str(), nullptr) ==
      nullptr) {
    return "the engine did not start";
  }
  MessageCounter messages;
  KeshCloud::set_msg_listener(&messages);
  ConnectWaiter connected;
  KeshCloud::collectionEntry entry;
  entry.host = "127.0.0.1";
  entry.port = server.port();
  entry.network_status = 1;

  const auto start = Clock::now();
  KeshCloud::connect(token.c_str(), &entry, 1, user.c_str(), &connected, "2.9.1",
                     KeshCloud::CConnectOptions{});
  const int32_t code = connected.Wait();
  *connack_ms = MsSince(start);
  const bool first = code == KeshCloud::kCodeOk && messages.WaitFor(1);
  *first_ms = MsSince(start);
  // The rest of the sync lands before the engine stops, so that the stop is not what is measured.
  const bool all = first && messages.WaitFor(contents.size(), [] {
    return KeshCloud::CClient::GetInstance().IsSyncFinished();
  });

  std::string error;
  if (code != KeshCloud::kCodeOk) {
    error = "connect answered " + std::to_string(code);
  } else if (!all) {
    error = "only " + std::to_string(messages.count()) + " of " + std::to_string(contents.size()) +
            " texts synced";
  }
  KeshCloud::app_terminate(0);
  if (!KeshCloud::WaitAllWorkThreads(std::chrono::seconds(10)) && error.empty()) {
    error = "a work thread outlived the engine";
  }
  if (error.empty() && messages.count() != contents.size()) error = "a text was handed over twice";
  return error;
}

void BM_ConnectToFirstMessage(benchmark::State& state) {
  ConfigureEngineTransport();
  const std::vector<std::string> contents = TextContents(kWaiting);
  static size_t runs = 0;
  std::vector<double> connack, first;
  for (auto _ : state) {
    double connack_ms = 0, first_ms = 0;
    const std::string error = ConnectOnce(++runs, contents, &connack_ms, &first_ms);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(first_ms / 1000);
    connack.push_back(connack_ms);
    first.push_back(first_ms);
  }
  state.counters[kConnAckMsCounter] = paired_internal::Median(connack);
  state.counters[kFirstMessageMsCounter] = paired_internal::Median(first);
}

}  // namespace

void RegisterConnect() {
  benchmark::RegisterBenchmark("BM_ConnectToFirstMessage", BM_ConnectToFirstMessage)
      ->Iterations(15)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace velmora_bench
