#include "app/chat/push_message.h"

#include <utility>

#include "messaging/model/coder.h"

namespace {

using Field = std::optional<std::string> VLPushMessage::*;

// The wire keys, in the order they are written.
const std::pair<const char*, Field> kFields[] = {
    {"pic", &VLPushMessage::pic},     {"uri", &VLPushMessage::uri},
    {"icon", &VLPushMessage::icon},   {"title", &VLPushMessage::title},
    {"value", &VLPushMessage::value}, {"userId", &VLPushMessage::userId}};

}  // namespace

const KSMessageContentType& VLPushMessage::contentType() {
  static const KSMessageContentType type("VLPushMessage", kObjectName,
                                         KSMessagePersistentPersistedAndCounted,
                                         [] { return std::make_shared<VLPushMessage>(); });
  return type;
}

std::optional<std::string> VLPushMessage::encode() const {
  base::Json json = base::Json::object();
  for (const auto& [key, field] : kFields)
    if (this->*field) json[key] = *(this->*field);
  return json.dump(2);
}

void VLPushMessage::decodeWithData(const std::optional<std::string>& data, KSDecodeSource) {
  if (!data || data->empty()) return;
  const base::Json parsed = base::Json::parse(*data, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_object()) setValuesForKeys(parsed);
}

void VLPushMessage::setValuesForKeys(const base::Json& dictionary) {
  if (!dictionary.is_object()) return;
  for (const auto& [key, field] : kFields) {
    auto it = dictionary.find(key);
    if (it == dictionary.end() || it->is_null()) continue;
    if (field == &VLPushMessage::userId) {
      setUserId(*it);
    } else if (it->is_string()) {
      this->*field = it->get<std::string>();
    }
  }
}

void VLPushMessage::setUserId(const base::Json& id) {
  if (id.is_string()) {
    userId = id.get<std::string>();
  } else if (id.is_number() || id.is_boolean()) {
    userId = id.dump();
  }
}

std::optional<std::string> VLPushMessage::conversationDigest() const { return value; }

void VLPushMessage::encodeWithCoder(base::Json& coder) const {
  for (const auto& [key, field] : kFields) KSCoder::putText(coder, key, this->*field);
}

void VLPushMessage::initWithCoder(const KSCoder& coder) {
  for (const auto& [key, field] : kFields) this->*field = coder.text(key);
}
