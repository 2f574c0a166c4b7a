// Texts from member A to member B through the routing server, at the client's level against
// the engine's. Each member is a client on an engine of its own in this process. Project: A's
// client stores and sends each text through sendMessage, B's engine stores it and B's client
// hands it through its receive chain to the delegate. Floor: the same engines, A's text saved and
// sent through the flat functions, B's engine handing each record to a bare listener. Timed from
// the first send until B has every text; the rounds alternate which side goes first, and the
// ratio reported is the median of floor/project, so 1 means the clients add nothing and the goal
// is at least 0.8.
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
#include "messaging/client/ks_real_engine.h"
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

// One member: a client on an engine of its own, with its own settings and navigation data.
struct Member {
  explicit Member(const base::TempDir& home, const std::string& user)
      : defaults(home.path() / (user + ".json")) {}
  base::UserDefaults defaults;
  std::shared_ptr<KSMemoryNavigation> navigation = std::make_shared<KSMemoryNavigation>();
  KeshIMLibExtensionManager extensions{"", nullptr};
  KeshCloud::CClient* engine = nullptr;  // owned by the client's KSRealEngine
  std::unique_ptr<KSIMClient> client;
};

class Members {
 public:
  Members() : server_(ServerKey(), {{"tok-a", kUserA}, {"tok-b", kUserB}}, 100) {}
  ~Members() { Stop(); }

  std::string Start() {
    base::RunLoop::main().bind_to_current_thread();
    if (std::string error = SignIn(a_, "tok-a", kUserA); !error.empty()) return error;
    if (std::string error = SignIn(b_, "tok-b", kUserB); !error.empty()) return error;
    b_.client->setReceiveMessageDelegate(delegate_tally_, nullptr);
    return {};
  }

  // A sends kTexts texts to B, through the clients or the engines alone. Seconds, or -1.
  double AToB(bool through_clients, size_t first) {
    Tally& seen = through_clients ? *delegate_tally_ : floor_tally_;
    b_.engine->SetMessageListener(through_clients ? b_.client->receiveListener() : &floor_tally_);
    const size_t before = seen.count();
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = first; i < first + kTexts; ++i) {
      if (through_clients) {
        a_.client->sendMessage(
            1, kUserB, KSTextMessage::messageWithContent(Text(i)), std::nullopt,
            [this](int64_t) { client_answers_.OnComplete(0, "", 0); },
            [this](int code, int64_t) { client_answers_.OnComplete(code, "", 0); });
      } else {
        const std::string content = TextContent(i);
        KeshCloud::CEngineScope bound(a_.engine);
        const int64_t row = KeshCloud::save_msg(kUserB, 1, "KS:TxtMsg", kUserA, content.c_str(),
                                                false, 1, 10, 0, "", true, "");
        KeshCloud::send_msg(kUserB, 1, 3, "KS:TxtMsg", content.c_str(), nullptr, "", row,
                            nullptr, 0, &flat_answers_, 0);
      }
    }
    if (!seen.WaitFor(before + kTexts)) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  Tally& delegateTally() { return *delegate_tally_; }
  Tally& clientAnswers() { return client_answers_; }
  Tally& flatAnswers() { return flat_answers_; }

  void Stop() {
    if (!started_) return;
    started_ = false;
    // Each engine ends before its client, so no engine thread reaches a listener that is gone.
    for (Member* member : {&a_, &b_}) {
      if (!member->client) continue;
      member->client->engine().app_terminate(0);
      member->client->receiveQueue().sync([] {});
    }
    a_.client.reset();
    b_.client.reset();
    KeshCloud::WaitAllWorkThreads(std::chrono::seconds(10));
    base::RunLoop::main().discard_all();
  }

