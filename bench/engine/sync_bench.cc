// A member who was away syncs everything the routing server kept for them: the server holds
// kSyncMessages texts for member B, B's engine connects and pulls them batch by batch into its
// SQLite store. Timed from the connect call until the listener has every message. Each run is a
// new member with a new storage folder, so a run never finds the previous run's messages; after
// it, B's SQLite file must hold every message exactly once.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/engine/engine_bench_support.h"
#include "bench/engine/engine_benchmarks.h"
#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/channel.h"
#include "messaging/engine/transport/engine_codes.h"
#include "platform/base/container.h"
#include "testkit/routing/routing_server.h"

namespace velmora_bench {
namespace {

constexpr char kSender[] = "member-a";

// One member's sync of a preloaded list; returns an error text, empty on success.
std::string SyncOnce(size_t run, const std::vector<std::string>& contents, double* seconds) {
  const std::string user = "member-b" + std::to_string(run);
  const std::string token = "tok-" + user;
  testkit::RoutingServer server(ServerKey(), {{token, user}}, kSyncBatch);
  server.Preload(user, kSender, "KS:TxtMsg", contents);
  if (server.StoredFor(user) != contents.size()) return "the preload did not take";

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

  const auto start = std::chrono::steady_clock::now();
  KeshCloud::connect(token.c_str(), &entry, 1, user.c_str(), &connected, "2.9.1",
                     KeshCloud::CConnectOptions{});
  const int32_t code = connected.Wait();
  const bool all = code == KeshCloud::kCodeOk && messages.WaitFor(contents.size(), [] {
    return KeshCloud::CClient::GetInstance().IsSyncFinished();
  });
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::string error;
  if (code != KeshCloud::kCodeOk) {
    error = "connect answered " + std::to_string(code);
  } else if (!all) {
    error = "only " + std::to_string(messages.count()) + " of " + std::to_string(contents.size()) +
            " messages synced";
  }
  const std::string database = KeshCloud::CMessageStore::Instance().database_path();
  KeshCloud::app_terminate(0);
  if (!KeshCloud::WaitAllWorkThreads(std::chrono::seconds(10)) && error.empty()) {
    error = "a work thread outlived the engine";
  }
  if (!error.empty()) return error;

  if (messages.count() != contents.size()) return "messages handed over more than once";
  const size_t answers = (contents.size() + kSyncBatch - 1) / kSyncBatch;
  if (server.SyncAnswers() != answers) {
    return "the sync took " + std::to_string(server.SyncAnswers()) + " pull answers, not " +
           std::to_string(answers);
  }
  StoredRows rows;
  if (!CountStoredRows(database, kSender, "P-", &rows, &error)) return error;
  const auto n = static_cast<int64_t>(contents.size());
  if (rows.rows != n || rows.distinct_uids != n || rows.prefixed_uids != n) {
    return "the store holds " + std::to_string(rows.rows) + " rows with " +
           std::to_string(rows.distinct_uids) + " distinct uids, not " + std::to_string(n);
  }
  return {};
}

void BM_SyncIntoStore(benchmark::State& state) {
  ConfigureEngineTransport();
  const std::vector<std::string> contents = TextContents(kSyncMessages);
  static size_t runs = 0;
  double total = 0;
  size_t synced = 0;
  for (auto _ : state) {
    double seconds = 0;
    const std::string error = SyncOnce(++runs, contents, &seconds);
    state.SetIterationTime(seconds);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    total += seconds;
    synced += contents.size();
  }
  state.counters[kRateCounter] = static_cast<double>(synced) / total;
  state.SetItemsProcessed(static_cast<int64_t>(synced));
}

}  // namespace

void RegisterSync() {
  benchmark::RegisterBenchmark("BM_SyncIntoStore", BM_SyncIntoStore)
      ->Iterations(3)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace velmora_bench
