// The loopback peer itself: scripts, recording, fallback and the test certificates.
#include "testkit/http/http_peer.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/container.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"

namespace testkit {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
// Real-time safety net for waits on a loaded machine; never what a test measures.
constexpr milliseconds kGuard{30000};

// A raw client socket that writes what the test says, as slowly as it likes.
class RawClient {
 public:
  // `source`: the loopback address the connection comes from.
  explicit RawClient(int port, const char* source = nullptr) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (source != nullptr) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      inet_pton(AF_INET, source, &from.sin_addr);
      if (bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { close(fd_); }
  bool connected() const { return connected_; }
  bool send_text(const std::string& text) {
    return send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // True once the server has closed the connection (end of stream or reset), reading and
  // dropping whatever it answered first; waits at most `limit`.
  bool closed_within(milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buffer[4096];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
      answer_.append(buffer, static_cast<size_t>(n));
    }
    return false;
  }
  // True once what the server answered holds `text`; waits at most `limit`.
  bool answered_within(const std::string& text, milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (answer_.find(text) == std::string::npos && Clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buffer[4096];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer_.append(buffer, static_cast<size_t>(n));
    }
    return answer_.find(text) != std::string::npos;
  }
  // Whether anything (bytes or the end) can be read right now.
  bool readable() {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }
  const std::string& answer() const { return answer_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string answer_;
};

TEST(HttpPeer, ScriptedRepliesComeInOrderAndTheLastRepeats) {
  HttpPeer peer;
  ASSERT_TRUE(peer.running());
  peer.script("GET", "/token", {PeerReply::text("first", 500), PeerReply::text("second")});
  httplib::Client client("127.0.0.1", peer.port());
  std::vector<std::pair<int, std::string>> seen;
  for (int i = 0; i < 3; ++i) {
    auto res = client.Get("/token");
    ASSERT_TRUE(res);
    seen.emplace_back(res->status, res->body);
  }
  std::vector<std::pair<int, std::string>> expected{
      {500, "first"}, {200, "second"}, {200, "second"}};
  EXPECT_EQ(seen, expected);
}

TEST(HttpPeer, RecordsEveryRequestWithItsQueryHeadersAndBody) {
  HttpPeer peer;
  peer.on("POST", "/api/v6/x", PeerReply::json({{"code", 1}}));
  httplib::Client client("127.0.0.1", peer.port());
  auto res = client.Post("/api/v6/x?b=2&a=%201", {{"X-Access-Token", "t1"}}, "{\"k\":true}",
                         "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  auto r = peer.last_request();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "POST");
  EXPECT_EQ(r->path, "/api/v6/x");
  EXPECT_EQ(r->query, "b=2&a=%201");
  std::vector<std::pair<std::string, std::string>> params{{"b", "2"}, {"a", " 1"}};
  EXPECT_EQ(r->params, params);
  EXPECT_EQ(r->header("x-access-token"), "t1");
  EXPECT_EQ(r->json()["k"], true);
  EXPECT_FALSE(r->tls);
}

TEST(HttpPeer, UnroutedRequestsGoToTheFallback) {
  HttpPeer peer;
  httplib::Client client("127.0.0.1", peer.port());
  EXPECT_EQ(client.Get("/nothing")->status, 404);
  peer.set_fallback([](const RecordedRequest& r) { return PeerReply::text("any " + r.path); });
  EXPECT_EQ(client.Delete("/else")->body, "any /else");
  EXPECT_EQ(peer.request_count(), 2u);
}

TEST(HttpPeer, ARouteThatThrowsAnswers500LogsOnceAndThePeerGoesOn) {
  base::ScopedLogCapture log;
  HttpPeer peer;
  peer.on("GET", "/std",
          [](const RecordedRequest&) -> PeerReply { throw std::runtime_error("the route broke"); });
  peer.on("GET", "/other", [](const RecordedRequest&) -> PeerReply { throw 7; });
  // The JSON of a reply and of a journal line holds whatever bytes a request brought.
  peer.on("GET", "/echo", [](const RecordedRequest& r) {
    return PeerReply::json({{"host", r.param("host")}});
  });
  peer.set_fallback(
      [](const RecordedRequest& r) -> PeerReply { throw std::out_of_range("no " + r.path); });
  httplib::Client client("127.0.0.1", peer.port());
  const struct {
    std::string path;
    std::string logged;
  } cases[] = {
      {"/std",
       "GET \"/std\" on port " + std::to_string(peer.port()) + " threw: \"the route broke\""},
      {"/other",
       "GET \"/other\" on port " + std::to_string(peer.port()) + " threw: \"unknown exception\""},
      {"/gone%0A%ff", "GET \"/gone\\n\xEF\xBF\xBD\" on port " + std::to_string(peer.port()) +
                          " threw: \"no /gone\\n\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    log.clear();
    auto res = client.Get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, 500) << c.path;
    EXPECT_EQ(base::parse_json(res->body), base::Json({{"error", "internal error"}}));
    size_t lines = 0;
    for (const base::LogEntry& e : log.entries()) {
      if (e.tag != "http-peer") continue;
      ++lines;
      EXPECT_EQ(e.level, base::LogLevel::kError);
      EXPECT_EQ(e.message, c.logged);
    }
    EXPECT_EQ(lines, 1u) << c.path;
  }
  auto echo = client.Get("/echo?host=%ff%fe%41");
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->status, 200);
  EXPECT_EQ(echo->body,
            "{\"host\":\"\xEF\xBF\xBD\xEF\xBF\xBD"
            "A\"}");
  EXPECT_EQ(peer.request_count(), 4u);
}

TEST(HttpPeer, FixedPortIsRefusedWhileAnotherPeerListensOnIt) {
  std::optional<HttpPeer> first(std::in_place);
  ASSERT_TRUE(first->running());
  const int port = first->port();
  HttpPeer second({.port = port});
  EXPECT_FALSE(second.running());
  EXPECT_EQ(second.port(), 0);
  // Once the first has gone, the port can be taken again at once.
  first.reset();
  HttpPeer third({.port = port});
  ASSERT_TRUE(third.running());
  EXPECT_EQ(third.port(), port);
  httplib::Client client("127.0.0.1", port);
  EXPECT_EQ(client.Get("/again")->status, 404);
}

// A request made from another thread once the main loop waits; true when run_until() saw it
// recorded. A missed wake keeps the wait going for its hour, which the test's time-out ends.
bool seen_while_waiting(HttpPeer& peer, const std::string& path) {
  base::RunLoop& main = base::RunLoop::main();
  const size_t before = peer.request_count();
  std::atomic<bool> waiting{false};
  const auto observer = main.add_before_waiting([&] { waiting = true; });
  std::thread client([&] {
    while (!waiting) std::this_thread::yield();
    httplib::Client c("127.0.0.1", peer.port());
    c.Get(path);
  });
  const bool seen =
      main.run_until([&] { return peer.request_count() > before; }, std::chrono::hours(1));
  main.remove_before_waiting(observer);
  client.join();
  return seen;
}

TEST(HttpPeer, ARecordedRequestWakesTheMainLoopWaitingForIt) {
  HttpPeer peer;
  EXPECT_TRUE(seen_while_waiting(peer, "/first"));
  EXPECT_TRUE(seen_while_waiting(peer, "/second"));
  // A request while nobody runs the loop leaves its wake there; dropped with the loop's tasks,
  // as tests do between cases, it does not keep the next request from waking the loop.
  httplib::Client c("127.0.0.1", peer.port());
  ASSERT_TRUE(c.Get("/unwatched"));
  base::RunLoop::main().discard_all();
  EXPECT_TRUE(seen_while_waiting(peer, "/after"));
  EXPECT_EQ(peer.request_count(), 4u);
}

TEST(HttpPeer, RecordLimitKeepsTheNewestRequestsAndCountsAll) {
  HttpPeer peer({.record_limit = 2});
  httplib::Client client("127.0.0.1", peer.port());
  for (const char* path : {"/a", "/b", "/c"}) ASSERT_TRUE(client.Get(path));
  auto kept = peer.requests();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].path, "/b");
  EXPECT_EQ(kept[1].path, "/c");
  EXPECT_EQ(peer.request_count(), 3u);
  EXPECT_TRUE(peer.wait_for_requests(3, std::chrono::milliseconds(0)));
}

TEST(HttpPeer, ClosedReplySendsNoAnswer) {
  HttpPeer peer;
  peer.on("GET", "/drop", PeerReply::closed());
  httplib::Client client("127.0.0.1", peer.port());
  EXPECT_FALSE(client.Get("/drop"));
  EXPECT_EQ(peer.request_count(), 1u);
}

TEST(HttpPeer, SlowClientsHoldingUnfinishedRequestsDoNotStopAnother) {
  HttpPeer peer({.request_deadline = milliseconds(120000), .idle_timeout = milliseconds(120000)});
  peer.on("GET", "/quick", PeerReply::text("served"));
  // Eight clients each start a request and never finish it: as many as the server once had
  // threads, each kept busy by a header line now and then.
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 8; ++i) {
    slow.push_back(std::make_unique<RawClient>(peer.port()));
    ASSERT_TRUE(slow.back()->connected());
    ASSERT_TRUE(slow.back()->send_text("GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: 1\r\n"));
  }
  httplib::Client client("127.0.0.1", peer.port());
  client.set_read_timeout(kGuard.count() / 1000, 0);
  auto res = client.Get("/quick");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "served");
  // Served beside them, not after they were dropped: all eight are still open, unanswered.
  for (auto& c : slow) EXPECT_FALSE(c->readable());
  EXPECT_EQ(peer.request_count(), 1u);
}

