// Texts from one member to another through the routing server, sent as the app sends them:
// for each text engine A (the default engine behind the flat functions) stores it with
// `save_msg`, as the client's send does (its own commit, the sending list, a client message id
// from the member's counter), and hands its row to `send_msg`, which sends the client id along.
// The server acknowledges it to A, which marks it sent, and pushes it with that client id to
// engine B (an independent engine in the same process), which looks the id up, stores the text
// and hands it to its listener. Timed from A's first save until A has every answer and B every
// text. Afterwards every send must have succeeded, A's rows must carry the server's uids, and
// both files must hold every text exactly once with its own client id.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/engine/engine_bench_support.h"
#include "bench/engine/engine_benchmarks.h"
#include "bench/paired_ratio.h"
#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
#include "messaging/engine/core/engine_store.h"
#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/channel.h"
#include "messaging/engine/transport/engine_codes.h"
#include "platform/base/container.h"
#include "testkit/routing/routing_server.h"

namespace velmora_bench {
namespace {

constexpr char kUserA[] = "member-a";
constexpr char kUserB[] = "member-b";
constexpr char kTokenA[] = "tok-member-a";
constexpr char kTokenB[] = "tok-member-b";
// The routing server's sync batch; no sync carries messages here.
constexpr size_t kBatch = 100;

// Counts the answers of A's sends; one listener serves every send.
class SendCounter : public KeshCloud::PublishAckListener {
 public:
  void OnComplete(int32_t code, const std::string&, int64_t) override {
    std::lock_guard<std::mutex> hold(mu_);
    ++answered_;
    if (code != KeshCloud::kCodeOk) ++failed_;
    // The waiter is woken once, at its count.
    if (answered_ >= waited_) cv_.notify_all();
  }
  // Waits for `n` answers in all; false after kRealLimit.
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> hold(mu_);
    waited_ = n;
    const bool all = cv_.wait_for(hold, kRealLimit, [&] { return answered_ >= n; });
    waited_ = 0;
    return all;
  }
  size_t answered() {
    std::lock_guard<std::mutex> hold(mu_);
    return answered_;
  }
  size_t failed() {
    std::lock_guard<std::mutex> hold(mu_);
    return failed_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t answered_ = 0;
  size_t failed_ = 0;
  size_t waited_ = 0;
};

// Both members signed in to one routing server, each engine with its own storage folder.
class TwoMembers {
 public:
  TwoMembers() : server_(ServerKey(), {{kTokenA, kUserA}, {kTokenB, kUserB}}, kBatch) {
    // The server keeps every text the run sends, so that its count can be checked at the end.
    testkit::RoutingServer::Limits limits;
    limits.max_kept_per_member = size_t{1} << 30;
    limits.max_kept_total = size_t{1} << 30;
    server_.SetLimits(limits);
  }

  ~TwoMembers() { Stop(); }

