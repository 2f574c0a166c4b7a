// Messages the service itself posts to a member (the app's notices), outside any member's
// connection.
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
  // A full store takes no post; the poster keeps it for later.
  if (StorageFullFor(CostOf(message) + RunUid("N", posted_ + 1).size())) return "";
  message.uid = RunUid("N", ++posted_);
  BeginBatchLocked();
  Deliver(user_id, message);
  return CommitBatchLocked() ? message.uid : std::string();
}

}  // namespace testkit
