/*
 * Converts encryption signals, and the wrapper around an encrypted message, to and from two forms:
 * JSON content and the coder's archive. The signals share one implementation that walks the key
 * and member pairs from fields(), so both directions and both forms use the same keys. The wrapper
 * handles its own members and nests another message content, whose class it finds through
 * originalObjName when decoding JSON. Each concrete type has one static descriptor, and the list
 * at the end gathers them.
 */
#include "messaging/services/ks_encrypt_contents.h"

#include "messaging/model/coder.h"
#include "messaging/model/internal/json_values.h"
#include "messaging/model/message_mapper.h"

using ks_model::Member;

namespace {

// The static belongs to the instantiation, so each T gets one descriptor, built on the first call;
// className matters on that call alone. The reference stays valid while the program runs, which
// lets the list at the end keep its address.
template <class T>
const KSMessageContentType& TypeOf(const char* className) {
  static const KSMessageContentType type(className, T::kObjectName, KSMessagePersistentNone,
                                         KSFactoryOf<T>());
  return type;
}

// A text member; a value of another kind reads as absent.
std::optional<std::string> TextMember(const base::Json& object, const char* key) {
  auto value = Member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

// --- The five signals. ---

std::vector<std::pair<const char*, const std::optional<std::string>*>>
KSEncryptSignalContent::constFields() const {
  std::vector<std::pair<const char*, const std::optional<std::string>*>> out;
  // The cast is needed because fields() hands out pointers to writable members. The pairs copied
  // here point to const, so encoding cannot change the members through them.
  for (const Field& field : const_cast<KSEncryptSignalContent*>(this)->fields()) {
    out.emplace_back(field.first, field.second);
  }
  return out;
}

std::optional<std::string> KSEncryptSignalContent::encode() const {
  base::Json json = base::Json::object();
  for (const auto& [key, value] : constFields()) KSCoder::putText(json, key, *value);
  encodeSharedParts(json, /*withMentionedInfo=*/false, /*withBurnDuration=*/false);
  return ks_model::DumpCompact(json);
}

void KSEncryptSignalContent::decodeWithData(const std::optional<std::string>& data,
                                            KSDecodeSource source) {
  auto json = ks_model::ParseContentObject(data);
  // Data that does not parse leaves the members as they were. Once it parses, each field is
  // overwritten, and a missing or non-text one becomes empty, so no field survives from an earlier
  // decode.
  if (!json) return;
  for (const Field& field : fields()) *field.second = TextMember(*json, field.first);
  decodeUserInfo(Member(*json, "user"), source);
}

void KSEncryptSignalContent::encodeWithCoder(base::Json& coder) const {
  for (const auto& [key, value] : constFields()) KSCoder::putText(coder, key, *value);
}

void KSEncryptSignalContent::initWithCoder(const KSCoder& coder) {
  for (const Field& field : fields()) *field.second = coder.text(field.first);
}

const KSMessageContentType& KSEncryptRequestMessage::contentType() {
  return TypeOf<KSEncryptRequestMessage>("KSEncryptRequestMessage");
}
const KSMessageContentType& KSEncryptResponseMessage::contentType() {
  return TypeOf<KSEncryptResponseMessage>("KSEncryptResponseMessage");
}
const KSMessageContentType& KSEncryptConfirmMessage::contentType() {
  return TypeOf<KSEncryptConfirmMessage>("KSEncryptConfirmMessage");
}
const KSMessageContentType& KSEncryptCancelMessage::contentType() {
  return TypeOf<KSEncryptCancelMessage>("KSEncryptCancelMessage");
}
const KSMessageContentType& KSEncryptTerminateMessage::contentType() {
  return TypeOf<KSEncryptTerminateMessage>("KSEncryptTerminateMessage");
}

// --- The wrapper. ---

const KSMessageContentType& KSEncryptedMessage::contentType() {
  return TypeOf<KSEncryptedMessage>("KSEncryptedMessage");
}

std::optional<std::string> KSEncryptedMessage::encode() const {
  base::Json json = base::Json::object();
  KSCoder::putText(json, "remoteEncId", remoteEncId);
  KSCoder::putText(json, "originalObjName", originalObjName);
  if (encryptedContent) {
    // The inner content's wire text is parsed and nested as an object, because decodeWithData
    // accepts nothing else under this key. If it does not parse, the key is left out and the rest
    // of the wrapper is still written.
    if (auto inner = ks_model::ParseContentObject(encryptedContent->encodeForWire())) {
      json["encryptedContent"] = *inner;
    }
  }
  KSCoder::putText(json, "extra", extra);
  encodeSharedParts(json, /*withMentionedInfo=*/false, /*withBurnDuration=*/false);
  return ks_model::DumpCompact(json);
}

void KSEncryptedMessage::decodeWithData(const std::optional<std::string>& data,
                                        KSDecodeSource source) {
  auto json = ks_model::ParseContentObject(data);
  if (!json) return;
  remoteEncId = TextMember(*json, "remoteEncId");
  originalObjName = TextMember(*json, "originalObjName");
  extra = TextMember(*json, "extra");
  // Clearing first keeps the inner content of an earlier decode from staying beside newly read
  // fields when the steps below produce none.
  encryptedContent.reset();
  auto inner = Member(*json, "encryptedContent");
  // The class is looked up by originalObjName, so that member must be read before this point. With
  // the name "KS:VcMsg" known to the mapper, the inner JSON is decoded as that type. Without a
  // name, or with one the mapper does not find, encryptedContent stays null and the outer fields
  // are kept.
  if (inner && inner->is_object() && originalObjName) {
    auto type = KSMessageMapper::sharedMapper().messageClassWithTypeIdenfifier(*originalObjName);
    if (type) {
      encryptedContent =
          KSMessageMapper::messageContentWithClass(&*type, ks_model::DumpCompact(*inner), source);
    }
  }
  decodeUserInfo(Member(*json, "user"), source);
}

void KSEncryptedMessage::encodeWithCoder(base::Json& coder) const {
  KSCoder::putText(coder, "remoteEncId", remoteEncId);
  KSCoder::putText(coder, "originalObjName", originalObjName);
  KSCoder::putText(coder, "extra", extra);
  // The archive nests the inner content's own archive, not its wire JSON; initWithCoder restores
  // it from that map alone, without consulting originalObjName.
  if (encryptedContent) coder["encryptedContent"] = encryptedContent->archive();
}

void KSEncryptedMessage::initWithCoder(const KSCoder& coder) {
  remoteEncId = coder.text("remoteEncId");
  originalObjName = coder.text("originalObjName");
  extra = coder.text("extra");
  auto inner = coder.map("encryptedContent");
  encryptedContent = inner ? KSMessageContent::unarchive(*inner) : nullptr;
}

const std::vector<const KSMessageContentType*>& KSEncryptMessageContentTypes() {
  // A type defined above appears in the list only if it is named here.
  static const std::vector<const KSMessageContentType*> types = {
      &KSEncryptedMessage::contentType(),       &KSEncryptRequestMessage::contentType(),
      &KSEncryptResponseMessage::contentType(), &KSEncryptConfirmMessage::contentType(),
      &KSEncryptCancelMessage::contentType(),   &KSEncryptTerminateMessage::contentType(),
  };
  return types;
}
