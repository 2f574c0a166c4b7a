/*
 * Answers an app's HTTP calls from state kept in one SQLite database, and lets its user replace,
 * script or hold the answer of a route. The constructor opens the database, creates tables and has
 * install_defaults() fill defaults_ and register each handler with peer_. A request runs from
 * peer_ through logged() and state_checked() to its handler; authorised() puts caller() in
 * between, which turns the access token into a user id. answer(), script() and hold() leave
 * defaults_ alone, so restore() can go back to it. The connection is shared under db_mu_, a plain
 * mutex, so a method that locks it must not be called with it held.
 */
#include "testkit/api/api_server.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/base/json_text.h"
#include "platform/base/uuid.h"
#include "testkit/api/internal/notices.h"
#include "testkit/api/internal/password_hash.h"
#include "testkit/api/internal/route_families.h"
#include "testkit/api/internal/statement.h"

namespace testkit {

namespace {

// Runs at each start, so each statement has to be harmless on a database that already has its
// tables. SQLite counts NULLs as different from each other in a UNIQUE rule, so members without an
// email or a phone number do not collide as long as the gap is stored as NULL and not as an empty
// text. The CHECK on versions keeps that table to a single row.
constexpr char kServerSchema[] =
    "CREATE TABLE IF NOT EXISTS members ("
    " user_id TEXT PRIMARY KEY, user_name TEXT NOT NULL, avatar_img TEXT NOT NULL,"
    " avatar_img_thumb TEXT NOT NULL, city TEXT NOT NULL, state TEXT NOT NULL,"
    " country TEXT NOT NULL, age INTEGER NOT NULL, gender INTEGER NOT NULL,"
    " is_vip INTEGER NOT NULL, is_block INTEGER NOT NULL, is_delete INTEGER NOT NULL,"
    " likes_msg INTEGER NOT NULL DEFAULT 1, visitors_msg INTEGER NOT NULL DEFAULT 1,"
    " reward_index INTEGER NOT NULL DEFAULT -1, info TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE IF NOT EXISTS sign_ins (user_id TEXT PRIMARY KEY,"
    " email TEXT UNIQUE COLLATE NOCASE, phone_num TEXT, area_code TEXT,"
    " salt BLOB NOT NULL, hash BLOB NOT NULL, UNIQUE (area_code, phone_num));"
    "CREATE TABLE IF NOT EXISTS sessions (token TEXT PRIMARY KEY, user_id TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS messaging_tokens (user_id TEXT PRIMARY KEY, token TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS reports (id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " user_id TEXT NOT NULL, kind TEXT NOT NULL, body TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS reports_member ON reports (user_id, kind);"
    "CREATE TABLE IF NOT EXISTS versions (id INTEGER PRIMARY KEY CHECK (id = 1),"
    " version INTEGER NOT NULL, is_forced INTEGER NOT NULL, content TEXT NOT NULL,"
    " app_store TEXT NOT NULL);";

// Leaves likes_msg, visitors_msg and reward_index out, so a new member gets their defaults and an
// existing one keeps the values set since.
constexpr char kUpsertMember[] =
    "INSERT INTO members (user_id, user_name, avatar_img, avatar_img_thumb, city, state, country,"
    " age, gender, is_vip, is_block, is_delete, info)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
    " ON CONFLICT(user_id) DO UPDATE SET user_name = excluded.user_name,"
    " avatar_img = excluded.avatar_img, avatar_img_thumb = excluded.avatar_img_thumb,"
    " city = excluded.city, state = excluded.state, country = excluded.country,"
    " age = excluded.age, gender = excluded.gender, is_vip = excluded.is_vip,"
    " is_block = excluded.is_block, is_delete = excluded.is_delete, info = excluded.info";
// Has no conflict clause, unlike kUpsertMember: an id already in use makes the insert fail instead
// of overwriting that member.
constexpr char kInsertMember[] =
    "INSERT INTO members (user_id, user_name, avatar_img, avatar_img_thumb, city, state, country,"
    " age, gender, is_vip, is_block, is_delete, info)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Registration numbers members on from the highest numeric id.
constexpr char kNextUserId[] =
    "SELECT COALESCE(MAX(CAST(user_id AS INTEGER)), 0) + 1 FROM members"
    " WHERE user_id GLOB '[0-9]*'";
// The column order is the one member_row() reads by number; change it here, in kSelectMembers and
// there together.
constexpr char kSelectMember[] =
    "SELECT user_id, user_name, image_link(avatar_img), image_link(avatar_img_thumb), city, state, "
    "country, age, gender,"
    " is_vip, is_block, is_delete, info FROM members WHERE user_id = ?";
// The ids are text and sort as text, so "10" comes before "9".
constexpr char kSelectMembers[] =
    "SELECT user_id, user_name, image_link(avatar_img), image_link(avatar_img_thumb), city, state, "
    "country, age, gender,"
    " is_vip, is_block, is_delete, info FROM members ORDER BY user_id";
constexpr char kCountMembers[] = "SELECT COUNT(*) FROM members";
// The conflict clause covers the member's own row only. An email or phone number that another
// member holds still breaks a UNIQUE rule and fails the statement.
constexpr char kUpsertSignIn[] =
    "INSERT INTO sign_ins (user_id, email, phone_num, area_code, salt, hash)"
    " VALUES (?, ?, ?, ?, ?, ?)"
    " ON CONFLICT(user_id) DO UPDATE SET email = excluded.email, phone_num = excluded.phone_num,"
    " area_code = excluded.area_code, salt = excluded.salt, hash = excluded.hash";
constexpr char kSelectMessagingUser[] = "SELECT user_id FROM messaging_tokens WHERE token = ?";
constexpr char kInsertSession[] = "INSERT INTO sessions (token, user_id) VALUES (?, ?)";
constexpr char kSelectSession[] = "SELECT user_id FROM sessions WHERE token = ?";
constexpr char kUpdateSettings[] =
    "UPDATE members SET likes_msg = ?, visitors_msg = ? WHERE user_id = ?";
constexpr char kSelectSettings[] = "SELECT likes_msg, visitors_msg FROM members WHERE user_id = ?";
constexpr char kUpdateReward[] = "UPDATE members SET reward_index = ? WHERE user_id = ?";
constexpr char kSelectReward[] = "SELECT reward_index FROM members WHERE user_id = ?";
constexpr char kSelectMessagingToken[] = "SELECT token FROM messaging_tokens WHERE user_id = ?";
// Keeps the ?3 newest reports of one member and kind. With ids 1 to 5 and a limit of 3, the inner
// select gives 5, 4 and 3, and rows 1 and 2 go. Numbered parameters let the member and kind be
// bound once and used twice.
constexpr char kTrimReports[] =
    "DELETE FROM reports WHERE user_id = ?1 AND kind = ?2 AND id NOT IN (SELECT id FROM reports"
    " WHERE user_id = ?1 AND kind = ?2 ORDER BY id DESC LIMIT ?3)";
constexpr char kSelectReports[] =
    "SELECT user_id, kind, body FROM reports WHERE kind = ? ORDER BY id";
constexpr char kUpsertVersion[] =
    "INSERT INTO versions (id, version, is_forced, content, app_store) VALUES (1, ?, ?, ?, ?)"
    " ON CONFLICT(id) DO UPDATE SET version = excluded.version, is_forced = excluded.is_forced,"
    " content = excluded.content, app_store = excluded.app_store";
constexpr char kSelectImageHost[] = "SELECT value FROM account_settings WHERE name = 'imageHost'";
// Links of the image host that earlier versions stored become keys, once.
constexpr char kStoreImageKeys[] =
    "UPDATE members SET avatar_img = image_key(avatar_img),"
    " avatar_img_thumb = image_key(avatar_img_thumb)"
    " WHERE avatar_img LIKE 'http://127.0.0.1:%' OR avatar_img_thumb LIKE 'http://127.0.0.1:%';"
    "UPDATE album_photos SET photo = image_key(photo), thumb = image_key(thumb)"
    " WHERE photo LIKE 'http://127.0.0.1:%' OR thumb LIKE 'http://127.0.0.1:%';"
    "UPDATE avatar_reviews SET avatar = image_key(avatar), thumb = image_key(thumb)"
    " WHERE avatar LIKE 'http://127.0.0.1:%' OR thumb LIKE 'http://127.0.0.1:%';";
constexpr char kUpdatePlace[] =
    "UPDATE members SET city = ?, state = ?, country = ? WHERE user_id = ?";
constexpr char kSelectVersion[] =
    "SELECT version, is_forced, content, app_store FROM versions WHERE id = 1";

// The default paths start with a slash because install_defaults() uses them as keys without
// route(), while lookups pass through route() first.
constexpr char kVipPath[] = "/api/v6/Qvpersonal/qvGetUserVip";
constexpr char kSettingsPath[] = "/api/v6/Qvpersonal/qvGetUserSetting";
constexpr char kMessagingTokenPath[] = "/api/open/getNewToken";
constexpr char kRewardPath[] = "/api/v6/Bonus/getStatus";
constexpr char kLoginTimePath[] = "/api/v6/Qvcommon/qvLoginTime";
constexpr char kPositionPath[] = "/api/v6/Qvcommon/qvUpdatePosition";
constexpr char kVersionPath[] = "/api/v6/Qvversion/qvGetNewestVersion";
constexpr char kLikesSettingPath[] = "/api/v6/Qvpersonal/qvUpdateLikesMsg";
constexpr char kVisitsSettingPath[] = "/api/v6/Qvpersonal/qvUpdateVisitMsg";

constexpr char kUpdateLikesMsg[] = "UPDATE members SET likes_msg = ? WHERE user_id = ?";
constexpr char kUpdateVisitorsMsg[] = "UPDATE members SET visitors_msg = ? WHERE user_id = ?";

// Makes "api/x" and "/api/x" the same key, so a caller may leave the leading slash out.
std::string route(const std::string& path) { return path.starts_with("/") ? path : "/" + path; }

PeerReply not_found() { return PeerReply::json({{"error", "not found"}}, 404); }

// The member's columns, numbered alike in kUpsertMember and kInsertMember.
Statement& bind_member(Statement& s, const ApiMember& m) {
  // The three flags go in as 0 or 1, and member_row() reads them back with a comparison to 0.
  return s.bind(1, m.userId)
      .bind(2, m.userName)
      .bind(3, m.avatarImg)
      .bind(4, m.avatarImgThumb)
      .bind(5, m.city)
      .bind(6, m.state)
      .bind(7, m.country)
      .bind(8, m.age)
      .bind(9, m.gender)
      .bind(10, int64_t{m.isVip})
      .bind(11, int64_t{m.isBlock})
      .bind(12, int64_t{m.isDelete})
      .bind(13, m.info);
}

}  // namespace

ApiServer::ApiServer() : ApiServer(Options{}) {}

// A sign-up limit of zero or less is raised to 1.
ApiServer::ApiServer(Options options)
    : log_(options.log),
      sign_ups_per_source_(std::max<int64_t>(1, options.sign_ups_per_source)),
      peer_(HttpPeer::Options{
          .port = options.port, .record_limit = options.record_limit, .record = options.record}) {
  // Without a file name the state lives in memory and is gone when the connection closes.
  std::string file = options.database.empty() ? ":memory:" : options.database.string();
  // SQLite can hand out a handle even when opening fails, so it is closed here. The early return
  // also skips install_defaults(), which leaves such a server without default routes and with a
  // null db_.
  if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) {
    sqlite3_close(db_);
    db_ = nullptr;
    return;
  }
  // Waits up to two seconds for a lock held by another connection, such as another process on the
  // same file, before a statement gives up.
  sqlite3_busy_timeout(db_, 2000);
  // Picture columns hold storage keys; image_link() makes the image host's link of one as it is
  // read, so that links follow the host wherever it listens. image_key() is the way back, for
  // links stored by earlier versions.
  sqlite3_create_function(db_, "image_link", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, this,
                          &ApiServer::sql_image_link, nullptr, nullptr);
  sqlite3_create_function(db_, "image_key", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                          &ApiServer::sql_image_key, nullptr, nullptr);
  exec(kServerSchema);
  // Runs before db_mu_ is taken, so route installers are free to lock it through
  // RouteFamily::db_mutex().
  install_defaults();
  std::lock_guard lock(db_mu_);
  // account_settings, album_photos and avatar_reviews are not in kServerSchema, so this select and
  // the update below have to follow install_defaults(), where the route families can run their own
  // schema. Without a stored host, image_host_ keeps its initial value.
  Statement host(db_, kSelectImageHost);
  if (host.step()) image_host_ = host.text(0);
  exec(kStoreImageKeys);
}

