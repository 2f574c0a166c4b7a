/*
 * Turns seven kinds of notification content into wire JSON and back, and into archives and back.
 * Five of them describe their text fields in a table of keys and member pointers, and three small
 * helpers walk that table for encoding, decoding and archive work; the discussion and chat-room
 * notices handle their fields by hand because they also carry an integer type. A content is made
 * by its named factory or by the function stored in its type descriptor, and decoding then fills
 * it in place. Wire decoding reads the notice's own fields first and the nested user last, passing
 * on the data's source.
 */
#include "messaging/model/notification_messages.h"

#include <initializer_list>
#include <utility>

#include "messaging/infra/dictionary.h"
#include "messaging/model/internal/json_values.h"

namespace {

// One text field of a notice: its JSON and archive key and the member it fills.
template <class T>
struct TextField {
  const char* key;
  // A pointer to member names a field without naming an object, so one table serves any instance
  // of T.
  std::optional<std::string> T::*member;
};

template <class T>
void PutTexts(base::Json& json, const T& notice, std::initializer_list<TextField<T>> fields) {
  // The member access binds tighter than the pointer-to-member operator, so this reads as
  // notice.*(field.member) and needs no brackets.
  for (const auto& field : fields) KSCoder::putText(json, field.key, notice.*field.member);
}

template <class T>
void ReadTexts(const KSDictionary& dict, T& notice, std::initializer_list<TextField<T>> fields) {
  // Each field in the table is assigned, whatever the reader returns, so decoding into a notice
  // that already holds values overwrites them.
  for (const auto& field : fields) notice.*field.member = dict.stringObjectForKey(field.key);
}

template <class T>
void RestoreTexts(const KSCoder& coder, T& notice, std::initializer_list<TextField<T>> fields) {
  // The counterpart of PutTexts for archives. It uses the same keys as the wire form, so renaming
  // a key in a table also changes which archives can be read back.
  for (const auto& field : fields) notice.*field.member = coder.text(field.key);
}

// The typed-reader decode shared by the notices: bytes that are not a JSON object are kept as
// rawJSONData and change no field.
std::optional<KSDictionary> OpenNotice(KSMessageContent& notice,
                                       const std::optional<std::string>& data) {
  // Absent bytes end here before any parsing, so even rawJSONData keeps its value. An empty result
  // tells the caller to stop.
  if (!data) return std::nullopt;
  auto dict = KSDictionary::initWithDictionary(ks_model::ParseContentObject(data));
  // For example, "[1]" parses but is no object, so it is kept here as raw text and the caller
  // returns with its fields untouched. A successful parse does not touch rawJSONData.
  if (!dict) notice.rawJSONData = data;
  return dict;
}

// Serves as the descriptor's factory, so a decoder can make the right class from a wire name
// alone. The pointer is to the base class, but make_shared remembers T, so the object is destroyed
// as a T.
template <class T>
std::shared_ptr<KSMessageContent> NewContent() {
  return std::make_shared<T>();
}

using Group = KSGroupNotificationMessage;
using Info = KSInformationNotificationMessage;
using Contact = KSContactNotificationMessage;
using Profile = KSProfileNotificationMessage;
using Command = KSCommandNotificationMessage;

// These tables drive encoding, decoding and archiving together, so a text field added here takes
// part in each of them; the named factory still has to set it. The array behind a namespace-scope
// initializer_list lives as long as the list, and passing the list by value copies no entries. The
// user is missing because it is an object, not text.
const std::initializer_list<TextField<Group>> kGroupFields = {
    {"operation", &Group::operation},
    {"operatorUserId", &Group::operatorUserId},
    {"data", &Group::data},
    {"message", &Group::message},
    {"extra", &Group::extra}};
const std::initializer_list<TextField<Info>> kInfoFields = {{"message", &Info::message},
                                                            {"extra", &Info::extra}};
// The keys are part of the wire format, so they must not follow a rename of the C++ members; the
// member pointer beside each key is what may change.
const std::initializer_list<TextField<Contact>> kContactFields = {
    {"operation", &Contact::operation},
    {"sourceUserId", &Contact::sourceUserId},
    {"targetUserId", &Contact::targetUserId},
    {"message", &Contact::message},
    {"extra", &Contact::extra}};
const std::initializer_list<TextField<Profile>> kProfileFields = {
    {"operation", &Profile::operation}, {"data", &Profile::data}, {"extra", &Profile::extra}};
// A command has just these two texts. It has no extra entry, unlike the other four tables.
const std::initializer_list<TextField<Command>> kCommandFields = {{"name", &Command::name},
                                                                  {"data", &Command::data}};

}  // namespace

