// The match routes of the API server: the match finder's cards (members of the sought gender the
// caller has neither liked nor passed, those who already like the caller first), likes and
// passes, the likes both ways and the matches (mutual likes) with their deletions, and the
// unread likes and matches added to the activity counts. Every list pages by "start" (from 1)
// and "offset"; listing a page of "Liked me" or "Matched" marks its new entries as seen.
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "testkit/api/api_server.h"
#include "testkit/api/internal/notices.h"
#include "testkit/api/internal/route_families.h"
#include "testkit/api/internal/statement.h"

namespace testkit {
namespace {

// One row per like. The liked member's side: `not_visit` (new in their "Liked me") and
// `hidden_for_member` (deleted from it); the liker's side: `hidden_for_user` (deleted from "I
// liked"), and for the match the like is part of, `match_new` and `match_hidden`.
constexpr char kMatchSchema[] =
    "CREATE TABLE IF NOT EXISTS likes (user_id TEXT NOT NULL, member_id TEXT NOT NULL,"
    " time INTEGER NOT NULL, not_visit INTEGER NOT NULL DEFAULT 1,"
    " hidden_for_user INTEGER NOT NULL DEFAULT 0, hidden_for_member INTEGER NOT NULL DEFAULT 0,"
    " match_new INTEGER NOT NULL DEFAULT 1, match_hidden INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY (user_id, member_id));"
    "CREATE TABLE IF NOT EXISTS passes (user_id TEXT NOT NULL, member_id TEXT NOT NULL,"
    " time INTEGER NOT NULL, PRIMARY KEY (user_id, member_id));";

// Columns 0 to 12 of every answer, the counterpart being `m`; ?1 is always the caller.
#define CARD_COLUMNS                                                                            \
  "m.user_id, m.user_name, image_link(m.avatar_img), image_link(m.avatar_img_thumb),"           \
  " m.city, m.state, m.country,"                                                                \
  " m.age, m.gender, m.is_vip, COALESCE(x.auth_status, 0),"                                     \
  " COALESCE(json_extract(pd.details, '$.interests'), json_extract(r.answers, '$.interests'))," \
  " m.user_id IN (SELECT member_id FROM likes WHERE user_id = ?1)"
#define CARD_JOINS                                          \
  " LEFT JOIN member_extras x ON x.user_id = m.user_id"     \
  " LEFT JOIN profile_details pd ON pd.user_id = m.user_id" \
  " LEFT JOIN registrations r ON r.user_id = m.user_id"

// ?2 the sought gender (0 both), ?3 the number of cards.
constexpr char kCards[] =
    "SELECT " CARD_COLUMNS " FROM members m" CARD_JOINS
    " WHERE m.user_id <> ?1 AND (?2 = 0 OR m.gender = ?2)" LISTED
    " AND m.user_id NOT IN (SELECT member_id FROM likes WHERE user_id = ?1)"
    " AND m.user_id NOT IN (SELECT member_id FROM passes WHERE user_id = ?1)"
    " ORDER BY m.user_id IN (SELECT user_id FROM likes WHERE member_id = ?1) DESC, m.user_id"
    " LIMIT ?3";

// Lists: column 13 the time, 14 whether the entry is new; ?2 and ?3 the page.
constexpr char kLikeMe[] =
    "SELECT " CARD_COLUMNS ", l.time, l.not_visit FROM likes l"
    " JOIN members m ON m.user_id = l.user_id" CARD_JOINS
    " WHERE l.member_id = ?1 AND l.hidden_for_member = 0" LISTED
    " ORDER BY l.time DESC, m.user_id LIMIT ?2 OFFSET ?3";
constexpr char kMyLike[] =
    "SELECT " CARD_COLUMNS ", l.time, 0 FROM likes l"
    " JOIN members m ON m.user_id = l.member_id" CARD_JOINS
    " WHERE l.user_id = ?1 AND l.hidden_for_user = 0" LISTED
    " ORDER BY l.time DESC, m.user_id LIMIT ?2 OFFSET ?3";
// A match is the caller's like answered by the member's: its time is the later of the two.
constexpr char kMatched[] =
    "SELECT " CARD_COLUMNS ", MAX(l.time, o.time), l.match_new FROM likes l"
    " JOIN likes o ON o.user_id = l.member_id AND o.member_id = l.user_id"
    " JOIN members m ON m.user_id = l.member_id" CARD_JOINS
    " WHERE l.user_id = ?1 AND l.match_hidden = 0" LISTED
    " ORDER BY MAX(l.time, o.time) DESC, m.user_id LIMIT ?2 OFFSET ?3";
constexpr char kSeenLike[] = "UPDATE likes SET not_visit = 0 WHERE member_id = ?1 AND user_id = ?2";
constexpr char kSeenMatch[] =
    "UPDATE likes SET match_new = 0 WHERE user_id = ?1 AND member_id = ?2";

constexpr char kLikesUnread[] =
    "SELECT (SELECT COUNT(*) FROM likes WHERE member_id = ?1 AND not_visit = 1"
    "  AND hidden_for_member = 0" SHOWN("user_id") "),"
    " (SELECT COUNT(*) FROM likes l JOIN likes o ON o.user_id = l.member_id"
    "  AND o.member_id = l.user_id WHERE l.user_id = ?1 AND l.match_new = 1"
    "  AND l.match_hidden = 0" SHOWN("l.member_id") ")";

// Liking again brings a deleted entry back on both sides.
constexpr char kAddLike[] =
    "INSERT INTO likes (user_id, member_id, time) VALUES (?1, ?2, ?3)"
    " ON CONFLICT(user_id, member_id) DO UPDATE SET hidden_for_user = 0, hidden_for_member = 0,"
    " match_hidden = 0";
// A like that completes a match makes the match new for the other member too.
constexpr char kNewMatchForOther[] =
    "UPDATE likes SET match_new = 1, match_hidden = 0 WHERE user_id = ?2 AND member_id = ?1";
constexpr char kBlocked[] = "SELECT 1 FROM blocks WHERE user_id = ? AND member_id = ?";
constexpr char kLikes[] = "SELECT 1 FROM likes WHERE user_id = ? AND member_id = ?";
constexpr char kAddPass[] =
    "INSERT INTO passes (user_id, member_id, time) VALUES (?1, ?2, ?3)"
    " ON CONFLICT(user_id, member_id) DO UPDATE SET time = excluded.time";
constexpr char kPassed[] = "SELECT 1 FROM passes WHERE user_id = ? AND member_id = ?";
constexpr char kHideMatch[] = "UPDATE likes SET match_hidden = 1 WHERE user_id = ? AND member_id = ?";
constexpr char kHideLikeMe[] =
    "UPDATE likes SET hidden_for_member = 1, not_visit = 0 WHERE user_id = ? AND member_id = ?";
constexpr char kHideMyLike[] = "UPDATE likes SET hidden_for_user = 1 WHERE user_id = ? AND member_id = ?";

constexpr char kCardsPath[] = "api/v6/Qvmatch/qvIndex";
constexpr char kLikePath[] = "api/v6/Qvuser/qvAddConcern";
constexpr char kPassPath[] = "api/v6/Qvmatch/qvViewed";
constexpr char kLikeMePath[] = "api/v6/Qvhot/qvLikeMe";
constexpr char kMyLikePath[] = "api/v6/Qvhot/qvLike";
constexpr char kMatchedPath[] = "api/v6/Qvhot/qvMatched";
constexpr char kDelMatchPath[] = "api/v6/Qvmatch/qvDeleteMatch";

// Cards per answer.
constexpr int64_t kCardCount = 10;

// A whole number of the query in [low, high], `fallback` when absent.
std::optional<int64_t> query_number(const RecordedRequest& request, const char* key,
                                    int64_t fallback, int64_t low, int64_t high) {
  const std::string text = request.param(key);
  if (text.empty()) return fallback;
  if (text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const int64_t v = std::stoll(text);
  if (v < low || v > high) return std::nullopt;
  return v;
}

// A position in degrees of the query, within `limit`.
bool query_degrees(const RecordedRequest& request, const char* key, double limit) {
  const std::string text = request.param(key);
  if (text.empty() || text.size() > 32) return false;
  size_t used = 0;
  double v = 0;
  try {
    v = std::stod(text, &used);
  } catch (...) {
    return false;
  }
  return used == text.size() && std::isfinite(v) && std::fabs(v) <= limit;
}

base::Json card_json(const Statement& s) {
  base::Json interests = base::Json::array();
  const base::Json stored = base::parse_json(s.text(11));
  if (stored.is_array()) {
    for (const base::Json& v : stored) {
      if (v.is_number_integer()) interests.push_back(v);
    }
  }
  return {{"userId", s.text(0)},       {"userName", s.text(1)},
          {"avatarImg", s.text(2)},    {"avatarImgThumb", s.text(3)},
          {"city", s.text(4)},         {"state", s.text(5)},
          {"country", s.text(6)},      {"age", s.integer(7)},
          {"gender", s.integer(8)},    {"isVip", s.integer(9) != 0},
          {"authStatus", s.integer(10)}, {"interests", interests},
          {"isLike", s.integer(12) != 0}};
}

bool has_row(ApiServer& server, const char* sql, const std::string& a, const std::string& b) {
  Statement s(RouteFamily::db(server), sql);
  s.bind(1, a).bind(2, b);
  return s.step();
}

PeerReply cards(ApiServer& server, const RecordedRequest& request, const std::string& caller) {
  // 0 (a member who has not said) asks for both.
  auto seek = query_number(request, "seek", -1, 0, 2);
  if (!seek || *seek < 0) return refused("seek must be 0, 1 or 2");
  if (!query_degrees(request, "requestLat", 90) || !query_degrees(request, "requestLng", 180)) {
    return refused("requestLat and requestLng must be a position in degrees");
  }
  std::lock_guard lock(RouteFamily::db_mutex(server));
  Statement s(RouteFamily::db(server), kCards);
  s.bind(1, caller).bind(2, *seek).bind(3, kCardCount);
  base::Json rows = base::Json::array();
  while (s.step()) {
    base::Json card = card_json(s);
    card.erase("isLike");
    rows.push_back(std::move(card));
  }
  return ApiServer::ok(rows);
}

PeerReply like(ApiServer& server, const RecordedRequest& request, const std::string& caller) {
  const std::string member = body_text(request, "concernUserId");
  if (member.empty() || member == caller) return refused("concernUserId is required");
  bool pair = false;
  bool liked_before = false;
  {
    std::lock_guard lock(RouteFamily::db_mutex(server));
    if (!listed_member(server, member)) {
      return ApiServer::envelope(ApiServer::kCodeNoSuchMember, "The member does not exist");
    }
    if (has_row(server, kBlocked, caller, member) || has_row(server, kBlocked, member, caller)) {
      return ApiServer::envelope(ApiServer::kCodeUnavailableMember,
                                 "This member is no longer available");
    }
    liked_before = has_row(server, kLikes, caller, member);
    Statement(RouteFamily::db(server), kAddLike)
        .bind(1, caller)
        .bind(2, member)
        .bind(3, now())
        .run();
    pair = has_row(server, kLikes, member, caller);
    if (pair) {
      Statement(RouteFamily::db(server), kNewMatchForOther).bind(1, caller).bind(2, member).run();
    }
  }
  // A like the member already had tells them nothing new.
  if (!liked_before) notify_like(server, caller, member, pair);
  return ApiServer::ok({{"pair", pair}});
}

PeerReply pass(ApiServer& server, const RecordedRequest& request, const std::string& caller) {
  const std::string member = body_text(request, "viewUserId");
  if (member.empty() || member == caller) return refused("viewUserId is required");
  std::lock_guard lock(RouteFamily::db_mutex(server));
  if (!listed_member(server, member)) {
    return ApiServer::envelope(ApiServer::kCodeNoSuchMember, "The member does not exist");
  }
  Statement(RouteFamily::db(server), kAddPass).bind(1, caller).bind(2, member).bind(3, now()).run();
  return ApiServer::ok(nullptr);
}

PeerReply card_list_page(ApiServer& server, const RecordedRequest& request,
                         const std::string& caller, const char* sql, const char* seen) {
  auto page = RouteFamily::page(request);
  if (!page) return refused("start and offset must be positive whole numbers");
  std::lock_guard lock(RouteFamily::db_mutex(server));
  base::Json rows = base::Json::array();
  std::vector<std::string> listed;
  {
    Statement s(RouteFamily::db(server), sql);
    s.bind(1, caller).bind(2, page->offset).bind(3, page->skipped());
    while (s.step()) {
      base::Json row = card_json(s);
      row["time"] = s.integer(13);
      row["notVisit"] = s.integer(14) != 0;
      listed.push_back(s.text(0));
      rows.push_back(std::move(row));
    }
  }
  if (seen) {
    for (const std::string& id : listed) {
      Statement(RouteFamily::db(server), seen).bind(1, caller).bind(2, id).run();
    }
  }
  return ApiServer::ok(rows);
}

PeerReply delete_match(ApiServer& server, const RecordedRequest& request,
                       const std::string& caller) {
  const std::string member = body_text(request, "matchUserId");
  if (member.empty()) return refused("matchUserId is required");
  std::lock_guard lock(RouteFamily::db_mutex(server));
  Statement(RouteFamily::db(server), kHideMatch).bind(1, caller).bind(2, member).run();
  return ApiServer::ok(nullptr);
}

}  // namespace

void install_match_routes(ApiServer& server) {
  RouteFamily::exec(server, kMatchSchema);
  auto member_route = [&server](const char* method, const char* path,
                                PeerReply (*handler)(ApiServer&, const RecordedRequest&,
                                                     const std::string&)) {
    RouteFamily::add(server, method, path,
                     RouteFamily::authorised(server, [&server, handler](const RecordedRequest& r,
                                                                        const std::string& caller) {
                       return handler(server, r, caller);
                     }));
  };
  member_route("GET", kCardsPath, cards);
  member_route("POST", kLikePath, like);
  member_route("POST", kPassPath, pass);
  member_route("DELETE", kDelMatchPath, delete_match);
  auto list = [&server](const char* path, const char* sql, const char* seen) {
    RouteFamily::add(
        server, "GET", path,
        RouteFamily::authorised(
            server, [&server, sql, seen](const RecordedRequest& r, const std::string& caller) {
              return card_list_page(server, r, caller, sql, seen);
            }));
  };
  list(kLikeMePath, kLikeMe, kSeenLike);
  list(kMyLikePath, kMyLike, nullptr);
  list(kMatchedPath, kMatched, kSeenMatch);

  // The activity entry deletion takes the two like lists' types; the others stay with it.
  PeerHandler records = RouteFamily::handler(server, "POST", kDeleteRecordPath);
  RouteFamily::add(
      server, "POST", kDeleteRecordPath,
      RouteFamily::authorised(server, [&server, records](const RecordedRequest& r,
                                                         const std::string& caller) {
        const std::string type = body_text(r, "type");
        if (type != "likedMe" && type != "like") {
          return records ? records(r) : refused("Unknown record type");
        }
        const std::string uid = body_text(r, "uid");
        if (uid.empty()) return refused("uid is required");
        std::lock_guard lock(RouteFamily::db_mutex(server));
        if (type == "likedMe") {
          Statement(RouteFamily::db(server), kHideLikeMe).bind(1, uid).bind(2, caller).run();
        } else {
          Statement(RouteFamily::db(server), kHideMyLike).bind(1, caller).bind(2, uid).run();
        }
        return ApiServer::ok(nullptr);
      }));

  // The unread counts gain the likes and matches.
  PeerHandler counts = RouteFamily::handler(server, "GET", kUnreadPath);
  RouteFamily::add(
      server, "GET", kUnreadPath,
      RouteFamily::authorised(server, [&server, counts](const RecordedRequest& r,
                                                        const std::string& caller) {
        base::Json result = base::Json::object();
        if (counts) {
          PeerReply earlier = counts(r);
          const base::Json envelope = base::parse_json(earlier.body);
          if (!envelope.is_object() || envelope.value("code", int64_t{0}) != ApiServer::kCodeSuccess) {
            return earlier;
          }
          if (envelope.contains("result") && envelope["result"].is_object()) {
            result = envelope["result"];
          }
        }
        std::lock_guard lock(RouteFamily::db_mutex(server));
        Statement s(RouteFamily::db(server), kLikesUnread);
        s.bind(1, caller);
        if (!s.step()) return ApiServer::envelope(ApiServer::kCodeNoSuchMember, "No counts");
        result["likeUnreadCount"] = s.integer(0);
        result["matchUnreadCount"] = s.integer(1);
        return ApiServer::ok(result);
      }));
}

// ---- match state for tests and the sandbox ----

void ApiServer::add_like(const std::string& user, const std::string& member, int64_t time) {
  std::lock_guard lock(db_mu_);
  Statement(db_, kAddLike).bind(1, user).bind(2, member).bind(3, time).run();
}

bool ApiServer::likes(const std::string& user, const std::string& member) const {
  std::lock_guard lock(db_mu_);
  Statement s(db_, kLikes);
  s.bind(1, user).bind(2, member);
  return s.step();
}

bool ApiServer::passed(const std::string& user, const std::string& member) const {
  std::lock_guard lock(db_mu_);
  Statement s(db_, kPassed);
  s.bind(1, user).bind(2, member);
  return s.step();
}

}  // namespace testkit
