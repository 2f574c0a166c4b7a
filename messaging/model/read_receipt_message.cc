/*
 * Converts a read receipt between its fields and two forms: compact wire JSON, and the keyed
 * archive used by the coder methods. The wire form leaves out zero values and may carry a sender,
 * while the archive writes the numbers even when they are 0. Text that can't be parsed as an
 * object is kept in rawJSONData, with the fields left as they were.
 */
#include "messaging/model/read_receipt_message.h"

#include <limits>

#include "messaging/model/internal/json_values.h"

using ks_model::Member;

const KSMessageContentType& KSReadReceiptMessage::contentType() {
  // Built on the first call and then shared, so references to it stay valid for the rest of the
  // program.
  static const KSMessageContentType type("KSReadReceiptMessage", kObjectName,
                                         KSMessagePersistentNone,
                                         [] { return std::make_shared<KSReadReceiptMessage>(); });
  return type;
}

std::shared_ptr<KSReadReceiptMessage> KSReadReceiptMessage::notificationWithLastMessageSendTime(
    int64_t time) {
  auto receipt = std::make_shared<KSReadReceiptMessage>();
  receipt->type = kReadUpToTime;
  receipt->lastMessageSendTime = time;
  return receipt;
}

std::optional<std::string> KSReadReceiptMessage::encode() const {
  base::Json json = base::Json::object();
  if (lastMessageSendTime != 0) json["lastMessageSendTime"] = lastMessageSendTime;
  if (type != 0) json["type"] = type;
  KSCoder::putText(json, "messageUId", messageUId);
  encodeSharedParts(json, /*withMentionedInfo=*/false, /*withBurnDuration=*/false);
  return ks_model::DumpCompact(json);
}

void KSReadReceiptMessage::decodeWithData(const std::optional<std::string>& data,
                                          KSDecodeSource source) {
  if (!data) return;
  auto json = ks_model::ParseContentObject(data);
  if (!json) {
    rawJSONData = data;
    return;
  }
  lastMessageSendTime = ks_model::IntegerOf(Member(*json, "lastMessageSendTime"));
  // The kind travels as a 32-bit value.
  const int64_t kind = ks_model::IntegerOf(Member(*json, "type"));
  // Clamped to 0..INT32_MAX before the cast to unsigned, as a negative value would otherwise wrap
  // to a huge kind: -1 gives 0, 1 stays 1 and 5000000000 gives 2147483647.
  type = kind < 0 ? 0 : static_cast<uint64_t>(std::min<int64_t>(kind, INT32_MAX));
  messageUId = ks_model::PlainText(Member(*json, "messageUId"));
  decodeUserInfo(Member(*json, "user"), source);
}

void KSReadReceiptMessage::encodeWithCoder(base::Json& coder) const {
  coder["lastMessageSendTime"] = lastMessageSendTime;
  KSCoder::putText(coder, "messageUId", messageUId);
  coder["type"] = type;
}

// Reads the same three keys that encodeWithCoder writes; a key renamed on one side only would lose
// its field.
void KSReadReceiptMessage::initWithCoder(const KSCoder& coder) {
  lastMessageSendTime = coder.integer("lastMessageSendTime");
  messageUId = coder.text("messageUId");
  type = coder.unsignedInteger("type");
}
