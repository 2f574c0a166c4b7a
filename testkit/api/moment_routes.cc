// The Moments routes of the API server: the feed filtered by the authors' gender, a member's own
// list, posting with photo keys from the storage host, praise and its withdrawal, a moment's
// detail ("404" once it is gone), comment pages, comments and replies, deletion and reports,
// the comment messages a member received and wrote, and their unread count.
#include "testkit/api/moment_routes.h"

#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "platform/base/json_text.h"
#include "testkit/api/internal/notices.h"
#include "testkit/api/internal/route_families.h"
#include "testkit/api/internal/statement.h"

namespace testkit {
namespace {

// Travels as the envelope's code, next to codes such as ApiServer::kCodeBadParameters.
constexpr int64_t kCodeGone = 404;
// The two limits agree for the longest UTF-8 characters: 500 characters of 4 bytes make 2000
// bytes. Comments share this limit.
constexpr size_t kMaxContent = 2000;  // bytes; the app limits a post to 500 characters
constexpr size_t kMaxMomentPhotos = 9;
// Upper bound for the page size, which requests call "offset". A larger value is cut down and not
// refused: offset=500 yields pages of 100 rows.
constexpr int64_t kMaxPage = 100;

// Moments and comments are deleted by flag, so their rows and ids stay, while a withdrawn praise
// loses its row. The pair key on moment_praises allows one praise per member and moment. An empty
// to_user_id marks a comment on the moment itself, a filled one a reply. IF NOT EXISTS lets the
// schema run again on a database that has the tables.
constexpr char kMomentSchema[] =
    "CREATE TABLE IF NOT EXISTS moments (verses_id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " user_id TEXT NOT NULL, content TEXT NOT NULL, photos TEXT NOT NULL, time INTEGER NOT NULL,"
    " status INTEGER NOT NULL DEFAULT 3, deleted INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS moment_praises (verses_id INTEGER NOT NULL, user_id TEXT NOT NULL,"
    " time INTEGER NOT NULL, PRIMARY KEY (verses_id, user_id));"
    "CREATE TABLE IF NOT EXISTS moment_comments (moment_id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " verses_id INTEGER NOT NULL, user_id TEXT NOT NULL, to_user_id TEXT NOT NULL DEFAULT '',"
    " content TEXT NOT NULL, time INTEGER NOT NULL, seen INTEGER NOT NULL DEFAULT 0,"
    " deleted INTEGER NOT NULL DEFAULT 0);";

// Columns of a moment as every answer shows it; ?1 is the caller.
constexpr char kMomentColumns[] =
    "SELECT v.verses_id, v.user_id, v.content, v.photos, v.time, v.status, m.user_name,"
    " image_link(m.avatar_img), image_link(m.avatar_img_thumb), m.age, m.is_vip, "
    "COALESCE(x.auth_status, 0),"
    " (SELECT COUNT(*) FROM moment_praises p WHERE p.verses_id = v.verses_id),"
    " (SELECT COUNT(*) FROM moment_comments c WHERE c.verses_id = v.verses_id AND c.deleted = 0),"
    " EXISTS (SELECT 1 FROM moment_praises p WHERE p.verses_id = v.verses_id AND p.user_id = ?1)"
    " FROM moments v JOIN members m ON m.user_id = v.user_id"
    " LEFT JOIN member_extras x ON x.user_id = v.user_id WHERE v.deleted = 0";
// Neither side blocked the other, and the author is listed.
constexpr char kVisible[] =
    " AND m.is_block = 0 AND m.is_delete = 0"
    " AND NOT EXISTS (SELECT 1 FROM blocks b WHERE (b.user_id = ?1 AND b.member_id = v.user_id)"
    " OR (b.user_id = v.user_id AND b.member_id = ?1))";

// Leaves out status and deleted, so a new moment starts with the schema's defaults 3 and 0.
constexpr char kInsertMoment[] =
    "INSERT INTO moments (user_id, content, photos, time) VALUES (?, ?, ?, ?)";
// The statement checks no owner; delete_moment compares the author before running it.
constexpr char kDeleteMoment[] = "UPDATE moments SET deleted = 1 WHERE verses_id = ?";
// Looks at the deleted flag alone, without the block and listing conditions of kVisible. It
// therefore serves both the ownership check and moment_exists.
constexpr char kMomentOwner[] = "SELECT user_id FROM moments WHERE verses_id = ? AND deleted = 0";
// A repeated praise inserts nothing and raises no error. sqlite3_changes then reports 0, which
// praise() uses to notify the author of a new praise and not of a repeat.
constexpr char kPraise[] =
    "INSERT INTO moment_praises (verses_id, user_id, time) VALUES (?, ?, ?)"
    " ON CONFLICT(verses_id, user_id) DO NOTHING";
constexpr char kUnPraise[] = "DELETE FROM moment_praises WHERE verses_id = ? AND user_id = ?";
constexpr char kPraiseCount[] = "SELECT COUNT(*) FROM moment_praises WHERE verses_id = ?";
constexpr char kInsertComment[] =
    "INSERT INTO moment_comments (verses_id, user_id, to_user_id, content, time)"
    " VALUES (?, ?, ?, ?, ?)";
// The column order is a contract: comment_record reads 0 to 5 and 7 to 15, messages reads 6 and 12
// to 18 by number. Alias m is the writer, t the member replied to and a the moment's author. t
// needs a LEFT JOIN because a plain comment has no such member and would otherwise drop out. New
// conditions are appended after the closing WHERE, so they must begin with AND.
constexpr char kCommentColumns[] =
    "SELECT c.moment_id, c.verses_id, c.user_id, c.to_user_id, c.content, c.time, c.seen,"
    " m.user_name, image_link(m.avatar_img), image_link(m.avatar_img_thumb), m.is_vip, "
    "COALESCE(x.auth_status, 0),"
    " t.user_name, image_link(t.avatar_img), image_link(t.avatar_img_thumb), v.user_id, "
    "a.user_name, image_link(a.avatar_img),"
    " image_link(a.avatar_img_thumb)"
    " FROM moment_comments c JOIN members m ON m.user_id = c.user_id"
    " JOIN moments v ON v.verses_id = c.verses_id JOIN members a ON a.user_id = v.user_id"
    " LEFT JOIN member_extras x ON x.user_id = c.user_id"
    " LEFT JOIN members t ON t.user_id = c.to_user_id WHERE c.deleted = 0 AND v.deleted = 0";
// Comments written to ?1: on ?1's moments by others, and replies to ?1.
constexpr char kToMe[] =
    " AND c.user_id <> ?1 AND (c.to_user_id = ?1 OR (c.to_user_id = '' AND v.user_id = ?1))";
// Repeats the condition of kToMe for the UPDATE. The two must change together: a message that is
// counted but not matched here would stay unread after its list was opened.
constexpr char kMarkSeen[] =
    "UPDATE moment_comments SET seen = 1 WHERE moment_id IN (SELECT c.moment_id"
    " FROM moment_comments c JOIN moments v ON v.verses_id = c.verses_id WHERE c.deleted = 0"
    " AND c.user_id <> ?1 AND (c.to_user_id = ?1 OR (c.to_user_id = '' AND v.user_id = ?1)))";
// The writer is part of the condition, so another member's attempt changes no row and
// delete_comment can tell from the change count.
constexpr char kDeleteComment[] =
    "UPDATE moment_comments SET deleted = 1 WHERE moment_id = ? AND user_id = ?";
constexpr char kImageHost[] = "SELECT value FROM account_settings WHERE name = 'imageHost'";
// Used by comment() as an existence test: it matters whether a row comes back, and the gender
// itself is not read.
constexpr char kMemberGender[] = "SELECT gender FROM members WHERE user_id = ?";

// In these paths and in the JSON, "verses" stands for a moment and "moment" for a comment:
// versesId identifies a moment, momentId a comment. kCommentPath ends in qvMoment for that reason.
constexpr char kListPath[] = "api/v6/Qvverses/qvLists";
constexpr char kIssuePath[] = "api/v6/Qvverses/qvIssue";
constexpr char kPraisePath[] = "api/v6/Qvverses/qvPraise";
constexpr char kUnPraisePath[] = "api/v6/Qvverses/qvCancelPraise";
constexpr char kReportMomentPath[] = "api/v6/Qvpersonal/qvReportVerses";
constexpr char kCommentPath[] = "api/v6/Qvverses/qvMoment";
constexpr char kDelCommentPath[] = "api/v6/Qvverses/qvDelMoment";
constexpr char kDelPath[] = "api/v6/Qvverses/qvDelVerses";
constexpr char kDetailPath[] = "api/v6/Qvverses/qvGetUserVerses";
constexpr char kCommentListPath[] = "api/v6/Qvverses/qvGetMoment";
constexpr char kMyCommentsPath[] = "api/v6/Qvverses/qvMyComments";
constexpr char kRepliesPath[] = "api/v6/Qvverses/qvToMyReplies";
constexpr char kMomentUnreadPath[] = "api/v6/Qvverses/qvGetUserVersesCount";
constexpr char kMemberListPath[] = "api/v6/Qvverses/qvGetUserList";

// Start pages past Page::kMaxStart are refused: the rows they skip would overflow a count.
constexpr char kStartOutOfRange[] = "start is past the last page";

PeerReply bad(const std::string& message) {
  return ApiServer::envelope(ApiServer::kCodeBadParameters, message);
}
// One answer for a moment that was deleted, does not exist or is hidden by a block, so the caller
// cannot tell these cases apart.
PeerReply gone() { return ApiServer::envelope(kCodeGone, "This moment no longer exists"); }

// Accepts ids as JSON strings or integers, so 7 and "7" are treated alike. Other types, such as
// 7.5, true or null, become empty text and count as absent.
std::string value_text(const base::Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  return "";
}
// A body that is no object, a missing key and an unusable value all give "", so callers need a
// single test for emptiness.
std::string field(const base::Json& body, const char* key) {
  return body.is_object() && body.contains(key) ? value_text(body[key]) : "";
}
// A positive id, or 0.
int64_t id_of(const std::string& text) {
  // Eighteen digits stay below the int64 maximum, which has nineteen, so std::stoll cannot
  // overflow. A sign, a space or a letter gives 0 as well: "42" becomes 42, while "-5" and "4x"
  // become 0.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  return std::stoll(text);
}
// Zero and malformed text fall back too, so "offset=0" or "offset=abc" gives the default of 20 and
// not an error.
int64_t number(const std::string& text, int64_t fallback) {
  const int64_t v = id_of(text);
  return v > 0 ? v : fallback;
}

// Holds the family's database mutex for as long as it lives, which covers a handler's reads and
// writes as one unit. The mutex is not recursive: a scope that holds a Db must not call a function
// that creates another, such as add_moment.
struct Db {
  explicit Db(ApiServer& s) : server(s), lock(RouteFamily::db_mutex(s)) {}
  sqlite3* db() { return RouteFamily::db(server); }
  // Turns a storage key into an image address. Empty keys and values that already contain "://"
  // are returned unchanged. Host and key are joined without a separator, so the setting has to end
  // with its own. With no setting stored, the bare key comes back.
  std::string link(const std::string& key) {
    if (key.empty() || key.find("://") != std::string::npos) return key;
    // A flag of its own, and not host.empty(), so that a missing setting is looked up once per Db
    // and not again for each photo.
    if (!host_read) {
      Statement s(db(), kImageHost);
      if (s.step()) host = s.text(0);
      host_read = true;
    }
    return host + key;
  }
  ApiServer& server;
  std::lock_guard<std::mutex> lock;
  std::string host;
  bool host_read = false;
};

// Reads by position, so it depends on the column order of kMomentColumns and needs a statement
// that stands on a row. Link may run its own query meanwhile; SQLite permits several open
// statements on one connection.
base::Json moment_record(Db& d, Statement& s) {
  base::Json photos = base::Json::array();
  // The column holds a JSON array of objects with "photo" and "thumb". A value that is not an
  // array leaves the photo list empty and the moment itself is still shown.
  const base::Json kept = base::parse_json(s.text(3));
  if (kept.is_array()) {
    for (const auto& p : kept) {
      photos.push_back({{"photo", d.link(field(p, "photo"))},
                        {"photoThumb", d.link(field(p, "thumb"))}});
    }
  }
  return {{"versesId", s.integer(0)},     {"userId", s.text(1)},
          {"content", s.text(2)},         {"versesPhoto", photos},
          {"time", s.integer(4)},         {"status", s.integer(5)},
          {"userName", s.text(6)},        {"avatarImg", s.text(7)},
          {"avatarImgThumb", s.text(8)},  {"age", s.integer(9)},
          {"isVip", s.integer(10) != 0},  {"authStatus", s.integer(11)},
          {"likeCount", s.integer(12)},   {"commentCount", s.integer(13)},
          {"isLike", s.integer(14) != 0}};
}

base::Json comment_record(Statement& s) {
  // An empty to_user_id separates the two levels: 1 for a comment, 2 for a reply. The toUserId key
  // is added for replies alone, and messages() tests for its presence.
  const bool reply = !s.text(3).empty();
  base::Json c = {{"momentId", s.integer(0)},        {"versesId", s.integer(1)},
                  {"userId", s.text(2)},             {"content", s.text(4)},
                  {"time", s.integer(5)},            {"userName", s.text(7)},
                  {"avatarImg", s.text(8)},          {"avatarImgThumb", s.text(9)},
                  {"isVip", s.integer(10) != 0},     {"authStatus", s.integer(11)},
                  {"level", reply ? 2 : 1},          {"versesUserId", s.text(15)}};
  if (reply) {
    c["toUserId"] = s.text(3);
    c["toUserName"] = s.text(12);
    c["toAvatarImg"] = s.text(13);
    c["toAvatarImgThumb"] = s.text(14);
  }
  return c;
}

// One moment as `caller` may see it, or null when it is gone or hidden from them.
base::Json find_moment(Db& d, int64_t id, const std::string& caller) {
  // The fixed part already uses ?1 for the caller, so the id is given the explicit number 2.
  const std::string sql = std::string(kMomentColumns) + kVisible + " AND v.verses_id = ?2";
  Statement s(d.db(), sql.c_str());
  s.bind(1, caller).bind(2, id);
  return s.step() ? moment_record(d, s) : base::Json(nullptr);
}

// Shared by the feed and a member's own list. `where` goes into the SQL as it stands, so it may
// hold fixed text and placeholders, and request values belong in `extra`. The placeholders must
// follow the caller in the same order as `extra`.
base::Json page(Db& d, const std::string& where, const std::string& caller,
                const std::vector<std::string>& extra, int64_t start, int64_t offset) {
  // The id breaks ties between moments of the same second; without it their order could change
  // between pages and repeat or skip a row.
  const std::string sql = std::string(kMomentColumns) + kVisible + where +
                          " ORDER BY v.time DESC, v.verses_id DESC LIMIT ? OFFSET ?";
  Statement s(d.db(), sql.c_str());
  // SQLite gives a plain "?" the number after the largest one so far, and i follows that. With two
  // genders the caller is 1, the genders 2 and 3, the limit 4 and the offset 5; for one member's
  // list the limit is 3 and the offset 4.
  int i = 1;
  s.bind(i++, caller);
  for (const auto& e : extra) s.bind(i++, e);
  s.bind(i, offset);
  s.bind(i + 1, Page{start, offset}.skipped());
  base::Json out = base::Json::array();
  while (s.step()) out.push_back(moment_record(d, s));
  return out;
}

// The body wins over the query string, which lets POST and GET share the reading. An unusable
// value in the body yields the fallback when it is non-empty text; an absent one lets the query
// value count.
int64_t paging(const RecordedRequest& r, const base::Json& body, const char* key, int64_t fb) {
  const std::string v = body.is_object() ? field(body, key) : "";
  return number(v.empty() ? r.param(key) : v, fb);
}

PeerReply feed(ApiServer& server, const RecordedRequest& r, const std::string& caller) {
  const base::Json body = r.json();
  const int64_t start = paging(r, body, "start", 1);
  if (start > Page::kMaxStart) return bad(kStartOutOfRange);
  // std::min caps the page size after the default has been applied, so the result lies between 1
  // and kMaxPage.
  const int64_t offset = std::min(paging(r, body, "offset", 20), kMaxPage);
  std::vector<std::string> genders;
  if (body.is_object() && body.contains("gender") && body["gender"].is_array()) {
    for (const auto& g : body["gender"]) {
      // Only the integers 1 and 2 are kept. Other entries are dropped without an error, so [1, 7]
      // filters by 1.
      if (g.is_number_integer() && (g == 1 || g == 2)) genders.push_back(std::to_string(g.get<int64_t>()));
    }
  }
  // No usable gender means no preference, and it also keeps the IN list below from being empty.
  if (genders.empty()) genders = {"1", "2"};
  // A moment with status 2 is shown to its own author and to nobody else in the feed.
  std::string where = " AND (v.status <> 2 OR v.user_id = ?1) AND m.gender IN (";
  // Adds one placeholder per gender, "?" for one and "?, ?" for two; page() binds the values from
  // the same vector.
  for (size_t i = 0; i < genders.size(); ++i) where += i ? ", ?" : "?";
  where += ")";
  // Created once the request has been read and checked, so a refused request does not wait for the
  // database.
  Db d(server);
  return ApiServer::ok(page(d, where, caller, genders, start, offset));
}

PeerReply member_list(ApiServer& server, const RecordedRequest& r, const std::string& caller) {
  const base::Json body = r.json();
  // The member is taken from the body, then from the query, then defaults to the caller, so a
  // request without userId lists the caller's own moments.
  std::string user = field(body, "userId");
  if (user.empty()) user = r.param("userId");
  if (user.empty()) user = caller;
  const int64_t start = paging(r, body, "start", 1);
  if (start > Page::kMaxStart) return bad(kStartOutOfRange);
  const int64_t offset = std::min(paging(r, body, "offset", 20), kMaxPage);
  Db d(server);
  // If the member is blocked or unlisted, kVisible filters the rows out and the answer is an empty
  // list, not an error.
  return ApiServer::ok(page(d, " AND v.user_id = ?2", caller, {user}, start, offset));
}

// Checks the text and the form of the photo keys before it takes the lock or claims a key, so a
// malformed request changes nothing.
PeerReply issue(ApiServer& server, const RecordedRequest& r, const std::string& caller) {
  const base::Json body = r.json();
  if (!body.is_object()) return bad("A JSON body is required");
  const std::string content = field(body, "content");
  if (content.size() > kMaxContent) return bad("The text is too long");
  base::Json photos = base::Json::array();
  if (body.contains("photo")) {
    const base::Json& keys = body["photo"];
    // A missing "photo" is allowed, but one that is present must be an array, and an empty array
    // counts as no photos.
    if (!keys.is_array() || keys.size() > kMaxMomentPhotos) return bad("Up to nine photos");
    for (const auto& k : keys) {
      // A storage key names one file of the host: no folders, no other host.
      if (!k.is_string() || k.get<std::string>().empty() ||
          k.get<std::string>().find_first_of("/\\?#") != std::string::npos)
        return bad("Photo keys are storage keys");
      // The client sends one key per photo, and it is stored for both the full picture and the
      // thumbnail.
      photos.push_back({{"photo", k}, {"thumb", k}});
    }
  }
  // Text made of spaces alone counts as empty here. It is accepted together with a photo and then
  // stored as sent.
  if (content.find_first_not_of(' ') == std::string::npos && photos.empty())
    return bad("Please add your Description or Photos");
  Db d(server);
  for (const auto& p : photos) {
    // The key must be claimable by this caller; a refusal ends the request before the moment is
    // inserted.
    if (!server.claim_key(p["photo"].get<std::string>(), caller)) {
      return bad("This photo cannot be used");
    }
  }
  Statement(d.db(), kInsertMoment)
      .bind(1, caller)
      .bind(2, content)
      .bind(3, base::json_text(photos))
      .bind(4, now())
      .run();
  // The row id belongs to the insert above because the lock is still held. Reading the moment back
  // through find_moment gives the client the same fields as the lists, with image links filled in.
  const base::Json made = find_moment(d, sqlite3_last_insert_rowid(d.db()), caller);
  return ApiServer::ok(made);
}

// Gives or withdraws a praise, depending on `on`. Both go through find_moment first, so a hidden
// or deleted moment is answered with gone(). Repeating either action succeeds without a further
// effect.
PeerReply praise(ApiServer& server, const RecordedRequest& r, const std::string& caller, bool on) {
  const int64_t id = id_of(field(r.json(), "versesId"));
  if (id == 0) return bad("versesId is required");
  std::string author;  // told of a new praise
  {
    Db d(server);
    const base::Json moment = find_moment(d, id, caller);
    if (moment.is_null()) return gone();
    if (on) {
      Statement(d.db(), kPraise).bind(1, id).bind(2, caller).bind(3, now()).run();
      // Has to follow the insert directly, since sqlite3_changes describes the latest change on
      // the connection. The author stays empty for a repeated praise, and then no notice is sent.
      if (sqlite3_changes(d.db()) > 0) author = moment.value("userId", "");
    } else {
      Statement(d.db(), kUnPraise).bind(1, id).bind(2, caller).run();
    }
  }
  // Runs after the inner block has released the mutex, so the notice is not sent under the lock.
  // Praising one's own moment notifies nobody.
  if (!author.empty() && author != caller) notify_praise(server, caller, author);
  return ApiServer::ok(nullptr);
}

PeerReply detail(ApiServer& server, const RecordedRequest& r, const std::string& caller) {
  const int64_t id = id_of(r.param("versesId"));
  if (id == 0) return bad("versesId is required");
  Db d(server);
  const base::Json m = find_moment(d, id, caller);
  return m.is_null() ? gone() : ApiServer::ok(m);
}

PeerReply comments(ApiServer& server, const RecordedRequest& r, const std::string& caller) {
  const int64_t id = id_of(r.param("versesId"));
  if (id == 0) return bad("versesId is required");
  const int64_t start = number(r.param("start"), 1);
  if (start > Page::kMaxStart) return bad(kStartOutOfRange);
  const int64_t offset = std::min(number(r.param("offset"), 20), kMaxPage);
  Db d(server);
  // Without this check a hidden or deleted moment would look like one that has no comments yet.
  if (find_moment(d, id, caller).is_null()) return gone();
  const std::string sql = std::string(kCommentColumns) +
                          " AND c.verses_id = ? ORDER BY c.moment_id DESC LIMIT ? OFFSET ?";
  Statement s(d.db(), sql.c_str());
  // kCommentColumns has no placeholders of its own, so the three plain ones appended here are
  // numbered 1 to 3.
  s.bind(1, id).bind(2, offset).bind(3, Page{start, offset}.skipped());
  base::Json out = base::Json::array();
  while (s.step()) out.push_back(comment_record(s));
  return ApiServer::ok(out);
}

PeerReply comment(ApiServer& server, const RecordedRequest& r, const std::string& caller) {
  const base::Json body = r.json();
  const int64_t id = id_of(field(body, "versesId"));
  const std::string content = field(body, "content");
  const std::string to = field(body, "toUserId");
  if (id == 0 || content.empty()) return bad("versesId and content are required");
  if (content.size() > kMaxContent) return bad("The text is too long");
  // Both are declared outside the locked block because the answer and the notice need them after
  // the mutex is released.
  base::Json record;
  std::string author;
  {
    Db d(server);
    const base::Json moment = find_moment(d, id, caller);
    if (moment.is_null()) return gone();
    // A reply must name an existing member; otherwise the LEFT JOIN would later show a receiver
    // without a name.
    if (!to.empty()) {
      Statement exists(d.db(), kMemberGender);
      exists.bind(1, to);
      if (!exists.step()) return ApiServer::envelope(ApiServer::kCodeNoSuchMember, "The member does not exist");
    }
    Statement(d.db(), kInsertComment)
        .bind(1, id)
        .bind(2, caller)
        .bind(3, to)
        .bind(4, content)
        .bind(5, now())
        .run();
    // Reads the new row back through the shared columns, so the answer carries the names and
    // images that a list would show.
    const std::string sql = std::string(kCommentColumns) + " AND c.moment_id = ?";
    Statement s(d.db(), sql.c_str());
    s.bind(1, sqlite3_last_insert_rowid(d.db()));
    if (!s.step()) return gone();
    record = comment_record(s);
    author = moment.value("userId", "");
  }
  // A reply goes to the member replied to, a comment to the moment's author: whoever finds it
  // under "Comments/Replies".
  const std::string told = to.empty() ? author : to;
  // With author A and writer B, a comment tells A, while B's reply to C tells C and not A. Writing
  // to oneself sends nothing. The last argument marks a reply.
  if (!told.empty() && told != caller) notify_comment(server, caller, told, content, !to.empty());
  return ApiServer::ok(record);
}

PeerReply delete_moment(ApiServer& server, const RecordedRequest& r, const std::string& caller) {
  const int64_t id = id_of(field(r.json(), "versesId"));
  if (id == 0) return bad("versesId is required");
  Db d(server);
  // Asks for the owner directly and not through find_moment, so the visibility conditions play no
  // part and a stranger gets a refusal of his own, distinct from gone().
  Statement owner(d.db(), kMomentOwner);
  owner.bind(1, id);
  if (!owner.step()) return gone();
  if (owner.text(0) != caller) return bad("Only the author may delete a moment");
  Statement(d.db(), kDeleteMoment).bind(1, id).run();
  return ApiServer::ok(nullptr);
}

PeerReply delete_comment(ApiServer& server, const RecordedRequest& r, const std::string& caller) {
  const int64_t id = id_of(field(r.json(), "momentId"));
  if (id == 0) return bad("momentId is required");
  Db d(server);
  Statement(d.db(), kDeleteComment).bind(1, id).bind(2, caller).run();
  // No changed row can mean an unknown id or another member's comment; both get the same answer.
  return sqlite3_changes(d.db()) > 0 ? ApiServer::ok(nullptr) : bad("No such comment of yours");
}

PeerReply report(ApiServer& server, const RecordedRequest& r, const std::string& caller) {
  const base::Json body = r.json();
  const int64_t id = id_of(field(body, "versesId"));
  if (id == 0) return bad("versesId is required");
  Db d(server);
  // The reporter must be able to see the moment, and the lookup also supplies the author's id for
  // the record.
  const base::Json m = find_moment(d, id, caller);
  if (m.is_null()) return gone();
  Statement(d.db(), kInsertReport)
      .bind(1, caller)
      .bind(2, std::string("moment"))
      .bind(3, base::json_text(base::Json({{"versesId", id}, {"beReportUserId", m["userId"]}})))
      .run();
  return ApiServer::ok(nullptr);
}

// Comment messages: written to the caller (marked seen once listed) or by the caller.
PeerReply messages(ApiServer& server, const RecordedRequest& r, const std::string& caller,
                   bool to_me) {
  const base::Json body = r.json();
  const int64_t start = paging(r, body, "start", 1);
  if (start > Page::kMaxStart) return bad(kStartOutOfRange);
  const int64_t offset = std::min(paging(r, body, "offset", 20), kMaxPage);
  Db d(server);
  // Received messages use the same condition as the unread count. The other choice lists what the
  // caller wrote, whether comments or replies.
  const std::string sql = std::string(kCommentColumns) + (to_me ? kToMe : " AND c.user_id = ?1") +
                          " ORDER BY c.moment_id DESC LIMIT ?2 OFFSET ?3";
  Statement s(d.db(), sql.c_str());
  s.bind(1, caller).bind(2, offset).bind(3, Page{start, offset}.skipped());
  base::Json out = base::Json::array();
  while (s.step()) {
    base::Json c = comment_record(s);
    // The row shows the other member: the writer of a message to me, the receiver of mine.
    if (!to_me) {
      // comment_record describes the writer, which for sent messages is the caller, so the four
      // fields are replaced. A reply takes the member replied to from columns 3 and 12 to 14, a
      // comment the moment's author from 15 to 18.
      const bool reply = c.contains("toUserId");
      c["userId"] = reply ? c["toUserId"].get<std::string>() : s.text(15);
      c["userName"] = reply ? s.text(12) : s.text(16);
      c["avatarImg"] = reply ? s.text(13) : s.text(17);
      c["avatarImgThumb"] = reply ? s.text(14) : s.text(18);
    }
    // Column 6 still holds the state from before this request, so a new message is flagged on its
    // first listing. Messages the caller wrote are not flagged.
    c["notVisit"] = to_me && s.integer(6) == 0;
    out.push_back(std::move(c));
  }
  // Must come after the loop, or the rows would already read as seen. It covers the caller's
  // received messages as a whole and not just this page: with 25 unread and a page of 20, the
  // count is 0 afterwards.
  if (to_me) Statement(d.db(), kMarkSeen).bind(1, caller).run();
  return ApiServer::ok(out);
}

// Counts over the same columns, joins and condition as the received list, so both agree on which
// messages exist. Reading the count marks nothing as seen.
PeerReply unread_comments(ApiServer& server, const RecordedRequest&, const std::string& caller) {
  Db d(server);
  const std::string sql =
      std::string("SELECT COUNT(*) FROM (") + kCommentColumns + kToMe + " AND c.seen = 0)";
  Statement s(d.db(), sql.c_str());
  s.bind(1, caller);
  return ApiServer::ok({{"count", s.step() ? s.integer(0) : 0}});
}

}  // namespace

void install_moment_routes(ApiServer& server) {
  // The tables have to exist before a route can be called, as the handlers prepare their
  // statements against them.
  RouteFamily::exec(server, kMomentSchema);
  using Handler = PeerReply (*)(ApiServer&, const RecordedRequest&, const std::string&);
  // Wraps a handler so that authorised() supplies the caller's id. The server is captured by
  // reference and must outlive the routes. Handler is a plain function pointer, so a lambda passed
  // here may not capture.
  auto add = [&server](const char* method, const char* path, Handler handler) {
    RouteFamily::add(server, method, path,
                     RouteFamily::authorised(server, [&server, handler](const RecordedRequest& r,
                                                                        const std::string& caller) {
                       return handler(server, r, caller);
                     }));
  };
  add("POST", kListPath, feed);
  add("POST", kMemberListPath, member_list);
  add("GET", kMemberListPath, member_list);
  add("POST", kIssuePath, issue);
  // praise and messages take an extra flag, which the Handler signature lacks; these small lambdas
  // fix its value for the route.
  add("PUT", kPraisePath, [](ApiServer& s, const RecordedRequest& r, const std::string& c) {
    return praise(s, r, c, true);
  });
  add("DELETE", kUnPraisePath, [](ApiServer& s, const RecordedRequest& r, const std::string& c) {
    return praise(s, r, c, false);
  });
  add("GET", kDetailPath, detail);
  add("GET", kCommentListPath, comments);
  add("POST", kCommentPath, comment);
  add("DELETE", kDelPath, delete_moment);
  add("DELETE", kDelCommentPath, delete_comment);
  add("POST", kReportMomentPath, report);
  add("GET", kRepliesPath, [](ApiServer& s, const RecordedRequest& r, const std::string& c) {
    return messages(s, r, c, true);
  });
  add("POST", kRepliesPath, [](ApiServer& s, const RecordedRequest& r, const std::string& c) {
    return messages(s, r, c, true);
  });
  add("GET", kMyCommentsPath, [](ApiServer& s, const RecordedRequest& r, const std::string& c) {
    return messages(s, r, c, false);
  });
  add("POST", kMyCommentsPath, [](ApiServer& s, const RecordedRequest& r, const std::string& c) {
    return messages(s, r, c, false);
  });
  add("GET", kMomentUnreadPath, unread_comments);
}

// ---- state for tests and the sandbox ----

int64_t add_moment(ApiServer& api, const ApiMoment& moment) {
  base::Json photos = base::Json::array();
  // Takes photo and thumb as given, and may store different keys for them. None of the checks or
  // key claims of issue() apply here.
  for (const auto& p : moment.photos) photos.push_back({{"photo", p.photo}, {"thumb", p.thumb}});
  Db d(api);
  Statement(d.db(), kInsertMoment)
      .bind(1, moment.userId)
      .bind(2, moment.content)
      .bind(3, base::json_text(photos))
      .bind(4, moment.time ? moment.time : now())
      .run();
  // Evaluated while d still holds the lock, so no other insert through a Db can come in between.
  return sqlite3_last_insert_rowid(d.db());
}

void remove_moment(ApiServer& api, int64_t verses_id) {
  Db d(api);
  Statement(d.db(), kDeleteMoment).bind(1, verses_id).run();
}

// True for a moment that is not deleted, even if its author is blocked or unlisted.
bool moment_exists(ApiServer& api, int64_t verses_id) {
  Db d(api);
  Statement s(d.db(), kMomentOwner);
  s.bind(1, verses_id);
  return s.step();
}

// A second praise by the same member is ignored, and no notice goes out, unlike through the route.
void add_praise(ApiServer& api, int64_t verses_id, const std::string& user) {
  Db d(api);
  Statement(d.db(), kPraise).bind(1, verses_id).bind(2, user).bind(3, now()).run();
}

// An empty to_user makes a comment, a filled one a reply, and a time of 0 means now. Neither the
// moment nor the members are checked, and nobody is notified.
int64_t add_comment(ApiServer& api, int64_t verses_id, const std::string& user,
                    const std::string& content, const std::string& to_user, int64_t time) {
  Db d(api);
  Statement(d.db(), kInsertComment)
      .bind(1, verses_id)
      .bind(2, user)
      .bind(3, to_user)
      .bind(4, content)
      .bind(5, time ? time : now())
      .run();
  return sqlite3_last_insert_rowid(d.db());
}

// Uses the order of page(), newest first with the id as tie-break, but leaves out its visibility
// conditions and paging.
std::vector<int64_t> moments_of(ApiServer& api, const std::string& user) {
  Db d(api);
  Statement s(d.db(),
              "SELECT verses_id FROM moments WHERE user_id = ? AND deleted = 0"
              " ORDER BY time DESC, verses_id DESC");
  s.bind(1, user);
  std::vector<int64_t> out;
  while (s.step()) out.push_back(s.integer(0));
  return out;
}

// Counts the praise rows alone, so a moment deleted by flag keeps its number.
int64_t praise_count(ApiServer& api, int64_t verses_id) {
  Db d(api);
  Statement s(d.db(), kPraiseCount);
  s.bind(1, verses_id);
  return s.step() ? s.integer(0) : 0;
}

}  // namespace testkit

