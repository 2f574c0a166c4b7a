// Base64 (RFC 4648, standard alphabet) for property-list data, multipart bodies and tokens.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

// Padded output.
std::string base64_encode(std::string_view bytes);

// Accepts padded or unpadded input; a character outside the alphabet, misplaced padding or a
// length that cannot come from encoding gives nullopt. Callers that read wrapped text (property
// lists) strip whitespace first.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace base
