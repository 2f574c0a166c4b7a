/*
 * Converts public-service articles and menu commands between typed objects and two JSON forms: the
 * message text that travels, and the archive kept through KSCoder. Both article messages leave the
 * inner objects to KSRichContentItem, whose withExtra flag decides whether an article's own extra
 * takes part, and that choice differs between the forms. The command message is built from a menu
 * item and encoded, but reads back only from the archive. Each message type has one lazily built
 * descriptor, and the list at the end hands these out for registration.
 */
#include "messaging/model/public_service_contents.h"

#include "messaging/infra/dictionary.h"
#include "messaging/infra/fw_log.h"
#include "messaging/model/internal/json_values.h"
#include "messaging/model/public_service_profile.h"

namespace {

// Forwards to the coder's own writer, so the message text and the archive follow one rule for
// optional texts.
void PutText(base::Json& json, const char* key, const std::optional<std::string>& value) {
  KSCoder::putText(json, key, value);
}

// The articles of an archive list: each element an article object as its JSON has it.
std::vector<std::shared_ptr<KSRichContentItem>> ArchivedItems(const KSCoder& coder,
                                                              const char* key) {
  std::vector<std::shared_ptr<KSRichContentItem>> items;
  auto list = ks_model::Member(coder.root(), key);
  // A missing key or a value that is not an array gives an empty list, not an error.
  if (!list || !list->is_array()) return items;
  for (const base::Json& entry : *list) {
    // Entries that are not objects are dropped, so [A, 5, B] yields two items. The extra is read
    // because the archive writers store it.
    if (entry.is_object()) items.push_back(KSRichContentItem::fromJson(entry, true));
  }
  return items;
}

}  // namespace

// --- KSRichContentItem ---

std::shared_ptr<KSRichContentItem> KSRichContentItem::messageWithTitle(
    std::optional<std::string> title, std::optional<std::string> digest,
    std::optional<std::string> imageURL, std::optional<std::string> url,
    std::optional<std::string> extra) {
  auto item = std::make_shared<KSRichContentItem>();
  item->title = std::move(title);
  item->digest = std::move(digest);
  item->imageURL = std::move(imageURL);
  item->url = std::move(url);
  item->extra = std::move(extra);
  return item;
}

// The fourth argument here is the extra, whereas in the five-argument form it is the address. The
// call below passes five arguments and so reaches that other overload.
std::shared_ptr<KSRichContentItem> KSRichContentItem::messageWithTitle(
    std::optional<std::string> title, std::optional<std::string> digest,
    std::optional<std::string> imageURL, std::optional<std::string> extra) {
  return messageWithTitle(std::move(title), std::move(digest), std::move(imageURL), std::nullopt,
                          std::move(extra));
}

// The keys must match those in fromJson, including "picurl" for imageURL.
base::Json KSRichContentItem::json(bool withExtra) const {
  base::Json object = base::Json::object();
  PutText(object, "title", title);
  PutText(object, "digest", digest);
  PutText(object, "picurl", imageURL);
  PutText(object, "url", url);
  if (withExtra) PutText(object, "extra", extra);
  return object;
}

std::shared_ptr<KSRichContentItem> KSRichContentItem::fromJson(const base::Json& object,
                                                               bool withExtra) {
  auto item = std::make_shared<KSRichContentItem>();
  auto view = KSDictionary::initWithDictionary(object);
  // The result is never null: without a usable view the caller gets an item with every field
  // unset, which is why callers store it unchecked.
  if (!view) return item;
  item->title = view->stringObjectForKey("title");
  item->digest = view->stringObjectForKey("digest");
  item->imageURL = view->stringObjectForKey("picurl");
  item->url = view->stringObjectForKey("url");
  if (withExtra) item->extra = view->stringObjectForKey("extra");
  return item;
}

// --- KSPublicServiceRichContentMessage ---

