// The routing server's public-service accounts as senders and receivers: an account publishes a
// content to all of its followers, keeps what members send it, and answers a follower's menu
// command with the reply set for that command.
#include "platform/base/json.h"
#include "testkit/routing/routing_server.h"

namespace testkit {
namespace {

// Accounts sit in accounts_, while who follows what is kept per member in services_, so publishing
// walks every member's list to find the followers. In the other direction, a member's message is
// stored in the account's inbox first, and only a menu command goes on to look up a reply and
// deliver it back to its sender. Both directions draw message uids from the routed_ counter.
// RouteToAccount uses the shared maps without locking, so it needs mu_ already held; the public
// methods take it themselves.
constexpr int32_t kCategorySeven = 7;
constexpr int32_t kCategoryEight = 8;
constexpr char kMenuCommand[] = "KS:PSCmd";

int32_t CategoryOfAccount(const RoutingServer::PublicService& account) {
  return account.type == "mc" ? kCategorySeven : kCategoryEight;
}

// The "cmd" and "data" texts of a menu command's JSON; empty when they are not texts.
std::pair<std::string, std::string> CommandOf(const std::string& content) {
  const base::Json json = base::parse_json(content);
  // Content that is not an object gives two empty texts, which match only a reply set for an empty
  // command and empty data.
  if (!json.is_object()) return {};
  const auto text = [&](const char* key) {
    auto it = json.find(key);
    return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  return {text("cmd"), text("data")};
}

}  // namespace

size_t RoutingServer::PublishFromAccount(const std::string& account_id,
                                         const std::string& object_name,
                                         const std::string& content) {
  std::lock_guard lock(mu_);
  auto account = accounts_.find(account_id);
  if (account == accounts_.end()) return 0;
  Stored message;
  message.type = CategoryOfAccount(account->second);
  message.from = account_id;
  message.object_name = object_name;
  message.content = content;
  message.time_ms = NextTime();
  size_t reached = 0;
  for (const auto& [member, followed] : services_) {
    for (const PublicService& s : followed) {
      if (s.id != account_id) continue;
      // The message object is reused, but each follower's copy gets its own uid.
      message.uid = RunUid("R", ++routed_);
      Deliver(member, message);
      ++reached;
      // A list naming the account twice still yields one copy and counts once.
      break;
    }
  }
  return reached;
}

void RoutingServer::SetAccountReply(const std::string& account_id, const std::string& command,
                                    const std::string& data, std::string object_name,
                                    std::string content) {
  std::lock_guard lock(mu_);
  // Setting the same command and data again replaces the earlier reply.
  account_replies_[account_id][{command, data}] = {std::move(object_name), std::move(content)};
}

std::vector<RoutingServer::AccountMessage> RoutingServer::MessagesTo(
    const std::string& account_id) {
  std::lock_guard lock(mu_);
  return account_inbox_[account_id];
}

bool RoutingServer::RouteToAccount(const std::string& from, const std::string& account_id,
                                   const Stored& message) {
  auto account = accounts_.find(account_id);
  if (account == accounts_.end()) return false;
  // Kept before the reply lookup, so MessagesTo also shows menu commands that have no reply.
  account_inbox_[account_id].push_back({from, message.object_name, message.content});
  if (message.object_name != kMenuCommand) return true;
  auto replies = account_replies_.find(account_id);
  if (replies == account_replies_.end()) return true;
  // Both texts must match: {"cmd":"a"} looks up ("a", "") and misses a reply set for ("a", "b").
  auto reply = replies->second.find(CommandOf(message.content));
  if (reply == replies->second.end()) return true;
  Stored answer;
  answer.type = CategoryOfAccount(account->second);
  answer.from = account_id;
  answer.object_name = reply->second.first;
  answer.content = reply->second.second;
  answer.time_ms = NextTime();
  answer.uid = RunUid("R", ++routed_);
  Deliver(from, answer);
  return true;
}

}  // namespace testkit
