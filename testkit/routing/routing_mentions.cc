// The routing server's mentions: a message sent with the mention flag carries, to each recipient
// its "mentionedInfo" names, the status bit that makes the member's store count it as a mention.
#include <algorithm>

#include "platform/base/json.h"
#include "testkit/routing/routing_server.h"

namespace testkit {

namespace {

constexpr int64_t kMentionBit = 0x40;
constexpr int64_t kMentionAll = 1;
constexpr int64_t kMentionUsers = 2;

}  // namespace

int64_t RoutingServer::MentionBitFor(const std::string& user_id, const Stored& message) {
  if (!message.mentions) return 0;
  const base::Json content = base::parse_json(message.content);
  if (content.is_discarded() || !content.is_object()) return 0;
  const auto info = content.find("mentionedInfo");
  if (info == content.end() || !info->is_object()) return 0;
  const auto type = info->find("type");
  if (type == info->end() || !type->is_number_integer()) return 0;
  if (type->get<int64_t>() == kMentionAll) return kMentionBit;
  if (type->get<int64_t>() != kMentionUsers) return 0;
  const auto users = info->find("userIdList");
  if (users == info->end() || !users->is_array()) return 0;
  const bool named = std::any_of(users->begin(), users->end(), [&](const base::Json& id) {
    return id.is_string() && id.get<std::string>() == user_id;
  });
  return named ? kMentionBit : 0;
}

}  // namespace testkit
