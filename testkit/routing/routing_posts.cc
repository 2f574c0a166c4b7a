// Messages the service itself posts to a member (the app's notices) and the seed's conversations,
// outside any member's connection.
#include <string>

#include "testkit/routing/routing_server.h"

namespace testkit {

std::string RoutingServer::PostMessage(const std::string& user_id, const std::string& from,
                                       int32_t category, const std::string& object_name,
                                       const std::string& content) {
  std::lock_guard lock(mu_);
  Stored message;
  message.type = category;
  message.from = from;
  message.object_name = object_name;
  message.content = content;
  message.time_ms = NextTime();
  // A full store makes room from those charged with most; only a post past the whole bound is
  // refused, and its poster keeps it.
  if (!MakeRoomLocked(CostOf(message) + RunUid("N", posted_ + 1).size())) return "";
  message.uid = RunUid("N", ++posted_);
  BeginBatchLocked();
  Deliver(user_id, message);
  return CommitBatchLocked() ? message.uid : std::string();
}

std::string RoutingServer::SeedMessage(const std::string& from, const std::string& to,
                                       const std::string& object_name, const std::string& content) {
  std::lock_guard lock(mu_);
  Stored message;
  message.type = 1;
  message.from = from;
  message.object_name = object_name;
  message.content = content;
  message.time_ms = NextTime();
  message.uid = RunUid("N", ++posted_);
  // Seeded members count as members seen before any flood of new ones.
  MarkSeenLocked(from);
  MarkSeenLocked(to);
  BeginBatchLocked();
  const Kept kept = std::make_shared<const Stored>(message);
  KeepLocked(to, kept);
  KeepHistoryLocked(to, kept);
  if (sync_own_) {
    // The sender's copy, addressed as Route keeps it: the conversation is the recipient.
    Stored own = message;
    own.own = true;
    own.from = to;
    KeepSentLocked(from, std::move(own));
  }
  return CommitBatchLocked() ? message.uid : std::string();
}

}  // namespace testkit
