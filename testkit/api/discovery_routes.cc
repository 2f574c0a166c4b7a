// The discovery routes of the API server: the browse lists over the member population (Active and
// Nearby narrowed by the browse filter's keys, Nearby ordered by distance from the position the
// request names), the favourite toggle, and the activity lists (visitors, favourites, winks) kept per member in both
// directions, with their unread counts and their deletions. Every list pages by "start" (from 1)
// and "offset" (the page size); listing a page marks its new entries as seen.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/json_text.h"
#include "testkit/api/api_server.h"
#include "testkit/api/internal/notices.h"
#include "testkit/api/internal/route_families.h"
#include "testkit/api/internal/statement.h"
#include "testkit/api/seed.h"

namespace testkit {
namespace {

// Answers each list request by running one fixed SQL text through list_page, which binds the
// caller as ?1 and the page as ?2 and ?3, turns the rows into JSON by column position and, for
// lists of received entries, marks what it listed as seen. Browse requests first go through
// read_filter, whose BrowseFilter binds ?4 to ?12. Columns 0 to 12 are the same in every list and
// the later ones depend on Kind, so the SELECTs, member_json and list_page have to change
// together. All state lives in the SQLite tables under the server's database mutex, and
// install_discovery_routes creates the tables made here before it registers the handlers.
constexpr char kDiscoverySchema[] =
    "CREATE TABLE IF NOT EXISTS member_extras (user_id TEXT PRIMARY KEY,"
    " photo_count INTEGER NOT NULL DEFAULT 0, auth_status INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS favourites (user_id TEXT NOT NULL, member_id TEXT NOT NULL,"
    " time INTEGER NOT NULL, not_visit INTEGER NOT NULL DEFAULT 1,"
    " PRIMARY KEY (user_id, member_id));"
    "CREATE TABLE IF NOT EXISTS visits (visitor_id TEXT NOT NULL, member_id TEXT NOT NULL,"
    " time INTEGER NOT NULL, visit_number INTEGER NOT NULL, not_visit INTEGER NOT NULL DEFAULT 1,"
    " hidden_for_member INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (visitor_id, member_id));"
    "CREATE TABLE IF NOT EXISTS winks (id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " from_id TEXT NOT NULL, to_id TEXT NOT NULL, phrase TEXT NOT NULL, time INTEGER NOT NULL,"
    " not_visit INTEGER NOT NULL DEFAULT 1, hidden_for_sender INTEGER NOT NULL DEFAULT 0,"
    " hidden_for_receiver INTEGER NOT NULL DEFAULT 0);"
    // Where a member is, in millionths of a degree (the seed's position, then the app's
    // uploads). The other columns are what states of earlier versions filtered on; the profile
    // record holds those traits now.
    "CREATE TABLE IF NOT EXISTS member_traits (user_id TEXT PRIMARY KEY, height INTEGER,"
    " weight INTEGER, marital INTEGER, look_for INTEGER, lat_e6 INTEGER, lng_e6 INTEGER);";

// The member columns every list answers with (columns 0 to 12), the counterpart being `m`.
#define MEMBER_COLUMNS                                                                \
  "m.user_id, m.user_name, image_link(m.avatar_img), image_link(m.avatar_img_thumb)," \
  " m.city, m.state, m.country,"                                                      \
  " m.age, m.gender, m.is_vip, m.info, COALESCE(x.photo_count, 0), COALESCE(x.auth_status, 0)"
// A left join, so a member without an extras row is still listed, with the COALESCE zeros for
// photo count and status.
#define MEMBER_JOIN " LEFT JOIN member_extras x ON x.user_id = m.user_id"
// Relies on ?1 being the caller in every statement that uses it.
#define IS_FAVOURITE \
  "EXISTS (SELECT 1 FROM favourites f WHERE f.user_id = ?1 AND f.member_id = m.user_id)"

// Browse lists: column 13 is whether the caller favours the member, 14 and 15 the member's
// position (millionths of a degree), 16 whether it has one. ?4 to ?12 are the filter's values
// (read_filter); ?2 and ?3 the page, -1 and 0 for the whole population in Nearby. The traits
// filtered on are the member's profile record (edits over registration's answers, the seed's
// written as edits), the same that the profile shows; a trait the member never gave (absent or
// 0) passes every filter.
#define TRAITS_JOIN                                         \
  " LEFT JOIN member_traits t ON t.user_id = m.user_id"     \
  " LEFT JOIN profile_details pd ON pd.user_id = m.user_id" \
  " LEFT JOIN registrations rg ON rg.user_id = m.user_id"
// COALESCE skips only NULL, so an edit of 0 hides registration's answer: details {"height":0} over
// answers {"height":170} reads as 0, and the member then passes any height range. A missing row or
// key gives NULL and falls through to the next source.
#define TRAIT(key) \
  "COALESCE(json_extract(pd.details, '$." key "'), json_extract(rg.answers, '$." key "'), 0)"
// Same order of sources as TRAIT, but ending in an empty JSON array, so that json_array_length and
// json_each have a list to work on.
#define TRAIT_LIST(key) \
  "COALESCE(json_extract(pd.details, '$." key "'), json_extract(rg.answers, '$." key "'), '[]')"
// The position columns turn a missing position into 0, which is also a real coordinate; column 16
// tells the two apart.
#define BROWSE_COLUMNS \
  MEMBER_COLUMNS ", " IS_FAVOURITE ", COALESCE(t.lat_e6, 0), COALESCE(t.lng_e6, 0), t.lat_e6 IS NOT NULL"
// Age has no exemption for 0, unlike the other traits: a member of age 0 drops out as soon as
// minAge is 1. Lists match on any overlap, so a member looking for [1,3] passes a request for
// [3,5] through the 3. A range whose minimum is above its maximum matches no given value, so only
// members with that trait at 0 remain.
#define FILTERED \
  " AND m.age BETWEEN ?4 AND ?5 AND (?6 IS NULL OR m.gender IN (SELECT value FROM json_each(?6)))" \
  " AND (" TRAIT("height") " = 0 OR " TRAIT("height") " BETWEEN ?7 AND ?8)"                        \
  " AND (" TRAIT("weight") " = 0 OR " TRAIT("weight") " BETWEEN ?9 AND ?10)"                       \
  " AND (?11 IS NULL OR " TRAIT("maritalStatus") " = 0"                                           \
  " OR " TRAIT("maritalStatus") " IN (SELECT value FROM json_each(?11)))"                          \
  " AND (?12 IS NULL OR json_array_length(" TRAIT_LIST("lookFor") ") = 0"                          \
  " OR EXISTS (SELECT 1 FROM json_each(" TRAIT_LIST("lookFor") ") o"                              \
  " WHERE o.value IN (SELECT value FROM json_each(?12))))"
// The filter applies before LIMIT, so a page is full whenever enough members pass it. Ordering by
// id keeps the pages from overlapping while the population stays the same.
constexpr char kActives[] = "SELECT " BROWSE_COLUMNS " FROM members m" MEMBER_JOIN TRAITS_JOIN
                            " WHERE m.user_id <> ?1" LISTED FILTERED
                            " ORDER BY m.user_id LIMIT ?2 OFFSET ?3";
// Without a position in the request, members of the caller's own country, state and city first.
constexpr char kNearbys[] =
    "SELECT " BROWSE_COLUMNS " FROM members m" MEMBER_JOIN TRAITS_JOIN
    " LEFT JOIN members me ON me.user_id = ?1 WHERE m.user_id <> ?1" LISTED FILTERED
    " ORDER BY m.country = me.country DESC, m.state = me.state DESC, m.city = me.city DESC,"
    " m.user_id LIMIT ?2 OFFSET ?3";
// Puts the favourite flag in column 13 as the browse lists do, so list_page can read it as
// Kind::kBrowse. It has no trait joins, and its only own parameter is ?4, where 0 stands for both
// genders.
constexpr char kHighlights[] = "SELECT " MEMBER_COLUMNS ", " IS_FAVOURITE
                               " FROM members m" MEMBER_JOIN " WHERE m.user_id <> ?1" LISTED
                               " AND m.is_vip = 1 AND (?4 = 0 OR m.gender = ?4)"
                               " ORDER BY m.user_id LIMIT ?2 OFFSET ?3";

// Activity lists: columns 13 time, 14 visit number, 15 new entry, 16 the wink phrase.
constexpr char kViewHistory[] =
    "SELECT " MEMBER_COLUMNS ", v.time, v.visit_number, 0, '' FROM visits v"
    " JOIN members m ON m.user_id = v.member_id" MEMBER_JOIN " WHERE v.visitor_id = ?1" LISTED
    " ORDER BY v.time DESC, m.user_id LIMIT ?2 OFFSET ?3";
// The other direction of the visits table: here the caller is the one visited. Only this side
// honours hidden_for_member, so an entry the caller deletes stays in the visitor's own history.
constexpr char kViewMe[] =
    "SELECT " MEMBER_COLUMNS ", v.time, v.visit_number, v.not_visit, '' FROM visits v"
    " JOIN members m ON m.user_id = v.visitor_id" MEMBER_JOIN
    " WHERE v.member_id = ?1 AND v.hidden_for_member = 0" LISTED
    " ORDER BY v.time DESC, m.user_id LIMIT ?2 OFFSET ?3";
// Favourites have no hidden flag, so an entry leaves this list when the other member removes the
// favourite or no longer meets the LISTED condition.
constexpr char kFavourMe[] =
    "SELECT " MEMBER_COLUMNS ", f.time, 0, f.not_visit, '' FROM favourites f"
    " JOIN members m ON m.user_id = f.user_id" MEMBER_JOIN " WHERE f.member_id = ?1" LISTED
    " ORDER BY f.time DESC, m.user_id LIMIT ?2 OFFSET ?3";
// The constant 0 in column 15 means the caller's own favourites are never reported as new;
// not_visit belongs to the member who was favoured.
constexpr char kMyFavour[] =
    "SELECT " MEMBER_COLUMNS ", f.time, 0, 0, '' FROM favourites f"
    " JOIN members m ON m.user_id = f.member_id" MEMBER_JOIN " WHERE f.user_id = ?1" LISTED
    " ORDER BY f.time DESC, m.user_id LIMIT ?2 OFFSET ?3";
// One row per wink, not per sender, so the same counterpart can appear several times. The id
// settles the order of winks sent within the same second.
constexpr char kWinkMe[] =
    "SELECT " MEMBER_COLUMNS ", w.time, 0, w.not_visit, w.phrase FROM winks w"
    " JOIN members m ON m.user_id = w.from_id" MEMBER_JOIN
    " WHERE w.to_id = ?1 AND w.hidden_for_receiver = 0" LISTED
    " ORDER BY w.time DESC, w.id DESC LIMIT ?2 OFFSET ?3";
// Uses the sender's own hidden flag, so either side can delete a wink without touching the other's
// list.
constexpr char kMyWink[] =
    "SELECT " MEMBER_COLUMNS ", w.time, 0, 0, w.phrase FROM winks w"
    " JOIN members m ON m.user_id = w.to_id" MEMBER_JOIN
    " WHERE w.from_id = ?1 AND w.hidden_for_sender = 0" LISTED
    " ORDER BY w.time DESC, w.id DESC LIMIT ?2 OFFSET ?3";

// The three "seen" statements take the caller as ?1 and the counterpart as ?2, the order in which
// list_page binds them. The hide statements further down take the sender or visitor first instead.
constexpr char kSeenVisit[] =
    "UPDATE visits SET not_visit = 0 WHERE member_id = ?1 AND visitor_id = ?2";
constexpr char kSeenFavour[] =
    "UPDATE favourites SET not_visit = 0 WHERE member_id = ?1 AND user_id = ?2";
// Clears every wink from that sender, not just the one listed: if one sender's winks fall on pages
// 1 and 2, listing page 1 also marks the one on page 2 as seen.
constexpr char kSeenWinks[] = "UPDATE winks SET not_visit = 0 WHERE to_id = ?1 AND from_id = ?2";

// Repeats the hidden flags of the matching lists, so that a deleted entry is not counted. Winks
// are counted one by one, so three new winks from one member count as 3, while visits and
// favourites have one row per pair of members.
constexpr char kUnread[] =
    "SELECT (SELECT COUNT(*) FROM winks WHERE to_id = ?1 AND not_visit = 1"
    "  AND hidden_for_receiver = 0" SHOWN("from_id") "),"
    " (SELECT COUNT(*) FROM visits WHERE member_id = ?1 AND not_visit = 1"
    "  AND hidden_for_member = 0" SHOWN("visitor_id") "),"
    " (SELECT COUNT(*) FROM favourites WHERE member_id = ?1 AND not_visit = 1" SHOWN("user_id") ")";

// Adding a favourite again leaves the first row's time and not_visit as they were and changes no
// row, which is how favour tells a new favourite from a repeated one.
constexpr char kAddFavourite[] =
    "INSERT INTO favourites (user_id, member_id, time) VALUES (?, ?, ?)"
    " ON CONFLICT(user_id, member_id) DO NOTHING";
constexpr char kRemoveFavourite[] = "DELETE FROM favourites WHERE user_id = ? AND member_id = ?";
constexpr char kIsFavourite[] = "SELECT 1 FROM favourites WHERE user_id = ? AND member_id = ?";
// One row per pair of members. A later visit adds to the count and replaces the time: an entry
// with 3 visits and a call with ?4 = 2 ends at 5. It also becomes new again, and visible again if
// the member had deleted it.
constexpr char kAddVisit[] =
    "INSERT INTO visits (visitor_id, member_id, time, visit_number) VALUES (?1, ?2, ?3, ?4)"
    " ON CONFLICT(visitor_id, member_id) DO UPDATE SET time = excluded.time,"
    " visit_number = visits.visit_number + excluded.visit_number, not_visit = 1,"
    " hidden_for_member = 0";
// The visitor's entry is new and shown to the member already.
constexpr char kVisitWaiting[] =
    "SELECT 1 FROM visits WHERE visitor_id = ? AND member_id = ? AND not_visit = 1"
    " AND hidden_for_member = 0";
// Clears not_visit as well as hiding the entry. The next visit turns both back through kAddVisit.
constexpr char kHideVisit[] =
    "UPDATE visits SET hidden_for_member = 1, not_visit = 0 WHERE visitor_id = ? AND member_id = ?";
constexpr char kAddWink[] = "INSERT INTO winks (from_id, to_id, phrase, time) VALUES (?, ?, ?, ?)";
// Hides all winks from that sender at once, since the request names a member and not a single
// wink. A later wink is a new row and shows up again.
constexpr char kHideReceived[] =
    "UPDATE winks SET hidden_for_receiver = 1, not_visit = 0 WHERE from_id = ? AND to_id = ?";
// Leaves not_visit alone, because it tells whether the receiver has seen the wink, and the
// receiver still has it.
constexpr char kHideSent[] =
    "UPDATE winks SET hidden_for_sender = 1 WHERE from_id = ? AND to_id = ?";
// Both values replace what was stored; nothing is added up.
constexpr char kUpsertExtras[] =
    "INSERT INTO member_extras (user_id, photo_count, auth_status) VALUES (?, ?, ?)"
    " ON CONFLICT(user_id) DO UPDATE SET photo_count = excluded.photo_count,"
    " auth_status = excluded.auth_status";

constexpr char kActivesPath[] = "api/v6/Qvhome/qvIndex";
constexpr char kNearbysPath[] = "api/v6/Qvhome/qvLocal";
constexpr char kHighlightsPath[] = "api/v6/Qvhome/qvHighLight";
constexpr char kViewHistoryPath[] = "api/v6/Qvhot/qvView";
constexpr char kFavourPath[] = "api/v6/Qvuser/qvAddCollection";
constexpr char kUnfavourPath[] = "api/v6/Qvuser/qvCancelCollection";
constexpr char kViewMePath[] = "api/v6/Qvhot/qvVisitors";
constexpr char kFavourMePath[] = "api/v6/Qvhot/qvCollectionMe";
constexpr char kMyFavourPath[] = "api/v6/Qvhot/qvCollection";
constexpr char kWinkMePath[] = "api/v6/Qvwink/qvWinkMe";
constexpr char kMyWinkPath[] = "api/v6/Qvwink/qvWink";

// Reads by position, so the indexes must follow the order of MEMBER_COLUMNS; a column inserted
// there shifts every index here and the list columns from 13 on.
base::Json member_json(const Statement& s) {
  return {{"userId", s.text(0)},       {"userName", s.text(1)},
          {"avatarImg", s.text(2)},    {"avatarImgThumb", s.text(3)},
          {"city", s.text(4)},         {"state", s.text(5)},
          {"country", s.text(6)},      {"age", s.integer(7)},
          {"gender", s.integer(8)},    {"isVip", s.integer(9) != 0},
          {"info", s.text(10)},        {"photoCount", s.integer(11)},
          {"authStatus", s.integer(12)}};
}

PeerReply bad_page() {
  return ApiServer::envelope(ApiServer::kCodeBadParameters,
                             "start and offset must be positive whole numbers");
}

// Tells list_page how to read the columns from 13 on: the favourite flag and position for kBrowse,
// time and new flag for the other two, plus the visit number for kActivity or the phrase for
// kWink.
enum class Kind { kBrowse, kActivity, kWink };

// Binds a list's own parameters after the caller and the page.
using Binder = std::function<void(Statement&)>;

// Where a Nearby request stands, when it names a position.
struct Position {
  // In degrees, while the database holds millionths of a degree; list_page divides by 1e6 before
  // comparing.
  double lat = 0, lng = 0;
};

// Great-circle distance in kilometres.
double distance_km(const Position& a, double lat, double lng) {
  constexpr double kRad = 3.14159265358979323846 / 180, kEarthKm = 6371.0;
  const double dlat = (lat - a.lat) * kRad, dlng = (lng - a.lng) * kRad;
  const double h = std::sin(dlat / 2) * std::sin(dlat / 2) +
                   std::cos(a.lat * kRad) * std::cos(lat * kRad) * std::sin(dlng / 2) *
                       std::sin(dlng / 2);
  // Rounding can push the root slightly above 1 for points on opposite sides of the globe, where
  // asin would give NaN and break the ordering of the sort; min prevents that.
  return 2 * kEarthKm * std::asin(std::min(1.0, std::sqrt(h)));
}

// One page of a list. `seen` (when given) marks each listed counterpart's entries as seen. With
// `from`, the whole filtered population is read and ordered by distance from it (members with no
// position last), then paged.
PeerReply list_page(ApiServer& server, const RecordedRequest& request, const std::string& caller,
                    const char* sql, Kind kind, const char* seen = nullptr,
                    const Binder& bind = nullptr, const std::optional<Position>& from = {}) {
  auto page = RouteFamily::page(request);
  if (!page) return bad_page();
  struct Row {
    base::Json json;
    std::string id;
    // Meaningful only when placed is true; a member without a position keeps 0 here and must not
    // be taken for the nearest.
    double km = 0;
    bool placed = false;
  };
  std::vector<Row> found;
  // Held from the query to the seen updates, so an entry that arrives in between cannot be marked
  // as seen without having been listed.
  std::lock_guard lock(RouteFamily::db_mutex(server));
  {
    Statement s(RouteFamily::db(server), sql);
    s.bind(1, caller);
    if (from) {
      // A LIMIT of -1 means no limit in SQLite. Distances are computed here and not in SQL, so
      // paging in the query would cut the list before it is in order.
      s.bind(2, int64_t{-1}).bind(3, int64_t{0});
    } else {
      s.bind(2, page->offset).bind(3, page->skipped());
    }
    // Runs after ?1 to ?3 are set; a list with parameters of its own binds them from ?4 on.
    if (bind) bind(s);
    while (s.step()) {
      Row row{member_json(s), s.text(0)};
      if (kind == Kind::kBrowse) {
        row.json["isCollection"] = s.integer(13) != 0;
        if (from && s.integer(16) != 0) {
          row.placed = true;
          row.km = distance_km(*from, s.integer(14) / 1e6, s.integer(15) / 1e6);
        }
      } else {
        row.json["time"] = s.integer(13);
        // Read before the updates below, so an entry is still reported as new in the very answer
        // that marks it as seen.
        row.json["notVisit"] = s.integer(15) != 0;
        if (kind == Kind::kActivity) {
          row.json["visitNumber"] = s.integer(14);
        } else {
          // Both fields name the counterpart, so that the row opens (and deletes) the other
          // member whichever way the wink went.
          row.json["toUserId"] = s.text(0);
          row.json["wink"] = s.text(16);
        }
      }
      found.push_back(std::move(row));
    }
  }
  size_t first = 0, last = found.size();
  if (from) {
    // Placed members come first, nearest first; equal distances and members without a position go
    // by id. Ids compare as text, so "10" comes before "9". The id as last criterion keeps the
    // order the same from one page request to the next.
    std::stable_sort(found.begin(), found.end(), [](const Row& a, const Row& b) {
      if (a.placed != b.placed) return a.placed;
      if (a.placed && a.km != b.km) return a.km < b.km;
      return a.id < b.id;
    });
    // Both ends are clamped to the list: with 45 members, 40 skipped and a page of 20, rows 40 to
    // 44 are answered; with 60 skipped both ends become 45 and the page is an empty array.
    first = std::min(found.size(), static_cast<size_t>(page->skipped()));
    last = std::min(found.size(), first + static_cast<size_t>(page->offset));
  }
  base::Json rows = base::Json::array();
  std::vector<std::string> counterparts;
  for (size_t i = first; i < last; ++i) {
    // The id is kept apart because the row's JSON is moved out on the next line, and the updates
    // below still need to know whom the page listed.
    counterparts.push_back(found[i].id);
    rows.push_back(std::move(found[i].json));
  }
  if (seen) {
    // Only the page's own counterparts are marked, so entries on later pages stay new unless they
    // share a counterpart. A member with two winks on the page gets the update twice, the second
    // time without effect.
    for (const auto& id : counterparts) {
      Statement(RouteFamily::db(server), seen).bind(1, caller).bind(2, id).run();
    }
  }
  return ApiServer::ok(rows);
}

// The browse filter of an Active or Nearby body. Absent keys narrow nothing; a key of the wrong
// kind is refused.
struct BrowseFilter {
  // The default ranges are meant to let everyone through, and the minimum of 0 also admits members
  // whose age is not set.
  int64_t min_age = 0, max_age = 1000;
  int64_t min_height = 0, max_height = 1000, min_weight = 0, max_weight = 1000;
  // Holds the array as JSON text for json_each in the query. An empty list in the request becomes
  // the text "[]", which is not empty and so differs from an absent key: no gender is in it.
  std::string seek;      // JSON array, empty for none
  std::string marital;   // JSON array, empty for none
  std::string look_for;  // JSON array, empty for none
  std::optional<Position> position;

