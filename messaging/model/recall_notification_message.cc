/*
 * Moves the notice left by a recall between its fields, the wire JSON and the archive. The wire
 * JSON holds the two times only when they are positive and the admin flag only when it is true,
 * plus the sender as a shared part. The archive writes times and flag in any case, so it also
 * keeps values that the wire form drops. Text that isn't a JSON object is stored raw instead of
 * being decoded.
 */
#include "messaging/model/recall_notification_message.h"

#include "messaging/model/internal/json_values.h"

using ks_model::Member;

const KSMessageContentType& KSRecallNotificationMessage::contentType() {
  static const KSMessageContentType type(
      "KSRecallNotificationMessage", kObjectName, KSMessagePersistentPersisted,
      [] { return std::make_shared<KSRecallNotificationMessage>(); });
  return type;
}

std::optional<std::string> KSRecallNotificationMessage::encode() const {
  base::Json json = base::Json::object();
  KSCoder::putText(json, "operatorId", operatorId);
  KSCoder::putText(json, "originalObjectName", originalObjectName);
  KSCoder::putText(json, "recallContent", recallContent);
  // Tests for a positive value, not just for non-zero: a time of -5 is left out like 0. The recall
  // command sends a negative sentTime, so the two are not interchangeable.
  if (recallTime > 0) json["recallTime"] = recallTime;
  if (recallActionTime > 0) json["recallActionTime"] = recallActionTime;
  if (isAdmin) json["isAdmin"] = true;
  encodeSharedParts(json, /*withMentionedInfo=*/false, /*withBurnDuration=*/false);
  return ks_model::DumpCompact(json);
}

void KSRecallNotificationMessage::decodeWithData(const std::optional<std::string>& data,
                                                 KSDecodeSource source) {
  if (!data) return;
  auto json = ks_model::ParseContentObject(data);
  if (!json) {
    // The only change made for unreadable text; the fields keep their previous values.
    rawJSONData = data;
    return;
  }
  operatorId = ks_model::PlainText(Member(*json, "operatorId"));
  originalObjectName = ks_model::PlainText(Member(*json, "originalObjectName"));
  recallContent = ks_model::PlainText(Member(*json, "recallContent"));
  // A time is taken as it comes, without the check for a positive value that encode makes, so a
  // negative one can be held here but is not sent on.
  recallTime = ks_model::IntegerOf(Member(*json, "recallTime"));
  recallActionTime = ks_model::IntegerOf(Member(*json, "recallActionTime"));
  isAdmin = ks_model::BoolOf(Member(*json, "isAdmin"));
  decodeUserInfo(Member(*json, "user"), source);
}

void KSRecallNotificationMessage::encodeWithCoder(base::Json& coder) const {
  KSCoder::putText(coder, "operatorId", operatorId);
  coder["recallTime"] = recallTime;
  KSCoder::putText(coder, "originalObjectName", originalObjectName);
  coder["isAdmin"] = isAdmin;
  KSCoder::putText(coder, "recallContent", recallContent);
  coder["recallActionTime"] = recallActionTime;
}

// Mirrors encodeWithCoder key by key, with the same kind of value for each.
void KSRecallNotificationMessage::initWithCoder(const KSCoder& coder) {
  operatorId = coder.text("operatorId");
  recallTime = coder.integer("recallTime");
  originalObjectName = coder.text("originalObjectName");
  isAdmin = coder.boolean("isAdmin");
  recallContent = coder.text("recallContent");
  recallActionTime = coder.integer("recallActionTime");
}
