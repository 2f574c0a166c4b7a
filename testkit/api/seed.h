// Seed data for the API server: members with their profile fields and sign-ins, read from a JSON
// file ({"members": [{"userId", "userName", "age", "gender", "city", "state", "country", "info",
// "isVip", "signIn": {"email" | "phoneNum" + "areaCode", "password"}}]}) and added in one go.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "testkit/api/api_server.h"

namespace testkit {

inline constexpr char kSeedErrorDomain[] = "testkit.seed";

struct ApiSeedMember {
  ApiMember member;
  ApiSignIn sign_in;
};

// The members of a seed document. Every entry is checked before any is returned: a missing or
// mistyped field, an empty text, a duplicate id or sign-in address fails the whole document with
// a message naming the entry and the field.
base::Result<std::vector<ApiSeedMember>> parse_seed(const std::string& json_text);
base::Result<std::vector<ApiSeedMember>> read_seed(const std::filesystem::path& file);

// Adds (or updates) each member and its sign-in; stops at the first the server refuses.
base::Status load_seed(ApiServer& api, const std::vector<ApiSeedMember>& members);

}  // namespace testkit
