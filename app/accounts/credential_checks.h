#pragma once

#include <string_view>

// The sentences the sign-in and sign-up forms show for a typed address or password, or null when
// the text passes. Both forms check in the same order, so they share one copy.
const char* VLEmailRefusal(std::string_view email);
const char* VLPasswordRefusal(std::string_view password);