const KSMessageContentType& KSPublicServiceRichContentMessage::contentType() {
  // The descriptor is built on the first call, once even with several threads, and lives until the
  // program ends, so its address may be kept. The lambda supplies an empty message for a decoder
  // to fill.
  static const KSMessageContentType type(
      "KSPublicServiceRichContentMessage", kObjectName, KSMessagePersistentPersistedAndCounted,
      [] { return std::make_shared<KSPublicServiceRichContentMessage>(); });
  return type;
}

std::optional<std::string> KSPublicServiceRichContentMessage::encode() const {
  // An extra alone is not enough to send: without an article it is dropped too.
  if (!richContent) return std::nullopt;
  base::Json json = base::Json::object();
  // The single article is wrapped in a list, the shape decodeWithData looks for. Its own extra
  // stays out, so with article extra "a" and message extra "b" only "b" is written.
  json["articles"] = base::Json::array({richContent->json(/*withExtra=*/false)});
  PutText(json, "extra", extra);
  return ks_model::DumpCompact(json);
}

void KSPublicServiceRichContentMessage::decodeWithData(const std::optional<std::string>& data,
                                                       KSDecodeSource /*source*/) {
  auto dict = KSDictionary::initWithDictionary(ks_model::ParseContentObject(data));
  // Unreadable data leaves the message as it was.
  if (!dict) return;
  // This is read before the list is checked, so a payload without articles still replaces extra
  // while richContent keeps its value.
  extra = dict->stringObjectForKey("extra");
  auto articles = dict->objectForKey("articles");
  if (!articles || !articles->is_array()) return;
  for (const base::Json& entry : *articles) {
    if (!entry.is_object()) continue;
    richContent = KSRichContentItem::fromJson(entry, /*withExtra=*/false);
    // Stops at the first usable entry: [null, A, B] gives A, and B is ignored.
    return;
  }
}

void KSPublicServiceRichContentMessage::encodeWithCoder(base::Json& coder) const {
  // Unlike the message text, the archive holds one object instead of a list and keeps the
  // article's own extra.
  if (richContent) coder["richContent"] = richContent->json(/*withExtra=*/true);
  KSCoder::putText(coder, "extra", extra);
}

void KSPublicServiceRichContentMessage::initWithCoder(const KSCoder& coder) {
  if (auto item = coder.map("richContent")) richContent = KSRichContentItem::fromJson(*item, true);
  extra = coder.text("extra");
}

// --- KSPublicServiceMultiRichContentMessage ---

const KSMessageContentType& KSPublicServiceMultiRichContentMessage::contentType() {
  static const KSMessageContentType type(
      "KSPublicServiceMultiRichContentMessage", kObjectName,
      KSMessagePersistentPersistedAndCounted,
      [] { return std::make_shared<KSPublicServiceMultiRichContentMessage>(); });
  return type;
}

std::optional<std::string> KSPublicServiceMultiRichContentMessage::encode() const {
  base::Json articles = base::Json::array();
  for (const auto& item : richContents) {
    // Null pointers are skipped before the test for emptiness, so a list of one null encodes to
    // nullopt just like an empty one.
    if (item) articles.push_back(item->json(/*withExtra=*/true));
  }
  if (articles.empty()) return std::nullopt;
  base::Json json = base::Json::object();
  json["articles"] = std::move(articles);
  PutText(json, "extra", extra);
  return ks_model::DumpCompact(json);
}

void KSPublicServiceMultiRichContentMessage::decodeWithData(
    const std::optional<std::string>& data, KSDecodeSource source) {
  auto dict = KSDictionary::initWithDictionary(ks_model::ParseContentObject(data));
  if (!dict) return;
  // Clearing comes after the check above: unreadable data keeps the old articles, while a readable
  // object without "articles" empties the list.
  richContents.clear();
  if (auto articles = dict->objectForKey("articles"); articles && articles->is_array()) {
    for (const base::Json& entry : *articles) {
      if (entry.is_object()) {
        // The extra written by encode is not read here, so it survives an archive round trip but
        // not a trip through the message text.
        richContents.push_back(KSRichContentItem::fromJson(entry, /*withExtra=*/false));
      }
    }
  }
  extra = dict->stringObjectForKey("extra");
  decodeUserInfo(dict->objectForKey("user"), source);
}

