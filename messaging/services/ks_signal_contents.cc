/*
 * Turns five small messaging signals into compact JSON and back, and four of them also into a
 * coder object and back. Within each class the writing and the reading method share the same key
 * strings, so a key changed on one side has to change on the other. Four of the decoders start
 * with ObjectOrRaw, which either yields an object to read fields from or leaves the text in
 * rawJSONData. Each contentType builds one descriptor with object name, persistence flag and
 * factory, and KSServiceMessageContentTypes collects the descriptors.
 */
#include "messaging/services/ks_signal_contents.h"

#include "messaging/model/coder.h"
#include "messaging/model/internal/json_values.h"

using ks_model::Member;

namespace {

// The data as a JSON object; data that is none is kept as the content's raw data.
std::optional<base::Json> ObjectOrRaw(KSMessageContent& content,
                                      const std::optional<std::string>& data) {
  // Absent data is not treated as raw content: rawJSONData stays as it was, and the caller returns
  // with its fields untouched.
  if (!data) return std::nullopt;
  auto json = ks_model::ParseContentObject(data);
  if (!json) content.rawJSONData = data;
  return json;
}

}  // namespace

// --- KSReadReceiptRequestMessage. ---

const KSMessageContentType& KSReadReceiptRequestMessage::contentType() {
  // A function-local static is built once, on the first call, and lives until exit, so the address
  // that KSServiceMessageContentTypes stores stays valid.
  static const KSMessageContentType type("KSReadReceiptRequestMessage", kObjectName,
                                         KSMessagePersistentNone,
                                         KSFactoryOf<KSReadReceiptRequestMessage>());
  return type;
}

std::optional<std::string> KSReadReceiptRequestMessage::encode() const {
  base::Json json = base::Json::object();
  KSCoder::putText(json, "messageUId", messageUId);
  return ks_model::DumpCompact(json);
}

void KSReadReceiptRequestMessage::decodeWithData(const std::optional<std::string>& data,
                                                 KSDecodeSource) {
  auto json = ObjectOrRaw(*this, data);
  // Data that is no JSON object leaves messageUId as it was, while a parsed object overwrites it
  // below.
  if (!json) return;
  messageUId = ks_model::PlainText(Member(*json, "messageUId"));
}

void KSReadReceiptRequestMessage::encodeWithCoder(base::Json& coder) const {
  KSCoder::putText(coder, "messageUId", messageUId);
}

void KSReadReceiptRequestMessage::initWithCoder(const KSCoder& coder) {
  messageUId = coder.text("messageUId");
}

// --- KSReadReceiptResponseMessage. ---

namespace {

// Gives one array per sender, for example {"u1":["a","b"]}. A sender with no uids still gets an
// empty array, and an empty map gives an empty object.
base::Json ReceiptDictionary(const std::map<std::string, std::vector<std::string>>& dic) {
  base::Json object = base::Json::object();
  for (const auto& [sender, uids] : dic) object[sender] = uids;
  return object;
}

// Reads leniently, dropping only what has the wrong type: {"u1":["a",7],"u2":"x"} gives u1 with
// ["a"] and u2 with an empty list. An absent value or one that is no object gives nullopt, which
// differs from an empty map.
std::optional<std::map<std::string, std::vector<std::string>>> ReadReceiptDictionary(
    const std::optional<base::Json>& value) {
  if (!value || !value->is_object()) return std::nullopt;
  std::map<std::string, std::vector<std::string>> dic;
  for (const auto& [sender, uids] : value->items()) {
    // operator[] creates the entry before the type check, so a sender whose value is no array is
    // kept with an empty list.
    std::vector<std::string>& list = dic[sender];
    if (!uids.is_array()) continue;
    for (const base::Json& uid : uids) {
      if (uid.is_string()) list.push_back(uid.get<std::string>());
    }
  }
  return dic;
}

}  // namespace

const KSMessageContentType& KSReadReceiptResponseMessage::contentType() {
  static const KSMessageContentType type("KSReadReceiptResponseMessage", kObjectName,
                                         KSMessagePersistentNone,
                                         KSFactoryOf<KSReadReceiptResponseMessage>());
  return type;
}

std::optional<std::string> KSReadReceiptResponseMessage::encode() const {
  base::Json json = base::Json::object();
  // An absent map leaves the key out, while an empty map writes an empty object;
  // ReadReceiptDictionary keeps the two cases apart on reading.
  if (receiptMessageDic) json["receiptMessageDic"] = ReceiptDictionary(*receiptMessageDic);
  return ks_model::DumpCompact(json);
}

void KSReadReceiptResponseMessage::decodeWithData(const std::optional<std::string>& data,
                                                  KSDecodeSource) {
  auto json = ObjectOrRaw(*this, data);
  if (!json) return;
  receiptMessageDic = ReadReceiptDictionary(Member(*json, "receiptMessageDic"));
}

void KSReadReceiptResponseMessage::encodeWithCoder(base::Json& coder) const {
  if (receiptMessageDic) coder["receiptMessageDic"] = ReceiptDictionary(*receiptMessageDic);
}

void KSReadReceiptResponseMessage::initWithCoder(const KSCoder& coder) {
  // Archived values go through the same reader as network data, so entries of the wrong type are
  // dropped in the same way.
  receiptMessageDic = ReadReceiptDictionary(coder.map("receiptMessageDic"));
}

// --- KSSyncReadStatusMessage. ---