  // Starts both engines and signs both members in; an error text, empty on success.
  std::string Start() {
    if (KeshCloud::init("bench-app", "Velmora", "bench-device-a", root_a_.path().c_str(),
                        nullptr) == nullptr) {
      return "engine A did not start";
    }
    started_ = true;
    b_ = KeshCloud::CClient::Create();
    b_->Init("bench-app", "Velmora", "bench-device-b", root_b_.path().c_str());
    b_->SetMessageListener(&b_messages_);
    KeshCloud::set_msg_listener(&a_messages_);

    const KeshCloud::collectionEntry entry = Entry();
    ConnectWaiter a_connected;
    KeshCloud::connect(kTokenA, &entry, 1, kUserA, &a_connected, "2.9.1",
                       KeshCloud::CConnectOptions{});
    if (const int32_t code = a_connected.Wait(); code != KeshCloud::kCodeOk) {
      return "member A's connect answered " + std::to_string(code);
    }
    ConnectWaiter b_connected;
    b_->Connect(kTokenB, &entry, 1, kUserB, &b_connected, "2.9.1", KeshCloud::CConnectOptions{});
    if (const int32_t code = b_connected.Wait(); code != KeshCloud::kCodeOk) {
      return "member B's connect answered " + std::to_string(code);
    }
    // Both first syncs are over before anything is sent.
    KeshCloud::CClient& a = KeshCloud::CClient::GetInstance();
    const auto deadline = std::chrono::steady_clock::now() + kRealLimit;
    while (!a.IsSyncFinished() || !b_->IsSyncFinished()) {
      if (std::chrono::steady_clock::now() > deadline) return "a first sync did not finish";
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    a_database_ = a.Store().database_path();
    b_database_ = b_->Store().database_path();
    return {};
  }

  // Sends text `n` as the client's send does: `save_msg` stores it as sending, then `send_msg`
  // hands its row over; false when the save failed.
  static bool SendAsTheApp(size_t n, KeshCloud::PublishAckListener* answers) {
    const std::string content = TextContent(n);
    // The searchable words the client passes for a text: its content and a line end.
    const std::string words = Text(n) + "\n";
    const int64_t row = KeshCloud::save_msg(kUserB, 1, "KS:TxtMsg", kUserA, content.c_str(),
                                            /*incoming=*/false, /*received_status=*/1,
                                            /*sent_status=*/10, /*sent_time=*/0, words.c_str(),
                                            /*not_counted=*/true, "");
    if (row <= 0) return false;
    KeshCloud::send_msg(kUserB, 1, 3, "KS:TxtMsg", content.c_str(), nullptr, nullptr, row, nullptr,
                        0, answers, 0);
    return true;
  }

  // Ends both engines and waits for their threads; false when a thread outlived them.
  bool Stop() {
    if (!started_) return true;
    started_ = false;
    KeshCloud::app_terminate(0);
    b_.reset();
    return KeshCloud::WaitAllWorkThreads(std::chrono::seconds(10));
  }

  testkit::RoutingServer& server() { return server_; }
  MessageCounter& b_messages() { return b_messages_; }
  const std::string& a_database() const { return a_database_; }
  const std::string& b_database() const { return b_database_; }

 private:
  KeshCloud::collectionEntry Entry() const {
    KeshCloud::collectionEntry entry;
    entry.host = "127.0.0.1";
    entry.port = server_.port();
    entry.network_status = 1;
    return entry;
  }

  testkit::RoutingServer server_;
  base::TempDir root_a_;
  base::TempDir root_b_;
  // Declared before the engine so that they outlive it.
  MessageCounter a_messages_;
  MessageCounter b_messages_;
  std::unique_ptr<KeshCloud::CClient> b_;
  bool started_ = false;
  std::string a_database_;
  std::string b_database_;
};

// Rows of one member's file for the conversation with `target_id`: `n` rows with `n` distinct
// server uids and `n` distinct client ids; an error text, empty when so.
std::string CheckRows(const std::string& who, const std::string& database,
                      const std::string& target_id, int64_t n) {
  StoredRows rows;
  std::string error;
  if (!CountStoredRows(database, target_id, "R-", &rows, &error)) return who + ": " + error;
  if (rows.rows != n || rows.distinct_uids != n || rows.prefixed_uids != n ||
      rows.client_ids != n) {
    return who + " holds " + std::to_string(rows.rows) + " rows with " +
           std::to_string(rows.prefixed_uids) + " server uids (" +
           std::to_string(rows.distinct_uids) + " distinct) and " +
           std::to_string(rows.client_ids) + " client ids, not " + std::to_string(n);
  }
  return {};
}

// Each iteration is one round of the paired figures: the bare floor's round trips, the floor
// that persists and the texts end to end, `kMessages` messages each, in an order that rotates
// from round to round; each ratio of the rates is the median over the rounds. End to end is timed
// from A's first save until A has every answer (each text marked sent) and B has stored and
// handed over every text.
void BM_EndToEnd(benchmark::State& state) {
  ConfigureEngineTransport();
  std::string error;
  size_t sent = 0;
  double total = 0;
  double bare_total = 0;
  double persisted_total = 0;
  std::vector<double> bare_ratios, persisted_ratios;
  SendCounter answers;
  RawFloor bare;
  RawFloor persisted(/*persisted=*/true);
  {
    TwoMembers members;
    error = members.Start();
    if (error.empty()) error = bare.Start();
    if (error.empty()) error = persisted.Start();
    size_t round = 0;
    for (auto _ : state) {
      if (!error.empty()) break;
      double seconds = 0, bare_seconds = 0, persisted_seconds = 0;
      for (size_t side = 0; side < 3 && error.empty(); ++side) {
        switch ((side + round) % 3) {
          case 0:
            error = bare.Run(kMessages, kMessages, &bare_seconds);
            break;
          case 1:
            error = persisted.Run(kMessages, kMessages, &persisted_seconds);
            break;
          default: {
            const auto start = std::chrono::steady_clock::now();
            size_t saved = 0;
            while (saved < kMessages && TwoMembers::SendAsTheApp(sent + saved, &answers)) ++saved;
            if (saved != kMessages) {
              error = "member A could not store text " + std::to_string(sent + saved);
              break;
            }
            const bool all = members.b_messages().WaitFor(sent + kMessages);
            const bool answered = all && answers.WaitFor(sent + kMessages);
            seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            sent += kMessages;
            if (!all) {
              error = "member B got " + std::to_string(members.b_messages().count()) + " of " +
                      std::to_string(sent) + " texts";
            } else if (!answered) {
              error = "only " + std::to_string(answers.answered()) + " of " + std::to_string(sent) +
                      " sends were answered";
            }
          }
        }
      }
      ++round;
      if (!error.empty()) break;
      state.SetIterationTime(seconds);
      total += seconds;
      bare_total += bare_seconds;
      persisted_total += persisted_seconds;
      bare_ratios.push_back(bare_seconds / seconds);
      persisted_ratios.push_back(persisted_seconds / seconds);
    }
    if (error.empty()) error = bare.Finish();
    if (error.empty()) error = persisted.Finish();
    if (error.empty() && answers.failed() != 0) {
      error = std::to_string(answers.failed()) + " sends failed";
    }
    if (error.empty() && members.b_messages().count() != sent) {
      error = "member B was handed " + std::to_string(members.b_messages().count()) +
              " texts for " + std::to_string(sent) + " sent";
    }
    if (error.empty() && members.server().StoredFor(kUserB) != sent) {
      error = "the server routed " + std::to_string(members.server().StoredFor(kUserB)) +
              " texts for " + std::to_string(sent) + " sent";
    }
    if (!members.Stop() && error.empty()) error = "a work thread outlived the engines";
    const auto n = static_cast<int64_t>(sent);
    if (error.empty()) error = CheckRows("member A", members.a_database(), kUserB, n);
    if (error.empty()) error = CheckRows("member B", members.b_database(), kUserA, n);
  }
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  state.counters[kRateCounter] = static_cast<double>(sent) / total;
  state.counters[kBareFloorRateCounter] = static_cast<double>(sent) / bare_total;
  state.counters[kPersistedFloorRateCounter] = static_cast<double>(sent) / persisted_total;
  state.counters[kFloorRatioCounter] = paired_internal::Median(bare_ratios);
  state.counters[kPersistedRatioCounter] = paired_internal::Median(persisted_ratios);
  state.SetItemsProcessed(static_cast<int64_t>(sent));
}

}  // namespace

void RegisterEndToEnd() {
  benchmark::RegisterBenchmark("BM_EndToEnd", BM_EndToEnd)
      ->Iterations(5)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace velmora_bench