void KSPublicServiceMultiRichContentMessage::encodeWithCoder(base::Json& coder) const {
  base::Json list = base::Json::array();
  for (const auto& item : richContents) {
    if (item) list.push_back(item->json(/*withExtra=*/true));
  }
  // The key is written even for an empty list, where encode would give nothing.
  coder["richContents"] = std::move(list);
  KSCoder::putText(coder, "extra", extra);
}

void KSPublicServiceMultiRichContentMessage::initWithCoder(const KSCoder& coder) {
  richContents = ArchivedItems(coder, "richContents");
  extra = coder.text("extra");
}

// --- KSPublicServiceCommandMessage ---

const KSMessageContentType& KSPublicServiceCommandMessage::contentType() {
  static const KSMessageContentType type(
      "KSPublicServiceCommandMessage", kObjectName, KSMessagePersistentNone,
      [] { return std::make_shared<KSPublicServiceCommandMessage>(); });
  return type;
}

std::shared_ptr<KSPublicServiceCommandMessage> KSPublicServiceCommandMessage::messageWithCommand(
    std::optional<std::string> command, std::optional<std::string> data) {
  auto message = std::make_shared<KSPublicServiceCommandMessage>();
  message->command = std::move(command);
  message->data = std::move(data);
  return message;
}

std::shared_ptr<KSPublicServiceCommandMessage> KSPublicServiceCommandMessage::messageFromMenuItem(
    const KSPublicServiceMenuItem& item) {
  switch (item.type) {
    case KSPublicServiceMenuItem::kClick:
      return messageWithCommand("CLICK", item.id);
    // A click carries the item's id and a view its address; extra stays unset in both cases.
    case KSPublicServiceMenuItem::kView:
      return messageWithCommand("VIEW", item.url);
    default:
      KSFwLog::log(KSLogLevelE, KSLogTypeDEB, "KSPublicServiceCommandMessage",
                   "\"fata error, this type message should not send\"");
      // Callers must check for null before they use the result.
      return nullptr;
  }
}

std::optional<std::string> KSPublicServiceCommandMessage::encode() const {
  base::Json json = base::Json::object();
  // An empty command is left out just like an absent one. The archive writer below makes no such
  // check of its own.
  if (command && !command->empty()) json["cmd"] = *command;
  PutText(json, "data", data);
  PutText(json, "extra", extra);
  // The base class adds its shared parts to the same object, with mentions and burn duration
  // switched off. The two article encoders do not make this call.
  encodeSharedParts(json, /*withMentionedInfo=*/false, /*withBurnDuration=*/false);
  return ks_model::DumpCompact(json);
}

void KSPublicServiceCommandMessage::encodeWithCoder(base::Json& coder) const {
  KSCoder::putText(coder, "cmd", command);
  KSCoder::putText(coder, "data", data);
  KSCoder::putText(coder, "extra", extra);
}

// This is the only way to refill a command, since its decodeWithData does nothing.
void KSPublicServiceCommandMessage::initWithCoder(const KSCoder& coder) {
  command = coder.text("cmd");
  data = coder.text("data");
  extra = coder.text("extra");
}

const std::vector<const KSMessageContentType*>& KSPublicServiceMessageContentTypes() {
  // The stored pointers stay valid because each descriptor is a function-local static; the first
  // call here also builds those not yet built.
  static const std::vector<const KSMessageContentType*> types = {
      &KSPublicServiceMultiRichContentMessage::contentType(),
      &KSPublicServiceRichContentMessage::contentType(),
      &KSPublicServiceCommandMessage::contentType(),
  };
  return types;
}
