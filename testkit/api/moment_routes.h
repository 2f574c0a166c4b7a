// The Moments state of the API server for tests and the sandbox: moments with their photo keys
// (links are made on the image host when answered), praises, comments and replies.
//   testkit::add_moment(api, {.userId = "10002", .content = "Sunset", .photos = {{"a.jpg", "a_t.jpg"}}});
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testkit/api/api_server.h"

namespace testkit {

// A photo of a moment: keys on the image host (or whole links).
struct ApiMomentPhoto {
  std::string photo;
  std::string thumb;
};

struct ApiMoment {
  std::string userId;
  std::string content;
  std::vector<ApiMomentPhoto> photos;
  int64_t time = 0;  // seconds since 1970; 0 is now
};

// The new moment's id.
int64_t add_moment(ApiServer& api, const ApiMoment& moment);
// Gone for everybody, as if its author had deleted it.
void remove_moment(ApiServer& api, int64_t verses_id);
bool moment_exists(ApiServer& api, int64_t verses_id);
// `user` praised the moment / commented on it (a reply when `to_user` is given); the comment's id.
void add_praise(ApiServer& api, int64_t verses_id, const std::string& user);
int64_t add_comment(ApiServer& api, int64_t verses_id, const std::string& user,
                    const std::string& content, const std::string& to_user = "", int64_t time = 0);
// The ids of a member's moments that are not deleted, newest first.
std::vector<int64_t> moments_of(ApiServer& api, const std::string& user);
// Praise count of a moment.
int64_t praise_count(ApiServer& api, int64_t verses_id);

// A feed worth reading for the seeded population: moments of many members with texts of their
// own and one to six of their drawn album photos, praises and comments between them, spread
// over the last days. Does nothing once moments exist.
void seed_moments(ApiServer& api);

}  // namespace testkit
