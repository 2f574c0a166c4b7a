// Route families kept in files of their own (accounts_routes.cc, discovery_routes.cc,
// profile_routes.cc). Each one creates its tables and adds its default handlers while the server
// is being built.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "testkit/http/http_peer.h"

struct sqlite3;

namespace testkit {

class ApiServer;

void install_account_routes(ApiServer& server);
void install_discovery_routes(ApiServer& server);
void install_profile_routes(ApiServer& server);
void install_setting_routes(ApiServer& server);
void install_match_routes(ApiServer& server);
void install_moment_routes(ApiServer& server);
void install_gift_routes(ApiServer& server);
void install_chat_routes(ApiServer& server);

// One page of a list: pages count from 1, `offset` rows each.
struct Page {
  static constexpr int64_t kDefaultOffset = 20;
  static constexpr int64_t kMaxOffset = 100;
  static constexpr int64_t kMaxStart = 1000000;
  int64_t start = 1;
  int64_t offset = kDefaultOffset;
  int64_t skipped() const { return (start - 1) * offset; }
};

// What a route family may use of the server.
struct RouteFamily {
  using MemberHandler = std::function<PeerReply(const RecordedRequest&, const std::string& caller)>;

  static sqlite3* db(ApiServer& server);
  // Held around every use of db().
  static std::mutex& db_mutex(ApiServer& server);
  // Runs statements without results (the family's schema); errors go to stderr.
  static void exec(ApiServer& server, const char* sql);
  // A default handler: ApiServer::restore puts it back after a test's scripted answers.
  static void add(ApiServer& server, const std::string& method, const std::string& path,
                  PeerHandler handler);
  // The default handler of a route added by an earlier family, or an empty one.
  static PeerHandler handler(ApiServer& server, const std::string& method, const std::string& path);
  // Answers 401 unless the request carries a signed-in member's "x-access-token"; the handler
  // gets that member's id.
  static PeerHandler authorised(ApiServer& server, MemberHandler handler);
  // A default handler for signed-in members only: `handler` gets the server, the request and
  // the caller's id (captureless lambdas convert).
  using FamilyHandler = PeerReply (*)(ApiServer&, const RecordedRequest&, const std::string&);
  static void add_authorised(ApiServer& server, const std::string& method,
                             const std::string& path, FamilyHandler handler);
  // "start" and "offset" of the query (GET) or the JSON body (other methods). Absent ones take
  // the defaults, or are refused when `required`; anything that is no positive whole number
  // within bounds is refused.
  static std::optional<Page> page(const RecordedRequest& request, bool required = false);
};

// Statements and paths that more than one family uses.
inline constexpr char kSelectDetails[] = "SELECT details FROM profile_details WHERE user_id = ?";
inline constexpr char kUpsertDetails[] =
    "INSERT INTO profile_details (user_id, details) VALUES (?, ?)"
    " ON CONFLICT(user_id) DO UPDATE SET details = excluded.details";
inline constexpr char kDeleteSessions[] = "DELETE FROM sessions WHERE user_id = ?";
inline constexpr char kUpsertMessagingToken[] =
    "INSERT INTO messaging_tokens (user_id, token) VALUES (?, ?)"
    " ON CONFLICT(user_id) DO UPDATE SET token = excluded.token";
inline constexpr char kInsertReport[] =
    "INSERT INTO reports (user_id, kind, body) VALUES (?, ?, ?)";
inline constexpr char kUpsertPosition[] =
    "INSERT INTO member_traits (user_id, lat_e6, lng_e6) VALUES (?, ?, ?)"
    " ON CONFLICT(user_id) DO UPDATE SET lat_e6 = excluded.lat_e6, lng_e6 = excluded.lng_e6";
inline constexpr char kSelectCoin[] = "SELECT coin FROM coins WHERE user_id = ?";
inline constexpr char kMemberListed[] =
    "SELECT 1 FROM members WHERE user_id = ? AND is_block = 0 AND is_delete = 0";
inline constexpr char kUnreadPath[] = "api/v6/Qvhot/qvMessageCount";
inline constexpr char kDeleteRecordPath[] = "api/v6/Qvhot/deleteLog";

// ?1 is the caller: members blocked either way are left out too (a block hides the two members
// from each other everywhere, as the profile does). The counterpart is `m`.
#define LISTED                                                                                 \
  " AND m.is_block = 0 AND m.is_delete = 0"                                                    \
  " AND NOT EXISTS (SELECT 1 FROM blocks b WHERE (b.user_id = ?1 AND b.member_id = m.user_id)" \
  " OR (b.user_id = m.user_id AND b.member_id = ?1))"
// Only entries the lists can show are counted, so that listing them brings the counts to 0.
#define SHOWN(column)                                                      \
  " AND " column                                                           \
  " IN (SELECT user_id FROM members WHERE is_block = 0 AND is_delete = 0)" \
  " AND " column                                                           \
  " NOT IN (SELECT member_id FROM blocks WHERE user_id = ?1)"              \
  " AND " column " NOT IN (SELECT user_id FROM blocks WHERE member_id = ?1)"

inline int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }
// The "bad parameters" answer with its message.
PeerReply refused(const std::string& message);
// The JSON body's text at `key`, a whole number written out; "" when absent or of another type.
std::string body_text(const RecordedRequest& request, const char* key);
// Whether `id` is a member the lists may show (not removed or suspended).
bool listed_member(ApiServer& server, const std::string& id);

}  // namespace testkit
