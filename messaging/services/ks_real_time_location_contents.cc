/*
 * Turns the location-sharing contents into JSON and back, and describes them to the messaging
 * layer by object name, storage flag and factory. Encoding starts from an empty object, adds a
 * content's own fields where it has them, then "extra" and "user" through putShared; decoding
 * parses once and hands that object to takeShared. Data that does not parse to an object leaves
 * the content as it was.
 */
#include "messaging/services/ks_real_time_location_contents.h"

#include "messaging/model/coder.h"
#include "messaging/model/internal/json_values.h"
#include "platform/base/bundle.h"

using ks_model::Member;

namespace {

// A missing member and one of another JSON type both read as 0, so a latitude sent as the text
// "31.2" gives 0.0.
double NumberOf(const std::optional<base::Json>& value) {
  return value && value->is_number() ? value->get<double>() : 0.0;
}

}  // namespace

void KSRealTimeLocationContent::putShared(base::Json& json, const KSMessageContent& self,
                                          bool alwaysExtra) const {
  // A set extra is written as it is and an unset one is written under alwaysExtra; otherwise the
  // key is left out. In the second case the receiver ends up with extra set, so "unset" does not
  // survive that round trip.
  if (extra) {
    json["extra"] = *extra;
  } else if (alwaysExtra) {
    json["extra"] = "";
  }
  if (self.senderUserInfo) json["user"] = KSMessageContent::encodeUserInfo(*self.senderUserInfo);
}

// Overwrites what it finds: an "extra" or "user" that is absent or of the wrong type leaves the
// value the content already had.
void KSRealTimeLocationContent::takeShared(const base::Json& json, KSMessageContent& self,
                                           KSDecodeSource source) {
  auto text = Member(json, "extra");
  if (text && text->is_string()) extra = text->get<std::string>();
  auto user = Member(json, "user");
  if (user && user->is_object()) self.decodeUserInfo(user, source);
}

std::optional<std::string> KSRealTimeLocationContent::encodeShared(const KSMessageContent& self,
                                                                   bool alwaysExtra) const {
  // An explicit object, so a content with nothing set still encodes as one and decodeShared can
  // read it back.
  base::Json json = base::Json::object();
  putShared(json, self, alwaysExtra);
  return ks_model::DumpCompact(json);
}

void KSRealTimeLocationContent::decodeShared(const std::optional<std::string>& data,
                                             KSMessageContent& self, KSDecodeSource source) {
  if (auto json = ks_model::ParseContentObject(data)) takeShared(*json, self, source);
}

// --- Start. ---

const KSMessageContentType& KSRealTimeLocationStartMessage::contentType() {
  // Built once, on the first call, even when threads race for it; later calls return the same
  // object, so its address can be kept.
  static const KSMessageContentType type("KSRealTimeLocationStartMessage", kObjectName,
                                         KSMessagePersistentPersistedAndCounted,
                                         KSFactoryOf<KSRealTimeLocationStartMessage>());
  return type;
}

std::optional<std::string> KSRealTimeLocationStartMessage::conversationDigest() const {
  return localizedDigest(kObjectName);
}

// --- Join. ---

const KSMessageContentType& KSRealTimeLocationJoinMessage::contentType() {
  static const KSMessageContentType type("KSRealTimeLocationJoinMessage", kObjectName,
                                         KSMessagePersistentStatus,
                                         KSFactoryOf<KSRealTimeLocationJoinMessage>());
  return type;
}

// --- Quit. ---

const KSMessageContentType& KSRealTimeLocationQuitMessage::contentType() {
  static const KSMessageContentType type("KSRealTimeLocationQuitMessage", kObjectName,
                                         KSMessagePersistentNone,
                                         KSFactoryOf<KSRealTimeLocationQuitMessage>());
  return type;
}

std::optional<std::string> KSRealTimeLocationQuitMessage::conversationDigest() const {
  return localizedDigest(kObjectName);
}

// --- End. ---

const KSMessageContentType& KSRealTimeLocationEndMessage::contentType() {
  static const KSMessageContentType type("KSRealTimeLocationEndMessage", kObjectName,
                                         KSMessagePersistentPersistedAndCounted,
                                         KSFactoryOf<KSRealTimeLocationEndMessage>());
  return type;
}

// Asks the string table itself, where start and quit go through localizedDigest, so a key the
// table lacks is settled here before digestOf gets the text.
std::optional<std::string> KSRealTimeLocationEndMessage::conversationDigest() const {
  return digestOf(base::Bundle::main().lookup(kObjectName, KSDigestTable).value_or(""));
}

// --- Status. ---

const KSMessageContentType& KSRealTimeLocationStatusMessage::contentType() {
  static const KSMessageContentType type("KSRealTimeLocationStatusMessage", kObjectName,
                                         KSMessagePersistentStatus,
                                         KSFactoryOf<KSRealTimeLocationStatusMessage>());
  return type;
}

std::shared_ptr<KSRealTimeLocationStatusMessage>
KSRealTimeLocationStatusMessage::messageWithLocation(const device::Location& location,
                                                     uint32_t type) {
  auto made = std::make_shared<KSRealTimeLocationStatusMessage>();
  made->location = location;
  made->type = type;
  return made;
}

std::optional<std::string> KSRealTimeLocationStatusMessage::encode() const {
  base::Json json = base::Json::object();
  // Of the location, the two coordinates travel; whatever else messageWithLocation copied stays on
  // this device.
  json["latitude"] = location.coordinate.latitude;
  json["longitude"] = location.coordinate.longitude;
  json["type"] = type;
  putShared(json, *this, false);
  return ks_model::DumpCompact(json);
}

void KSRealTimeLocationStatusMessage::decodeWithData(const std::optional<std::string>& data,
                                                     KSDecodeSource source) {
  auto json = ks_model::ParseContentObject(data);
  if (!json) return;
  // Cleared so that decoding into a used object leaves nothing of the earlier position. It follows
  // the parse check, so bad data does not wipe a position already held.
  location = device::Location{};
  location.coordinate.latitude = NumberOf(Member(*json, "latitude"));
  location.coordinate.longitude = NumberOf(Member(*json, "longitude"));
  auto kind = Member(*json, "type");
  // A body of {"latitude": 1.5} gives latitude 1.5, longitude 0 and type 1, since a "type" that is
  // absent or not a number falls back to the device type.
  type = kind && kind->is_number() ? ks_model::Uint32Of(kind) : KSLocation::kTypeDevice;
  takeShared(*json, *this, source);
}

// The pointers lead to the contentType() statics, which are built before the list and therefore
// destroyed after it.
const std::vector<const KSMessageContentType*>& KSRealTimeLocationMessageContentTypes() {
  static const std::vector<const KSMessageContentType*> types = {
      &KSRealTimeLocationStartMessage::contentType(), &KSRealTimeLocationQuitMessage::contentType(),
      &KSRealTimeLocationStatusMessage::contentType(),
      &KSRealTimeLocationJoinMessage::contentType(), &KSRealTimeLocationEndMessage::contentType()};
  return types;
}
