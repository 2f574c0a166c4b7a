// Read-only queries of the local store beyond plain history: keyword and sender searches in one
// conversation, the search across conversations, unread mentions and the first unread message.
// All run the store read on the caller's thread.
#include <algorithm>

#include "messaging/client/ks_im_client.h"
#include "messaging/infra/fw_log.h"

namespace {

// Logged by getFirstUnreadMessage; the other queries here reject bad arguments without a log line.
// The search test counts log lines by this exact text, so the two must change together.
constexpr char kArgumentError[] = "开发者接口调用时传入的参数错误";
// What the conversation search hands the engine at most of each list.
constexpr size_t kMaxSearchTypes = 300;
// A longer list is cut without notice: of 301 names the last does not reach the engine.
constexpr size_t kMaxSearchObjectNames = 300;
constexpr uint64_t kDiscussion = 2;
constexpr uint64_t kGroup = 3;

// Shared precondition of the queries on one conversation, except the mention query, which is
// stricter. Length is not checked: a 65-character id passes here and is left to the engine.
bool ValidTarget(uint64_t type, const std::string& targetId) {
  return !targetId.empty() && KSIMClient::isValidConversationType(type);
}

// Gives a list even for zero records, in the order of the records. Callers can therefore tell
// nullopt (arguments rejected) from an empty list (nothing found).
KSIMClient::KSMessageList Converted(const KSIMClient& client,
                                    const std::vector<KeshCloud::CMessageInfo>& records) {
  std::vector<std::shared_ptr<KSMessage>> out;
  out.reserve(records.size());
  for (const KeshCloud::CMessageInfo& record : records) {
    out.push_back(client.cMessageInfo2KSMessage(record));
  }
  return out;
}

}  // namespace

KSIMClient::KSMessageList KSIMClient::searchMessages(uint64_t conversationType,
                                                     const std::string& targetId,
                                                     const std::string& keyword, int count,
                                                     int64_t startTime) {
  // Rejected before the engine is called. startTime is not checked, so -1 goes through to the
  // engine.
  if (!ValidTarget(conversationType, targetId) || keyword.empty() || count <= 0) {
    return std::nullopt;
  }
  std::vector<KeshCloud::CMessageInfo> records;
  // A refusal leaves the list empty, as does a search without matches.
  engine_->search_msg(targetId, static_cast<int32_t>(conversationType), keyword, count, startTime,
                      &records);
  return Converted(*this, records);
}

KSIMClient::KSMessageList KSIMClient::searchMessagesByUser(uint64_t conversationType,
                                                           const std::string& targetId,
                                                           const std::string& userId, int count,
                                                           int64_t startTime) {
  if (!ValidTarget(conversationType, targetId) || userId.empty() || count <= 0) {
    return std::nullopt;
  }
  std::vector<KeshCloud::CMessageInfo> records;
  // The engine takes startTime before count here, the reverse of search_msg. Both are integers, so
  // a swap would still compile.
  engine_->search_msg_by_sender(targetId, static_cast<int32_t>(conversationType), userId, startTime,
                                count, &records);
  return Converted(*this, records);
}

std::optional<std::vector<std::shared_ptr<KSSearchConversationResult>>>
KSIMClient::searchConversations(const std::vector<uint64_t>& conversationTypeList,
                                const std::vector<std::string>& objectNameList,
                                const std::string& keyword) {
  // Each of the three is required. The single types are not checked with isValidConversationType,
  // unlike in the one-conversation searches.
  if (keyword.empty() || conversationTypeList.empty() || objectNameList.empty()) {
    return std::nullopt;
  }
  std::vector<int32_t> types;
  const size_t typeCount = std::min(conversationTypeList.size(), kMaxSearchTypes);
  for (size_t i = 0; i < typeCount; ++i) {
    types.push_back(static_cast<int32_t>(conversationTypeList[i]));
  }
  // Names go whole: a stored object name longer than a fixed-width entry must still match.
  const std::vector<std::string> names(
      objectNameList.begin(),
      objectNameList.begin() +
          static_cast<std::ptrdiff_t>(std::min(objectNameList.size(), kMaxSearchObjectNames)));
  std::vector<KeshCloud::CConversationInfo> records;
  // Unlike in the message searches, the engine's false becomes nullopt, so a caller cannot tell it
  // from rejected arguments. The test expects the same nullopt when no conversation matches.
  if (!engine_->search_conv(keyword, types, names, &records)) return std::nullopt;
  std::vector<std::shared_ptr<KSSearchConversationResult>> out;
  out.reserve(records.size());
  for (const KeshCloud::CConversationInfo& record : records) {
    auto result = std::make_shared<KSSearchConversationResult>();
    result->conversation = conversationOf(record);
    result->matchCount = record.match_count;
    out.push_back(std::move(result));
  }
  return out;
}

KSIMClient::KSMessageList KSIMClient::getUnreadMentionedMessages(uint64_t conversationType,
                                                                 const std::string& targetId) {
  // Narrower than ValidTarget: a private conversation (type 1) is valid elsewhere but gives
  // nullopt here.
  if (targetId.empty() || (conversationType != kDiscussion && conversationType != kGroup)) {
    return std::nullopt;
  }
  std::vector<KeshCloud::CMessageInfo> records;
  engine_->unread_mention_msg(targetId, static_cast<int32_t>(conversationType), &records);
  KSMessageList out = Converted(*this, records);
  // Converted returns a list even for zero records, so the dereference needs no check.
  for (const std::shared_ptr<KSMessage>& message : *out) message->readReceiptInfo.reset();
  return out;
}

std::shared_ptr<KSMessage> KSIMClient::getFirstUnreadMessage(uint64_t conversationType,
                                                             const std::string& targetId) {
  if (!ValidTarget(conversationType, targetId)) {
    KSFwLog::log(KSLogLevelV, KSLogTypeDEB, kSourceTag, kArgumentError);
    return nullptr;
  }
  KeshCloud::CMessageInfo record;
  // Preset to an id that cannot pass the check below: if the engine answers true without filling
  // the record, the result is still nullptr.
  record.message_id = -1;
  if (!engine_->msg_first_unread(targetId, static_cast<int32_t>(conversationType), &record) ||
      record.message_id <= 0) {
    return nullptr;
  }
  return cMessageInfo2KSMessage(record);
}
