// Route families kept in files of their own (accounts_routes.cc, discovery_routes.cc,
// profile_routes.cc). Each one creates its tables and adds its default handlers while the server
// is being built.
#pragma once

#include <cstdint>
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

}  // namespace testkit
