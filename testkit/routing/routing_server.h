// A messaging server on 127.0.0.1 port 0 that routes between members: it checks the token of
// every CONNECT against its accounts, gives each PUBLISH a uid and server time, pushes it to the
// recipient's live connection and keeps it in the recipient's message list, which "pullMsg"
// syncs answer in batches; it also hands out storage tokens, download addresses and member
// profiles. Runs its own thread; for tests with a real engine.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testkit/messaging/server_codec.h"

namespace testkit {

class RoutingServer {
 public:
  // `accounts` maps tokens to user ids; a sync answer carries at most `batch_size` messages.
  RoutingServer(kmtp::Key key, std::map<std::string, std::string> accounts, size_t batch_size);
  ~RoutingServer();
  RoutingServer(const RoutingServer&) = delete;
  RoutingServer& operator=(const RoutingServer&) = delete;

  uint16_t port() const { return port_; }
  // Messages kept for `user_id` (in arrival order) and pull answers sent so far.
  size_t StoredFor(const std::string& user_id);
  size_t SyncAnswers();
  // Closes the member's connection right after the `n`-th pull answer from now (0: never), as a
  // network loss in the middle of a sync would.
  void CloseAfterSyncAnswers(size_t n);
  // Waits up to `real_ms` of real time for `n` routed messages in all.
  bool WaitForRouted(size_t n, int real_ms = 20000);

  // Cloud storage as "qnTkn" and "qnUrl" answer it: the upload token (valid for an hour) and the
  // address files are downloaded from ("<base>/<key>?name=<name>").
  void SetStorage(std::string upload_token, std::string download_base);
  // A member's profile as "userInf" answers it; unknown ids get status 1.
  void SetProfile(const std::string& user_id, std::string name, std::string portrait_url);

 private:
  struct Connection;
  struct Stored {
    std::string from;
    std::string object_name;
    std::string content;
    std::string uid;
    int64_t time_ms = 0;
  };

  void Loop();
  void Handle(Connection& c, const kmtp::Frame& frame);
  void Route(Connection& c, const kmtp::PublishFields& publish);
  void AnswerSync(Connection& c, const kmtp::PublishFields& query);
  // Answers storage and profile queries; false for other topics.
  bool AnswerServiceQuery(Connection& c, const kmtp::PublishFields& query);
  bool Write(Connection& c, const kmtp::Bytes& bytes);
  // A strictly increasing server time in ms from the project clock.
  int64_t NextTime();

  kmtp::Key key_;
  std::map<std::string, std::string> accounts_;
  size_t batch_size_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  uint16_t port_ = 0;
  std::mutex mu_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::map<std::string, std::vector<Stored>> lists_;
  size_t routed_ = 0;
  size_t sync_answers_ = 0;
  size_t close_after_ = 0;  // absolute count of pull answers; 0 never
  int64_t last_time_ = 0;
  std::string upload_token_;
  std::string download_base_;
  std::map<std::string, std::pair<std::string, std::string>> profiles_;  // id -> name, portrait
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace testkit
