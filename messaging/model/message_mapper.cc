#include "messaging/model/message_mapper.h"

#include <mutex>

KSMessageMapper& KSMessageMapper::sharedMapper() {
  // Never destroyed: contents may be decoded from other threads while statics are torn down.
  static KSMessageMapper* const mapper = new KSMessageMapper();
  return *mapper;
}

bool KSMessageMapper::registerMessageType(const KSMessageContentType& type,
                                          std::string_view identifier) {
  std::unique_lock lock(mu_);
  if (messageTypeIdentifierMapping.find(identifier) != messageTypeIdentifierMapping.end()) {
    return false;
  }
  messageTypeIdentifierMapping.emplace(std::string(identifier),
                                       std::make_shared<const KSMessageContentType>(type));
  return true;
}

std::optional<std::string> KSMessageMapper::messageTypeIdentifierForClass(
    const KSMessageContentType& type) const {
  std::shared_lock lock(mu_);
  for (const auto& [identifier, registered] : messageTypeIdentifierMapping) {
    if (registered->className() == type.className()) return identifier;
  }
  return std::nullopt;
}

std::optional<KSMessageContentType> KSMessageMapper::messageClassWithTypeIdenfifier(
    std::string_view identifier) const {
  std::shared_lock lock(mu_);
  auto it = messageTypeIdentifierMapping.find(identifier);
  if (it == messageTypeIdentifierMapping.end()) return std::nullopt;
  return *it->second;
}

std::shared_ptr<KSMessageContent> KSMessageMapper::messageContentWithTypeIdentifier(
    std::string_view identifier, const std::optional<std::string>& data,
    KSDecodeSource source) const {
  auto type = messageClassWithTypeIdenfifier(identifier);
  if (!type) return nullptr;
  return messageContentWithClass(&*type, data, source);
}

std::shared_ptr<KSMessageContent> KSMessageMapper::messageContentWithClass(
    const KSMessageContentType* type, const std::optional<std::string>& data,
    KSDecodeSource source) {
  if (type == nullptr) return nullptr;
  auto content = type->create();
  if (!content) return nullptr;
  if (type->hasDecoder()) content->decodeWithData(data, source);
  return content;
}