// --- KSGroupNotificationMessage ---

const KSMessageContentType& KSGroupNotificationMessage::contentType() {
  // Built on the first call, with initialization that the language makes thread-safe, and alive
  // until the process ends, so the returned reference can be kept.
  static const KSMessageContentType type("KSGroupNotificationMessage", kObjectName,
                                         KSMessagePersistentPersisted, NewContent<Group>);
  return type;
}

// Takes the texts by value and moves them in, so a caller that passes temporaries pays for no
// copy. Nothing is checked here, and an absent argument stays absent in the notice.
std::shared_ptr<KSGroupNotificationMessage> KSGroupNotificationMessage::notificationWithOperation(
    std::optional<std::string> operation, std::optional<std::string> operatorUserId,
    std::optional<std::string> data, std::optional<std::string> message,
    std::optional<std::string> extra) {
  auto notice = std::make_shared<Group>();
  notice->operation = std::move(operation);
  notice->operatorUserId = std::move(operatorUserId);
  notice->data = std::move(data);
  notice->message = std::move(message);
  notice->extra = std::move(extra);
  return notice;
}

std::optional<std::string> KSGroupNotificationMessage::encode() const {
  base::Json json = base::Json::object();
  PutTexts(json, *this, kGroupFields);
  // The shared parts go into the same top-level object as the notice's own texts, so a new key in
  // the table must not collide with one written there.
  encodeSharedParts(json, false, false);
  return ks_model::DumpCompact(json);
}

void KSGroupNotificationMessage::decodeWithData(const std::optional<std::string>& bytes,
                                                KSDecodeSource source) {
  // This must come before any field is read: without a dictionary the method returns at once, so
  // bad bytes neither clear the texts nor reach the user decoding.
  auto dict = OpenNotice(*this, bytes);
  if (!dict) return;
  ReadTexts(*dict, *this, kGroupFields);
  // The user is a nested object and so is read apart from the table. The source is passed on
  // unchanged, since the shared decoder needs to know where the data came from.
  decodeUserInfo(dict->objectForKey("user"), source);
}

// The archive form writes the table's texts and nothing else: the user and rawJSONData are not
// stored by this method.
void KSGroupNotificationMessage::encodeWithCoder(base::Json& coder) const {
  PutTexts(coder, *this, kGroupFields);
}

void KSGroupNotificationMessage::initWithCoder(const KSCoder& coder) {
  RestoreTexts(coder, *this, kGroupFields);
}

// --- KSInformationNotificationMessage ---

const KSMessageContentType& KSInformationNotificationMessage::contentType() {
  static const KSMessageContentType type("KSInformationNotificationMessage", kObjectName,
                                         KSMessagePersistentPersisted, NewContent<Info>);
  return type;
}

// This notice has just a message and an extra; the message is also what the conversation digest is
// made from.
std::shared_ptr<KSInformationNotificationMessage>
KSInformationNotificationMessage::notificationWithMessage(std::optional<std::string> message,
                                                          std::optional<std::string> extra) {
  auto notice = std::make_shared<Info>();
  notice->message = std::move(message);
  notice->extra = std::move(extra);
  return notice;
}

std::optional<std::string> KSInformationNotificationMessage::encode() const {
  base::Json json = base::Json::object();
  PutTexts(json, *this, kInfoFields);
  encodeSharedParts(json, false, false);
  return ks_model::DumpCompact(json);
}

