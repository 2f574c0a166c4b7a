// The coin and gift routes: every member holds a balance of coins (a starting purse until the
// first charge), a gift costs its catalogue price times the quantity and is refused whole when
// the balance does not cover it; a delivered gift joins the receiver's list, which pages the
// gifts per sender and gift, newest first, with their total.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>

#include "platform/base/bundle.h"
#include "platform/base/property_list.h"
#include "testkit/api/api_server.h"
#include "testkit/api/internal/notices.h"
#include "testkit/api/internal/route_families.h"
#include "testkit/api/internal/statement.h"

namespace testkit {
namespace {

constexpr char kCoinsPath[] = "api/v6/Qvuser/getMyCoin";
constexpr char kSendPath[] = "api/v6/Gift/send";
constexpr char kReceivedPath[] = "api/v6/Gift/myReceived";
constexpr char kTotalPath[] = "api/v6/Gift/total";
constexpr char kSentPath[] = "api/v6/Gift/mySend";

constexpr int64_t kCodeNotEnoughCoins = 1007;
constexpr int64_t kMaxQuantity = 5;

constexpr char kGiftSchema[] =
    "CREATE TABLE IF NOT EXISTS coins (user_id TEXT PRIMARY KEY, coin INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS gifts (id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " from_id TEXT NOT NULL, to_id TEXT NOT NULL, gift_index INTEGER NOT NULL,"
    " number INTEGER NOT NULL, time INTEGER NOT NULL, not_visit INTEGER NOT NULL DEFAULT 1);";
// States of earlier versions get the column, their gifts counted as seen.
constexpr char kHasNotVisit[] = "SELECT 1 FROM pragma_table_info('gifts') WHERE name = 'not_visit'";
constexpr char kAddNotVisit[] = "ALTER TABLE gifts ADD COLUMN not_visit INTEGER NOT NULL DEFAULT 0";
constexpr char kSeenGifts[] =
    "UPDATE gifts SET not_visit = 0 WHERE to_id = ?1 AND from_id = ?2 AND gift_index = ?3";
// New gifts from members the lists can show (not removed, suspended or blocked either way).
constexpr char kUnreadGifts[] =
    "SELECT COUNT(*) FROM gifts g WHERE g.to_id = ?1 AND g.not_visit = 1"
    " AND g.from_id IN (SELECT user_id FROM members WHERE is_block = 0 AND is_delete = 0)"
    " AND g.from_id NOT IN (SELECT member_id FROM blocks WHERE user_id = ?1)"
    " AND g.from_id NOT IN (SELECT user_id FROM blocks WHERE member_id = ?1)";
constexpr char kSetCoin[] =
    "INSERT INTO coins (user_id, coin) VALUES (?1, ?2)"
    " ON CONFLICT(user_id) DO UPDATE SET coin = excluded.coin";
constexpr char kMemberExists[] = "SELECT 1 FROM members WHERE user_id = ? AND is_delete = 0";
constexpr char kAddGift[] =
    "INSERT INTO gifts (from_id, to_id, gift_index, number, time, not_visit)"
    " VALUES (?, ?, ?, ?, ?, 1)";
// One item per sender and gift; ?1 the member, ?2 and ?3 the page.
#define GIFT_ITEMS(mine, theirs)                                                             \
  "SELECT m.user_id, m.user_name, image_link(m.avatar_img), image_link(m.avatar_img_thumb)," \
  " m.gender, m.age, m.is_vip, SUM(g.number), g.gift_index, MAX(g.time) FROM gifts g"        \
  " JOIN members m ON m.user_id = g." theirs " WHERE g." mine                                \
  " = ?1"                                                                                    \
  " GROUP BY g." theirs                                                                      \
  ", g.gift_index"                                                                           \
  " ORDER BY MAX(g.time) DESC, MAX(g.id) DESC LIMIT ?2 OFFSET ?3"
constexpr char kReceived[] = GIFT_ITEMS("to_id", "from_id");
constexpr char kSent[] = GIFT_ITEMS("from_id", "to_id");
#undef GIFT_ITEMS
constexpr char kTotal[] = "SELECT SUM(number) FROM gifts WHERE to_id = ?";

// The sandbox's starting purse: VELMORA_SANDBOX_COINS when set to a number, else 100.
int64_t starting_coins() {
  const char* v = std::getenv(ApiServer::kCoinsSetting);
  if (v && *v) {
    char* end = nullptr;
    const long long n = std::strtoll(v, &end, 10);
    if (end && *end == '\0' && n >= 0) return n;
  }
  return ApiServer::kStartingCoins;
}

struct CatalogueGift {
  int64_t coin = 0;
  std::string name;
};

// The catalogue the app ships, by gift ID (read once).
const std::map<int64_t, CatalogueGift>& catalogue() {
  static const std::map<int64_t, CatalogueGift> table = [] {
    std::map<int64_t, CatalogueGift> t;
    const auto path = base::Bundle::main().path("gift", "plist");
    if (!path) return t;
    auto list = base::PropertyList::read_file(*path);
    if (!list.ok() || !list->is_array()) return t;
    for (const auto& entry : *list) {
      if (!entry.is_object() || !entry.contains("ID") || !entry.contains("coin")) continue;
      if (!entry["ID"].is_string() || !entry["coin"].is_string()) continue;
      const auto name = entry.find("name");
      t[std::atoll(entry["ID"].get<std::string>().c_str())] = {
          std::atoll(entry["coin"].get<std::string>().c_str()),
          name != entry.end() && name->is_string() ? name->get<std::string>() : "gift"};
    }
    return t;
  }();
  return table;
}

// The caller holds the database lock.
int64_t balance(ApiServer& server, const std::string& user) {
  Statement s(RouteFamily::db(server), kSelectCoin);
  s.bind(1, user);
  return s.step() ? s.integer(0) : starting_coins();
}

std::string text_of(const base::Json& body, const char* key) {
  if (!body.is_object() || !body.contains(key)) return "";
  const base::Json& v = body[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  return "";
}

PeerReply coins(ApiServer& server, const RecordedRequest&, const std::string& caller) {
  std::lock_guard lock(RouteFamily::db_mutex(server));
  return ApiServer::ok({{"coin", balance(server, caller)}});
}

PeerReply send(ApiServer& server, const RecordedRequest& request, const std::string& caller) {
  const base::Json body = request.json();
  const std::string to = text_of(body, "userId");
  if (to.empty()) return refused("userId is required");
  if (to == caller) return refused("A gift goes to another member");
  const std::string index_text = text_of(body, "giftIndex");
  char* end = nullptr;
  const long long index = std::strtoll(index_text.c_str(), &end, 10);
  const auto gift = catalogue().find(index);
  if (index_text.empty() || *end != '\0' || gift == catalogue().end()) {
    return refused("No such gift");
  }
  if (!body.contains("number") || !body["number"].is_number_integer()) {
    return refused("number must be 1 to 5");
  }
  const int64_t number = body["number"].get<int64_t>();
  if (number < 1 || number > kMaxQuantity) return refused("number must be 1 to 5");
  {
    std::lock_guard lock(RouteFamily::db_mutex(server));
    {
      Statement s(RouteFamily::db(server), kMemberExists);
      s.bind(1, to);
      if (!s.step()) return ApiServer::envelope(ApiServer::kCodeNoSuchMember, "No such member");
    }
    const int64_t cost = gift->second.coin * number;
    const int64_t have = balance(server, caller);
    if (cost > have) {
      return ApiServer::envelope(kCodeNotEnoughCoins, "Not enough coins for this gift");
    }
    sqlite3* db = RouteFamily::db(server);
    Transaction payment(db);
    Statement(db, kSetCoin).bind(1, caller).bind(2, have - cost).run();
    Statement(db, kAddGift)
        .bind(1, caller)
        .bind(2, to)
        .bind(3, static_cast<int64_t>(index))
        .bind(4, number)
        .bind(5, static_cast<int64_t>(std::time(nullptr)))
        .run();
    // Nobody hears of a gift that was not made.
    if (!payment.commit()) {
      return ApiServer::envelope(ApiServer::kCodeStateFailure, ApiServer::kStateFailureMessage);
    }
  }
  notify_gift(server, caller, to, gift->second.name, number);
  return ApiServer::ok(nullptr);
}

// A page of gift items; listing received ones marks them seen.
PeerReply items(ApiServer& server, const RecordedRequest& request, const std::string& caller,
                const char* sql, bool mark_seen = false) {
  const auto page = RouteFamily::page(request, /*required=*/true);
  if (!page) return refused("start and offset are required");
  base::Json rows = base::Json::array();
  std::lock_guard lock(RouteFamily::db_mutex(server));
  {
    Statement s(RouteFamily::db(server), sql);
    s.bind(1, caller).bind(2, page->offset).bind(3, page->skipped());
    while (s.step()) {
      rows.push_back({{"userId", s.text(0)},
                      {"userName", s.text(1)},
                      {"avatarImg", s.text(2)},
                      {"avatarImgThumb", s.text(3)},
                      {"gender", s.integer(4)},
                      {"age", s.integer(5)},
                      {"isVip", s.integer(6) != 0},
                      {"total", s.integer(7)},
                      {"giftIndex", s.integer(8)},
                      {"createTime", s.integer(9)}});
    }
  }
  if (mark_seen) {
    for (const auto& row : rows) {
      Statement(RouteFamily::db(server), kSeenGifts)
          .bind(1, caller)
          .bind(2, row["userId"].get<std::string>())
          .bind(3, row["giftIndex"].get<int64_t>())
          .run();
    }
  }
  return ApiServer::ok(rows);
}

PeerReply received(ApiServer& server, const RecordedRequest& request, const std::string& caller) {
  return items(server, request, caller, kReceived, /*mark_seen=*/true);
}

PeerReply sent(ApiServer& server, const RecordedRequest& request, const std::string& caller) {
  return items(server, request, caller, kSent);
}

PeerReply total(ApiServer& server, const RecordedRequest&, const std::string& caller) {
  std::lock_guard lock(RouteFamily::db_mutex(server));
  Statement s(RouteFamily::db(server), kTotal);
  s.bind(1, caller);
  const int64_t n = s.step() ? s.integer(0) : 0;
  return ApiServer::ok({{"receivedTotal", n}});
}

}  // namespace

void install_gift_routes(ApiServer& server) {
  RouteFamily::exec(server, kGiftSchema);
  {
    std::lock_guard lock(RouteFamily::db_mutex(server));
    Statement has(RouteFamily::db(server), kHasNotVisit);
    if (!has.step()) RouteFamily::exec(server, kAddNotVisit);
  }
  // The unread counts gain the new gifts.
  PeerHandler counts = RouteFamily::handler(server, "GET", kUnreadPath);
  RouteFamily::add(server, "GET", kUnreadPath,
                   RouteFamily::authorised(server, [&server, counts](const RecordedRequest& r,
                                                                     const std::string& caller) {
                     base::Json result = base::Json::object();
                     if (counts) {
                       PeerReply earlier = counts(r);
                       const base::Json envelope = base::parse_json(earlier.body);
                       if (!envelope.is_object() ||
                           envelope.value("code", int64_t{0}) != ApiServer::kCodeSuccess) {
                         return earlier;
                       }
                       if (envelope.contains("result") && envelope["result"].is_object()) {
                         result = envelope["result"];
                       }
                     }
                     std::lock_guard lock(RouteFamily::db_mutex(server));
                     Statement s(RouteFamily::db(server), kUnreadGifts);
                     s.bind(1, caller);
                     result["giftUnreadCount"] = s.step() ? s.integer(0) : 0;
                     return ApiServer::ok(result);
                   }));
  RouteFamily::add_authorised(server, "GET", kCoinsPath, coins);
  RouteFamily::add_authorised(server, "POST", kSendPath, send);
  RouteFamily::add_authorised(server, "GET", kReceivedPath, received);
  RouteFamily::add_authorised(server, "GET", kTotalPath, total);
  RouteFamily::add_authorised(server, "GET", kSentPath, sent);
}

void ApiServer::set_coins(const std::string& user_id, int64_t coins) {
  std::lock_guard lock(db_mu_);
  Statement(db_, kSetCoin).bind(1, user_id).bind(2, coins).run();
}

int64_t ApiServer::coins(const std::string& user_id) const {
  std::lock_guard lock(db_mu_);
  Statement s(db_, kSelectCoin);
  s.bind(1, user_id);
  return s.step() ? s.integer(0) : starting_coins();
}

}  // namespace testkit
