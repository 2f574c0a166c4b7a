// The notices the API routes post to the member concerned (notices.cc), each called without the
// database lock once the route's change is stored.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct sqlite3;

namespace testkit {

class ApiServer;

// Creates the notices' table while the server is being built.
void install_notices(ApiServer& server);
// `from` liked `to`; `match` when it was a like back, which makes them a match.
void notify_like(ApiServer& server, const std::string& from, const std::string& to, bool match);
void notify_wink(ApiServer& server, const std::string& from, const std::string& to,
                 const std::string& phrase);
// `number` of the catalogue's gift named `gift`.
void notify_gift(ApiServer& server, const std::string& from, const std::string& to,
                 const std::string& gift, int64_t number);
// `from` viewed `to`'s profile; `to` is told unless they turned "visitorsMsg" off.
void notify_visit(ApiServer& server, const std::string& from, const std::string& to);
// `from` made `to` a favourite.
void notify_favourite(ApiServer& server, const std::string& from, const std::string& to);
// `from` commented on `to`'s moment, or replied to `to`'s comment when `reply`.
void notify_comment(ApiServer& server, const std::string& from, const std::string& to,
                    const std::string& content, bool reply);
// `from` praised a moment of `to`.
void notify_praise(ApiServer& server, const std::string& from, const std::string& to);

// What one decision of the reviews decided for one member.
struct ReviewVerdicts {
  bool photos = false, avatar = false, introduction = false, verification = false;
};
// Keeps one notice per member of `decided` in `db`, inside the decision's transaction (the
// caller holds what guards `db`): its link names what was decided, "exam" (the whole profile and
// album) when several kinds were. The server delivers them at its next look.
void queue_review_notices(sqlite3* db, const std::map<std::string, ReviewVerdicts>& decided,
                          bool approved);

}  // namespace testkit
