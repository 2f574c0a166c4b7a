// Helpers for the model's tests: the built-in registry, JSON comparison and decoding by name.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "messaging/model/builtin_contents.h"
#include "messaging/model/message_mapper.h"
#include "platform/base/json.h"

namespace ks_model::testing {

inline KSMessageMapper& Registry() {
  KSMessageMapper& mapper = KSMessageMapper::sharedMapper();
  KSRegisterBuiltinMessageContentTypes(mapper);
  return mapper;
}

// The content's encoding parsed back, or null when it has none.
inline base::Json Encoded(const KSMessageContent& content) {
  auto bytes = content.encode();
  if (!bytes) return nullptr;
  return base::Json::parse(*bytes);
}

template <class T>
std::shared_ptr<T> Decode(const std::string& json,
                          KSDecodeSource source = KSDecodeSource::kNetwork) {
  return std::dynamic_pointer_cast<T>(
      Registry().messageContentWithTypeIdentifier(T::kObjectName, json, source));
}

inline std::shared_ptr<KSUserInfo> Sender() {
  auto user = KSUserInfo::initWithUserId("u1", "Ann", "https://cdn.example/a.jpg");
  user->extra = "vip";
  return user;
}

}  // namespace ks_model::testing
