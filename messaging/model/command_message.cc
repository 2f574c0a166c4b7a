/*
 * Turns an application command into JSON or an archive map and back, with name and payload as its
 * two own fields in both. Decoding goes through KSDictionary, whose text reads refuse a number but
 * render a nested object as JSON text.
 */
#include "messaging/model/command_message.h"

#include "messaging/infra/dictionary.h"
#include "messaging/model/internal/json_values.h"

const KSMessageContentType& KSCommandMessage::contentType() {
  static const KSMessageContentType type("KSCommandMessage", kObjectName, KSMessagePersistentNone,
                                         [] { return std::make_shared<KSCommandMessage>(); });
  return type;
}

std::shared_ptr<KSCommandMessage> KSCommandMessage::messageWithName(
    std::optional<std::string> name, std::optional<std::string> data) {
  auto message = std::make_shared<KSCommandMessage>();
  message->name = std::move(name);
  message->data = std::move(data);
  return message;
}

std::optional<std::string> KSCommandMessage::encode() const {
  base::Json json = base::Json::object();
  KSCoder::putText(json, "name", name);
  KSCoder::putText(json, "data", data);
  // Mentions and a burn duration stay out of the JSON even if they are set on the message.
  encodeSharedParts(json, /*withMentionedInfo=*/false, /*withBurnDuration=*/false);
  return ks_model::DumpCompact(json);
}

void KSCommandMessage::decodeWithData(const std::optional<std::string>& bytes,
                                      KSDecodeSource source) {
  if (!bytes) return;
  auto dict = KSDictionary::initWithDictionary(ks_model::ParseContentObject(bytes));
  if (!dict) {
    // Bytes such as [1] are not an object: they are kept whole here, and name and data stay as
    // they were.
    rawJSONData = bytes;
    return;
  }
  name = dict->stringObjectForKey("name");
  // An object payload {"a":1} becomes the text of that object, so encode() writes it back as a
  // string, not as an object.
  data = dict->stringObjectForKey("data");
  decodeUserInfo(dict->objectForKey("user"), source);
}

void KSCommandMessage::encodeWithCoder(base::Json& coder) const {
  KSCoder::putText(coder, "name", name);
  KSCoder::putText(coder, "data", data);
}

void KSCommandMessage::initWithCoder(const KSCoder& coder) {
  name = coder.text("name");
  data = coder.text("data");
}
