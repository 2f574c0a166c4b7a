/*
 * Carries a recall request between its fields, the wire JSON and the archive. On the wire, zero
 * numbers and false flags are left out and the sender travels as a shared part; the archive writes
 * numbers and flags whatever their value. A text that is no JSON object ends the decode early and
 * is kept as it came.
 */
#include "messaging/model/recall_command_message.h"

#include "messaging/model/internal/json_values.h"

using ks_model::Member;

const KSMessageContentType& KSRecallCommandMessage::contentType() {
  static const KSMessageContentType type("KSRecallCommandMessage", kObjectName,
                                         KSMessagePersistentNone,
                                         [] { return std::make_shared<KSRecallCommandMessage>(); });
  return type;
}

std::optional<std::string> KSRecallCommandMessage::encode() const {
  base::Json json = base::Json::object();
  KSCoder::putText(json, "messageUId", messageUId);
  KSCoder::putText(json, "targetId", targetId);
  KSCoder::putText(json, "extra", extra);
  if (conversationType != 0) json["conversationType"] = conversationType;
  if (sentTime != 0) json["sentTime"] = sentTime;
  // Written only when true, so a missing key and false mean the same to a reader; the same goes
  // for isAdmin.
  if (isDelete) json["isDelete"] = true;
  if (isAdmin) json["isAdmin"] = true;
  encodeSharedParts(json, /*withMentionedInfo=*/false, /*withBurnDuration=*/false);
  return ks_model::DumpCompact(json);
}

void KSRecallCommandMessage::decodeWithData(const std::optional<std::string>& data,
                                            KSDecodeSource source) {
  if (!data) return;
  auto json = ks_model::ParseContentObject(data);
  if (!json) {
    // Keeps the unreadable text for later use. The fields are not touched on this path.
    rawJSONData = data;
    return;
  }
  // From here each field is assigned without asking whether its key exists, so decoding into a
  // used object does not merge with its earlier values.
  messageUId = ks_model::PlainText(Member(*json, "messageUId"));
  targetId = ks_model::PlainText(Member(*json, "targetId"));
  extra = ks_model::PlainText(Member(*json, "extra"));
  // Read as unsigned, to match the field; the send time below is signed and uses the signed
  // reader.
  conversationType = ks_model::UnsignedOf(Member(*json, "conversationType"));
  sentTime = ks_model::IntegerOf(Member(*json, "sentTime"));
  isDelete = ks_model::BoolOf(Member(*json, "isDelete"));
  isAdmin = ks_model::BoolOf(Member(*json, "isAdmin"));
  decodeUserInfo(Member(*json, "user"), source);
}

void KSRecallCommandMessage::encodeWithCoder(base::Json& coder) const {
  KSCoder::putText(coder, "messageUId", messageUId);
  coder["conversationType"] = conversationType;
  KSCoder::putText(coder, "targetId", targetId);
  coder["sentTime"] = sentTime;
  coder["isDelete"] = isDelete;
  coder["isAdmin"] = isAdmin;
  KSCoder::putText(coder, "extra", extra);
}

// Must use the keys and kinds of encodeWithCoder; the order of the reads doesn't matter, since
// each value is found by its key.
void KSRecallCommandMessage::initWithCoder(const KSCoder& coder) {
  messageUId = coder.text("messageUId");
  conversationType = coder.unsignedInteger("conversationType");
  targetId = coder.text("targetId");
  sentTime = coder.integer("sentTime");
  isDelete = coder.boolean("isDelete");
  isAdmin = coder.boolean("isAdmin");
  extra = coder.text("extra");
}