void ApiServer::set_key_claim(KeyClaim claim) {
  std::lock_guard lock(db_mu_);
  key_claim_ = std::move(claim);
}

// With no claim set, each key is granted to whoever asks; otherwise the claim alone decides.
bool ApiServer::claim_key(const std::string& key, const std::string& member) const {
  return !key_claim_ || key_claim_(key, member);
}

std::string ApiServer::normal_email(std::string_view email) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const size_t first = email.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return "";
  // The length runs from the first to the last character that is not white space, both included:
  // in "  ab " these are 2 and 3, which gives 2.
  email = email.substr(first, email.find_last_not_of(kSpace) - first + 1);
  std::string out(email);
  // Valid addresses are ASCII only; other bytes stay as they are.
  for (char& c : out) {
    // Compares with the ASCII range instead of calling tolower(), whose result depends on the
    // locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// An empty text stays empty and a full link is passed on whole; anything else is taken as a key.
// The key is appended without a separator, so image_host_ has to end with its slash. SQLite calls
// this while a statement steps, usually with db_mu_ held, so it must not lock that mutex.
std::string ApiServer::image_link(const std::string& key) const {
  if (key.empty() || key.find("://") != std::string::npos) return key;
  return image_host_ + key;
}

// Returns its input unchanged unless it has exactly the form below. Keys, empty texts and links to
// other hosts therefore survive, and the conversion can run again at each start without harm.
std::string ApiServer::image_key(const std::string& link) {
  // "http://127.0.0.1:<port>/<key>", the only links the image host ever made.
  constexpr std::string_view kLoopback = "http://127.0.0.1:";
  if (!link.starts_with(kLoopback)) return link;
  const size_t slash = link.find('/', kLoopback.size());
  // The port must be there and consist of digits: the first character after the prefix that is not
  // a digit has to be the slash itself. With "80a/x" that character is the "a", so the link is
  // kept.
  if (slash == std::string::npos || slash == kLoopback.size() ||
      link.find_first_not_of("0123456789", kLoopback.size()) != slash) {
    return link;
  }
  const std::string key = link.substr(slash + 1);
  // A key is one plain path segment. A further slash, a query or a fragment means the link is
  // something else, and cutting it would lose that part.
  if (key.empty() || key.find_first_of("/?#\\") != std::string::npos) return link;
  return key;
}

void ApiServer::sql_image_link(sqlite3_context* context, int, sqlite3_value** values) {
  // The user data is the server pointer given when the function was registered; a scalar function
  // gets no other access to the object.
  const auto* server = static_cast<const ApiServer*>(sqlite3_user_data(context));
  const unsigned char* text = sqlite3_value_text(values[0]);
  // NULL stays NULL, so the function does not turn a missing picture into an empty text.
  if (text == nullptr) {
    sqlite3_result_null(context);
    return;
  }
  const std::string link = server->image_link(reinterpret_cast<const char*>(text));
  // SQLITE_TRANSIENT makes SQLite copy the bytes before this call returns, which it must, because
  // the local string dies here.
  sqlite3_result_text(context, link.data(), static_cast<int>(link.size()), SQLITE_TRANSIENT);
}

void ApiServer::sql_image_key(sqlite3_context* context, int, sqlite3_value** values) {
  const unsigned char* text = sqlite3_value_text(values[0]);
  if (text == nullptr) {
    sqlite3_result_null(context);
    return;
  }
  const std::string key = image_key(reinterpret_cast<const char*>(text));
  sqlite3_result_text(context, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
}

ApiServer::~ApiServer() = default;

// The handle belongs to this member type, so the defaulted server destructor above closes the
// connection through it. It is null after a failed open.
ApiServer::Database::~Database() {
  if (handle) sqlite3_close(handle);
}

void ApiServer::exec(const char* sql) const { exec_state(db_, sql); }

// Failures of the API itself, such as a missing member or a signed-out caller, travel as a code
// inside this JSON body; http_status() is for replies that fail at the HTTP level.
PeerReply ApiServer::envelope(int64_t code, const std::string& msg, const base::Json& result) {
  return PeerReply::json({{"code", code}, {"msg", msg}, {"result", result}});
}

PeerReply ApiServer::ok(const base::Json& result) {
  return envelope(kCodeSuccess, "Success", result);
}

PeerReply ApiServer::http_status(int status) {
  return PeerReply::text("status " + std::to_string(status), status);
}

// Claims to be JSON and reports status 200 but has no bytes, which shows whether a client copes
// with a body that cannot be parsed.
PeerReply ApiServer::empty_body() {
  PeerReply reply = PeerReply::text("", 200);
  reply.content_type = "application/json";
  return reply;
}

// An HTML error page under status 200: a client that judges by the status alone will try to read
// it as an API reply.
PeerReply ApiServer::not_json() {
  PeerReply reply = PeerReply::text("<html><body>Bad gateway</body></html>", 200);
  reply.content_type = "text/html";
  return reply;
}

// Sets the same flag as hold(), but on a bare success reply, so no default handler runs and no
// state changes.
PeerReply ApiServer::never() {
  PeerReply reply = ok(nullptr);
  reply.hold = true;
  return reply;
}

// Changes the route at peer_ only; defaults_ keeps the default for restore(). With logging on, the
// fixed reply is wrapped in a handler, because logged() can print only for handlers; each request
// then gets its own copy of the reply.
void ApiServer::answer(const std::string& method, const std::string& path, PeerReply reply) {
  if (log_) {
    peer_.on(method, route(path), logged([reply](const RecordedRequest&) { return reply; }));
  } else {
    peer_.on(method, route(path), std::move(reply));
  }
}

void ApiServer::answer(const std::string& method, const std::string& path, PeerHandler handler) {
  peer_.on(method, route(path), logged(std::move(handler)));
}

// Whether to log is settled when the handler is wrapped, not at each request. The handler runs
// first because the line contains the status of its reply.
PeerHandler ApiServer::logged(PeerHandler handler) const {
  if (!log_) return handler;
  return [handler = std::move(handler)](const RecordedRequest& request) {
    PeerReply reply = handler(request);
    std::printf("api: %s %s %d\n", request.method.c_str(), request.path.c_str(), reply.status);
    // Standard output is usually block buffered when it goes to a pipe or file; the flush lets a
    // reader see the line at once.
    std::fflush(stdout);
    return reply;
  };
}

// The replies go to peer_ without passing logged(), so this class prints no line for them.
void ApiServer::script(const std::string& method, const std::string& path,
                       std::vector<PeerReply> replies) {
  peer_.script(method, route(path), std::move(replies));
}

// The default handler still runs in full, with its effects on the state, and only its reply is
// marked. It is taken from defaults_, so an answer set earlier on this route is not the one held.
// A route without a default is left as it is and gives false.
bool ApiServer::hold(const std::string& method, const std::string& path) {
  auto it = defaults_.find({method, route(path)});
  if (it == defaults_.end()) return false;
  answer(method, path, [handler = it->second](const RecordedRequest& request) {
    PeerReply reply = handler(request);
    reply.hold = true;
    return reply;
  });
  return true;
}

void ApiServer::restore(const std::string& method, const std::string& path) {
  auto it = defaults_.find({method, route(path)});
  if (it != defaults_.end()) {
    // defaults_ stores handlers without logging, so it is added again here.
    peer_.on(method, route(path), logged(it->second));
  } else {
    // A path that never had a default has nothing to go back to and answers 404.
    peer_.on(method, route(path), [](const RecordedRequest&) { return not_found(); });
  }
}

std::vector<RecordedRequest> ApiServer::requests_to(const std::string& path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : peer_.requests()) {
    if (r.path == route(path)) out.push_back(std::move(r));
  }
  return out;
}

// ---- state ----

void ApiServer::add_member(const ApiMember& m) {
  std::lock_guard lock(db_mu_);
  Statement upsert(db_, kUpsertMember);
  bind_member(upsert, m).run();
}

// Replaces any userId the caller put in, and returns the new id, or an empty text when the insert
// or the commit fails.
std::string ApiServer::add_new_member(ApiMember m) {
  std::lock_guard lock(db_mu_);
  // One transaction, so that two registrations at once never get the same id (nor another
  // process writing the state in between).
  Transaction transaction(db_);
  {
    // The ids are compared as numbers, so "9" and "10" lead to "11", and an empty table leads to
    // "1". The aggregate gives a row even then, so the UUID serves only when the query itself
    // fails. The inner block ends the select before the insert starts.
    Statement next(db_, kNextUserId);
    m.userId = next.step() ? std::to_string(next.integer(0)) : base::uuid_v4();
  }
  Statement insert(db_, kInsertMember);
  const bool added = bind_member(insert, m).run();
  // Returning without a commit leaves the transaction unfinished, so an id from a failed insert is
  // never reported as a member.
  if (!added || !transaction.commit()) return "";
  return m.userId;
}

namespace {

// Needs a statement whose step() has just given a row. Columns count from 0 here, while
// bind_member() counts parameters from 1.
ApiMember member_row(const Statement& s) {
  ApiMember m;
  m.userId = s.text(0);
  m.userName = s.text(1);
  m.avatarImg = s.text(2);
  m.avatarImgThumb = s.text(3);
  m.city = s.text(4);
  m.state = s.text(5);
  m.country = s.text(6);
  m.age = s.integer(7);
  m.gender = s.integer(8);
  m.isVip = s.integer(9) != 0;
  m.isBlock = s.integer(10) != 0;
  m.isDelete = s.integer(11) != 0;
  m.info = s.text(12);
  return m;
}

}  // namespace

// Blocked and deleted members are found too; callers look at the flags. It locks db_mu_ itself,
// which is why add_sign_in() and sign_in() call it before they take the lock.
std::optional<ApiMember> ApiServer::member(const std::string& user_id) const {
  std::lock_guard lock(db_mu_);
  Statement s(db_, kSelectMember);
  s.bind(1, user_id);
  if (!s.step()) return std::nullopt;
  return member_row(s);
}

std::vector<ApiMember> ApiServer::members() const {
  std::lock_guard lock(db_mu_);
  Statement s(db_, kSelectMembers);
  std::vector<ApiMember> out;
  while (s.step()) out.push_back(member_row(s));
  return out;
}

size_t ApiServer::member_count() const {
  std::lock_guard lock(db_mu_);
  Statement s(db_, kCountMembers);
  return s.step() ? static_cast<size_t>(s.integer(0)) : 0;
}

// Needs an existing member and an email or a phone number. Calling it again replaces the whole
// sign-in: a member who had both and is now given only an email loses the phone number. False also
// covers an email or number in use by another member.
bool ApiServer::add_sign_in(const std::string& user_id, const ApiSignIn& sign_in) {
  const std::string email = normal_email(sign_in.email);
  if (email.empty() && sign_in.phoneNum.empty()) return false;
  if (sign_in.password.find('\0') != std::string::npos) return false;
  if (!member(user_id)) return false;
  const std::string salt = new_password_salt();
  if (salt.empty()) return false;
  const std::string hash = password_hash(sign_in.password, salt);
  if (hash.empty()) return false;
  // An area code means nothing without a number, so one that comes with an email alone is stored
  // as NULL.
  const bool by_phone = !sign_in.phoneNum.empty();
  // Locked only after the hash is ready, so other requests do not wait while it is computed.
  std::lock_guard lock(db_mu_);
  return Statement(db_, kUpsertSignIn)
      .bind(1, user_id)
      .bind_or_null(2, email)
      .bind_or_null(3, sign_in.phoneNum)
      .bind_or_null(4, by_phone ? sign_in.areaCode : std::string())
      .bind_blob(5, salt)
      .bind_blob(6, hash)
      .run();
}

// Each call adds a session beside the earlier ones, so a member can be signed in several times at
// once. The token is what caller() later looks up; an empty text means no such member or a failed
// insert.
std::string ApiServer::sign_in(const std::string& user_id) {
  if (!member(user_id)) return "";
  std::string token = base::uuid_v4();
  std::lock_guard lock(db_mu_);
  if (!Statement(db_, kInsertSession).bind(1, token).bind(2, user_id).run()) return "";
  return token;
}

void ApiServer::sign_out_everywhere(const std::string& user_id) {
  std::lock_guard lock(db_mu_);
  Statement(db_, kDeleteSessions).bind(1, user_id).run();
}

// For an unknown member the update matches no row and nothing is reported; settings() tells
// whether the member exists.
void ApiServer::set_settings(const std::string& user_id, int64_t likes_msg, int64_t visitors_msg) {
  std::lock_guard lock(db_mu_);
  Statement(db_, kUpdateSettings).bind(1, likes_msg).bind(2, visitors_msg).bind(3, user_id).run();
}

std::optional<std::pair<int64_t, int64_t>> ApiServer::settings(const std::string& user_id) const {
  std::lock_guard lock(db_mu_);
  Statement s(db_, kSelectSettings);
  s.bind(1, user_id);
  if (!s.step()) return std::nullopt;
  return std::make_pair(s.integer(0), s.integer(1));
}

void ApiServer::set_reward_index(const std::string& user_id, int64_t index) {
  std::lock_guard lock(db_mu_);
  Statement(db_, kUpdateReward).bind(1, index).bind(2, user_id).run();
}

void ApiServer::set_newest_version(const ApiVersion& v) {
  std::lock_guard lock(db_mu_);
  Statement(db_, kUpsertVersion)
      .bind(1, v.version)
      .bind(2, int64_t{v.isForced})
      .bind(3, v.content)
      .bind(4, v.appStore)
      .run();
}

// Turns "2.10.3,forced" into 2 * 10000 + 10 * 100 + 3 = 21003 with the forced flag, and "2.1" into
// 20100, since missing parts count as 0. While the second and third parts stay below 100, the
// numbers sort as the versions do.
std::optional<ApiVersion> ApiServer::version_setting(const std::string& text) {
  std::string number = text;
  bool forced = false;
  if (const size_t comma = text.find(','); comma != std::string::npos) {
    // The word after the comma has to match exactly: "2.1, forced" with a space is refused, not
    // read as an optional update.
    if (text.substr(comma + 1) != "forced") return std::nullopt;
    number = text.substr(0, comma);
    forced = true;
  }
  int64_t parts[3] = {0, 0, 0};
  size_t count = 0, start = 0;
  while (count < 3) {
    const size_t dot = number.find('.', start);
    // For the last part dot is npos, and as a length that means the rest of the text.
    const std::string part = number.substr(start, dot == std::string::npos ? dot : dot - start);
    // The empty test refuses "", "1..2" and "1.2."; the limit of four digits keeps std::stoll from
    // ever overflowing and throwing.
    if (part.empty() || part.size() > 4 ||
        part.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    parts[count++] = std::stoll(part);
    if (dot == std::string::npos) break;
    start = dot + 1;
    if (count == 3) return std::nullopt;
  }
  ApiVersion v;
  v.version = parts[0] * 10000 + parts[1] * 100 + parts[2];
  v.isForced = forced;
  // Shows the version as it was typed, without the forced suffix: "2.1" stays "Version 2.1" and
  // does not become "2.1.0".
  v.content = "Version " + number;
  v.appStore = kStoreLink;
  return v;
}

std::string ApiServer::messaging_token(const std::string& user_id) const {
  std::lock_guard lock(db_mu_);
  Statement s(db_, kSelectMessagingToken);
  s.bind(1, user_id);
  return s.step() ? s.text(0) : "";
}

std::optional<std::string> ApiServer::messaging_user(const std::string& token) const {
  if (token.empty()) return std::nullopt;
  std::lock_guard lock(db_mu_);
  // There is no handle to query when the database could not be opened.
  if (!db_) return std::nullopt;
  Statement s(db_, kSelectMessagingUser);
  s.bind(1, token);
  if (!s.step()) return std::nullopt;
  return s.text(0);
}

// Gives the reports of one kind across members, oldest first, with each stored text parsed back
// into JSON.
std::vector<ApiReport> ApiServer::reports(const std::string& kind) const {
  std::lock_guard lock(db_mu_);
  Statement s(db_, kSelectReports);
  s.bind(1, kind);
  std::vector<ApiReport> out;
  while (s.step()) {
    out.push_back({s.text(0), s.text(1), base::parse_json(s.text(2))});
  }
  return out;
}

// The limit applies to the JSON as it is written out for storage. False means too large and
// nothing else; a failed statement does not show in the result.
bool ApiServer::add_report(const std::string& user_id, const std::string& kind,
                           const base::Json& body) {
  const std::string text = base::json_text(body);
  if (text.size() > kMaxReportBytes) return false;
  std::lock_guard lock(db_mu_);
  Statement(db_, kInsertReport).bind(1, user_id).bind(2, kind).bind(3, text).run();
  // Trimming comes after the insert so that the new report counts among those kept. AUTOINCREMENT
  // gives it the highest id, which makes it the newest.
  Statement(db_, kTrimReports).bind(1, user_id).bind(2, kind).bind(3, kReportsKept).run();
  return true;
}

// A missing header, an unknown token and an unopened database look the same to the caller: no
// member. The lock is released on return, so the handler that follows can take it.
std::optional<std::string> ApiServer::caller(const RecordedRequest& request) const {
  std::string token = request.header("x-access-token");
  if (token.empty()) return std::nullopt;
  std::lock_guard lock(db_mu_);
  if (!db_) return std::nullopt;
  Statement s(db_, kSelectSession);
  s.bind(1, token);
  if (!s.step()) return std::nullopt;
  return s.text(0);
}

// ---- default handlers ----

PeerHandler ApiServer::authorised(PeerReply (ApiServer::*handler)(const RecordedRequest&,
                                                                  const std::string&)) {
  return [this, handler](const RecordedRequest& request) {
    // The token is looked up anew at each request, so a session removed in the meantime stops
    // working with the next call.
    auto user = caller(request);
    if (!user) return envelope(kCodeSignedOut, "Please sign in again");
    return (this->*handler)(request, *user);
  };
}

void ApiServer::install_defaults() {
  defaults_[{"GET", kVipPath}] = authorised(&ApiServer::vip_info);
  defaults_[{"GET", kSettingsPath}] = authorised(&ApiServer::user_settings);
  defaults_[{"GET", kMessagingTokenPath}] = authorised(&ApiServer::new_messaging_token);
  defaults_[{"GET", kRewardPath}] = authorised(&ApiServer::reward_status);
  defaults_[{"PUT", kLoginTimePath}] = authorised(&ApiServer::login_time);
  defaults_[{"PUT", kPositionPath}] = authorised(&ApiServer::position);
  defaults_[{"PUT", kLikesSettingPath}] = authorised(&ApiServer::likes_setting);
  defaults_[{"PUT", kVisitsSettingPath}] = authorised(&ApiServer::visitors_setting);
  defaults_[{"GET", kVersionPath}] = [this](const RecordedRequest& r) { return newest_version(r); };
  install_account_routes(*this);
  install_discovery_routes(*this);
  install_profile_routes(*this);
  install_setting_routes(*this);
  install_match_routes(*this);
  install_moment_routes(*this);
  install_gift_routes(*this);
  install_chat_routes(*this);
  install_notices(*this);
  // Wrapping waits until the installers are done, so a family can fetch a plain handler with
  // RouteFamily::handler() and add another in its place. The checked handler goes back into
  // defaults_, where hold() and restore() find it; logging is put on only at registration, because
  // both add it themselves.
  for (auto& [key, handler] : defaults_) {
    handler = state_checked(std::move(handler));
    peer_.on(key.first, key.second, logged(handler));
  }
}

// Compares the failure count before and after the handler. If it was 4 and is now 5, the handler's
// reply is dropped for the state failure envelope, so a success is not reported for state that was
// not stored. What the handler did write is not undone here.
PeerHandler ApiServer::state_checked(PeerHandler handler) {
  return [handler = std::move(handler)](const RecordedRequest& request) {
    const uint64_t failures = state_failures();
    PeerReply reply = handler(request);
    if (state_failures() == failures) return reply;
    // The flag is saved before the reply is overwritten, so a reply that was to be held is still
    // held.
    const bool hold = reply.hold;
    reply = envelope(kCodeStateFailure, kStateFailureMessage);
    reply.hold = hold;
    return reply;
  };
}

// Hands out the bare connection without locking; the user takes db_mutex() around its statements.
sqlite3* RouteFamily::db(ApiServer& server) { return server.db_; }

std::mutex& RouteFamily::db_mutex(ApiServer& server) { return server.db_mu_; }

void RouteFamily::exec(ApiServer& server, const char* sql) { server.exec(sql); }

// Writes to defaults_ only. The route reaches peer_ when install_defaults() loops over the map at
// its end, and a later add for the same method and path replaces the earlier one.
void RouteFamily::add(ApiServer& server, const std::string& method, const std::string& path,
                      PeerHandler handler) {
  server.defaults_[{method, route(path)}] = std::move(handler);
}

// Gives an empty handler when the route has no default, so test it before calling. The result is a
// copy, which stays usable after add() replaces the entry.
PeerHandler RouteFamily::handler(ApiServer& server, const std::string& method,
                                 const std::string& path) {
  auto it = server.defaults_.find({method, route(path)});
  return it == server.defaults_.end() ? PeerHandler() : it->second;
}

void RouteFamily::add_authorised(ApiServer& server, const std::string& method,
                                 const std::string& path, FamilyHandler handler) {
  add(server, method, path,
      authorised(server, [&server, handler](const RecordedRequest& r, const std::string& caller) {
        return handler(server, r, caller);
      }));
}

// Reads the page from the query of a GET and from the JSON body of other methods. A value that is
// missing keeps the default in Page, or refuses the request when required is set; one that is
// present but bad refuses it either way.
std::optional<Page> RouteFamily::page(const RecordedRequest& request, bool required) {
  Page page;
  const bool query = request.method == "GET";
  const base::Json body = query ? base::Json() : request.json();
  auto read = [&](const char* key, int64_t& out, int64_t high) {
    if (query) {
      const std::string text = request.param(key);
      // An empty parameter counts as missing.
      if (text.empty()) return !required;
      // Nine digits make at most 999999999, so std::stoll cannot overflow. Signs and spaces are
      // refused here, before the range test.
      if (text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
      }
      out = std::stoll(text);
    } else if (body.is_object() && body.contains(key)) {
      const base::Json& v = body[key];
      // A number sent as text, such as "2", or a fraction is refused in a JSON body, although the
      // query form is text by nature.
      if (!v.is_number_integer()) return false;
      out = v.get<int64_t>();
    } else {
      return !required;
    }
    return out >= 1 && out <= high;
  };
  if (!read("start", page.start, Page::kMaxStart) ||
      !read("offset", page.offset, Page::kMaxOffset)) {
    return std::nullopt;
  }
  return page;
}

PeerHandler RouteFamily::authorised(ApiServer& server, MemberHandler handler) {
  return [&server, handler = std::move(handler)](const RecordedRequest& request) {
    auto user = server.caller(request);
    if (!user) return ApiServer::envelope(ApiServer::kCodeSignedOut, "Please sign in again");
    return handler(request, *user);
  };
}

// Looks up the member named in the request, not the caller, so a signed-in member can ask about
// others. A blocked or deleted member is answered as well, with the flag set.
PeerReply ApiServer::vip_info(const RecordedRequest& request, const std::string&) {
  std::string id = request.param("userId");
  if (id.empty()) return envelope(kCodeBadParameters, "userId is required");
  auto m = member(id);
  if (!m) return envelope(kCodeNoSuchMember, "The member does not exist");
  return ok({{"userId", m->userId},
             {"userName", m->userName},
             {"avatarImg", m->avatarImg},
             {"avatarImgThumb", m->avatarImgThumb},
             {"city", m->city},
             {"state", m->state},
             {"country", m->country},
             {"age", m->age},
             {"gender", m->gender},
             {"isVip", m->isVip ? 1 : 0},
             {"isBlock", m->isBlock ? 1 : 0},
             {"isDelete", m->isDelete ? 1 : 0}});
}

// Queries directly under its own lock; calling settings() at this point would lock db_mu_ a second
// time.
PeerReply ApiServer::user_settings(const RecordedRequest&, const std::string& caller) {
  std::lock_guard lock(db_mu_);
  Statement s(db_, kSelectSettings);
  s.bind(1, caller);
  if (!s.step()) return envelope(kCodeNoSuchMember, "The member does not exist");
  return ok({{"likesMsg", s.integer(0)}, {"visitorsMsg", s.integer(1)}});
}

// The statement passed in must take the new value as parameter 1 and the user id as parameter 2.
// Any integer is accepted as the status; true or "1" is refused.
PeerReply ApiServer::change_setting(const RecordedRequest& request, const std::string& caller,
                                    const char* sql) {
  base::Json body = request.json();
  auto status = body.is_object() ? body.find("status") : body.end();
  if (!body.is_object() || status == body.end() || !status->is_number_integer()) {
    return envelope(kCodeBadParameters, "status is required");
  }
  std::lock_guard lock(db_mu_);
  Statement(db_, sql).bind(1, status->get<int64_t>()).bind(2, caller).run();
  return ok(nullptr);
}

PeerReply ApiServer::likes_setting(const RecordedRequest& request, const std::string& caller) {
  return change_setting(request, caller, kUpdateLikesMsg);
}

PeerReply ApiServer::visitors_setting(const RecordedRequest& request, const std::string& caller) {
  return change_setting(request, caller, kUpdateVisitorsMsg);
}

PeerReply ApiServer::new_messaging_token(const RecordedRequest&, const std::string& caller) {
  // Each call makes a fresh token. The user id is the primary key of messaging_tokens, so a member
  // has one token at most.
  std::string token = base::uuid_v4();
  std::lock_guard lock(db_mu_);
  Statement(db_, kUpsertMessagingToken).bind(1, caller).bind(2, token).run();
  return ok({{"token", token}});
}

// A member whose index was never set gets -1, the default of the column.
PeerReply ApiServer::reward_status(const RecordedRequest&, const std::string& caller) {
  std::lock_guard lock(db_mu_);
  Statement s(db_, kSelectReward);
  s.bind(1, caller);
  if (!s.step()) return envelope(kCodeNoSuchMember, "The member does not exist");
  return ok({{"index", s.integer(0)}});
}

PeerReply ApiServer::login_time(const RecordedRequest& request, const std::string& caller) {
  // Refused before it is read: no report of the app comes near this.
  if (request.body.size() > kMaxReportBytes) {
    return envelope(kCodeBadParameters, "The report is too large");
  }
  base::Json body = request.json();
  if (!body.is_object()) return envelope(kCodeBadParameters, "A JSON body is required");
  // The stored text is the parsed JSON written out again. Its length can differ from that of the
  // body, through spaces or escapes, so add_report() measures it once more.
  if (!add_report(caller, "loginTime", body)) {
    return envelope(kCodeBadParameters, "The report is too large");
  }
  return ok(nullptr);
}

// Checks the place before it stores anything, so a refused request leaves no report. Once the
// report is stored the answer is success, whether or not it also moves the member.
PeerReply ApiServer::position(const RecordedRequest& request, const std::string& caller) {
  // Refused before it is read: no report of the app comes near this.
  if (request.body.size() > kMaxReportBytes) {
    return envelope(kCodeBadParameters, "The report is too large");
  }
  base::Json body = request.json();
  if (!body.is_object()) return envelope(kCodeBadParameters, "A JSON body is required");
  // The place the app geocoded: a text each, sent when the place has one.
  std::string place[3];
  const char* const kPlaceKeys[] = {"city", "state", "country"};
  for (size_t i = 0; i < 3; ++i) {
    auto it = body.find(kPlaceKeys[i]);
    if (it == body.end()) continue;
    // A key that is present must hold a text, so null is refused, while leaving the key out is
    // fine.
    if (!it->is_string() || it->get<std::string>().size() > kMaxPlaceBytes) {
      return envelope(kCodeBadParameters, "city, state and country must be short texts");
    }
    place[i] = it->get<std::string>();
  }
  if (!add_report(caller, "position", body)) {
    return envelope(kCodeBadParameters, "The report is too large");
  }
  // A report with a position places the member in Nearby from now on, and its place is the one
  // the lists and profiles show: a place part it lacks is one the position has not.
  auto lat = body.find("lat"), lng = body.find("lng");
  // Missing, non-numeric or out-of-range coordinates are no error: the report stays, and the
  // member's last position and place remain as they were.
  if (lat != body.end() && lng != body.end() && lat->is_number() && lng->is_number() &&
      std::fabs(lat->get<double>()) <= 90 && std::fabs(lng->get<double>()) <= 180) {
    // Taken only now because add_report() above locks the same mutex.
    std::lock_guard lock(db_mu_);
    // Stores millionths of a degree as integers, so 52.5 becomes 52500000. Rounding matters
    // because the product can fall just below the whole number, and a plain cast would then lose
    // one unit.
    Statement(db_, kUpsertPosition)
        .bind(1, caller)
        .bind(2, static_cast<int64_t>(std::llround(lat->get<double>() * 1e6)))
        .bind(3, static_cast<int64_t>(std::llround(lng->get<double>() * 1e6)))
        .run();
    // Parts that were not sent are bound as empty texts, which the NOT NULL columns accept: a
    // report with only a city clears the state and country.
    Statement(db_, kUpdatePlace)
        .bind(1, place[0])
        .bind(2, place[1])
        .bind(3, place[2])
        .bind(4, caller)
        .run();
  }
  return ok(nullptr);
}

// Registered without authorised(), so it also answers an app that is not signed in. Until a
// version is set, it reports version 0, not forced, with empty texts.
PeerReply ApiServer::newest_version(const RecordedRequest&) {
  std::lock_guard lock(db_mu_);
  Statement s(db_, kSelectVersion);
  if (!s.step()) return ok({{"version", 0}, {"isForced", 0}, {"content", ""}, {"appStore", ""}});
  return ok({{"version", s.integer(0)},
             {"isForced", s.integer(1)},
             {"content", s.text(2)},
             {"appStore", s.text(3)}});
}

PeerReply refused(const std::string& message) {
  return ApiServer::envelope(ApiServer::kCodeBadParameters, message);
}

// An integer comes back as its digits, so 42 and "42" read the same. A missing key, null, a
// fraction or a body that is no object gives an empty text, which callers cannot tell from an
// empty value. Each call parses the body again.
std::string body_text(const RecordedRequest& request, const char* key) {
  const base::Json body = request.json();
  if (!body.is_object() || !body.contains(key)) return "";
  const base::Json& v = body[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  return "";
}

// Takes no lock itself, so the caller has to hold db_mutex() around it.
bool listed_member(ApiServer& server, const std::string& id) {
  Statement s(RouteFamily::db(server), kMemberListed);
  s.bind(1, id);
  return s.step();
}

}  // namespace testkit