TEST(HttpPeer, ThreeHundredSlowClientsCostNoThreadAndLeaveRoomForOthers) {
  // Past 128 slow clients most of another's requests were answered 503.
  HttpPeer peer({.request_deadline = milliseconds(120000), .idle_timeout = milliseconds(120000)});
  peer.on("GET", "/quick", PeerReply::text("served"));
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 300; ++i) {
    slow.push_back(std::make_unique<RawClient>(peer.port()));
    ASSERT_TRUE(slow.back()->connected());
    ASSERT_TRUE(slow.back()->send_text("GET /slow HTTP/1.1\r\nX-Slow: 1\r\n"));
  }
  httplib::Client client("127.0.0.1", peer.port());
  client.set_read_timeout(kGuard.count() / 1000, 0);
  for (int i = 0; i < 20; ++i) {
    auto res = client.Get("/quick");
    ASSERT_TRUE(res) << i;
    EXPECT_EQ(res->status, 200) << i;
  }
  // Kept alive between requests, a connection waits without a thread too: a second client's
  // requests are answered while the first one's connection stays open.
  httplib::Client other("127.0.0.1", peer.port());
  auto res = other.Get("/quick");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "served");
  EXPECT_EQ(peer.request_count(), 21u);
  for (auto& c : slow) EXPECT_FALSE(c->readable());
}

