// Small helpers the whole engine and its message store share: the two millisecond clocks (both
// read base::clock(), so tests drive them), file and directory helpers, and text helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace KeshCloud {

// Milliseconds since 1970 (wall time; may jump).
int64_t CurrentTimeMillis();
// Whole seconds since 1970 (ack table, channel creation time, ping schedule).
int64_t CurrentTimeSeconds();
// Milliseconds of a monotonic clock from an arbitrary origin: every transport interval uses it.
int64_t MonotonicMillis();

bool FileExists(const std::string& path);

// Creates every directory of `path` that lies before a "/" or "\" (mode 0777). The part after
// the last separator is not created, so pass directory paths ending in "/". Paths longer than
// 1024 bytes fail.
bool MakeDirs(const std::string& path);

// Replaces every `from` in `text` with `to`, left to right, and returns how many were replaced.
int ReplaceAll(std::string& text, const std::string& from, const std::string& to);

// A copy of `text` ending at its last "}" (unchanged when it has none).
std::string TrimAfterLastBrace(const std::string& text);

// `text` as a literal inside a LIKE pattern whose escape character is "/": "/", "_" and "%" get a
// "/" before them and `*escaped` is set when any did, so the caller adds ESCAPE '/'. The result is
// meant to be bound as a statement parameter, never pasted into SQL text.
std::string EscapeLike(const std::string& text, bool* escaped);

// Writes `text` into the fixed-width field `field` of `size` bytes (CIdNameEntry and the like):
// at most size - 1 bytes, cut before a UTF-8 sequence that would not fit whole, the rest zeros.
// Returns the bytes written.
size_t CopyToField(char* field, size_t size, std::string_view text);

// The key of per-conversation maps: the target id followed by the category in decimal.
std::string ConversationKey(const std::string& target_id, int category);

}  // namespace KeshCloud