void KSInformationNotificationMessage::decodeWithData(const std::optional<std::string>& bytes,
                                                      KSDecodeSource source) {
  auto dict = OpenNotice(*this, bytes);
  // Both absent bytes and bytes that are not an object end here; the two differ only in that
  // OpenNotice has kept the latter as rawJSONData.
  if (!dict) return;
  ReadTexts(*dict, *this, kInfoFields);
  decodeUserInfo(dict->objectForKey("user"), source);
}

std::optional<std::string> KSInformationNotificationMessage::conversationDigest() const {
  // An absent message is turned into an empty string first, so digestOf gets a text in either
  // case.
  return digestOf(message.value_or(""));
}

void KSInformationNotificationMessage::encodeWithCoder(base::Json& coder) const {
  PutTexts(coder, *this, kInfoFields);
}

void KSInformationNotificationMessage::initWithCoder(const KSCoder& coder) {
  RestoreTexts(coder, *this, kInfoFields);
}

// --- KSContactNotificationMessage ---

const KSMessageContentType& KSContactNotificationMessage::contentType() {
  static const KSMessageContentType type("KSContactNotificationMessage", kObjectName,
                                         KSMessagePersistentPersisted, NewContent<Contact>);
  return type;
}

std::shared_ptr<KSContactNotificationMessage>
KSContactNotificationMessage::notificationWithOperation(std::optional<std::string> operation,
                                                        std::optional<std::string> sourceUserId,
                                                        std::optional<std::string> targetUserId,
                                                        std::optional<std::string> message,
                                                        std::optional<std::string> extra) {
  // The two user ids have the same type and stand side by side in the parameter list, so the
  // compiler does not notice when a caller swaps them.
  auto notice = std::make_shared<Contact>();
  notice->operation = std::move(operation);
  notice->sourceUserId = std::move(sourceUserId);
  notice->targetUserId = std::move(targetUserId);
  notice->message = std::move(message);
  notice->extra = std::move(extra);
  return notice;
}

std::optional<std::string> KSContactNotificationMessage::encode() const {
  base::Json json = base::Json::object();
  // The helper deduces its type from both the notice and the table, so passing another class's
  // table fails to compile.
  PutTexts(json, *this, kContactFields);
  encodeSharedParts(json, false, false);
  return ks_model::DumpCompact(json);
}

void KSContactNotificationMessage::decodeWithData(const std::optional<std::string>& bytes,
                                                  KSDecodeSource source) {
  auto dict = OpenNotice(*this, bytes);
  if (!dict) return;
  ReadTexts(*dict, *this, kContactFields);
  decodeUserInfo(dict->objectForKey("user"), source);
}

void KSContactNotificationMessage::encodeWithCoder(base::Json& coder) const {
  PutTexts(coder, *this, kContactFields);
}

// The keys read here are those encodeWithCoder wrote, because both methods walk kContactFields.
void KSContactNotificationMessage::initWithCoder(const KSCoder& coder) {
  RestoreTexts(coder, *this, kContactFields);
}

// --- KSProfileNotificationMessage ---

const KSMessageContentType& KSProfileNotificationMessage::contentType() {
  static const KSMessageContentType type("KSProfileNotificationMessage", kObjectName,
                                         KSMessagePersistentPersisted, NewContent<Profile>);
  return type;
}

std::shared_ptr<KSProfileNotificationMessage>
KSProfileNotificationMessage::notificationWithOperation(std::optional<std::string> operation,
                                                        std::optional<std::string> data,
                                                        std::optional<std::string> extra) {
  // No user is set here: the factory fills the three texts of the table, and a user arrives
  // through decoding.
  auto notice = std::make_shared<Profile>();
  notice->operation = std::move(operation);
  notice->data = std::move(data);
  notice->extra = std::move(extra);
  return notice;
}

std::optional<std::string> KSProfileNotificationMessage::encode() const {
  base::Json json = base::Json::object();
  PutTexts(json, *this, kProfileFields);
  return ks_model::DumpCompact(json);
}

