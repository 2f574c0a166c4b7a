// Stored conversations, unread counts and drafts: synchronous reads and writes of the engine's
// store on the caller's thread, converted to the client's models.
#include <algorithm>
#include <cstring>
#include <functional>

#include "messaging/client/ks_bridge_listeners.h"
#include "messaging/client/ks_im_client.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/infra/fw_log.h"
#include "messaging/model/internal/json_values.h"
#include "messaging/model/message_mapper.h"
#include "platform/base/utf16.h"

namespace {

using Entry = KSEngine::CConversationEntry;
constexpr size_t kMaxTypes = 300;
constexpr uint64_t kChatRoom = 4;

// A type list as the engine takes it. Only numbers; a list of which no element names a valid
// type selects nothing (the engine would read it as no filter and list everything).
struct TypeList {
  enum class Fault { kNone, kNil, kEmpty, kWrongType };
  Fault fault = Fault::kNone;
  bool selectsNothing = false;
  std::vector<Entry> entries;
};

TypeList ReadTypes(const std::optional<base::Json>& list, bool all) {
  TypeList out;
  if (!list || list->is_null()) {
    out.fault = TypeList::Fault::kNil;
    return out;
  }
  if (!list->is_array() || list->empty()) {
    out.fault = list->is_array() ? TypeList::Fault::kEmpty : TypeList::Fault::kWrongType;
    return out;
  }
  const size_t n = all ? list->size() : std::min(list->size(), kMaxTypes);
  out.entries.resize(n);
  bool any_valid = false;
  for (size_t i = 0; i < n; ++i) {
    const base::Json& element = (*list)[i];
    if (!element.is_number()) {
      out.fault = TypeList::Fault::kWrongType;
      out.entries.clear();
      return out;
    }
    const auto type = static_cast<int64_t>(element.get<double>());
    out.entries[i].category = static_cast<int32_t>(type);
    if (type >= 0 && KSIMClient::isValidConversationType(static_cast<uint64_t>(type))) {
      any_valid = true;
    }
  }
  out.selectsNothing = !any_valid;
  return out;
}

// The log line of a refused list (the three list reads only).
void LogFault(TypeList::Fault fault) {
  const char* text = nullptr;
  switch (fault) {
    case TypeList::Fault::kNil:
      text = "\"Param conversationTypeList is nil\"";
      break;
    case TypeList::Fault::kEmpty:
      text = "\"param conversationTypeList is empty\"";
      break;
    case TypeList::Fault::kWrongType:
      text = "\"Wrong conversation type\"";
      break;
    case TypeList::Fault::kNone:
      return;
  }
  KSFwLog::log(KSLogLevelE, KSLogTypeDEB, KSIMClient::kSourceTag, text);
}

bool ValidKey(uint64_t type, const std::string& targetId) {
  return !targetId.empty() && KSIMClient::isValidConversationType(type);
}

}  // namespace

void KSIMClient::entryLine(const char* operation) const {
  KSFwLog::log(KSLogLevelV, KSLogTypeDEB, kSourceTag,
               std::string("\"-[KSIMClient ") + operation + "]\"");
}

std::shared_ptr<KSConversation> KSIMClient::conversationOf(
    const KeshCloud::CConversationInfo& record) const {
  auto conversation = std::make_shared<KSConversation>();
  const KeshCloud::CMessageInfo& latest = record.latest;
  conversation->targetId = record.target_id;
  conversation->conversationTitle = record.title;
  conversation->conversationType = static_cast<uint32_t>(record.category);
  conversation->isTop = record.top != 0;
  conversation->unreadMessageCount = record.unread_count;
  conversation->draft = record.draft;
  conversation->senderUserId = latest.sender_id;
  conversation->receivedStatus = static_cast<uint32_t>(latest.received_status);
  conversation->sentStatus = static_cast<uint32_t>(latest.sent_status);
  conversation->lastestMessageId = latest.message_id;
  conversation->lastestMessageDirection =
      latest.incoming ? KSMessage::kDirectionReceive : KSMessage::kDirectionSend;
  conversation->receivedTime = latest.received_time;
  conversation->sentTime = latest.sent_time;
  if (KSValidUtf8(latest.object_name)) conversation->objectName = latest.object_name;
  conversation->mentionedCount = record.mention_count;
  conversation->lastestMessageUId = latest.message_uid;
  conversation->jsonDict = base::Json();
  if (latest.message_id > 0) {
    // A peer's bytes that are not UTF-8 read as U+FFFD, as in the message itself.
    const std::string content = base::valid_utf8(latest.content);
    conversation->lastestMessage = KSMessageMapper::sharedMapper().storedMessageContent(
        latest.object_name, content, latest.incoming);
    if (!conversation->lastestMessage) {
      if (auto parsed = ks_model::ParseContentJson(content)) {
        conversation->jsonDict = std::move(*parsed);
      }
    }
  }
  return conversation;
}

