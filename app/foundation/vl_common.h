// Small value helpers every screen uses: localised text with the key as fallback, the null
// guard for decoded JSON, application errors (domain = the text shown, code) and the avatar
// placeholder by gender.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/json.h"

// The main bundle's entry for `key` in the default table; the key itself when there is none.
std::string VLLocalized(std::string_view key);
inline std::string VLLocalized(const std::string& key) {
  return VLLocalized(std::string_view(key));
}
inline std::string VLLocalized(const char* key) {
  return key ? VLLocalized(std::string_view(key)) : std::string();
}
// Nothing stays nothing.
std::optional<std::string> VLLocalized(const std::optional<std::string>& key);

// Nothing for JSON null (and for a missing value), else the value itself.
std::optional<base::Json> VLNonNull(const base::Json* value);
std::optional<base::Json> VLNonNull(const base::Json& value);

// An error whose domain is the text screens show and whose code is the server's or ours.
base::Error VLError(int64_t code, std::string_view text);

// "male_av" for gender 1, "female_av" for every other value.
const char* VLAvatarPlaceholder(int64_t gender);