const KSMessageContentType& KSSyncReadStatusMessage::contentType() {
  static const KSMessageContentType type("KSSyncReadStatusMessage", kObjectName,
                                         KSMessagePersistentNone,
                                         KSFactoryOf<KSSyncReadStatusMessage>());
  return type;
}

std::shared_ptr<KSSyncReadStatusMessage>
KSSyncReadStatusMessage::notificationWithLastMessageSendTime(int64_t time) {
  auto sync = std::make_shared<KSSyncReadStatusMessage>();
  // Any time is taken as given; with 0, the field's default, encode leaves the key out.
  sync->lastMessageSendTime = time;
  return sync;
}

std::optional<std::string> KSSyncReadStatusMessage::encode() const {
  base::Json json = base::Json::object();
  if (lastMessageSendTime != 0) json["lastMessageSendTime"] = lastMessageSendTime;
  return ks_model::DumpCompact(json);
}

void KSSyncReadStatusMessage::decodeWithData(const std::optional<std::string>& data,
                                             KSDecodeSource) {
  auto json = ObjectOrRaw(*this, data);
  if (!json) return;
  lastMessageSendTime = ks_model::IntegerOf(Member(*json, "lastMessageSendTime"));
}

void KSSyncReadStatusMessage::encodeWithCoder(base::Json& coder) const {
  // Unlike encode, this writes the key for a zero time too.
  coder["lastMessageSendTime"] = lastMessageSendTime;
}

void KSSyncReadStatusMessage::initWithCoder(const KSCoder& coder) {
  lastMessageSendTime = coder.integer("lastMessageSendTime");
}

// --- KSTypingStatusMessage. ---

const KSMessageContentType& KSTypingStatusMessage::contentType() {
  // The only type here registered with KSMessagePersistentStatus; the other four use
  // KSMessagePersistentNone.
  static const KSMessageContentType type("KSTypingStatusMessage", kObjectName,
                                         KSMessagePersistentStatus,
                                         KSFactoryOf<KSTypingStatusMessage>());
  return type;
}

std::optional<std::string> KSTypingStatusMessage::encode() const {
  base::Json json = base::Json::object();
  KSCoder::putText(json, "typingContentType", typingContentType);
  KSCoder::putText(json, "data", data);
  // Mentions and burn duration are switched off, matching decodeWithData, which reads back only
  // "user" besides this class's own two fields.
  encodeSharedParts(json, /*withMentionedInfo=*/false, /*withBurnDuration=*/false);
  return ks_model::DumpCompact(json);
}

// The parameter is called bytes because the class has a field named data; a parameter of that name
// would hide the field assigned below.
void KSTypingStatusMessage::decodeWithData(const std::optional<std::string>& bytes,
                                           KSDecodeSource source) {
  auto json = ObjectOrRaw(*this, bytes);
  if (!json) return;
  data = ks_model::PlainText(Member(*json, "data"));
  typingContentType = ks_model::PlainText(Member(*json, "typingContentType"));
  decodeUserInfo(Member(*json, "user"), source);
}

// --- KSBurnNoticeMessage. ---

const KSMessageContentType& KSBurnNoticeMessage::contentType() {
  static const KSMessageContentType type("KSBurnNoticeMessage", kObjectName,
                                         KSMessagePersistentNone,
                                         KSFactoryOf<KSBurnNoticeMessage>());
  return type;
}

std::shared_ptr<KSBurnNoticeMessage> KSBurnNoticeMessage::messageWithBurnUIds(
    const std::vector<std::string>& uids) {
  auto notice = std::make_shared<KSBurnNoticeMessage>();
  notice->burnMessageUIds = uids;
  return notice;
}

std::optional<std::string> KSBurnNoticeMessage::encode() const {
  base::Json json = base::Json::object();
  // Written even when the list is empty, so the key is present in each encoded notice.
  json["burnMessageUIds"] = burnMessageUIds;
  encodeSharedParts(json, /*withMentionedInfo=*/false, /*withBurnDuration=*/false);
  return ks_model::DumpCompact(json);
}

void KSBurnNoticeMessage::decodeWithData(const std::optional<std::string>& data,
                                         KSDecodeSource source) {
  // Calls ParseContentObject directly rather than through ObjectOrRaw, so rawJSONData is not set
  // here.
  auto json = ks_model::ParseContentObject(data);
  if (!json) return;
  // When no list can be read the field becomes empty, so uids from an earlier decode do not linger
  // once an object was parsed.
  burnMessageUIds = ks_model::PlainTextList(Member(*json, "burnMessageUIds"))
                        .value_or(std::vector<std::string>());
  decodeUserInfo(Member(*json, "user"), source);
}

void KSBurnNoticeMessage::encodeWithCoder(base::Json& coder) const {
  coder["burnMessageUIds"] = burnMessageUIds;
}

void KSBurnNoticeMessage::initWithCoder(const KSCoder& coder) {
  burnMessageUIds = coder.textList("burnMessageUIds").value_or(std::vector<std::string>());
}

const std::vector<const KSMessageContentType*>& KSServiceMessageContentTypes() {
  // Holds addresses of the statics, not copies, and filling it builds each descriptor. A new
  // signal class has to be added here to be part of the registration list.
  static const std::vector<const KSMessageContentType*> types = {
      &KSTypingStatusMessage::contentType(),        &KSSyncReadStatusMessage::contentType(),
      &KSReadReceiptResponseMessage::contentType(), &KSReadReceiptRequestMessage::contentType(),
      &KSBurnNoticeMessage::contentType(),
  };
  return types;
}
