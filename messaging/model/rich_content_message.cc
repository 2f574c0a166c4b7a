/*
 * Builds rich-content cards, converts them to and from wire JSON and archives, and gives their
 * words for search. Cards made by the factories have each text present, if only as an empty
 * string, while decoded or restored ones may have absent texts, so readers must handle both. The
 * wire and archive forms share key names that differ from the members: digest is "content" and
 * imageURL is "imageUri".
 */
#include "messaging/model/rich_content_message.h"

#include "messaging/infra/dictionary.h"
#include "messaging/model/internal/json_values.h"

const KSMessageContentType& KSRichContentMessage::contentType() {
  static const KSMessageContentType type("KSRichContentMessage", kObjectName,
                                         KSMessagePersistentPersistedAndCounted,
                                         [] { return std::make_shared<KSRichContentMessage>(); });
  return type;
}

std::shared_ptr<KSRichContentMessage> KSRichContentMessage::messageWithTitle(
    std::optional<std::string> title, std::optional<std::string> digest,
    std::optional<std::string> imageURL, std::optional<std::string> url,
    std::optional<std::string> extra) {
  auto card = std::make_shared<KSRichContentMessage>();
  // Absent arguments become empty strings, so a built card never has an unset text field.
  card->title = title.value_or("");
  card->digest = digest.value_or("");
  card->imageURL = imageURL.value_or("");
  card->url = url.value_or("");
  card->extra = extra.value_or("");
  return card;
}

// The fourth argument is the extra, not the address. Passing nullopt for the address makes url an
// empty string on the new card.
std::shared_ptr<KSRichContentMessage> KSRichContentMessage::messageWithTitle(
    std::optional<std::string> title, std::optional<std::string> digest,
    std::optional<std::string> imageURL, std::optional<std::string> extra) {
  return messageWithTitle(std::move(title), std::move(digest), std::move(imageURL), std::nullopt,
                          std::move(extra));
}

std::optional<std::string> KSRichContentMessage::encode() const {
  base::Json json = base::Json::object();
  KSCoder::putText(json, "imageUri", imageURL);
  KSCoder::putText(json, "extra", extra);
  KSCoder::putText(json, "content", digest);
  KSCoder::putText(json, "title", title);
  KSCoder::putText(json, "url", url);
  encodeSharedParts(json, /*withMentionedInfo=*/false, /*withBurnDuration=*/false);
  return ks_model::DumpCompact(json);
}

void KSRichContentMessage::decodeWithData(const std::optional<std::string>& data,
                                          KSDecodeSource source) {
  auto dict = KSDictionary::initWithDictionary(ks_model::ParseContentObject(data));
  // Covers both absent data and text that is no JSON object. The card stays as it was, and this
  // type doesn't put the text in rawJSONData.
  if (!dict) return;
  // The picture address and the link below depend on where the data came from, so the source is
  // passed along; title, digest and extra are taken as read.
  imageURL = trustedAddress(dict->stringObjectForKey("imageUri"), source);
  title = dict->stringObjectForKey("title");
  extra = dict->stringObjectForKey("extra");
  digest = dict->stringObjectForKey("content");
  url = trustedAddress(dict->stringObjectForKey("url"), source);
  decodeUserInfo(dict->objectForKey("user"), source);
}

// Gives the title first, then the digest. The result always holds a list, which is empty when
// there is nothing to search.
std::optional<std::vector<std::string>> KSRichContentMessage::getSearchableWords() const {
  std::vector<std::string> words;
  // Both tests are needed: the text is absent on some decoded cards and empty on cards built
  // without one.
  if (title && !title->empty()) words.push_back(*title);
  if (digest && !digest->empty()) words.push_back(*digest);
  return words;
}

void KSRichContentMessage::encodeWithCoder(base::Json& coder) const {
  KSCoder::putText(coder, "title", title);
  KSCoder::putText(coder, "content", digest);
  KSCoder::putText(coder, "imageUri", imageURL);
  KSCoder::putText(coder, "url", url);
  KSCoder::putText(coder, "extra", extra);
}

// Uses the wire key names, so "content" goes to digest. Addresses are restored as stored, without
// the source check that decodeWithData applies.
void KSRichContentMessage::initWithCoder(const KSCoder& coder) {
  title = coder.text("title");
  digest = coder.text("content");
  imageURL = coder.text("imageUri");
  url = coder.text("url");
  extra = coder.text("extra");
}
