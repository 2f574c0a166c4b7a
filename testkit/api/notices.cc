// Notices: what the service tells a member in the app's system conversation. The routes post
// them on a like, a match, a wink, a gift, a visit, a favourite, a comment or reply and a praise,
// and a decision of the reviews queues one per member it decided for; each waits in the state's "notices" table until the
// sink (the sandbox's messaging server) has taken it, so that a notice queued by another process
// or posted while nothing takes it goes out later, and none goes out twice.
#include "testkit/api/internal/notices.h"

#include <sqlite3.h>

#include <ctime>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/base/json_text.h"
#include "testkit/api/api_server.h"
#include "testkit/api/internal/route_families.h"
#include "testkit/api/internal/statement.h"

namespace testkit {
namespace {

constexpr char kNoticeSchema[] =
    "CREATE TABLE IF NOT EXISTS notices (id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " member_id TEXT NOT NULL, notice TEXT NOT NULL, time INTEGER NOT NULL,"
    " delivered INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS notices_waiting ON notices (delivered, id);";
constexpr char kAddNotice[] = "INSERT INTO notices (member_id, notice, time) VALUES (?, ?, ?)";
constexpr char kWaiting[] =
    "SELECT id, member_id, notice FROM notices WHERE delivered = 0 ORDER BY id";
constexpr char kDelivered[] = "UPDATE notices SET delivered = 1 WHERE id = ?";
constexpr char kNoticesOf[] = "SELECT notice FROM notices WHERE member_id = ? ORDER BY id";
// A member named by id, or by the e-mail it signs in with.
constexpr char kMemberNamed[] =
    "SELECT user_id FROM members WHERE user_id = ?1 AND is_delete = 0"
    " UNION SELECT s.user_id FROM sign_ins s JOIN members m ON m.user_id = s.user_id"
    " WHERE s.email = ?1 AND m.is_delete = 0";
constexpr char kLikesMsg[] = "SELECT likes_msg FROM members WHERE user_id = ?";
constexpr char kVisitorsMsg[] = "SELECT visitors_msg FROM members WHERE user_id = ?";

constexpr char kErrorDomain[] = "testkit.notice";
// The text the app shows in its link colour.
constexpr char kDetailsLink[] = "Tap here to check the details >>";

using Field = std::string ApiNotice::*;
const std::pair<const char*, Field> kFields[] = {
    {"pic", &ApiNotice::pic},     {"uri", &ApiNotice::uri},     {"icon", &ApiNotice::icon},
    {"title", &ApiNotice::title}, {"value", &ApiNotice::value}, {"userId", &ApiNotice::userId}};

ApiNotice parse_notice(const std::string& text) {
  ApiNotice notice;
  const base::Json json = base::parse_json(text);
  if (!json.is_object()) return notice;
  for (const auto& [key, field] : kFields) {
    auto it = json.find(key);
    if (it != json.end() && it->is_string()) notice.*field = it->get<std::string>();
  }
  return notice;
}

// Whether the member left the setting (a members column) on; an unknown member is not told.
bool wants(ApiServer& server, const char* sql, const std::string& member) {
  std::lock_guard lock(RouteFamily::db_mutex(server));
  Statement s(RouteFamily::db(server), sql);
  s.bind(1, member);
  return s.step() && s.integer(0) != 0;
}

// A notice about `from`: its name for the text and its portrait as the icon. Nothing when the
// member is gone or the two block each other, since neither then sees the other anywhere.
std::optional<ApiNotice> about(ApiServer& server, const std::string& from, const std::string& to) {
  if (server.is_blocked(from, to) || server.is_blocked(to, from)) return std::nullopt;
  const std::optional<ApiMember> member = server.member(from);
  if (!member || member->isDelete || member->isBlock) return std::nullopt;
  ApiNotice notice;
  notice.userId = from;
  notice.icon = member->avatarImgThumb.empty() ? member->avatarImg : member->avatarImgThumb;
  notice.value = member->userName;
  return notice;
}

// Tells `to` what `from` did: "<from's name><did> Tap here …", opening `host`.
void tell(ApiServer& server, const std::string& from, const std::string& to, const char* title,
          const std::string& did, const char* host) {
  auto notice = about(server, from, to);
  if (!notice) return;
  notice->title = title;
  notice->value += did + " " + kDetailsLink;
  notice->uri = std::string("velmora://") + host;
  server.post_notice(to, *notice);
}

}  // namespace

std::string ApiNotice::json() const {
  base::Json json = base::Json::object();
  for (const auto& [key, field] : kFields) {
    if (!(this->*field).empty()) json[key] = this->*field;
  }
  return base::json_text(json);
}

void install_notices(ApiServer& server) { RouteFamily::exec(server, kNoticeSchema); }

void notify_like(ApiServer& server, const std::string& from, const std::string& to, bool match) {
  // "Likes from others" off: the member asked not to be told.
  if (!match && !wants(server, kLikesMsg, to)) return;
  auto notice = about(server, from, to);
  if (!notice) return;
  const std::string name = notice->value;
  if (match) {
    notice->title = "It's a match!";
    notice->value = "You and " + name + " like each other. " + kDetailsLink;
  } else {
    notice->title = "New like";
    notice->value = name + " liked you. " + kDetailsLink;
  }
  notice->uri = "velmora://like";
  server.post_notice(to, *notice);
}

void notify_wink(ApiServer& server, const std::string& from, const std::string& to,
                 const std::string& phrase) {
  tell(server, from, to, "New wink", " winked at you: \"" + phrase + "\"", "wink");
}

void notify_gift(ApiServer& server, const std::string& from, const std::string& to,
                 const std::string& gift, int64_t number) {
  tell(server, from, to, "New gift",
       " sent you " +
           (number == 1
                ? (std::string("AEIOU").find(gift.front()) == std::string::npos ? "a " : "an ") +
                      gift
                : std::to_string(number) + " × " + gift) +
           ".",
       "gift");
}

void notify_visit(ApiServer& server, const std::string& from, const std::string& to) {
  if (!wants(server, kVisitorsMsg, to)) return;
  tell(server, from, to, "New visitor", " viewed your profile.", "visit");
}

void notify_favourite(ApiServer& server, const std::string& from, const std::string& to) {
  tell(server, from, to, "New favorite", " added you to their favorites.", "favorite");
}

void notify_comment(ApiServer& server, const std::string& from, const std::string& to,
                    const std::string& content, bool reply) {
  tell(server, from, to, reply ? "New reply" : "New comment",
       (reply ? " replied to your comment: \"" : " commented on your moment: \"") + content + "\"",
       "reply");
}

void notify_praise(ApiServer& server, const std::string& from, const std::string& to) {
  tell(server, from, to, "New praise", " liked your moment.", "moment");
}

void queue_review_notices(sqlite3* db, const std::map<std::string, ReviewVerdicts>& decided,
                          bool approved) {
  if (decided.empty()) return;
  sqlite3_exec(db, kNoticeSchema, nullptr, nullptr, nullptr);
  // Each kind's link and sentence; a member for whom several were decided gets one notice that
  // reloads the whole profile.
  struct Kind {
    bool ReviewVerdicts::*decided;
    const char* host;
    const char* approved;
    const char* refused;
  };
  static constexpr Kind kKinds[] = {
      {&ReviewVerdicts::photos, "photo", "Your album photos were approved.",
       "Some of your album photos were not approved."},
      {&ReviewVerdicts::avatar, "avatar", "Your new avatar was approved.",
       "Your new avatar was not approved, please choose another one."},
      {&ReviewVerdicts::introduction, "introduce", "Your introduction was approved.",
       "Your introduction was not approved, please rewrite it."},
      {&ReviewVerdicts::verification, "verify", "Your photo is verified.",
       "Your photo verification was not approved, please try again."},
  };
  for (const auto& [member, verdicts] : decided) {
    ApiNotice notice;
    notice.title = "Profile review";
    std::string host;
    int kinds = 0;
    for (const Kind& kind : kKinds) {
      if (!(verdicts.*kind.decided)) continue;
      if (!notice.value.empty()) notice.value += ' ';
      notice.value += approved ? kind.approved : kind.refused;
      host = kind.host;
      ++kinds;
    }
    if (kinds == 0) continue;
    notice.uri = std::string("velmora://") + (kinds > 1 ? "exam" : host);
    notice.value += ' ';
    notice.value += kDetailsLink;
    Statement(db, kAddNotice).bind(1, member).bind(2, notice.json()).bind(3, now()).run();
  }
}

void ApiServer::set_notice_sink(NoticeSink sink) {
  std::lock_guard lock(notice_mu_);
  notice_sink_ = std::move(sink);
}

void ApiServer::post_notice(const std::string& member, const ApiNotice& notice) {
  {
    std::lock_guard lock(db_mu_);
    Statement(db_, kAddNotice).bind(1, member).bind(2, notice.json()).bind(3, now()).run();
  }
  deliver_notices();
}

size_t ApiServer::deliver_notices() {
  std::lock_guard deliver(notice_mu_);
  if (!notice_sink_) return 0;
  std::vector<std::tuple<int64_t, std::string, ApiNotice>> waiting;
  {
    std::lock_guard lock(db_mu_);
    Statement s(db_, kWaiting);
    while (s.step()) waiting.emplace_back(s.integer(0), s.text(1), parse_notice(s.text(2)));
  }
  size_t taken = 0;
  for (const auto& [id, member, notice] : waiting) {
    // The sink runs without the database lock: the messaging server it hands to asks the API
    // server about tokens while it holds its own.
    if (!notice_sink_(member, notice)) continue;
    std::lock_guard lock(db_mu_);
    Statement(db_, kDelivered).bind(1, id).run();
    ++taken;
  }
  return taken;
}

std::vector<ApiNotice> ApiServer::notices(const std::string& member) const {
  std::lock_guard lock(db_mu_);
  std::vector<ApiNotice> out;
  Statement s(db_, kNoticesOf);
  s.bind(1, member);
  while (s.step()) out.push_back(parse_notice(s.text(0)));
  return out;
}

base::Result<std::string> ApiServer::queue_notice(const std::filesystem::path& database,
                                                  const std::string& who, const ApiNotice& notice) {
  sqlite3* db = nullptr;
  if (!std::filesystem::exists(database) ||
      sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return base::Error{kErrorDomain, 1, "cannot open the state " + database.string()};
  }
  // The running sandbox may be writing; wait for it rather than fail.
  sqlite3_busy_timeout(db, 5000);
  if (sqlite3_exec(db, kNoticeSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    const base::Error error{kErrorDomain, 1,
                            std::string("cannot use the state: ") + sqlite3_errmsg(db)};
    sqlite3_close(db);
    return error;
  }
  std::string member;
  {
    Statement s(db, kMemberNamed);
    s.bind(1, who);
    if (s.step()) member = s.text(0);
  }
  if (member.empty()) {
    sqlite3_close(db);
    return base::Error{kErrorDomain, 2, "no member \"" + who + "\" in this state"};
  }
  if (!Statement(db, kAddNotice).bind(1, member).bind(2, notice.json()).bind(3, now()).run()) {
    const base::Error error{kErrorDomain, 3,
                            std::string("cannot store the notice: ") + sqlite3_errmsg(db)};
    sqlite3_close(db);
    return error;
  }
  sqlite3_close(db);
  return member;
}

}  // namespace testkit