void KSProfileNotificationMessage::decodeWithData(const std::optional<std::string>& bytes,
                                                  KSDecodeSource source) {
  auto dict = OpenNotice(*this, bytes);
  if (!dict) return;
  ReadTexts(*dict, *this, kProfileFields);
  decodeUserInfo(dict->objectForKey("user"), source);
}

// Uses the keys of the wire form, since both take them from kProfileFields.
void KSProfileNotificationMessage::encodeWithCoder(base::Json& coder) const {
  PutTexts(coder, *this, kProfileFields);
}

void KSProfileNotificationMessage::initWithCoder(const KSCoder& coder) {
  RestoreTexts(coder, *this, kProfileFields);
}

// --- KSCommandNotificationMessage ---

const KSMessageContentType& KSCommandNotificationMessage::contentType() {
  static const KSMessageContentType type("KSCommandNotificationMessage", kObjectName,
                                         KSMessagePersistentPersisted, NewContent<Command>);
  return type;
}

std::shared_ptr<KSCommandNotificationMessage> KSCommandNotificationMessage::notificationWithName(
    std::optional<std::string> name, std::optional<std::string> data) {
  auto notice = std::make_shared<Command>();
  notice->name = std::move(name);
  notice->data = std::move(data);
  return notice;
}

std::optional<std::string> KSCommandNotificationMessage::encode() const {
  base::Json json = base::Json::object();
  PutTexts(json, *this, kCommandFields);
  encodeSharedParts(json, false, false);
  return ks_model::DumpCompact(json);
}

void KSCommandNotificationMessage::decodeWithData(const std::optional<std::string>& bytes,
                                                  KSDecodeSource source) {
  auto dict = OpenNotice(*this, bytes);
  if (!dict) return;
  // The data text is copied as it is and not parsed, so its meaning is left to whoever reads the
  // notice.
  ReadTexts(*dict, *this, kCommandFields);
  decodeUserInfo(dict->objectForKey("user"), source);
}

void KSCommandNotificationMessage::encodeWithCoder(base::Json& coder) const {
  PutTexts(coder, *this, kCommandFields);
}

// Assigns both fields from the archive, so restoring into a notice that is already filled replaces
// its name and data.
void KSCommandNotificationMessage::initWithCoder(const KSCoder& coder) {
  RestoreTexts(coder, *this, kCommandFields);
}

// --- KSDiscussionNotificationMessage ---

const KSMessageContentType& KSDiscussionNotificationMessage::contentType() {
  static const KSMessageContentType type("KSDiscussionNotificationMessage", kObjectName,
                                         KSMessagePersistentPersisted,
                                         NewContent<KSDiscussionNotificationMessage>);
  return type;
}

std::shared_ptr<KSDiscussionNotificationMessage>
KSDiscussionNotificationMessage::notificationWithType(int64_t type,
                                                      std::optional<std::string> operatorId,
                                                      std::optional<std::string> extension) {
  auto notice = std::make_shared<KSDiscussionNotificationMessage>();
  notice->type = type;
  // Absent texts become empty strings here, whereas the other factories in this group keep them
  // absent. For example, leaving out the extension gives "" rather than no value, so a presence
  // test does not tell whether the caller passed one.
  notice->operatorId = operatorId.value_or("");
  notice->extension = extension.value_or("");
  return notice;
}

std::optional<std::string> KSDiscussionNotificationMessage::encode() const {
  base::Json json = base::Json::object();
  json["type"] = type;
  // The wire key is "operator" while the archive uses "operatorId", so a table with one key per
  // field could not serve both. Keep each name paired with its own reader: decodeWithData for the
  // wire, initWithCoder for the archive.
  KSCoder::putText(json, "operator", operatorId);
  KSCoder::putText(json, "extension", extension);
  encodeSharedParts(json, false, false);
  return ks_model::DumpCompact(json);
}