  // The numbers must match those in FILTERED. Each one is set explicitly, so the order of the
  // calls does not matter.
  void bind(Statement& s) const {
    s.bind(4, min_age).bind(5, max_age).bind_or_null(6, seek);
    s.bind(7, min_height).bind(8, max_height).bind(9, min_weight).bind(10, max_weight);
    s.bind_or_null(11, marital).bind_or_null(12, look_for);
  }
};

// Gives nothing and fills *problem when a key is refused; *problem is left alone otherwise. Ranges
// are not checked for order or sense, only for being whole numbers.
std::optional<BrowseFilter> read_filter(const RecordedRequest& request, std::string* problem) {
  BrowseFilter f;
  const base::Json body = request.json();
  // A body that is not a JSON object counts as no filter at all, so the list is answered
  // unfiltered and not refused.
  if (!body.is_object()) return f;
  auto number = [&](const char* key, int64_t& out) {
    auto it = body.find(key);
    if (it == body.end()) return true;
    if (!it->is_number_integer()) {
      *problem = std::string(key) + " must be a whole number";
      return false;
    }
    out = it->get<int64_t>();
    return true;
  };
  auto numbers = [&](const char* key, std::string& out) {
    auto it = body.find(key);
    if (it == body.end()) return true;
    // An empty array passes this test, because all_of is true for an empty range.
    if (!it->is_array() || !std::all_of(it->begin(), it->end(),
                                        [](const base::Json& v) { return v.is_number_integer(); })) {
      *problem = std::string(key) + " must be a list of whole numbers";
      return false;
    }
    out = base::json_text(*it);
    return true;
  };
  // The chain stops at the first key that fails, so the message names that key and later ones are
  // not looked at.
  if (!number("minAge", f.min_age) || !number("maxAge", f.max_age) ||
      !number("minHeight", f.min_height) || !number("maxHeight", f.max_height) ||
      !number("minWeight", f.min_weight) || !number("maxWeight", f.max_weight) ||
      !numbers("seek", f.seek) || !numbers("maritalStatus", f.marital) ||
      !numbers("lookFor", f.look_for)) {
    return std::nullopt;
  }
  auto lat = body.find("requestLat"), lng = body.find("requestLng");
  // True when exactly one of the two is present: half a position is refused, and none at all is
  // fine.
  if ((lat == body.end()) != (lng == body.end())) {
    *problem = "requestLat and requestLng go together";
    return std::nullopt;
  }
  if (lat != body.end()) {
    // The type tests stand first, so that get<double>() only runs on numbers. The limits
    // themselves, 90 and 180, are accepted.
    if (!lat->is_number() || !lng->is_number() || std::fabs(lat->get<double>()) > 90 ||
        std::fabs(lng->get<double>()) > 180) {
      *problem = "requestLat and requestLng must be a position in degrees";
      return std::nullopt;
    }
    f.position = Position{lat->get<double>(), lng->get<double>()};
  }
  return f;
}

PeerReply browse_page(ApiServer& server, const RecordedRequest& request, const std::string& caller,
                      const char* sql, bool by_distance) {
  std::string problem;
  auto filter = read_filter(request, &problem);
  if (!filter) return ApiServer::envelope(ApiServer::kCodeBadParameters, problem);
  const BrowseFilter f = *filter;
  // No seen statement is passed, because browse rows carry no new flag. The filter is captured by
  // value. A position in an Active request is still checked by read_filter but then dropped, so
  // the SQL order and paging stand.
  return list_page(server, request, caller, sql, Kind::kBrowse, nullptr,
                   [f](Statement& s) { f.bind(s); },
                   by_distance ? f.position : std::optional<Position>());
}

// "seek" of the highlights query: 1 or 2 narrows to that gender, 0 or absent asks for both.
PeerReply highlights_page(ApiServer& server, const RecordedRequest& request,
                          const std::string& caller) {
  const std::string text = request.param("seek");
  int64_t seek = 0;
  // Compares the text itself, so "01" or "1 " is refused and does not count as 1.
  if (text == "0" || text == "1" || text == "2") {
    seek = text[0] - '0';
  } else if (!text.empty()) {
    return ApiServer::envelope(ApiServer::kCodeBadParameters, "seek must be 0, 1 or 2");
  }
  return list_page(server, request, caller, kHighlights, Kind::kBrowse, nullptr,
                   [seek](Statement& s) { s.bind(4, seek); });
}

PeerReply favour(ApiServer& server, const RecordedRequest& request, const std::string& caller,
                 bool on) {
  const std::string member = body_text(request, "collectionUserId");
  // Making oneself a favourite is refused with the same answer as a missing id.
  if (member.empty() || member == caller) {
    return ApiServer::envelope(ApiServer::kCodeBadParameters, "collectionUserId is required");
  }
  bool added = false;
  {
    std::lock_guard lock(RouteFamily::db_mutex(server));
    // Only adding requires a listed member. Removing works for anyone, so a favourite who is no
    // longer listed can still be dropped.
    if (on && !listed_member(server, member)) {
      return ApiServer::envelope(ApiServer::kCodeNoSuchMember, "The member does not exist");
    }
    sqlite3* db = RouteFamily::db(server);
    if (on) {
      Statement(db, kAddFavourite).bind(1, caller).bind(2, member).bind(3, now()).run();
      // Has to directly follow the insert, under the same lock: sqlite3_changes tells about the
      // connection's latest change, and another thread's write would replace the count.
      added = sqlite3_changes(db) > 0;
    } else {
      // Removing a favourite that does not exist deletes nothing and is still answered as a
      // success.
      Statement(db, kRemoveFavourite).bind(1, caller).bind(2, member).run();
    }
  }
  // Made a favourite again after removing it is news again; being one already is not.
  if (added) notify_favourite(server, caller, member);
  return ApiServer::ok(nullptr);
}

PeerReply delete_record(ApiServer& server, const RecordedRequest& request,
                        const std::string& caller) {
  const std::string uid = body_text(request, "uid");
  const std::string type = body_text(request, "type");
  if (uid.empty()) return ApiServer::envelope(ApiServer::kCodeBadParameters, "uid is required");
  // Deleting an entry hides it from the caller's list only; the other member keeps theirs.
  const char* sql = nullptr;
  // The pair names the direction of the entry, not who asks. If caller 57 deletes with uid 60,
  // "winkedMe" and "viewedMe" address the entries from 60 to 57, and "wink", after the swap, those
  // from 57 to 60.
  std::string from = uid, to = caller;
  if (type == "viewedMe") {
    sql = kHideVisit;
  } else if (type == "winkedMe") {
    sql = kHideReceived;
  } else if (type == "wink") {
    sql = kHideSent;
    std::swap(from, to);
  } else {
    return ApiServer::envelope(ApiServer::kCodeBadParameters, "Unknown record type");
  }
  std::lock_guard lock(RouteFamily::db_mutex(server));
  // An entry that is not there, or is hidden already, leads to the same success, so repeating a
  // deletion does no harm.
  Statement(RouteFamily::db(server), sql).bind(1, from).bind(2, to).run();
  return ApiServer::ok(nullptr);
}

PeerReply unread(ApiServer& server, const std::string& caller) {
  std::lock_guard lock(RouteFamily::db_mutex(server));
  Statement s(RouteFamily::db(server), kUnread);
  s.bind(1, caller);
  // The query selects three counts without a table of its own, so it gives one row even for a
  // caller without entries: 0, 0, 0.
  if (!s.step()) return ApiServer::envelope(ApiServer::kCodeNoSuchMember, "No counts");
  return ApiServer::ok({{"winkUnreadCount", s.integer(0)},
                        {"visitUnreadCount", s.integer(1)},
                        {"collectionUnreadCount", s.integer(2)}});
}

}  // namespace

void install_discovery_routes(ApiServer& server) {
  // Creates only the tables named in the schema. The browse queries also join profile_details and
  // registrations, which must exist by the time such a request runs.
  RouteFamily::exec(server, kDiscoverySchema);
  // The handlers keep a reference to the server and bare pointers to the SQL texts. The texts are
  // constants that last for the whole program, and the server must outlive its handlers.
  auto list = [&server](const char* method, const char* path, const char* sql, Kind kind,
                        const char* seen = nullptr) {
    RouteFamily::add(server, method, path,
                     RouteFamily::authorised(server, [&server, sql, kind, seen](
                                                         const RecordedRequest& r,
                                                         const std::string& caller) {
                       return list_page(server, r, caller, sql, kind, seen);
                     }));
  };
  auto browse = [&server](const char* path, const char* sql, bool by_distance) {
    RouteFamily::add(server, "POST", path,
                     RouteFamily::authorised(server, [&server, sql, by_distance](
                                                         const RecordedRequest& r,
                                                         const std::string& caller) {
                       return browse_page(server, r, caller, sql, by_distance);
                     }));
  };
  browse(kActivesPath, kActives, false);
  browse(kNearbysPath, kNearbys, true);
  RouteFamily::add(server, "GET", kHighlightsPath,
                   RouteFamily::authorised(server, [&server](const RecordedRequest& r,
                                                             const std::string& caller) {
                     return highlights_page(server, r, caller);
                   }));
  // The lists of the caller's own doings (views, favourites, winks sent) pass no seen statement,
  // so reading them never clears a flag that belongs to the other member.
  list("GET", kViewHistoryPath, kViewHistory, Kind::kActivity);
  list("GET", kViewMePath, kViewMe, Kind::kActivity, kSeenVisit);
  list("GET", kFavourMePath, kFavourMe, Kind::kActivity, kSeenFavour);
  list("GET", kMyFavourPath, kMyFavour, Kind::kActivity);
  list("GET", kWinkMePath, kWinkMe, Kind::kWink, kSeenWinks);
  list("GET", kMyWinkPath, kMyWink, Kind::kWink);
  RouteFamily::add(server, "POST", kFavourPath,
                   RouteFamily::authorised(server, [&server](const RecordedRequest& r,
                                                             const std::string& caller) {
                     return favour(server, r, caller, true);
                   }));
  RouteFamily::add(server, "DELETE", kUnfavourPath,
                   RouteFamily::authorised(server, [&server](const RecordedRequest& r,
                                                             const std::string& caller) {
                     return favour(server, r, caller, false);
                   }));
  RouteFamily::add(server, "POST", kDeleteRecordPath,
                   RouteFamily::authorised(server, [&server](const RecordedRequest& r,
                                                             const std::string& caller) {
                     return delete_record(server, r, caller);
                   }));
  RouteFamily::add(server, "GET", kUnreadPath,
                   RouteFamily::authorised(server, [&server](const RecordedRequest&,
                                                             const std::string& caller) {
                     return unread(server, caller);
                   }));
}

// ---- discovery state for tests and the sandbox ----

bool ApiServer::add_visit(const std::string& visitor, const std::string& member, int64_t time,
                          int64_t times) {
  std::lock_guard lock(db_mu_);
  bool waiting = false;
  {
    // Has to be asked before the upsert, which sets not_visit to 1 in any case. A first visit
    // answers true, a second one before the member looks answers false, and one after the member
    // has listed the entry answers true again.
    Statement s(db_, kVisitWaiting);
    s.bind(1, visitor).bind(2, member);
    waiting = s.step();
  }
  Statement(db_, kAddVisit).bind(1, visitor).bind(2, member).bind(3, time).bind(4, times).run();
  return !waiting;
}

void ApiServer::add_wink(const std::string& from, const std::string& to, const std::string& phrase,
                         int64_t time) {
  std::lock_guard lock(db_mu_);
  // Inserts a row each time, so repeated winks add up; no notice is posted from here.
  Statement(db_, kAddWink).bind(1, from).bind(2, to).bind(3, phrase).bind(4, time).run();
}

void ApiServer::add_favourite(const std::string& user, const std::string& member, int64_t time) {
  std::lock_guard lock(db_mu_);
  // A favourite that exists already keeps its earlier time, whatever `time` says.
  Statement(db_, kAddFavourite).bind(1, user).bind(2, member).bind(3, time).run();
}

bool ApiServer::is_favourite(const std::string& user, const std::string& member) const {
  std::lock_guard lock(db_mu_);
  Statement s(db_, kIsFavourite);
  s.bind(1, user).bind(2, member);
  return s.step();
}

void set_member_traits(ApiServer& server, const std::string& user_id,
                       const ApiMemberTraits& traits) {
  std::lock_guard lock(RouteFamily::db_mutex(server));
  sqlite3* db = RouteFamily::db(server);
  // Stored as rounded millionths of a degree: -0.1275 becomes -127500. Rounding matters because a
  // product such as 0.29 × 1e6 may land just below the whole number, and a plain cast would lose a
  // millionth.
  Statement(db, kUpsertPosition)
      .bind(1, user_id)
      .bind(2, static_cast<int64_t>(std::llround(traits.lat * 1e6)))
      .bind(3, static_cast<int64_t>(std::llround(traits.lng * 1e6)))
      .run();
  // The traits go into the member's profile record, as an edit would put them.
  base::Json details = base::Json::object();
  {
    // Starts from the stored record, so that details other than the four set below survive. A
    // stored text that is not a JSON object is replaced by a fresh one.
    Statement s(db, kSelectDetails);
    s.bind(1, user_id);
    if (s.step()) {
      base::Json stored = base::parse_json(s.text(0));
      if (stored.is_object()) details = std::move(stored);
    }
  }
  base::Json look_for = base::Json::array();
  // Turns the bit mask into the list of option numbers the filter compares, with the lowest bit as
  // option 1: a lookFor of 5, binary 101, gives [1,3]. Ending at 63 keeps the largest shift at 62.
  // A mask of 0 gives an empty list, which passes every lookFor filter.
  for (int64_t bit = 1; bit <= 63; ++bit) {
    if ((traits.lookFor >> (bit - 1)) & 1) look_for.push_back(bit);
  }
  // Written even when the value is 0, and then covering registration's answer, so the member
  // passes every filter on that trait.
  details["height"] = traits.height;
  details["weight"] = traits.weight;
  details["maritalStatus"] = traits.marital;
  details["lookFor"] = look_for;
  Statement(db, kUpsertDetails).bind(1, user_id).bind(2, base::json_text(details)).run();
}

void ApiServer::set_member_extras(const std::string& user_id, int64_t photo_count,
                                  int64_t auth_status) {
  std::lock_guard lock(db_mu_);
  Statement(db_, kUpsertExtras).bind(1, user_id).bind(2, photo_count).bind(3, auth_status).run();
}

}  // namespace testkit
