// What an HTTP exchange answers: status, final URL, MIME type and header fields. Shared by the
// session, the URL cache and the upload client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/net/url.h"

namespace net {

// Header fields in the order they were given or received; names compare case-insensitively.
using Headers = std::vector<std::pair<std::string, std::string>>;

// The first value of `name` (any case), or nullopt.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

struct Response {
  int status = 0;
  Url url;                    // the URL that answered, after redirects
  std::string mime_type;      // "application/json", lower case, without parameters
  std::string text_encoding;  // the charset parameter, if any
  Headers headers;
  int64_t expected_content_length = -1;  // -1 when the answer did not say
  bool from_cache = false;

  std::optional<std::string> header(std::string_view name) const {
    return find_header(headers, name);
  }
};

}  // namespace net