namespace {

std::vector<std::shared_ptr<KSConversation>> Convert(
    const KSIMClient& client, const std::vector<KeshCloud::CConversationInfo>& records) {
  std::vector<std::shared_ptr<KSConversation>> out;
  out.reserve(records.size());
  for (const auto& record : records) out.push_back(client.conversationOf(record));
  return out;
}

}  // namespace

namespace {

using ConversationList = std::optional<std::vector<std::shared_ptr<KSConversation>>>;
using ListRead = std::function<bool(const TypeList&, std::vector<KeshCloud::CConversationInfo>*)>;

// The shared shape of the three list reads: a refused list is nil with its log line, an engine
// failure or a list naming no valid type an empty list.
ConversationList ReadList(const KSIMClient& client, const TypeList& types, const ListRead& read) {
  if (types.fault != TypeList::Fault::kNone) {
    LogFault(types.fault);
    return std::nullopt;
  }
  std::vector<KeshCloud::CConversationInfo> records;
  if (types.selectsNothing || !read(types, &records)) {
    return std::vector<std::shared_ptr<KSConversation>>();
  }
  return Convert(client, records);
}

int Count(const TypeList& types) { return static_cast<int>(types.entries.size()); }

}  // namespace

ConversationList KSIMClient::getConversationList(
    const std::optional<base::Json>& conversationTypeList) {
  entryLine("getConversationList:");
  return ReadList(*this, ReadTypes(conversationTypeList, false), [&](const TypeList& t, auto* out) {
    return engine_->conv_list(t.entries.data(), Count(t), out);
  });
}

ConversationList KSIMClient::getConversationList(
    const std::optional<base::Json>& conversationTypeList, int count, int64_t startTime) {
  entryLine("getConversationList:count:startTime:");
  TypeList types = count <= 0 ? TypeList{TypeList::Fault::kNil, false, {}}
                              : ReadTypes(conversationTypeList, false);
  return ReadList(*this, types, [&](const TypeList& t, auto* out) {
    return engine_->conv_list_by_time(t.entries.data(), Count(t), startTime, count, out);
  });
}

ConversationList KSIMClient::getTopConversationList(
    const std::optional<base::Json>& conversationTypeList) {
  entryLine("getTopConversationList:");
  return ReadList(*this, ReadTypes(conversationTypeList, true), [&](const TypeList& t, auto* out) {
    return engine_->top_conv_list(t.entries.data(), Count(t), out);
  });
}

// The muted conversations (black list, notification status and quiet hours), read as the top
// ones are.
ConversationList KSIMClient::getBlockedConversationList(
    const std::optional<base::Json>& conversationTypeList) {
  entryLine("getBlockedConversationList:");
  return ReadList(*this, ReadTypes(conversationTypeList, true), [&](const TypeList& t, auto* out) {
    return engine_->block_conv_list(t.entries.data(), Count(t), out);
  });
}

std::shared_ptr<KSConversation> KSIMClient::getConversation(uint64_t conversationType,
                                                            const std::string& targetId) {
  entryLine("getConversation:targetId:");
  if (!ValidKey(conversationType, targetId)) return nullptr;
  KeshCloud::CConversationInfo record;
  if (!engine_->conv(targetId, static_cast<int32_t>(conversationType), &record)) return nullptr;
  return conversationOf(record);
}

bool KSIMClient::removeConversation(uint64_t conversationType, const std::string& targetId) {
  entryLine("removeConversation:targetId:");
  if (!ValidKey(conversationType, targetId)) return false;
  return engine_->rm_conv(targetId, static_cast<int32_t>(conversationType));
}

bool KSIMClient::setConversationToTop(uint64_t conversationType, const std::string& targetId,
                                      bool isTop) {
  entryLine("setConversationToTop:targetId:isTop:");
  if (!ValidKey(conversationType, targetId)) return false;
  return engine_->set_totop(targetId, static_cast<int32_t>(conversationType), isTop ? 1 : 0,
                            true);
}

bool KSIMClient::clearConversations(const std::optional<base::Json>& conversationTypeList) {
  entryLine("clearConversations:");
  TypeList types = ReadTypes(conversationTypeList, false);
  // A list naming no valid type must not clear every conversation.
  if (types.fault != TypeList::Fault::kNone || types.selectsNothing) return false;
  return engine_->clear_conv(types.entries.data(), static_cast<int>(types.entries.size()));
}

int KSIMClient::getTotalUnreadCount() {
  entryLine("getTotalUnreadCount");
  return engine_->total_unread();
}

