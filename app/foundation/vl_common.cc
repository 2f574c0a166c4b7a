/*
 * Each helper maps an absent input to a result callers can test: a missing key or JSON null
 * becomes an empty optional, and an unknown gender gets the second placeholder.
 */
#include "app/foundation/vl_common.h"

#include "platform/base/bundle.h"

std::string VLLocalized(std::string_view key) {
  // The default value is empty, so a missing entry answers the key itself.
  return base::Bundle::main().localized(key);
}

std::optional<std::string> VLLocalized(const std::optional<std::string>& key) {
  if (!key) return std::nullopt;
  return VLLocalized(std::string_view(*key));
}

std::optional<base::Json> VLNonNull(const base::Json* value) {
  if (value == nullptr) return std::nullopt;
  // Dereferenced only after the pointer check; the reference overload then filters JSON null.
  return VLNonNull(*value);
}

std::optional<base::Json> VLNonNull(const base::Json& value) {
  if (value.is_null()) return std::nullopt;
  return value;
}

base::Error VLError(int64_t code, std::string_view text) {
  return base::Error{std::string(text), code, {}};
}

const char* VLAvatarPlaceholder(int64_t gender) { return gender == 1 ? "male_av" : "female_av"; }
