// Header lookup.
#include "platform/net/http_response.h"

#include <strings.h>

namespace net {

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    // Sizes are compared first because strncasecmp alone would let the name "Content" match a
    // "Content-Type" field it merely begins.
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), name.size()) == 0) {
      return v;
    }
  }
  return std::nullopt;
}

}  // namespace net
