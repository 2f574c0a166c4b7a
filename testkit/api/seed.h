// Seed data for the API server: members with their profile fields and sign-ins, read from a JSON
// file ({"members": [{"userId", "userName", "age", "gender", "city", "state", "country", "info",
// "isVip", optional "seek" (the gender sought: 1, 2, or 0 for both; the other gender when
// absent), optional "interests" (interest catalogue positions), "signIn": {"email" |
// "phoneNum" + "areaCode", "password"}, optional "traits":
// {"height", "weight", "marital", "lookFor", "lat", "lng"}, optional "visited", "favourited",
// "winked" and "liked": [{"userId", "minutesAgo", "phrase" (winks only)}]}]}) and added in one go.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "testkit/api/api_server.h"

namespace testkit {

inline constexpr char kSeedErrorDomain[] = "testkit.seed";

// What the browse filter narrows by: 1-based positions in the height, weight and marital
// catalogues, the looking-for answers as a bit set, and where the member is (degrees).
struct ApiMemberTraits {
  int64_t height = 0;
  int64_t weight = 0;
  int64_t marital = 0;
  int64_t lookFor = 0;
  double lat = 0;
  double lng = 0;
};
// Stores (or replaces) the member's traits (discovery_routes.cc): the position where Nearby
// places the member, the others in the member's profile record (as "height", "weight",
// "maritalStatus" and "lookFor" positions), which the browse filter reads.
void set_member_traits(ApiServer& server, const std::string& user_id,
                       const ApiMemberTraits& traits);

// Something a seeded member did to another seeded member, some minutes before the seed loads.
struct ApiSeedDeed {
  std::string userId;
  int64_t minutesAgo = 0;
  std::string phrase;  // winks only
};

struct ApiSeedMember {
  ApiMember member;
  int64_t seek = 0;
  std::vector<int64_t> interests;
  ApiSignIn sign_in;
  std::optional<ApiMemberTraits> traits;
  std::vector<ApiSeedDeed> visited, favourited, winked, liked;
};

// The members of a seed document. Every entry is checked before any is returned: a missing or
// mistyped field, an empty text, a duplicate id or sign-in address fails the whole document with
// a message naming the entry and the field.
base::Result<std::vector<ApiSeedMember>> parse_seed(const std::string& json_text);
base::Result<std::vector<ApiSeedMember>> read_seed(const std::filesystem::path& file);

// Adds (or updates) each member with its sign-in and traits, then (with `with_activity`) the
// visits, favourites and winks between them, timed back from now; stops at the first member the
// server refuses.
base::Status load_seed(ApiServer& api, const std::vector<ApiSeedMember>& members,
                       bool with_activity = true);

}  // namespace testkit
