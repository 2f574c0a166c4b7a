/*
 * Implements what content types share: JSON parts, archive form, wire form and digest limit. In
 * archiving, the base handles the class and wire name while virtual hooks handle the type's own
 * keys, and restoring looks the type up in a mapper before it creates an object. encodeForWire()
 * works on the result of the virtual encode(), so a type supplies its stored form and path removal
 * is applied on top. Decoding passes a source along, which decides whether a device file address
 * may stay.
 */
#include "messaging/model/message_content.h"

#include "messaging/infra/dictionary.h"
#include "messaging/model/internal/json_values.h"
#include "messaging/model/message_mapper.h"
#include "platform/base/bundle.h"

namespace {
// Shares one map with the type's own keys. The encodeWithCoder hook runs after this entry is set,
// so a type that wrote the same key would overwrite the wire name and break the lookup on restore.
constexpr char kObjectNameKey[] = "$objectName";
}  // namespace

KSMessageContentType::KSMessageContentType(std::string className, std::string objectName,
                                           uint32_t persistentFlag, Factory factory,
                                           bool hasDecoder)
    : class_name_(std::move(className)),
      object_name_(std::move(objectName)),
      persistent_flag_(persistentFlag),
      factory_(std::move(factory)),
      has_decoder_(hasDecoder) {}

const KSMessageContentType& KSMessageContent::contentType() {
  // Built on the first call; the language makes concurrent first calls wait until it is complete.
  static const KSMessageContentType type("KSMessageContent", kUndefinedObjectName,
                                         KSMessagePersistentPersistedAndCounted,
                                         [] { return std::make_shared<KSMessageContent>(); });
  return type;
}

void KSMessageContent::decodeWithData(const std::optional<std::string>& data, KSDecodeSource) {
  // The bytes are kept unparsed whatever the source, and passing nothing clears an earlier value.
  rawJSONData = data;
}

base::Json KSMessageContent::archive() const {
  // messageType() is virtual, so the archive names the concrete type. A subclass that did not
  // override it would be archived, and later restored, as its parent.
  base::Json coder = KSCoder::archiveOf(messageType().className());
  coder[kObjectNameKey] = getObjectName();
  encodeWithCoder(coder);
  return coder;
}

std::shared_ptr<KSMessageContent> KSMessageContent::unarchive(const base::Json& coder) {
  return unarchive(coder, KSMessageMapper::sharedMapper());
}

std::shared_ptr<KSMessageContent> KSMessageContent::unarchive(const base::Json& coder,
                                                              const KSMessageMapper& mapper) {
  auto className = KSCoder::classOf(coder);
  if (!className) return nullptr;
  auto objectName = coder.find(kObjectNameKey);
  if (objectName == coder.end() || !objectName->is_string()) return nullptr;
  auto type = mapper.messageClassWithTypeIdenfifier(objectName->get<std::string>());
  // Only the registered type of that wire name, and only when the archive names its class.
  if (!type || type->className() != *className) return nullptr;
  auto content = type->create();
  if (!content) return nullptr;
  auto reader = KSCoder::open(coder, *className);
  content->initWithCoder(*reader);
  return content;
}

base::Json KSMessageContent::encodeUserInfo(const KSUserInfo& info) {
  base::Json user = base::Json::object();
  KSCoder::putText(user, "name", info.storedName());
  KSCoder::putText(user, "portrait", info.portraitUri);
  KSCoder::putText(user, "id", info.userId);
  KSCoder::putText(user, "extra", info.extra);
  return user;
}

void KSMessageContent::decodeUserInfo(const std::optional<base::Json>& value,
                                      KSDecodeSource source) {
  auto dict = KSDictionary::initWithDictionary(value);
  // Without a dictionary the current senderUserInfo stays as it was. Otherwise a new object
  // replaces it at the end, so a holder of the old pointer sees no change.
  if (!dict) return;
  auto info = std::make_shared<KSUserInfo>();
  info->userId = dict->stringObjectForKey("id");
  info->setName(dict->stringObjectForKey("name"));
  auto portrait = dict->stringObjectForKey("portrait");
  // "icon" is a fallback for reading only; encodeUserInfo writes the address back as "portrait".
  // The choice is made before the address is filtered, so a portrait dropped as a device file does
  // not fall back to "icon".
  if (!portrait) portrait = dict->stringObjectForKey("icon");
  info->portraitUri = trustedAddress(std::move(portrait), source);
  info->extra = dict->stringObjectForKey("extra");
  senderUserInfo = std::move(info);
}