 private:
  std::string SignIn(Member& member, const char* token, const char* user) {
    auto own = KeshCloud::CClient::Create();
    member.engine = own.get();
    KSIMClientOptions options;
    options.engine = std::make_shared<KSRealEngine>(std::move(own));
    options.navigation = member.navigation;
    options.defaults = &member.defaults;
    options.extensions = &member.extensions;
    options.monitorReachability = false;
    member.client = std::make_unique<KSIMClient>(options);
    started_ = true;
    member.client->initWithAppKey("bench-app");
    KSNaviData data;
    data.cmpServer = "127.0.0.1:" + std::to_string(server_.port());
    data.userId = user;
    member.navigation->setNaviData(data);
    std::mutex mu;
    std::condition_variable cv;
    std::string answer;
    const auto tell = [&](std::string text) {
      std::lock_guard<std::mutex> hold(mu);
      answer = std::move(text);
      cv.notify_all();
    };
    member.client->connectWithToken(
        token, [&](const std::string& id) { tell("ok " + id); },
        [&](int code) { tell(std::string(user) + "'s connect answered " + std::to_string(code)); },
        [&] { tell(std::string(user) + "'s token was refused"); });
    const auto deadline = std::chrono::steady_clock::now() + kRealLimit;
    for (;;) {
      base::RunLoop::main().run_pending();
      std::unique_lock<std::mutex> hold(mu);
      if (cv.wait_for(hold, std::chrono::milliseconds(2), [&] { return !answer.empty(); })) break;
      if (std::chrono::steady_clock::now() > deadline) return std::string(user) + " did not connect";
    }
    if (answer != std::string("ok ") + user) return answer;
    while (!member.engine->IsSyncFinished()) {
      if (std::chrono::steady_clock::now() > deadline) return "a first sync did not finish";
      base::RunLoop::main().run_pending();
    }
    return {};
  }

  base::TempDir home_;
  base::ScopedContainerRoot root_{home_.path()};
  testkit::RoutingServer server_;
  // The tallies outlive both engines.
  std::shared_ptr<Tally> delegate_tally_ = std::make_shared<Tally>();
  Tally floor_tally_, client_answers_, flat_answers_;
  Member a_{home_, kUserA};
  Member b_{home_, kUserB};
  bool started_ = false;
};

double g_ratio = 0;

void BM_ClientEndToEnd(benchmark::State& state) {
  ConfigureEngineTransport();
  std::string error;
  std::vector<double> ratios;
  size_t sent = 0;
  double project_seconds = 0;
  {
    Members members;
    error = members.Start();
    for (auto _ : state) {
      if (!error.empty()) break;
      double floor = 0, project = 0;
      const auto run_floor = [&] {
        floor = members.AToB(false, sent);
        sent += kTexts;
      };
      const auto run_project = [&] {
        project = members.AToB(true, sent);
        sent += kTexts;
      };
      if (ratios.size() % 2 == 0) {
        run_floor();
        run_project();
      } else {
        run_project();
        run_floor();
      }
      if (floor < 0 || project < 0) {
        error = "member B did not get every text in time";
        break;
      }
      state.SetIterationTime(project);
      project_seconds += project;
      ratios.push_back(floor / project);
    }
    if (error.empty() && (!members.clientAnswers().WaitFor(sent / 2) ||
                          !members.flatAnswers().WaitFor(sent / 2))) {
      error = "not every send was answered";
    }
    if (error.empty() && members.clientAnswers().failed() + members.flatAnswers().failed() != 0) {
      error = "a send failed";
    }
    if (error.empty() && members.delegateTally().count() != sent / 2) {
      error = "the delegate was handed " + std::to_string(members.delegateTally().count()) +
              " texts for " + std::to_string(sent / 2);
    }
  }
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  g_ratio = paired_internal::Median(ratios);
  state.counters["ratio"] = g_ratio;
  state.counters[kRateCounter] = static_cast<double>(sent) / 2 / project_seconds;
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
  std::printf("client / engine, A to B stored and delivered: %.2fx (goal >= 0.80x)\n",
              velmora_bench::g_ratio);
  return velmora_bench::g_ratio > 0 ? 0 : 1;
}
