// Texts between two members through the routing server, at the client's level against the
// engine's. The client runs on the default engine as member A; member B is an independent engine
// in the same process. Receiving: B sends, A's engine stores each text and the client's receive
// chain hands it to the delegate (project), or the engine hands it straight to a bare listener
// (floor). Sending: A's client stores and sends each text through sendMessage (project), or the
// text is saved and sent through the flat functions (floor); timed until B has every text. The
// rounds alternate which side goes first; the ratio reported is the median of floor/project, so
// 1 means the client adds nothing and the goal is at least 0.8.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/engine/engine_bench_support.h"
#include "bench/paired_ratio.h"
#include "messaging/client/ks_im_client.h"
#include "messaging/engine/commands/message_command.h"
#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
#include "messaging/engine/core/engine_store.h"
#include "messaging/engine/transport/channel.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/model/text_message.h"
#include "platform/base/container.h"
#include "platform/base/run_loop.h"
#include "platform/base/user_defaults.h"
#include "testkit/routing/routing_server.h"

namespace velmora_bench {
namespace {

constexpr char kUserA[] = "member-a";
constexpr char kUserB[] = "member-b";
constexpr size_t kTexts = 2000;
constexpr int kRounds = 5;

// Counts what one side has been handed: engine answers, listener records or delegate calls.
class Tally : public KeshCloud::PublishAckListener,
              public KeshCloud::MessageListener,
              public KSIMClientReceiveMessageDelegate {
 public:
  void OnComplete(int32_t code, const std::string&, int64_t) override {
    Add(code == KeshCloud::kCodeOk ? 0 : 1);
  }
  void OnReceived(const KeshCloud::CMessageInfo&, int, bool, int, int) override { Add(0); }
  void OnReceivedBatch(const std::vector<KeshCloud::CMessageInfo>& records, int, int) override {
    for (size_t i = 0; i < records.size(); ++i) Add(0);
  }
  void onReceived(const std::shared_ptr<KSMessage>&, int, const std::shared_ptr<void>&) override {
    Add(0);
  }
  // Waits for `n` in all, pumping the main loop (where the client's send blocks run).
  bool WaitFor(size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + kRealLimit;
    std::unique_lock<std::mutex> hold(mu_);
    while (count_ < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      hold.unlock();
      base::RunLoop::main().run_pending();
      hold.lock();
      cv_.wait_for(hold, std::chrono::milliseconds(1), [&] { return count_ >= n; });
    }
    return true;
  }
  size_t count() {
    std::lock_guard<std::mutex> hold(mu_);
    return count_;
  }
  size_t failed() {
    std::lock_guard<std::mutex> hold(mu_);
    return failed_;
  }

 private:
  void Add(size_t failure) {
    std::lock_guard<std::mutex> hold(mu_);
    ++count_;
    failed_ += failure;
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  size_t count_ = 0;
  size_t failed_ = 0;
};

class Members {
 public:
  Members() : server_(ServerKey(), {{"tok-a", kUserA}, {"tok-b", kUserB}}, 100) {}
  ~Members() { Stop(); }

  std::string Start() {
    base::RunLoop::main().bind_to_current_thread();
    KSIMClientOptions options;
    options.navigation = navigation_;
    options.defaults = &defaults_;
    options.extensions = &extensions_;
    options.monitorReachability = false;
    client_ = std::make_unique<KSIMClient>(options);
    client_->initWithAppKey("bench-app");
    client_->setReceiveMessageDelegate(delegate_tally_, nullptr);
    KSNaviData data;
    data.cmpServer = "127.0.0.1:" + std::to_string(server_.port());
    data.userId = kUserA;
    navigation_->setNaviData(data);
    std::mutex mu;
    std::condition_variable cv;
    std::string answer;
    client_->connectWithToken(
        "tok-a",
        [&](const std::string& user) {
          std::lock_guard<std::mutex> hold(mu);
          answer = "ok " + user;
          cv.notify_all();
        },
        [&](int code) {
          std::lock_guard<std::mutex> hold(mu);
          answer = "member A's connect answered " + std::to_string(code);
          cv.notify_all();
        },
        [&] {
          std::lock_guard<std::mutex> hold(mu);
          answer = "member A's token was refused";
          cv.notify_all();
        });
    const auto deadline = std::chrono::steady_clock::now() + kRealLimit;
    for (;;) {
      base::RunLoop::main().run_pending();
      std::unique_lock<std::mutex> hold(mu);
      if (cv.wait_for(hold, std::chrono::milliseconds(2), [&] { return !answer.empty(); })) break;
      if (std::chrono::steady_clock::now() > deadline) return "member A did not connect";
    }
    if (answer != std::string("ok ") + kUserA) return answer;
    started_ = true;
    peer_ = KeshCloud::CClient::Create();
    peer_->Init("bench-app", "Velmora", "bench-device-b", root_b_.path().c_str());
    peer_->SetMessageListener(&peer_tally_);
    KeshCloud::collectionEntry entry;
    entry.host = "127.0.0.1";
    entry.port = server_.port();
    entry.network_status = 1;
    ConnectWaiter b_connected;
    peer_->Connect("tok-b", &entry, 1, kUserB, &b_connected, "2.9.1",
                   KeshCloud::CConnectOptions{});
    if (const int32_t code = b_connected.Wait(); code != KeshCloud::kCodeOk) {
      return "member B's connect answered " + std::to_string(code);
    }
    while (!KeshCloud::CClient::GetInstance().IsSyncFinished() || !peer_->IsSyncFinished()) {
      if (std::chrono::steady_clock::now() > deadline) return "a first sync did not finish";
      base::RunLoop::main().run_pending();
    }
    return {};
  }

  // B sends `count` texts to A; A's engine hands them to `listener`. Seconds, or -1.
  double PeerToA(KeshCloud::MessageListener* listener, Tally& seen, size_t first) {
    KeshCloud::set_msg_listener(listener);
    const size_t before = seen.count();
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = first; i < first + kTexts; ++i) {
      auto* command = new KeshCloud::CMessageCommand(kUserA, 1, 3, "KS:TxtMsg", TextContent(i),
                                                     nullptr, nullptr, 0, 3, nullptr, 0, 0,
                                                     &peer_answers_);
      command->Attach(peer_.get());
      command->Send();
    }
    if (!seen.WaitFor(before + kTexts)) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  // A sends `count` texts to B, through the client or the flat functions. Seconds, or -1.
  double AToPeer(bool through_client, size_t first) {
    const size_t before = peer_tally_.count();
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = first; i < first + kTexts; ++i) {
      if (through_client) {
        client_->sendMessage(1, kUserB, KSTextMessage::messageWithContent(Text(i)), std::nullopt,
                             [this](int64_t) { client_answers_.OnComplete(0, "", 0); },
                             [this](int code, int64_t) { client_answers_.OnComplete(code, "", 0); });
      } else {
        const std::string content = TextContent(i);
        const int64_t row = KeshCloud::save_msg(kUserB, 1, "KS:TxtMsg", kUserA, content.c_str(),
                                                false, 1, 10, 0, "", true, "");
        KeshCloud::send_msg(kUserB, 1, 3, "KS:TxtMsg", content.c_str(), nullptr, "", row,
                            nullptr, 0, &flat_answers_, 0);
      }
    }
    if (!peer_tally_.WaitFor(before + kTexts)) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  KeshCloud::MessageListener* clientListener() { return client_->receiveListener(); }
  Tally& delegateTally() { return *delegate_tally_; }
  Tally& floorTally() { return floor_tally_; }
  Tally& clientAnswers() { return client_answers_; }
  Tally& flatAnswers() { return flat_answers_; }
  Tally& peerAnswers() { return peer_answers_; }

  void Stop() {
    if (!started_) return;
    started_ = false;
    KeshCloud::set_msg_listener(client_->receiveListener());
    KeshCloud::app_terminate(0);
    peer_.reset();
    KeshCloud::WaitAllWorkThreads(std::chrono::seconds(10));
    client_->receiveQueue().sync([] {});
    client_.reset();
    base::RunLoop::main().discard_all();
  }

 private:
  base::TempDir home_;
  base::ScopedContainerRoot root_{home_.path()};
  base::TempDir root_b_;
  base::UserDefaults defaults_{home_.path() / "defaults.json"};
  std::shared_ptr<KSMemoryNavigation> navigation_ = std::make_shared<KSMemoryNavigation>();
  KeshIMLibExtensionManager extensions_{"", nullptr};
  testkit::RoutingServer server_;
  // The tallies outlive both engines.
  std::shared_ptr<Tally> delegate_tally_ = std::make_shared<Tally>();
  Tally floor_tally_, peer_tally_, client_answers_, flat_answers_, peer_answers_;
  std::unique_ptr<KeshCloud::CClient> peer_;
  std::unique_ptr<KSIMClient> client_;
  bool started_ = false;
};

double g_receive_ratio = 0;
double g_send_ratio = 0;

void BM_ClientEndToEnd(benchmark::State& state) {
  ConfigureEngineTransport();
  std::string error;
  std::vector<double> receive_ratios, send_ratios;
  size_t received = 0, sent = 0;
  double project_seconds = 0;
  {
    Members members;
    error = members.Start();
    for (auto _ : state) {
      if (!error.empty()) break;
      const bool floor_first = receive_ratios.size() % 2 == 0;
      double floor_in = 0, client_in = 0, floor_out = 0, client_out = 0;
      const auto receive_floor = [&] {
        floor_in = members.PeerToA(&members.floorTally(), members.floorTally(), received);
        received += kTexts;
      };
      const auto receive_client = [&] {
        client_in = members.PeerToA(members.clientListener(), members.delegateTally(), received);
        received += kTexts;
      };
      const auto send_floor = [&] {
        floor_out = members.AToPeer(false, sent);
        sent += kTexts;
      };
      const auto send_client = [&] {
        client_out = members.AToPeer(true, sent);
        sent += kTexts;
      };
      if (floor_first) {
        receive_floor();
        receive_client();
        send_floor();
        send_client();
      } else {
        receive_client();
        receive_floor();
        send_client();
        send_floor();
      }
      if (floor_in < 0 || client_in < 0 || floor_out < 0 || client_out < 0) {
        error = "a side did not get every text in time";
        break;
      }
      state.SetIterationTime(client_in + client_out);
      project_seconds += client_in + client_out;
      receive_ratios.push_back(floor_in / client_in);
      send_ratios.push_back(floor_out / client_out);
    }
    if (error.empty() && (!members.clientAnswers().WaitFor(sent / 2) ||
                          !members.flatAnswers().WaitFor(sent / 2) ||
                          !members.peerAnswers().WaitFor(received))) {
      error = "not every send was answered";
    }
    if (error.empty() && members.clientAnswers().failed() + members.flatAnswers().failed() +
                                 members.peerAnswers().failed() !=
                             0) {
      error = "a send failed";
    }
    if (error.empty() && members.delegateTally().count() != received / 2) {
      error = "the delegate was handed " + std::to_string(members.delegateTally().count()) +
              " texts for " + std::to_string(received / 2);
    }
  }
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  g_receive_ratio = paired_internal::Median(receive_ratios);
  g_send_ratio = paired_internal::Median(send_ratios);
  state.counters["receive_ratio"] = g_receive_ratio;
  state.counters["send_ratio"] = g_send_ratio;
  state.counters[kRateCounter] = static_cast<double>(received + sent) / 2 / project_seconds;
}

}  // namespace
}  // namespace velmora_bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("BM_ClientEndToEnd", velmora_bench::BM_ClientEndToEnd)
      ->Iterations(velmora_bench::kRounds)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("client / engine end to end: receiving %.2fx, sending %.2fx (goal >= 0.80x)\n",
              velmora_bench::g_receive_ratio, velmora_bench::g_send_ratio);
  return velmora_bench::g_receive_ratio > 0 && velmora_bench::g_send_ratio > 0 ? 0 : 1;
}
