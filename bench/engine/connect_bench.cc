// A member connects: the routing server holds a few texts for them, their engine starts and
// connects. Timed from the connect call until the CONNACK's answer reaches the app, and until
// the first synced text does. Each run is a new member with a new folder, so on the first connect
// the member's store is created inside the window as it is on a first sign-in; the second connect
// finds the store in place. The figures are the medians over the runs.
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

// One connect of `user` with storage under `root`, the server holding `contents` for them;
// fills both times in ms and returns an error text, empty on success.
std::string ConnectOnce(testkit::RoutingServer& server, const std::string& user,
                        const base::TempDir& root, const std::vector<std::string>& contents,
                        double* connack_ms, double* first_ms) {
  server.Preload(user, kSender, "KS:TxtMsg", contents);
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
  KeshCloud::connect(("tok-" + user).c_str(), &entry, 1, user.c_str(), &connected, "2.9.1",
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

// Each iteration is a new member who connects twice: first with an empty folder (the store is
// created inside the window), then again with the store in place and new texts waiting.
void BM_ConnectToFirstMessage(benchmark::State& state) {
  ConfigureEngineTransport();
  const std::vector<std::string> contents = TextContents(kWaiting);
  static size_t runs = 0;
  std::vector<double> connack, first, again_connack, again_first;
  for (auto _ : state) {
    const std::string user = "member-c" + std::to_string(++runs);
    testkit::RoutingServer server(ServerKey(), {{"tok-" + user, user}}, kSyncBatch);
    base::TempDir root;
    double connack_ms = 0, first_ms = 0, again_connack_ms = 0, again_first_ms = 0;
    std::string error = ConnectOnce(server, user, root, contents, &connack_ms, &first_ms);
    if (error.empty()) {
      error = ConnectOnce(server, user, root, contents, &again_connack_ms, &again_first_ms);
    }
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(first_ms / 1000);
    connack.push_back(connack_ms);
    first.push_back(first_ms);
    again_connack.push_back(again_connack_ms);
    again_first.push_back(again_first_ms);
  }
  state.counters[kConnAckMsCounter] = paired_internal::Median(connack);
  state.counters[kFirstMessageMsCounter] = paired_internal::Median(first);
  state.counters[kReturningConnAckMsCounter] = paired_internal::Median(again_connack);
  state.counters[kReturningFirstMessageMsCounter] = paired_internal::Median(again_first);
}

}  // namespace

void RegisterConnect() {
  benchmark::RegisterBenchmark("BM_ConnectToFirstMessage", BM_ConnectToFirstMessage)
      ->Iterations(15)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace velmora_bench
