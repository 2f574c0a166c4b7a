// Gzip (RFC 1952) for the log archives: deflate with the gzip wrapper through zlib, and the
// inverse for readers of the archives. Input that is empty or already gzip passes through.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// True when `bytes` begins with the gzip magic 0x1F 0x8B.
bool KSIsGzipData(std::string_view bytes);

// The gzip form of `bytes`; `bytes` unchanged when empty or already gzip; nothing when zlib fails.
std::optional<std::string> KSGzipData(std::string_view bytes);

// The inflated content of a gzip stream (concatenated members included); nothing for damaged,
// truncated or non-gzip input, or when the output would exceed `max_output` bytes.
std::optional<std::string> KSGunzipData(std::string_view gzip, size_t max_output = 256u << 20);