TEST(HttpPeer, ARequestThatTricklesInIsCutAtItsDeadline) {
  HttpPeer peer({.request_deadline = milliseconds(300)});
  RawClient c(peer.port());
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.send_text("GET /slow HTTP/1.1\r\n"));
  // A header line every 50 ms: no single read waits long, the request as a whole never ends.
  bool closed = false;
  const auto end = Clock::now() + kGuard;
  while (!closed && Clock::now() < end) {
    c.send_text("X-Slow: 1\r\n");
    closed = c.closed_within(milliseconds(50));
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(peer.request_count(), 0u);
  // A client that says nothing at all is cut the same way.
  RawClient silent(peer.port());
  EXPECT_TRUE(silent.closed_within(kGuard));
}

TEST(HttpPeer, PastTheLimitTheLongestWaitingMakesRoomElseTheNewOneIsRefused) {
  HttpPeer peer({.max_connections = 2,
                 .request_deadline = milliseconds(120000),
                 .idle_timeout = milliseconds(120000)});
  PeerReply held = PeerReply::text("late");
  held.hold = true;
  peer.on("GET", "/held", held);
  RawClient a(peer.port()), b(peer.port());
  ASSERT_TRUE(a.connected() && b.connected());
  // Both places wait for a request's head: the oldest goes for the newcomer.
  RawClient third(peer.port());
  ASSERT_TRUE(a.closed_within(kGuard));
  EXPECT_TRUE(a.answer().starts_with("HTTP/1.1 503 ")) << a.answer();
  EXPECT_FALSE(b.readable());
  EXPECT_FALSE(third.readable());
  // Both places being served: nothing waits that could go, so the newcomer is refused.
  ASSERT_TRUE(b.send_text("GET /held HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(third.send_text("GET /held HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(peer.wait_for_requests(2, kGuard));
  RawClient fourth(peer.port());
  ASSERT_TRUE(fourth.closed_within(kGuard));
  EXPECT_TRUE(fourth.answer().starts_with("HTTP/1.1 503 ")) << fourth.answer();
  peer.release_held();
  EXPECT_TRUE(b.answered_within("late", kGuard));
  EXPECT_TRUE(third.answered_within("late", kGuard));
}

// More slow clients than places (1,024 in the sandbox, 26 % of another's requests got 503):
// each newcomer takes the place of the slow connection waiting longest, of the source that
// holds most, so another client is answered every time while the flood goes on.
TEST(HttpPeer, SlowClientsBeyondThePlacesCannotLockOutAnother) {
  constexpr size_t kPlaces = 64;
  HttpPeer peer({.max_connections = kPlaces,
                 .request_deadline = milliseconds(120000),
                 .idle_timeout = milliseconds(120000)});
  peer.on("GET", "/quick", PeerReply::text("served"));
  // One slow connection of the victim's own address, older than all of the flood.
  RawClient own(peer.port(), "127.0.0.1");
  ASSERT_TRUE(own.connected());
  ASSERT_TRUE(own.send_text("GET /quick HTTP/1.1\r\n"));
  std::vector<std::unique_ptr<RawClient>> slow;
  const auto flood = [&](size_t n) {
    for (size_t i = 0; i < n; ++i) {
      slow.push_back(std::make_unique<RawClient>(peer.port(), "127.0.0.2"));
      ASSERT_TRUE(slow.back()->connected());
      ASSERT_TRUE(slow.back()->send_text("GET /slow HTTP/1.1\r\nX-Slow: 1\r\n"));
    }
  };
  flood(kPlaces + 40);
  // The flood's oldest made room for its newest.
  for (size_t i = 0; i < 41; ++i) {
    ASSERT_TRUE(slow[i]->closed_within(kGuard)) << i;
    EXPECT_TRUE(slow[i]->answer().starts_with("HTTP/1.1 503 ")) << i;
  }
  for (int round = 0; round < 20; ++round) {
    flood(5);
    httplib::Client client("127.0.0.1", peer.port());
    client.set_read_timeout(kGuard.count() / 1000, 0);
    auto res = client.Get("/quick");
    ASSERT_TRUE(res) << round;
    EXPECT_EQ(res->status, 200) << round;
  }
  EXPECT_EQ(peer.request_count(), 20u);
  // The crowded source lost its places, not the other one.
  EXPECT_FALSE(own.readable());
  EXPECT_FALSE(slow.back()->readable());
}

// Past the places, a connection waiting in a worker makes room as one waiting for its head
// does: 1,100 clients sending a body byte every 2 s made 26 of 50 requests 503, 1,100 idle TLS
// connections closed 42 of 50 handshakes, and four bodies sent all but their end took the whole
// body budget (41 of 50 sign-ins 503). Each newcomer now drops the longest waiting.
TEST(HttpPeer, SlowBodiesAndIdleTlsConnectionsCannotLockOutAnother) {
  constexpr size_t kPlaces = 32;
  const HttpPeer::Options slow_options{.max_connections = kPlaces,
                                       .request_deadline = milliseconds(120000),
                                       .idle_timeout = milliseconds(120000)};
  std::vector<std::unique_ptr<RawClient>> slow;
  {
    HttpPeer peer(slow_options);
    peer.on("POST", "/sign-in", PeerReply::json({{"code", 1}}));
    const auto flood = [&](size_t n) {
      for (size_t i = 0; i < n; ++i) {
        slow.push_back(std::make_unique<RawClient>(peer.port()));
        ASSERT_TRUE(slow.back()->send_text(
            "POST /sign-in HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" + std::string(10, 'b')));
      }
    };
    flood(kPlaces + 8);
    // The oldest bodies made room for the newest.
    for (size_t i = 0; i < 8; ++i) {
      ASSERT_TRUE(slow[i]->closed_within(kGuard)) << i;
      EXPECT_TRUE(slow[i]->answer().starts_with("HTTP/1.1 503 ")) << i;
    }
    for (int round = 0; round < 10; ++round) {
      flood(3);
      httplib::Client client("127.0.0.1", peer.port());
      client.set_read_timeout(kGuard.count() / 1000, 0);
      auto res = client.Post("/sign-in", R"({"email":"a@b.test"})", "application/json");
      ASSERT_TRUE(res) << round;
      EXPECT_EQ(res->status, 200) << round;
    }
    EXPECT_EQ(peer.request_count(), 10u);
    EXPECT_FALSE(slow.back()->readable());
  }
  slow.clear();
  {
    HttpPeer::Options options = slow_options;
    options.tls = HttpPeer::Tls::kValid;
    HttpPeer peer(options);
    peer.on("GET", "/navi", PeerReply::text("served"));
    // Idle connections that never begin their handshake.
    const auto flood = [&](size_t n) {
      for (size_t i = 0; i < n; ++i) {
        slow.push_back(std::make_unique<RawClient>(peer.port()));
        ASSERT_TRUE(slow.back()->connected());
      }
    };
    flood(kPlaces + 8);
    for (size_t i = 0; i < 8; ++i) ASSERT_TRUE(slow[i]->closed_within(kGuard)) << i;
    for (int round = 0; round < 10; ++round) {
      flood(3);
      httplib::SSLClient client("127.0.0.1", peer.port());
      client.enable_server_certificate_verification(false);
      client.set_read_timeout(kGuard.count() / 1000, 0);
      auto res = client.Get("/navi");
      ASSERT_TRUE(res) << round;
      EXPECT_EQ(res->status, 200) << round;
    }
    EXPECT_EQ(peer.request_count(), 10u);
    EXPECT_FALSE(slow.back()->readable());
  }
  slow.clear();
  {
    // Four bodies sent all but their end hold the whole budget; quick requests drop them.
    HttpPeer::Options options = slow_options;
    options.max_body = 1u << 20;
    options.body_budget = 1u << 20;
    HttpPeer peer(options);
    peer.on("POST", "/sign-in", PeerReply::json({{"code", 1}}));
    for (int i = 0; i < 4; ++i) {
      slow.push_back(std::make_unique<RawClient>(peer.port()));
      ASSERT_TRUE(
          slow.back()->send_text("POST /sign-in HTTP/1.1\r\nContent-Length: 300000\r\n\r\n" +
                                 std::string(240u << 10, 'b')));
    }
    // Each holds what came and the next piece of 16 KiB: 256 KiB, the budget in all.
    const auto end = Clock::now() + kGuard;
    while (peer.body_bytes() < (1u << 20) && Clock::now() < end) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    ASSERT_EQ(peer.body_bytes(), 1u << 20);
    httplib::Client client("127.0.0.1", peer.port());
    for (int i = 0; i < 20; ++i) {
      auto res = client.Post("/sign-in", R"({"email":"a@b.test"})", "application/json");
      ASSERT_TRUE(res) << i;
      EXPECT_EQ(res->status, 200) << i;
    }
    ASSERT_TRUE(slow.front()->closed_within(kGuard));
    EXPECT_TRUE(slow.front()->answer().starts_with("HTTP/1.1 503 "));
  }
}

// Four connections declared 64 MiB bodies and sent none: they took the whole 256 MiB budget, and
// 16 of 20 sign-ins got 503. Bytes are charged as they come.
TEST(HttpPeer, BodiesAreChargedAsTheyArriveNotAsDeclared) {
  {
    HttpPeer peer;
    peer.on("POST", "/sign-in", PeerReply::json({{"code", 1}}));
    std::vector<std::unique_ptr<RawClient>> declared;
    for (int i = 0; i < 4; ++i) {
      declared.push_back(std::make_unique<RawClient>(peer.port()));
      ASSERT_TRUE(declared.back()->send_text(
          "POST /sign-in HTTP/1.1\r\nContent-Length: 67108864\r\nExpect: 100-continue\r\n\r\n"));
      // Told to go on: the server is past the head and waits for the body.
      ASSERT_TRUE(declared.back()->answered_within("100 Continue", kGuard)) << i;
    }
    EXPECT_LE(peer.body_bytes(), 4 * (64u << 10));
    httplib::Client client("127.0.0.1", peer.port());
    for (int i = 0; i < 20; ++i) {
      auto res =
          client.Post("/sign-in", R"({"email":"a@b.test","password":"p"})", "application/json");
      ASSERT_TRUE(res) << i;
      EXPECT_EQ(res->status, 200) << i;
    }
  }
  {
    // What did arrive is charged, at most a piece ahead, until its request ends.
    HttpPeer peer({.request_deadline = milliseconds(120000),
                   .idle_timeout = milliseconds(120000),
                   .max_body = 4u << 20,
                   .body_budget = 1u << 20});
    peer.on("POST", "/x", PeerReply::text("ok"));
    auto partial = std::make_unique<RawClient>(peer.port());
    ASSERT_TRUE(partial->send_text("POST /x HTTP/1.1\r\nContent-Length: 2097152\r\n\r\n"));
    ASSERT_TRUE(partial->send_text(std::string(400u << 10, 'p')));
    const auto until = [&](auto done) {
      const auto end = Clock::now() + kGuard;
      while (!done() && Clock::now() < end) std::this_thread::sleep_for(milliseconds(5));
      return done();
    };
    ASSERT_TRUE(until([&] { return peer.body_bytes() >= (400u << 10); }));
    EXPECT_LE(peer.body_bytes(), (400u << 10) + (64u << 10));
    httplib::Client client("127.0.0.1", peer.port());
    EXPECT_EQ(client.Post("/x", std::string(500u << 10, 'b'), "text/plain")->status, 200);
    // A body that would pass the budget with what is held drops the body that has waited
    // longer (503), not itself.
    RawClient over(peer.port());
    ASSERT_TRUE(over.send_text("POST /x HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n"));
    ASSERT_TRUE(over.send_text(std::string(700u << 10, 'o')));
    ASSERT_TRUE(partial->closed_within(kGuard));
    EXPECT_TRUE(partial->answer().starts_with("HTTP/1.1 503 ")) << partial->answer();
    ASSERT_TRUE(over.send_text(std::string((1u << 20) - (700u << 10), 'o')));
    EXPECT_TRUE(over.answered_within("HTTP/1.1 200 ", kGuard));
    // A body that passes the budget on its own, with none older to drop, is refused.
    RawClient alone(peer.port());
    ASSERT_TRUE(alone.send_text("POST /x HTTP/1.1\r\nContent-Length: 2097152\r\n\r\n"));
    alone.send_text(std::string(2u << 20, 'a'));
    EXPECT_TRUE(alone.closed_within(kGuard));
    partial.reset();
    EXPECT_TRUE(until([&] { return peer.body_bytes() == 0; }));
    EXPECT_EQ(client.Post("/x", std::string(900u << 10, 'b'), "text/plain")->status, 200);
  }
}

TEST(HttpPeer, ARequestThatFallsSilentIsDropped) {
  HttpPeer peer({.request_deadline = milliseconds(120000), .idle_timeout = milliseconds(200)});
  peer.on("POST", "/x", PeerReply::text("ok"));
  // In the head, in the body, and before the first byte.
  RawClient head(peer.port()), body(peer.port()), silent(peer.port());
  ASSERT_TRUE(head.send_text("POST /x HTTP/1.1\r\nHost: x\r\n"));
  ASSERT_TRUE(body.send_text("POST /x HTTP/1.1\r\nContent-Length: 100\r\n\r\nten bytes."));
  EXPECT_TRUE(head.closed_within(kGuard));
  EXPECT_TRUE(body.closed_within(kGuard));
  EXPECT_TRUE(silent.closed_within(kGuard));
  EXPECT_EQ(peer.request_count(), 0u);
  httplib::Client client("127.0.0.1", peer.port());
  EXPECT_EQ(client.Post("/x", "whole", "text/plain")->status, 200);
}

TEST(HttpPeer, RecordedBytesAndBodySizesAreBounded) {
  const std::string body(256 * 1024, 'x');
  {
    HttpPeer peer({.record_bytes = 1u << 20});
    httplib::Client client("127.0.0.1", peer.port());
    for (int i = 0; i < 20; ++i) {
      auto res = client.Post("/upload?i=" + std::to_string(i), body, "application/octet-stream");
      ASSERT_TRUE(res);
      ASSERT_EQ(res->status, 404);
    }
    EXPECT_EQ(peer.request_count(), 20u);
    auto kept = peer.requests();
    ASSERT_FALSE(kept.empty());
    size_t bytes = 0;
    for (const auto& r : kept) bytes += r.body.size();
    EXPECT_LE(bytes, size_t{1} << 20);
    EXPECT_GE(kept.size(), 2u);
    EXPECT_EQ(kept.back().param("i"), "19");
    EXPECT_EQ(kept.back().body, body);
  }
  {
    // A peer told to record nothing keeps nothing but still counts.
    HttpPeer peer({.record = false});
    httplib::Client client("127.0.0.1", peer.port());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.Post("/upload", body, "text/plain"));
    EXPECT_EQ(peer.request_count(), 3u);
    EXPECT_TRUE(peer.requests().empty());
    EXPECT_FALSE(peer.last_request());
  }
  {
    // A body above the limit is refused by its declared size, before it is read.
    HttpPeer peer({.max_body = 100 * 1024});
    httplib::Client client("127.0.0.1", peer.port());
    auto res = client.Post("/upload", body, "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);
    EXPECT_EQ(peer.request_count(), 0u);
    EXPECT_EQ(client.Post("/upload", "small", "text/plain")->status, 404);
  }
}

TEST(HttpPeer, ChunkedMultipartAndContinuedBodiesArriveWhole) {
  HttpPeer peer;
  RawClient c(peer.port());
  ASSERT_TRUE(c.connected());
  const std::string part_body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a b.jpg\"\r\n"
      "Content-Type: image/jpeg\r\n\r\nJPEG\r\nbytes\r\n--XyZ\r\n"
      "Content-Disposition: form-data; name=\"key\"\r\n\r\nk1\r\n--XyZ--\r\n";
  char size[16];
  std::snprintf(size, sizeof size, "%zx", part_body.size() - 10);
  ASSERT_TRUE(
      c.send_text("POST /up%20load?a=1+2 HTTP/1.1\r\nHost: x\r\n"
                  "Content-Type: multipart/form-data; boundary=XyZ\r\n"
                  "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
                  std::string(size) + "\r\n" + part_body.substr(0, part_body.size() - 10) +
                  "\r\na\r\n" + part_body.substr(part_body.size() - 10) + "\r\n0\r\n\r\n"));
  ASSERT_TRUE(c.closed_within(kGuard));
  EXPECT_TRUE(c.answer().starts_with("HTTP/1.1 404 Not Found\r\n")) << c.answer();
  auto r = peer.last_request();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, "/up load");
  EXPECT_EQ(r->param("a"), "1 2");
  EXPECT_EQ(r->body, part_body);
  ASSERT_EQ(r->parts.size(), 2u);
  EXPECT_EQ(r->parts[0].name, "file");
  EXPECT_EQ(r->parts[0].filename, "a b.jpg");
  EXPECT_EQ(r->parts[0].content_type, "image/jpeg");
  EXPECT_EQ(r->parts[0].content, "JPEG\r\nbytes");
  ASSERT_NE(r->part("key"), nullptr);
  EXPECT_EQ(r->part("key")->content, "k1");

  // A client that waits for "100 Continue" gets it before it sends the body.
  RawClient e(peer.port());
  ASSERT_TRUE(
      e.send_text("PUT /e HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n"
                  "Connection: close\r\n\r\n"));
  std::string seen;
  const auto end = Clock::now() + kGuard;
  while (seen.find("\r\n\r\n") == std::string::npos && Clock::now() < end) {
    e.closed_within(milliseconds(20));
    seen = e.answer();
  }
  EXPECT_EQ(seen, "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(e.send_text("body"));
  ASSERT_TRUE(e.closed_within(kGuard));
  EXPECT_EQ(peer.last_request()->body, "body");
}

TEST(HttpPeer, ExchangeServesBytesWithoutASocketAsTheSocketWould) {
  HttpPeer peer(HttpPeer::Options{.tls = HttpPeer::Tls::kValid});
  ASSERT_TRUE(peer.running());
  peer.on("POST", "/echo", [](const RecordedRequest& r) {
    return PeerReply::text(r.param("q") + "|" + r.header("x-a") + "|" + r.body + "|" +
                           (r.tls ? "tls" : "plain") + "|" + r.remote);
  });
  // Two requests in a row, the second chunked, on one kept-alive connection, from the given
  // address; the peer's TLS is the transport's, so the bytes are the plain requests.
  const std::string out = peer.exchange(
      "POST /echo?q=a%20b HTTP/1.1\r\nX-A: 1\r\nContent-Length: 3\r\n\r\nabc"
      "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
      "2\r\nde\r\n0\r\n\r\n",
      "10.1.2.3");
  const auto answer = [](const std::string& body, const char* connection) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: " + connection + "\r\n\r\n" + body;
  };
  EXPECT_EQ(out, answer("a b|1|abc|tls|10.1.2.3", "keep-alive") +
                     answer("||de|tls|10.1.2.3", "close"));
  EXPECT_EQ(peer.request_count(), 2u);
  EXPECT_EQ(peer.last_request()->body, "de");

  // The same refusals as on the socket, and nothing waited for past the bytes given.
  struct Case {
    const char* bytes;
    const char* answer;
  };
  for (const Case& c : {Case{"GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
                        Case{"GET / HTTP/1.1\r\nno colon\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
                        Case{"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
                             "HTTP/1.1 400 Bad Request\r\n"},
                        Case{"POST /echo HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n",
                             "HTTP/1.1 413 Payload Too Large\r\n"},
                        Case{"POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\nshort", ""},
                        Case{"GET / HTTP/1.1\r\nHost: x\r\n", ""}}) {
    const std::string answer = peer.exchange(c.bytes);
    EXPECT_TRUE(answer.starts_with(c.answer)) << c.bytes << " -> " << answer;
    if (*c.answer == '\0') {
      EXPECT_EQ(answer, "") << c.bytes;
    }
  }
  EXPECT_EQ(peer.request_count(), 2u);
  EXPECT_EQ(peer.body_bytes(), 0u);
}

X509* read_cert(const std::filesystem::path& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return cert;
}

// Verifies `leaf` against the CA alone; answers OpenSSL's verdict code.
int verify(const TestCertificates& certs, const std::filesystem::path& leaf, const char* host) {
  X509* ca = read_cert(certs.ca_file);
  X509* cert = read_cert(leaf);
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, ca);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, cert, nullptr);
  X509_VERIFY_PARAM_set1_host(X509_STORE_CTX_get0_param(ctx), host, 0);
  int result = X509_verify_cert(ctx) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  X509_free(cert);
  X509_free(ca);
  return result;
}

TEST(TestCertificates, EachServerCertificateHasItsOwnFlaw) {
  const TestCertificates& certs = TestCertificates::shared();
  EXPECT_EQ(verify(certs, certs.localhost.cert, "localhost"), X509_V_OK);
  EXPECT_EQ(verify(certs, certs.wrong_host.cert, "localhost"), X509_V_ERR_HOSTNAME_MISMATCH);
  EXPECT_EQ(verify(certs, certs.wrong_host.cert, "wrong-host.test"), X509_V_OK);
  EXPECT_EQ(verify(certs, certs.expired.cert, "localhost"), X509_V_ERR_CERT_HAS_EXPIRED);
  EXPECT_EQ(std::filesystem::status(certs.localhost.key).permissions() &
                std::filesystem::perms::others_read,
            std::filesystem::perms::none);
}

}  // namespace
}  // namespace testkit
