// PUBLISH/PUBACK round trips over one loopback TCP connection with nothing else in the way:
// frames written and read by hand (no engine code) on a bare non-blocking socket as the client, the
// testkit's server codec answering each PUBLISH with a PUBACK as the server. No store, no message
// bodies to encode. The window is how many PUBLISH frames may wait for their PUBACK; the whole
// count at once is what the engine does when a member sends many messages, one is the latency of a
// single round trip.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/engine/engine_bench_support.h"
#include "bench/engine/engine_benchmarks.h"
#include "bench/engine/floor_frames.h"
#include "testkit/messaging/loopback_server.h"
#include "testkit/messaging/server_codec.h"

namespace velmora_bench {
namespace {

namespace kmtp = testkit::kmtp;

constexpr int kPollMs = 50;
constexpr int kStallMs = 10000;  // no progress for this long fails the run

// Answers every PUBLISH of the one connection it accepts with a PUBACK carrying a server uid,
// as the routing server does, and counts what it received.
class AckServer {
 public:
  AckServer() : thread_([this] { Run(); }) {}
  ~AckServer() {
    stop_ = true;
    thread_.join();
  }
  uint16_t port() const { return server_.port(); }
  size_t published() const { return published_.load(); }
  // PUBLISH frames whose check field, topic or payload size was wrong, or that did not decode.
  size_t bad() const { return bad_.load(); }

 private:
  void Run() {
    std::unique_ptr<testkit::LoopbackConnection> connection;
    while (!stop_ && !connection) connection = server_.Accept(kPollMs);
    if (!connection) return;
    connection->SetKey(ServerKey());
    uint64_t uid = 0;
    while (!stop_ && connection->ReadSome(kPollMs)) {
      while (auto frame = connection->parser().Next()) {
        if (frame->type != kmtp::kPublish) continue;
        const auto fields = kmtp::DecodePublish(frame->body);
        if (!fields || !fields->check_ok || fields->topic != "ppMsgP" ||
            fields->payload.size() != kTextBytes) {
          ++bad_;
          continue;
        }
        ++published_;
        const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
        connection->Write(kmtp::PubAck(fields->msg_id, static_cast<uint32_t>(now_ms / 1000), 0,
                                       static_cast<uint16_t>(now_ms % 1000),
                                       "R-" + std::to_string(++uid), ServerKey()));
      }
      if (connection->parser().error()) return;
    }
  }

