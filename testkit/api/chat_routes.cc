// The daily reward routes: a member takes one reward a day (days counted on the project clock),
// day d of a seven-day cycle paying 5 × d coins into the balance the gift routes keep. The cycle
// goes on while the member takes a reward every day and starts again at day 1 after a day missed
// or after the seventh.
#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "platform/base/clock.h"
#include "testkit/api/api_server.h"
#include "testkit/api/internal/route_families.h"
#include "testkit/api/internal/statement.h"

namespace testkit {
namespace {

constexpr char kStatusPath[] = "api/v6/Bonus/getStatus";
constexpr char kClickPath[] = "api/v6/Bonus/click";

constexpr int64_t kCodeRewardTaken = 1008;
constexpr int64_t kDays = 7;
constexpr int64_t kCoinsPerDay = 5;
constexpr int64_t kMsPerDay = 24LL * 3600 * 1000;

constexpr char kRewardSchema[] =
    "CREATE TABLE IF NOT EXISTS rewards (user_id TEXT PRIMARY KEY, days INTEGER NOT NULL,"
    " last_day INTEGER NOT NULL);";
constexpr char kSelectClaim[] = "SELECT days, last_day FROM rewards WHERE user_id = ?";
constexpr char kSetClaim[] =
    "INSERT INTO rewards (user_id, days, last_day) VALUES (?1, ?2, ?3)"
    " ON CONFLICT(user_id) DO UPDATE SET days = excluded.days, last_day = excluded.last_day";
// A day fixed by set_reward_index (-1 when the cycle decides).
constexpr char kSelectFixed[] = "SELECT reward_index FROM members WHERE user_id = ?";
// ?2: the balance with the reward when the member holds no row yet (the starting purse plus it).
constexpr char kAddCoins[] =
    "INSERT INTO coins (user_id, coin) VALUES (?1, ?2)"
    " ON CONFLICT(user_id) DO UPDATE SET coin = coin + ?3";

int64_t today() { return base::clock().now_ms() / kMsPerDay; }

// The day index due now, 0 to 6, or -1 when today's reward was taken or the member is unknown.
// The caller holds the database lock.
int64_t due(ApiServer& server, const std::string& user, int64_t day) {
  sqlite3* db = RouteFamily::db(server);
  int64_t days = 0, last = -2;
  {
    Statement s(db, kSelectClaim);
    s.bind(1, user);
    if (s.step()) {
      days = s.integer(0);
      last = s.integer(1);
    }
  }
  if (last == day) return -1;
  Statement fixed(db, kSelectFixed);
  fixed.bind(1, user);
  if (!fixed.step()) return -1;
  if (fixed.integer(0) >= 0) return fixed.integer(0);
  return last == day - 1 ? days % kDays : 0;
}

PeerReply status(ApiServer& server, const RecordedRequest&, const std::string& caller) {
  std::lock_guard lock(RouteFamily::db_mutex(server));
  return ApiServer::ok({{"index", due(server, caller, today())}});
}

PeerReply click(ApiServer& server, const RecordedRequest&, const std::string& caller) {
  // Read before the lock (it takes it): the balance a member without a row holds, which no
  // later change can lower before the insert below needs it.
  const int64_t before = server.coins(caller);
  std::lock_guard lock(RouteFamily::db_mutex(server));
  const int64_t day = today();
  const int64_t index = due(server, caller, day);
  if (index < 0 || index >= kDays) {
    return ApiServer::envelope(kCodeRewardTaken, "Today's reward has already been taken");
  }
  const int64_t reward = kCoinsPerDay * (index + 1);
  sqlite3* db = RouteFamily::db(server);
  {
    Transaction claim(db);
    Statement(db, kSetClaim).bind(1, caller).bind(2, index + 1).bind(3, day).run();
    Statement(db, kAddCoins).bind(1, caller).bind(2, before + reward).bind(3, reward).run();
    claim.commit();
  }
  Statement s(db, kSelectCoin);
  s.bind(1, caller);
  return ApiServer::ok({{"index", index}, {"coin", s.step() ? s.integer(0) : before + reward}});
}

}  // namespace

void install_chat_routes(ApiServer& server) {
  RouteFamily::exec(server, kRewardSchema);
  RouteFamily::add_authorised(server, "GET", kStatusPath, status);
  RouteFamily::add_authorised(server, "POST", kClickPath, click);
}

}  // namespace testkit