void KSDiscussionNotificationMessage::decodeWithData(const std::optional<std::string>& bytes,
                                                     KSDecodeSource source) {
  auto dict = OpenNotice(*this, bytes);
  if (!dict) return;
  // The type is an integer, so it goes through the number reader instead of the text helpers, and
  // it is overwritten whenever the bytes held an object.
  type = ks_model::IntegerOf(dict->numberObjectForKey("type"));
  operatorId = dict->stringObjectForKey("operator");
  extension = dict->stringObjectForKey("extension");
  decodeUserInfo(dict->objectForKey("user"), source);
}

void KSDiscussionNotificationMessage::encodeWithCoder(base::Json& coder) const {
  coder["type"] = type;
  // The archive's own name for this field; initWithCoder must ask for the same one, or the
  // operator is lost on restore.
  KSCoder::putText(coder, "operatorId", operatorId);
  KSCoder::putText(coder, "extension", extension);
}

void KSDiscussionNotificationMessage::initWithCoder(const KSCoder& coder) {
  type = coder.integer("type");
  operatorId = coder.text("operatorId");
  extension = coder.text("extension");
}

// --- KSChatroomKVNotificationMessage ---

const KSMessageContentType& KSChatroomKVNotificationMessage::contentType() {
  // This is the one descriptor in the group that uses KSMessagePersistentNone; the other six use
  // KSMessagePersistentPersisted.
  static const KSMessageContentType type("KSChatroomKVNotificationMessage", kObjectName,
                                         KSMessagePersistentNone,
                                         NewContent<KSChatroomKVNotificationMessage>);
  return type;
}

std::shared_ptr<KSChatroomKVNotificationMessage>
KSChatroomKVNotificationMessage::notificationWithType(int64_t type, std::optional<std::string> key,
                                                      std::optional<std::string> value,
                                                      std::optional<std::string> extra) {
  // Unlike the discussion factory, this one moves the optionals in as they are, so an absent value
  // remains distinct from an empty one.
  auto notice = std::make_shared<KSChatroomKVNotificationMessage>();
  notice->type = type;
  notice->key = std::move(key);
  notice->value = std::move(value);
  notice->extra = std::move(extra);
  return notice;
}

std::optional<std::string> KSChatroomKVNotificationMessage::encode() const {
  base::Json json = base::Json::object();
  json["type"] = type;
  KSCoder::putText(json, "key", key);
  KSCoder::putText(json, "value", value);
  KSCoder::putText(json, "extra", extra);
  encodeSharedParts(json, false, false);
  return ks_model::DumpCompact(json);
}

void KSChatroomKVNotificationMessage::decodeWithData(const std::optional<std::string>& bytes,
                                                     KSDecodeSource source) {
  // Absent bytes change nothing, which is not so for unreadable ones: those go on as an empty map
  // and reach the assignments below.
  if (!bytes) return;
  // Plain map, no typed reader: unparsable bytes and non-objects read as an empty map.
  base::Json json = ks_model::ParseContentObject(bytes).value_or(base::Json::object());
  // With bytes such as "[1]" the map is empty, so these four fields are replaced by what the
  // helpers give for a missing member. The bytes are not kept in rawJSONData either, in contrast
  // to the notices that use OpenNotice.
  type = ks_model::IntegerOf(ks_model::Member(json, "type"));
  key = ks_model::PlainText(ks_model::Member(json, "key"));
  value = ks_model::PlainText(ks_model::Member(json, "value"));
  extra = ks_model::PlainText(ks_model::Member(json, "extra"));
  decodeUserInfo(ks_model::Member(json, "user"), source);
}

void KSChatroomKVNotificationMessage::encodeWithCoder(base::Json& coder) const {
  // Here the archive and the wire share the keys type, key, value and extra, but they are spelled
  // out in four methods, so a change to one has to be made in its counterpart too.
  coder["type"] = type;
  KSCoder::putText(coder, "key", key);
  KSCoder::putText(coder, "value", value);
  KSCoder::putText(coder, "extra", extra);
}

// Reads back the four keys encodeWithCoder wrote; the user is not among them and is left as it
// was.
void KSChatroomKVNotificationMessage::initWithCoder(const KSCoder& coder) {
  type = coder.integer("type");
  key = coder.text("key");
  value = coder.text("value");
  extra = coder.text("extra");
}