  testkit::LoopbackServer server_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> published_{0};
  std::atomic<size_t> bad_{0};
  std::thread thread_;
};

int ConnectLoopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One run of `count` round trips with at most `window` unanswered; fills `acks` (how often each
// message id was answered) and returns an error text, empty on success.
std::string RoundTrips(int fd, size_t count, size_t window, const std::vector<uint8_t>& payload,
                       uint16_t* next_id, std::vector<uint32_t>* acks) {
  std::vector<uint8_t> out;
  size_t out_at = 0;
  std::vector<uint8_t> in;
  size_t sent = 0;
  size_t acked = 0;
  auto last_progress = std::chrono::steady_clock::now();
  while (acked < count) {
    while (sent < count && sent - acked < window) {
      *next_id = *next_id == 65535 ? 1 : *next_id + 1;
      floor::AppendPublish(*next_id, "ppMsgP", "member-b", payload.data(), payload.size(), kKey0,
                           &out);
      ++sent;
    }
    pollfd p{fd, static_cast<short>(POLLIN | (out_at < out.size() ? POLLOUT : 0)), 0};
    if (poll(&p, 1, kPollMs) < 0 && errno != EINTR) return "poll failed";
    if (p.revents & (POLLERR | POLLHUP)) return "connection closed by the server";
    if (out_at < out.size() && (p.revents & POLLOUT)) {
      const ssize_t n = send(fd, out.data() + out_at, out.size() - out_at, MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return "send failed";
      if (n > 0) out_at += static_cast<size_t>(n);
      if (out_at == out.size()) {
        out.clear();
        out_at = 0;
      }
    }
    if (p.revents & POLLIN) {
      uint8_t buffer[65536];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n == 0) return "connection closed by the server";
      if (n > 0) in.insert(in.end(), buffer, buffer + n);
      size_t at = 0;
      for (;;) {
        uint8_t type = 0;
        const uint8_t* scrambled = nullptr;
        size_t body_length = 0, frame_length = 0;
        const int parsed = floor::SplitFrame(in.data() + at, in.size() - at, &type, &scrambled,
                                             &body_length, &frame_length);
        if (parsed == 0) break;
        if (parsed < 0) return "bad frame from the server";
        at += frame_length;
        if (type != 4) return "unexpected frame type";  // PUBACK
        if (body_length < 8) return "short PUBACK";
        uint8_t body[8];
        std::memcpy(body, scrambled, 8);
        floor::Xor(body, 8, kKey0);
        const auto id = static_cast<uint16_t>((body[0] << 8) | body[1]);
        if (body[6] != 0 || body[7] != 0) return "PUBACK with a non-zero status";
        ++(*acks)[id];
        ++acked;
        last_progress = std::chrono::steady_clock::now();
      }
      in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(at));
    }
    if (std::chrono::steady_clock::now() - last_progress > std::chrono::milliseconds(kStallMs)) {
      return "no PUBACK for " + std::to_string(kStallMs) + " ms";
    }
  }
  return {};
}

void BM_RawRoundTrips(benchmark::State& state) {
  const size_t window = static_cast<size_t>(state.range(0));
  RawFloor floor;
  std::string error = floor.Start();
  double seconds = 0;
  size_t sent = 0;
  for (auto _ : state) {
    if (!error.empty()) break;
    double elapsed = 0;
    error = floor.Run(kMessages, window, &elapsed);
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    sent += kMessages;
  }
  if (error.empty()) error = floor.Finish();
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  state.counters[kRateCounter] = static_cast<double>(sent) / seconds;
  state.SetItemsProcessed(static_cast<int64_t>(sent));
}

}  // namespace

struct RawFloor::State {
  AckServer server;
  int fd = -1;
  uint16_t next_id = 0;
  size_t expected = 0;
  std::vector<uint8_t> payload;
};

RawFloor::RawFloor() : state_(std::make_unique<State>()) {}

RawFloor::~RawFloor() {
  if (state_->fd >= 0) close(state_->fd);
}

std::string RawFloor::Start() {
  state_->fd = ConnectLoopback(state_->server.port());
  if (state_->fd < 0) return "cannot connect to the loopback server";
  const std::string text = Text(0);
  state_->payload.assign(text.begin(), text.end());
  return {};
}

std::string RawFloor::Run(size_t count, size_t window, double* seconds) {
  std::vector<uint32_t> acks(65536, 0);
  const auto start = std::chrono::steady_clock::now();
  std::string error =
      RoundTrips(state_->fd, count, window, state_->payload, &state_->next_id, &acks);
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!error.empty()) return error;
  state_->expected += count;
  // Every message id of this run answered once: ids run 1..65535 and one run uses fewer.
  size_t once = 0;
  for (uint32_t n : acks) {
    if (n > 1) return "a message id was answered twice";
    once += n == 1 ? 1 : 0;
  }
  if (once != count) return "not every message was answered";
  return {};
}

std::string RawFloor::Finish() {
  if (state_->fd >= 0) close(state_->fd);
  state_->fd = -1;
  // The server reads what was sent before the close; give it the time it needs.
  const auto deadline = std::chrono::steady_clock::now() + kRealLimit;
  while (state_->server.published() < state_->expected &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (state_->server.published() != state_->expected) return "the server missed a PUBLISH";
  if (state_->server.bad() != 0) return "the server got a malformed PUBLISH";
  return {};
}

void RegisterRawRoundTrips() {
  benchmark::RegisterBenchmark("BM_RawRoundTrips", BM_RawRoundTrips)
      ->ArgName("window")
      ->Arg(1)
      ->Arg(kMessages)  // every message in flight at once
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace velmora_bench