base::Json KSMessageContent::encodeMentionedInfo(const KSMentionedInfo& info) {
  base::Json mention = base::Json::object();
  mention["type"] = info.type;
  // A list set together with another type is not written, matching the decoder, which reads it for
  // this type alone.
  if (info.type == KSMentionedInfo::kMentionedUsers && info.userIdList) {
    mention["userIdList"] = *info.userIdList;
  }
  KSCoder::putText(mention, "mentionedContent", info.mentionedContent);
  return mention;
}

void KSMessageContent::decodeMentionedInfo(const std::optional<base::Json>& value) {
  auto dict = KSDictionary::initWithDictionary(value);
  if (!dict) return;
  auto info = std::make_shared<KSMentionedInfo>();
  const uint64_t type = ks_model::UnsignedOf(dict->numberObjectForKey("type"));
  // Caps the value instead of casting it: 4294967298 becomes 4294967295, while a plain cast would
  // give 2 and could turn an out-of-range type into a defined one.
  info->type = type > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(type);
  if (info->type == KSMentionedInfo::kMentionedUsers) {
    info->userIdList = ks_model::PlainTextList(dict->objectForKey("userIdList"));
  }
  info->mentionedContent = ks_model::PlainText(dict->objectForKey("mentionedContent"));
  mentionedInfo = std::move(info);
}

namespace {

constexpr char kLocalPathKey[] = "localPath";

// Removes the key at this level before descending, so whatever is stored under it goes too. For
// example {"localPath":"/a","items":[{"localPath":"/b","n":1}]} becomes {"items":[{"n":1}]}.
void EraseLocalPaths(base::Json& value) {
  if (value.is_object()) {
    value.erase(kLocalPathKey);
    for (auto& [key, member] : value.items()) EraseLocalPaths(member);
  } else if (value.is_array()) {
    for (auto& element : value) EraseLocalPaths(element);
  }
}

}  // namespace

std::optional<std::string> KSMessageContent::encodeForWire() const {
  std::optional<std::string> json = encode();
  // Without the quoted key in the text, the encoded bytes are returned unchanged and unparsed. A
  // hit may also be a value, as in {"name":"localPath"}; then nothing is erased and the JSON is
  // merely written out again.
  if (!json || json->find(std::string("\"") + kLocalPathKey + "\"") == std::string::npos) {
    return json;
  }
  std::optional<base::Json> object = ks_model::ParseContentJson(json);
  // Bytes that are no JSON hold no key either.
  if (!object) return json;
  EraseLocalPaths(*object);
  return ks_model::DumpCompact(*object);
}

// The two flags let a type leave out parts, while "user" has no flag. Entries already in json
// under these keys are replaced.
void KSMessageContent::encodeSharedParts(base::Json& json, bool withMentionedInfo,
                                         bool withBurnDuration) const {
  if (senderUserInfo) json["user"] = encodeUserInfo(*senderUserInfo);
  if (withMentionedInfo && mentionedInfo)
    json["mentionedInfo"] = encodeMentionedInfo(*mentionedInfo);
  if (withBurnDuration && destructDuration != 0) json["burnDuration"] = destructDuration;
}

std::string KSMessageContent::localizedDigest(std::string_view key) {
  return digestOf(base::Bundle::main().localized(key, KSDigestTable));
}

std::string KSMessageContent::digestOf(std::string_view text) {
  // The limit counts bytes, not characters: 511 ASCII letters followed by a three-byte character
  // are cut to 511 bytes, since that character would end at byte 514.
  return ks_model::Utf8Prefix(text, KSMaxDigestBytes);
}

std::optional<std::string> KSMessageContent::trustedAddress(std::optional<std::string> address,
                                                            KSDecodeSource source) {
  // Both conditions must hold for a drop: a device file address from kLocal and a web address from
  // kNetwork are returned as they came.
  if (address && source == KSDecodeSource::kNetwork && ks_model::IsLocalFileAddress(*address)) {
    return std::nullopt;
  }
  return address;
}

const KSMessageContentType& KSUnknownMessage::contentType() {
  // The flag has both the persisted and the counted bit, the same as the base type.
  static const KSMessageContentType type("KSUnknownMessage", kObjectName,
                                         KSMessagePersistentPersistedAndCounted,
                                         [] { return std::make_shared<KSUnknownMessage>(); });
  return type;
}