int KSIMClient::getUnreadCount(uint64_t conversationType, const std::string& targetId) {
  entryLine("getUnreadCount:targetId:");
  if (!ValidKey(conversationType, targetId)) return 0;
  return engine_->unread(targetId, static_cast<int32_t>(conversationType));
}

int KSIMClient::getTotalUnreadCount(
    const std::vector<std::shared_ptr<KSConversation>>& conversations) {
  std::vector<Entry> entries;
  for (size_t i = 0; i < conversations.size() && i < kMaxTypes; ++i) {
    const auto& c = conversations[i];
    if (!c || c->targetId.empty() || !isValidConversationType(c->conversationType)) continue;
    Entry entry{};
    entry.category = static_cast<int32_t>(c->conversationType);
    std::memcpy(entry.target_id, c->targetId.data(),
                std::min(c->targetId.size(), sizeof entry.target_id - 1));
    entries.push_back(entry);
  }
  if (entries.empty()) return 0;
  return engine_->DND_unread(entries.data(), static_cast<int>(entries.size()));
}

int KSIMClient::getUnreadCountContainBlocked(const std::optional<base::Json>& conversationTypeList,
                                             bool containBlocked) {
  entryLine("getUnreadCount:containBlocked:");
  TypeList types = ReadTypes(conversationTypeList, false);
  if (types.fault != TypeList::Fault::kNone || types.selectsNothing) return 0;
  return engine_->cate_unread(types.entries.data(), static_cast<int>(types.entries.size()),
                              containBlocked);
}

int KSIMClient::getUnreadMentionedCount(const std::optional<base::Json>& conversationTypeList) {
  entryLine("getUnreadMentionedCount:");
  TypeList types = ReadTypes(conversationTypeList, false);
  if (types.fault != TypeList::Fault::kNone || types.selectsNothing) return 0;
  int32_t unread = 0;
  int32_t mentioned = 0;
  if (!engine_->unread_mention(types.entries.data(), static_cast<int>(types.entries.size()),
                               &unread, &mentioned)) {
    return 0;
  }
  return mentioned;
}

std::optional<std::vector<std::shared_ptr<KSMessage>>> KSIMClient::getLatestMessages(
    uint64_t conversationType, const std::string& targetId, int count) {
  entryLine("getLatestMessages:targetId:count:");
  return getHistoryMessages(conversationType, targetId, -1, count);
}

std::optional<std::string> KSIMClient::getTextMessageDraft(uint64_t conversationType,
                                                           const std::string& targetId) {
  entryLine("getTextMessageDraft:targetId:");
  if (!ValidKey(conversationType, targetId)) return std::nullopt;
  std::string draft;
  if (!engine_->msg_draft(targetId, static_cast<int32_t>(conversationType), &draft) ||
      draft.empty()) {
    return std::nullopt;
  }
  return draft;
}

bool KSIMClient::saveTextMessageDraft(uint64_t conversationType, const std::string& targetId,
                                      const std::optional<std::string>& content) {
  entryLine("saveTextMessageDraft:targetId:content:");
  if (!ValidKey(conversationType, targetId)) return false;
  return engine_->set_msg_draft(targetId, static_cast<int32_t>(conversationType),
                                content.value_or(""));
}

bool KSIMClient::clearTextMessageDraft(uint64_t conversationType, const std::string& targetId) {
  entryLine("clearTextMessageDraft:targetId:");
  if (!ValidKey(conversationType, targetId)) return false;
  return engine_->set_msg_draft(targetId, static_cast<int32_t>(conversationType), "");
}

void KSIMClient::getUserInfo(const std::string& userId,
                             std::function<void(std::shared_ptr<KSUserInfo>)> success,
                             KSErrorBlock error) {
  if (userId.empty()) {
    if (error) error(KeshCloud::kCodeInvalidArgument);
    return;
  }
  engine_->userinfo(userId, new KSUserInfoOutputListener(std::move(success), std::move(error)));
}

// Chat rooms keep no unread state.
bool KSIMClient::clearMessagesUnreadStatus(uint64_t conversationType,
                                           const std::string& targetId) {
  entryLine("clearMessagesUnreadStatus:targetId:");
  if (conversationType == kChatRoom) return true;
  if (!ValidKey(conversationType, targetId)) return false;
  return engine_->clear_unread(targetId, static_cast<int32_t>(conversationType));
}

bool KSIMClient::clearMessagesUnreadStatus(uint64_t conversationType, const std::string& targetId,
                                           int64_t time) {
  entryLine("clearMessagesUnreadStatus:targetId:time:");
  if (conversationType == kChatRoom) return true;
  if (!ValidKey(conversationType, targetId)) return false;
  return engine_->clear_unread_receipt(targetId, static_cast<int32_t>(conversationType), time);
}