namespace testkit {
namespace {

// What the seeded members post: a text and how many photos go with it.
struct SeedPost {
  const char* text;
  int photos;
};
// The posts range from no photo to the limit of nine, and the one without text has photos, as
// issue() would demand. More posts than entries start again from the top.
constexpr SeedPost kSeedPosts[] = {
    {"Golden hour at the old lighthouse. Worth every one of the 212 steps.", 1},
    {"Sunday market haul: peaches, sourdough and far too many flowers.", 4},
    {"First swim of the year. The water was freezing and I regret nothing.", 0},
    {"Nine days, nine cities. This is the short version of a very long trip.", 9},
    {"Finally learned to make proper ramen. Twelve hours of broth, five minutes of eating.", 2},
    {"Anyone else think rainy evenings are made for jazz and a good book?", 0},
    {"My dog has decided the sofa is hers now. I am negotiating.", 3},
    {"Trail run before work. The fog made the whole valley look like a painting.", 1},
    {"Tried bouldering for the first time today. My arms are jelly.", 0},
    {"Rooftop dinner with friends. Summer, please stay a little longer.", 6},
    {"", 2},
    {"Homemade pizza night: the crust was round-ish, the fun was perfect.", 3},
    {"Looking for recommendations: the best coffee in the old town?", 0},
    {"Weekend hike to the lake. Saw two deer and one very confident duck.", 5},
    {"New haircut, who dis", 1},
    {"Sketching at the museum all afternoon. Bliss.", 2},
    {"Sunrise from the ferry. Worth waking up at five.", 1},
    {"Volunteered at the animal shelter today; my heart is full and my jeans are furry.", 4},
    {"Salsa class number three. I no longer step on toes. Mostly.", 0},
    {"Cherry blossoms in the park; half the city came out to see them.", 6},
    {"Road trip playlist suggestions welcome. We leave on Friday!", 0},
    {"Garden update: the tomatoes are winning.", 2},
    {"Board game cafe with the crew. I lost every game and loved it.", 3},
    {"A quiet morning, a warm croissant and nowhere to be.", 1},
};
constexpr const char* kSeedComments[] = {
    "Wow, this looks amazing!",
    "Where is this? I need to go.",
    "Love it!",
    "Count me in next time",
    "That light is unreal",
    "Haha, relatable",
    "You have to show me how you made that",
    "Beautiful shot",
    "So jealous right now",
    "Great taste in music too, I bet",
};
constexpr const char* kSeedReplies[] = {
    "Thank you! Let's go together sometime",
    "Just outside the city, an hour by train",
    "Anytime!",
    "Happy to share the recipe",
};

}  // namespace

void seed_moments(ApiServer& api) {
  {
    // This block ends before the seeding starts because add_moment and the other helpers lock the
    // same mutex. A moment deleted by flag still counts as present, so an emptied feed is not
    // filled again.
    Db d(api);
    Statement any(d.db(), "SELECT 1 FROM moments LIMIT 1");
    if (any.step()) return;
  }
  std::vector<ApiMember> members = api.members();
  // Sorting by id makes the choice of authors and commenters the same for the same members. The
  // ids are compared as text, so "10" comes before "2".
  std::sort(members.begin(), members.end(),
            [](const ApiMember& a, const ApiMember& b) { return a.userId < b.userId; });
  if (members.size() < 2) return;
  const int64_t base_time = now();
  const size_t n = members.size();
  size_t post = 0;
  // Every second member posts, the newest first; photos are drawn album pictures (the first of
  // the author's and of the members after them, which every member has).
  for (size_t i = 0; i < n; i += 2, ++post) {
    const SeedPost& p = kSeedPosts[post % std::size(kSeedPosts)];
    ApiMoment m;
    m.userId = members[i].userId;
    m.content = p.text;
    // Posts lie 5400 seconds apart and the newest is 600 seconds old: post 2 gets base_time -
    // 10800 - 600, that is 11400 seconds ago.
    m.time = base_time - static_cast<int64_t>(post) * 5400 - 600;
    for (int k = 0; k < p.photos; ++k) {
      // The remainder wraps around the member list: with 6 members, author index 4 and 3 photos,
      // the pictures come from members 4, 5 and 0. With fewer members than photos, pictures
      // repeat.
      const std::string id = members[(i + static_cast<size_t>(k)) % n].userId;
      m.photos.push_back({id + "_album_1.jpg", id + "_album_1_thumb.jpg"});
    }
    // The id ties the praises and comments below to this post. The number of praise attempts is
    // (post * 7) % 9, so posts 0, 1 and 2 get 0, 7 and 5. When the remainder picks a member twice,
    // the praise key drops the repeat and the count ends lower.
    const int64_t verses = add_moment(api, m);
    // Praises from a few members, and a short conversation under most moments.
    for (size_t k = 1; k <= (post * 7) % 9; ++k) add_praise(api, verses, members[(i + k * 3) % n].userId);
    // Posts 3, 7, 11 and so on stay without comments, so the data also has moments with an empty
    // comment list.
    if (post % 4 == 3) continue;
    const std::string& commenter = members[(i + 5) % n].userId;
    add_comment(api, verses, commenter, kSeedComments[post % std::size(kSeedComments)], "",
                m.time + 300);
    // The author answers the commenter, and the filled receiver makes this a level 2 entry.
    add_comment(api, verses, m.userId, kSeedReplies[post % std::size(kSeedReplies)], commenter,
                m.time + 900);
    // Posts with an even number get a third entry. Its text is three places further in the list
    // than the first comment, so the two differ.
    if (post % 2 == 0) {
      add_comment(api, verses, members[(i + 11) % n].userId,
                  kSeedComments[(post + 3) % std::size(kSeedComments)], "", m.time + 1500);
    }
  }
}

}  // namespace testkit
