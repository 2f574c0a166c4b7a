/*
 * Carries a text with an optional extra through two forms, message JSON and a keyed archive.
 * encode() and decodeWithData() also handle the user and mention parts, while the coder methods
 * cover just the text, the extra and the burn duration. A non-zero burn duration replaces the text
 * in the conversation digest.
 */
#include "messaging/model/text_message.h"

#include "messaging/infra/dictionary.h"
#include "messaging/model/internal/json_values.h"

const KSMessageContentType& KSTextMessage::contentType() {
  static const KSMessageContentType type("KSTextMessage", kObjectName,
                                         KSMessagePersistentPersistedAndCounted,
                                         [] { return std::make_shared<KSTextMessage>(); });
  return type;
}

std::shared_ptr<KSTextMessage> KSTextMessage::messageWithContent(
    std::optional<std::string> content) {
  auto message = std::make_shared<KSTextMessage>();
  message->content = std::move(content);
  return message;
}

std::optional<std::string> KSTextMessage::encode() const {
  base::Json json = base::Json::object();
  // The key is written even for an absent text, as "".
  json["content"] = content.value_or("");
  KSCoder::putText(json, "extra", extra);
  encodeSharedParts(json, /*withMentionedInfo=*/true, /*withBurnDuration=*/true);
  return ks_model::DumpCompact(json);
}

void KSTextMessage::decodeWithData(const std::optional<std::string>& data, KSDecodeSource source) {
  auto dict = KSDictionary::initWithDictionary(ks_model::ParseContentObject(data));
  // Data that does not parse leaves every field as it was.
  if (!dict) return;
  content = dict->stringObjectForKey("content");
  destructDuration = ks_model::UnsignedOf(dict->objectForKey("burnDuration"));
  extra = dict->stringObjectForKey("extra");
  decodeMentionedInfo(dict->objectForKey("mentionedInfo"));
  decodeUserInfo(dict->objectForKey("user"), source);
}

std::optional<std::vector<std::string>> KSTextMessage::getSearchableWords() const {
  // An absent or empty text gives no list at all rather than a list holding an empty word.
  if (!content || content->empty()) return std::nullopt;
  return std::vector<std::string>{*content};
}

std::optional<std::string> KSTextMessage::conversationDigest() const {
  // Checked before the text is touched, so the digest of a burning message does not reveal it.
  if (destructDuration != 0) return localizedDigest("BurnAfterRead");
  return digestOf(content.value_or(""));
}

void KSTextMessage::encodeWithCoder(base::Json& coder) const {
  KSCoder::putText(coder, "content", content);
  coder["burnDuration"] = destructDuration;
  KSCoder::putText(coder, "extra", extra);
}

void KSTextMessage::initWithCoder(const KSCoder& coder) {
  content = coder.text("content");
  destructDuration = coder.unsignedInteger("burnDuration");
  extra = coder.text("extra");
}
