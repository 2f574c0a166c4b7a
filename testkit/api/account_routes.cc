// The account routes of the API server: sign-in by e-mail or phone, the sign-up existence
// checks, SMS verification codes (issued, expiring, checked; "sent" to the server's log) and
// registration, which creates the member with a salted password hash and signs it in; password
// reset by a code sent to the phone or the address (e-mail codes are kept under an empty calling
// code), password change and account removal. Every sign-in issues a new access token and a new
// messaging token; sign-out, a new password and removal revoke them. Refusals use the server's
// own codes, never the sign-out codes 400 and 401.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/json_text.h"
#include "platform/base/uuid.h"
#include "testkit/api/api_server.h"
#include "testkit/api/internal/password_hash.h"
#include "testkit/api/internal/route_families.h"
#include "testkit/api/internal/statement.h"

namespace testkit {

namespace {

// Can run at each start, since each statement has IF NOT EXISTS. The key of verify_codes includes
// the type, so one phone can have a sign-up code and a reset code in force together, while a new
// code of the same type replaces the old. AUTOINCREMENT keeps SQLite from reusing an id of
// sign_ups, so giving a place back cannot delete the row of a later sign-up.
constexpr char kAccountSchema[] =
    "CREATE TABLE IF NOT EXISTS verify_codes (area_code TEXT NOT NULL, phone_num TEXT NOT NULL,"
    " sms_type INTEGER NOT NULL, code TEXT NOT NULL, expires_at INTEGER NOT NULL,"
    " failures INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (area_code, phone_num, sms_type));"
    "CREATE TABLE IF NOT EXISTS registrations (user_id TEXT PRIMARY KEY, answers TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS account_settings (name TEXT PRIMARY KEY, value TEXT NOT NULL);"
    // When codes were sent to an address (a phone number or an e-mail address), for the limit.
    "CREATE TABLE IF NOT EXISTS code_requests (address TEXT NOT NULL, time INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS code_requests_by_address ON code_requests (address, time);"
    // When accounts were made from a client address, for the sign-up bound.
    "CREATE TABLE IF NOT EXISTS sign_ups (id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " source TEXT NOT NULL, time INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS sign_ups_by_source ON sign_ups (source, time);";
// Addresses that earlier versions kept as typed take their normal form once, so that codes, their
// limits and sign-ins all meet on one spelling. Sign-ins matched without regard to case already;
// a code kept under another spelling of an address that has one of its own is dropped.
#define NORMAL(column) "lower(trim(" column ", char(32, 9, 10, 11, 12, 13)))"
constexpr char kNormaliseAddresses[] =
    "UPDATE OR IGNORE sign_ins SET email = " NORMAL("email")
    " WHERE email IS NOT NULL AND email <> " NORMAL("email") " COLLATE BINARY;"
    "UPDATE OR IGNORE verify_codes SET phone_num = " NORMAL("phone_num")
    " WHERE area_code = '' AND phone_num <> " NORMAL("phone_num") " COLLATE BINARY;"
    "DELETE FROM verify_codes WHERE area_code = '' AND phone_num <> " NORMAL("phone_num")
    " COLLATE BINARY;"
    "UPDATE code_requests SET address = " NORMAL("address")
    " WHERE address LIKE '%@%' AND address <> " NORMAL("address") " COLLATE BINARY;";
#undef NORMAL
// Wrong tries of the code in force; states of earlier versions get the column.
constexpr char kHasFailures[] =
    "SELECT 1 FROM pragma_table_info('verify_codes') WHERE name = 'failures'";
// SQLite adds a NOT NULL column to an existing table only with a default that is not null. The 0
// also lets codes already stored start with no wrong tries.
constexpr char kAddFailures[] =
    "ALTER TABLE verify_codes ADD COLUMN failures INTEGER NOT NULL DEFAULT 0";

// Both sign-in queries return the same columns in the same order, because login() reads either of
// them by position.
constexpr char kSelectSignInByEmail[] = "SELECT user_id, salt, hash FROM sign_ins WHERE email = ?";
constexpr char kSelectSignInByPhone[] =
    "SELECT user_id, salt, hash FROM sign_ins WHERE area_code = ? AND phone_num = ?";
constexpr char kSelectSignInSecret[] = "SELECT salt, hash FROM sign_ins WHERE user_id = ?";
constexpr char kCountEmail[] = "SELECT COUNT(*) FROM sign_ins WHERE email = ?";
constexpr char kCountPhone[] =
    "SELECT COUNT(*) FROM sign_ins WHERE area_code = ? AND phone_num = ?";
// The insert leaves `failures` to its default, and the conflict branch sets it back to 0. That
// reset is what unlocks an address after too many wrong tries: the new code starts with a full
// set.
constexpr char kUpsertCode[] =
    "INSERT INTO verify_codes (area_code, phone_num, sms_type, code, expires_at)"
    " VALUES (?, ?, ?, ?, ?) ON CONFLICT(area_code, phone_num, sms_type)"
    " DO UPDATE SET code = excluded.code, expires_at = excluded.expires_at, failures = 0";
constexpr char kSelectCode[] =
    "SELECT code, expires_at, failures FROM verify_codes WHERE area_code = ? AND phone_num = ?"
    " AND sms_type = ?";
constexpr char kCodeFailed[] =
    "UPDATE verify_codes SET failures = failures + 1 WHERE area_code = ? AND phone_num = ?"
    " AND sms_type = ?";
constexpr char kCountCodeRequests[] =
    "SELECT COUNT(*) FROM code_requests WHERE address = ? AND time > ?";
constexpr char kAddCodeRequest[] = "INSERT INTO code_requests (address, time) VALUES (?, ?)";
// Uses `<=` where the counting query uses `>`, so a row exactly at the edge of the window is
// dropped and not counted, and no row falls under both. The sign-up pair below follows the same
// rule.
constexpr char kForgetCodeRequests[] = "DELETE FROM code_requests WHERE time <= ?";
constexpr char kForgetSignUps[] = "DELETE FROM sign_ups WHERE time <= ?";
// MAX(time) is the moment of the newest sign-up still in the window, from which take_sign_up()
// works out when the next place comes free. It is NULL when nothing is counted.
constexpr char kCountSignUps[] =
    "SELECT COUNT(*), MAX(time) FROM sign_ups WHERE source = ? AND time > ?";
constexpr char kAddSignUp[] = "INSERT INTO sign_ups (source, time) VALUES (?, ?)";
constexpr char kDropSignUp[] = "DELETE FROM sign_ups WHERE id = ?";
// The code that expires last is taken as the latest. When a sign-up and a reset code expire in the
// same second, the lower sms_type wins, which is the sign-up code.
constexpr char kSelectLastCode[] =
    "SELECT code FROM verify_codes WHERE area_code = ? AND phone_num = ?"
    " ORDER BY expires_at DESC, sms_type LIMIT 1";
constexpr char kDeleteCode[] =
    "DELETE FROM verify_codes WHERE area_code = ? AND phone_num = ? AND sms_type = ?";
constexpr char kInsertRegistration[] =
    "INSERT OR REPLACE INTO registrations (user_id, answers) VALUES (?, ?)";
constexpr char kSelectRegistration[] = "SELECT answers FROM registrations WHERE user_id = ?";
// Takes the row away entirely, for a registration that failed half-way. A member who asks for
// removal is only marked, by kMarkDeleted, and the row stays.
constexpr char kDeleteMember[] = "DELETE FROM members WHERE user_id = ?";
constexpr char kDeleteSignIn[] = "DELETE FROM sign_ins WHERE user_id = ?";
// Ends the one session that holds this token; kDeleteSessions is bound to a user id and ends them
// all.
constexpr char kDeleteSession[] = "DELETE FROM sessions WHERE token = ?";
constexpr char kDeleteMessagingToken[] = "DELETE FROM messaging_tokens WHERE user_id = ?";
constexpr char kSelectUserByEmail[] = "SELECT user_id FROM sign_ins WHERE email = ?";
constexpr char kSelectUserByPhone[] =
    "SELECT user_id FROM sign_ins WHERE area_code = ? AND phone_num = ?";
constexpr char kUpdateSecret[] = "UPDATE sign_ins SET salt = ?, hash = ? WHERE user_id = ?";
constexpr char kMarkDeleted[] = "UPDATE members SET is_delete = 1 WHERE user_id = ?";
constexpr char kUpsertSetting[] =
    "INSERT INTO account_settings (name, value) VALUES (?, ?)"
    " ON CONFLICT(name) DO UPDATE SET value = excluded.value";

constexpr char kLoginPath[] = "api/v6/Qvlogin/qvIndex";
constexpr char kEmailExitPath[] = "api/v6/Qvreg/qvCheckEmailRegistered";
constexpr char kPhoneExitPath[] = "api/v6/Qvreg/qvCheckPhoneNumRegistered";
constexpr char kSendCodePath[] = "api/open/sendSingle";
constexpr char kRegisterPath[] = "api/v6/Qvreg/qvIndex";
constexpr char kSendEmailPath[] = "api/open/sendEmail";
constexpr char kResetPath[] = "api/v6/Qvlogin/qvReset";
constexpr char kChangePasswordPath[] = "api/v6/Qvpersonal/qvResetPassword";
constexpr char kLogOutPath[] = "api/v6/Qvinit/qvLogOut";
constexpr char kDestroyPath[] = "api/v6/Qvinit/qvDestroy";
constexpr char kImageHostSetting[] = "imageHost";

// The same two values are read from loginType, registerType and the reset's type. Neither is 0,
// which Fields::number() gives for a missing or non-integer field, so such a request is refused
// rather than taken for one of them.
constexpr int64_t kByPhone = 1;
constexpr int64_t kByEmail = 2;
// Part of the key of verify_codes: a code sent for one purpose is not found when the other is
// checked.
constexpr int64_t kSignUpCode = 1;
constexpr int64_t kResetCode = 2;

// Code lifetimes run on the project clock, so tests let a code expire by advancing it.
int64_t now_seconds() { return base::clock().now_ms() / 1000; }

PeerReply refuse(int64_t code, const std::string& msg) { return ApiServer::envelope(code, msg); }

// Field readers of a JSON body or of query pairs: text as given, numbers only when integral.
struct Fields {
  // Set one of the two. text() reads the request's parameters when `request` is set and the body
  // otherwise, while number() and numbers() read the body alone and must not be called without
  // one. Neither pointer is owned, so what it points to must outlive the reader.
  const base::Json* body = nullptr;
  const RecordedRequest* request = nullptr;

  // From a body, a missing field and one that is not a string both give an empty string, so
  // callers need a single test for "not given".
  std::string text(const char* key) const {
    if (request) return request->param(key);
    auto it = body->find(key);
    return it != body->end() && it->is_string() ? it->get<std::string>() : std::string();
  }
  // A missing field, a string such as "2" and a fraction such as 2.5 all give 0. Callers therefore
  // cannot tell a real 0 from an absent value.
  int64_t number(const char* key) const {
    auto it = body->find(key);
    return it != body->end() && it->is_number_integer() ? it->get<int64_t>() : 0;
  }
  // The array of integers under `key` (non-integers dropped), or null when absent.
  base::Json numbers(const char* key) const {
    auto it = body->find(key);
    if (it == body->end() || !it->is_array()) return nullptr;
    // For example [1, "2", 3.5, 4] becomes [1, 4], and an array without integers becomes an empty
    // array rather than null.
    base::Json out = base::Json::array();
    for (const auto& v : *it)
      if (v.is_number_integer()) out.push_back(v);
    return out;
  }
};

// The same shape of address check as the app's: one "@", a "." after it, no spaces.
bool email_valid(const std::string& e) {
  const size_t at = e.find('@');
  if (at == std::string::npos || at == 0 || e.find('@', at + 1) != std::string::npos) return false;
  const size_t dot = e.find('.', at + 2);
  if (dot == std::string::npos || e.back() == '.') return false;
  for (unsigned char c : e)
    if (c <= 32 || c >= 127) return false;
  return true;
}

// 6 to 20 printable ASCII characters, no spaces.
bool password_valid(const std::string& p) {
  if (p.size() < 6 || p.size() > 20) return false;
  for (unsigned char c : p)
    if (c <= 32 || c >= 127) return false;
  return true;
}

// The length in UTF-16 units of UTF-8 text.
size_t utf16_length(const std::string& text) {
  size_t units = 0;
  for (unsigned char c : text) {
    // Continuation bytes (binary 10xxxxxx) are skipped, so each character counts at its first
    // byte. A first byte from 0xF0 up starts a four-byte sequence, which UTF-16 writes as a
    // surrogate pair: "é" (C3 A9) counts 1 and an emoji such as F0 9F 98 80 counts 2.
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

// Four decimal digits from OpenSSL's random generator. When the generator fails the result is
// empty, and callers must test for that before they store or send it.
std::string new_code() {
  unsigned char bytes[4];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
  // The bytes form one 32-bit number whose last four decimal digits are kept: 00 00 30 39 is 12345
  // and gives "2345". Leading zeros are printed, so 7 gives "0007", and `text` has room for just
  // the four digits and the closing NUL.
  const uint32_t n = (uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 |
                      uint32_t{bytes[2]} << 8 | bytes[3]) %
                     10000;
  char text[5];
  std::snprintf(text, sizeof text, "%04u", n);
  return text;
}

// The handlers behind the account routes. Each reads its fields, refuses bad input first, and then
// works on the database in short blocks that hold the server's database mutex. The private helpers
// that lock do so themselves, so a handler must not call them from inside such a block. No request
// state is kept between calls; what lasts is in the database. The server is held by reference and
// must outlive this object.
class Accounts {
 public:
  explicit Accounts(ApiServer& server) : server_(server) {}

  // Looks up the salt and hash of the account, checks the password against them and, on a match,
  // hands over to signed_in() for the tokens.
  PeerReply login(const RecordedRequest& request) {
    const base::Json body = request.json();
    if (!body.is_object()) return refuse(ApiServer::kCodeBadParameters, "A JSON body is required");
    Fields f{&body};
    const int64_t type = f.number("loginType");
    const std::string password = f.text("password");
    if ((type != kByEmail && type != kByPhone) || password.empty() ||
        (type == kByEmail ? f.text("email").empty() : f.text("phoneNum").empty())) {
      return refuse(ApiServer::kCodeBadParameters,
                    "loginType, the account and password are required");
    }
    // HMAC pads its key with zero bytes, so "pw" and "pw\0" would hash alike and both sign in.
    if (password.find('\0') != std::string::npos) {
      return refuse(ApiServer::kCodeBadParameters, "The password must not contain a NUL character");
    }
    std::string user_id, salt, hash;
    {
      // The lock ends with this block, before the password is hashed, so other requests can use
      // the database meanwhile. If no row is found the three strings stay empty.
      std::lock_guard lock(RouteFamily::db_mutex(server_));
      Statement s(db(), type == kByEmail ? kSelectSignInByEmail : kSelectSignInByPhone);
      if (type == kByEmail) {
        // Stored addresses are in normal form, so what the user typed must be brought to it before
        // the lookup.
        s.bind(1, ApiServer::normal_email(f.text("email")));
      } else {
        s.bind(1, f.text("areaCode")).bind(2, f.text("phoneNum"));
      }
      if (s.step()) {
        user_id = s.text(0);
        salt = s.blob(1);
        hash = s.blob(2);
      }
    }
    // An unknown account costs the same hash as a wrong password and gets the same answer.
    if (!password_matches(password, salt, hash) || user_id.empty()) {
      return refuse(ApiServer::kCodeWrongSignIn, "The account or password is incorrect");
    }
    return signed_in(user_id);
  }

  PeerReply email_exit(const RecordedRequest& request) {
    const std::string email = ApiServer::normal_email(request.param("email"));
    if (email.empty()) return refuse(ApiServer::kCodeBadParameters, "email is required");
    if (!email_valid(email)) return refuse(ApiServer::kCodeBadParameters, "Invalid email address");
    if (email_taken(email)) {
      return refuse(ApiServer::kCodeAccountTaken, "This email address is already registered");
    }
    return ApiServer::ok(nullptr);
  }

  // Tells whether a phone can sign up and whether the code sent to it holds. The code is checked
  // but not used up, since register_account() checks the same code again. A wrong code here counts
  // towards the same limit of tries.
  PeerReply phone_exit(const RecordedRequest& request) {
    Fields f{nullptr, &request};
    const std::string area = f.text("areaCode"), phone = f.text("phoneNum");
    if (area.empty() || phone.empty() || f.text("verifyCode").empty()) {
      return refuse(ApiServer::kCodeBadParameters,
                    "areaCode, phoneNum and verifyCode are required");
    }
    if (phone_taken(area, phone)) {
      return refuse(ApiServer::kCodeAccountTaken, "This phone number is already registered");
    }
    if (auto refused = check_code(area, phone, kSignUpCode, f.text("verifyCode"))) {
      return *refused;
    }
    return ApiServer::ok(nullptr);
  }

  // Sends a sign-up code only to a phone without an account and a reset code only to one with an
  // account. These checks come before the request is counted, so a refused request does not use up
  // the address's allowance.
  PeerReply send_code(const RecordedRequest& request) {
    const base::Json body = request.json();
    if (!body.is_object()) return refuse(ApiServer::kCodeBadParameters, "A JSON body is required");
    Fields f{&body};
    const int64_t type = f.number("smsType");
    const std::string area = f.text("areaCode"), phone = f.text("phoneNum");
    if ((type != kSignUpCode && type != kResetCode) || area.empty() || phone.empty()) {
      return refuse(ApiServer::kCodeBadParameters, "smsType, areaCode and phoneNum are required");
    }
    if (phone.find_first_not_of("0123456789") != std::string::npos || phone.size() > 15) {
      return refuse(ApiServer::kCodeBadParameters, "The phone number is not valid");
    }
    const bool taken = phone_taken(area, phone);
    if (type == kSignUpCode && taken) {
      return refuse(ApiServer::kCodeAccountTaken, "This phone number is already registered");
    }
    if (type == kResetCode && !taken) {
      return refuse(ApiServer::kCodeNoSuchMember, "No account uses this phone number");
    }
    // The space keeps different pairs apart: "1" with "23" and "12" with "3" would otherwise share
    // one count. The phone holds digits only, so the last space marks where it begins.
    if (auto refused = count_code_request(area + " " + phone)) return *refused;
    const std::string code = new_code();
    if (code.empty()) return refuse(ApiServer::kCodeBadParameters, "Please try again");
    {
      // Stored before it is announced, so a code that reaches the log can already be checked.
      std::lock_guard lock(RouteFamily::db_mutex(server_));
      Statement(db(), kUpsertCode)
          .bind(1, area)
          .bind(2, phone)
          .bind(3, type)
          .bind(4, code)
          .bind(5, now_seconds() + ApiServer::kVerifyCodeSeconds)
          .run();
    }
    server_.note_code_sent(area + " " + phone, code);
    return ApiServer::ok(nullptr);
  }

  // Runs from checks that change nothing to steps that must be undone. First the fields, the
  // address and the code are checked; then a sign-up place is taken, the member is added, the
  // photo is claimed and the sign-in is stored. A failure after the place was taken removes the
  // rows made so far. The answers are saved last, and signed_in() builds the reply.
  PeerReply register_account(const RecordedRequest& request) {
    const base::Json body = request.json();
    if (!body.is_object()) return refuse(ApiServer::kCodeBadParameters, "A JSON body is required");
    Fields f{&body};
    const int64_t type = f.number("registerType");
    const std::string name = f.text("userName"), password = f.text("password");
    const std::string avatar = f.text("avatarImg"), age = f.text("age");
    if (type != kByPhone && type != kByEmail) {
      return refuse(ApiServer::kCodeBadParameters, "registerType must be 1 or 2");
    }
    if (utf16_length(name) < 5 || utf16_length(name) > 20) {
      return refuse(ApiServer::kCodeBadParameters, "Username should be 5 - 20 characters long");
    }
    if (!password_valid(password)) {
      return refuse(ApiServer::kCodeBadParameters,
                    "Password should be 6 - 20 characters long & no space");
    }
    if (avatar.empty()) return refuse(ApiServer::kCodeBadParameters, "avatarImg is required");
    const int64_t gender = f.number("gender"), seek = f.number("seek");
    if ((gender != 1 && gender != 2) || (seek != 1 && seek != 2)) {
      return refuse(ApiServer::kCodeBadParameters, "gender and seek must be 1 or 2");
    }
    int64_t age_years = 0;
    // The tests before std::stoll leave it one or two digits, so it cannot throw or overflow. Two
    // digits also set the upper limit of 99; "07" parses to 7 and is refused.
    if (age.empty() || age.size() > 2 || age.find_first_not_of("0123456789") != std::string::npos ||
        (age_years = std::stoll(age)) < 18) {
      return refuse(ApiServer::kCodeBadParameters, "age must be 18 to 99");
    }
    ApiSignIn sign_in{.password = password};
    const std::string area = f.text("areaCode"), phone = f.text("phoneNum");
    if (type == kByEmail) {
      sign_in.email = ApiServer::normal_email(f.text("email"));
      if (!email_valid(sign_in.email)) {
        return refuse(ApiServer::kCodeBadParameters, "Invalid email address");
      }
      // An early answer for the usual case. It does not reserve the address, so add_sign_in()
      // further down can still find it taken.
      if (email_taken(sign_in.email)) {
        return refuse(ApiServer::kCodeAccountTaken, "This email address is already registered");
      }
    } else {
      if (area.empty() || phone.empty()) {
        return refuse(ApiServer::kCodeBadParameters, "areaCode and phoneNum are required");
      }
      if (phone_taken(area, phone)) {
        return refuse(ApiServer::kCodeAccountTaken, "This phone number is already registered");
      }
      // The code stays stored until the account exists, so a registration that fails later on can
      // be tried again with it.
      if (auto refused = check_code(area, phone, kSignUpCode, f.text("verifyCode"))) {
        return *refused;
      }
      sign_in.phoneNum = phone;
      sign_in.areaCode = area;
    }
    ApiMember member;
    member.userName = name;
    // The key, made a link on the image host as it is read.
    member.avatarImg = avatar;
    member.avatarImgThumb = avatar;
    member.age = age_years;
    member.gender = gender;
    member.info = f.text("info");
    int64_t wait_seconds = 0;
    // Taken only after the other checks, so that a mistyped field does not cost the network one of
    // its places.
    const std::optional<int64_t> place = take_sign_up(request.remote, &wait_seconds);
    if (!place) {
      // Rounds up to whole minutes: 61 seconds give (61 + 59) / 60 = 2. The lower limit of 1
      // covers a wait of 0, which remains when the place could not be recorded.
      const int64_t minutes = std::max<int64_t>(1, (wait_seconds + 59) / 60);
      return refuse(ApiServer::kCodeTooManySignUps,
                    "Too many accounts were made from this network; please try again in " +
                        std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes"));
    }
    // The photo and the sign-in are both tied to the member's id, so the member has to be added
    // first.
    member.userId = server_.add_new_member(member);
    if (member.userId.empty()) {
      give_back_sign_up(*place);
      return refuse(ApiServer::kCodeBadParameters, "Please try again");
    }
    // Undoes the member and the place together. It locks the mutex itself, so the block below,
    // which already holds it, writes out the same two deletes instead of calling it.
    auto remove = [&] {
      std::lock_guard lock(RouteFamily::db_mutex(server_));
      Statement(db(), kDeleteMember).bind(1, member.userId).run();
      Statement(db(), kDropSignUp).bind(1, *place).run();
    };
    {
      // The avatar must be an upload nobody has taken up (the sign-up's own).
      std::lock_guard lock(RouteFamily::db_mutex(server_));
      if (!server_.claim_key(avatar, member.userId)) {
        Statement(db(), kDeleteMember).bind(1, member.userId).run();
        Statement(db(), kDropSignUp).bind(1, *place).run();
        return refuse(ApiServer::kCodeBadParameters, "This photo cannot be used");
      }
    }
    // This decides who gets an address: of two registrations that both passed the earlier check,
    // the one refused here is rolled back.
    if (!server_.add_sign_in(member.userId, sign_in)) {
      // Another registration took the address in the meantime.
      remove();
      return refuse(ApiServer::kCodeAccountTaken, "This account is already registered");
    }
    // Questions left out are stored as 0, and lists left out as null, as the field readers give
    // them. Only `seek` was checked above.
    base::Json answers = {
        {"maritalStatus", f.number("maritalStatus")}, {"height", f.number("height")},
        {"weight", f.number("weight")},               {"religion", f.number("religion")},
        {"education", f.number("education")},         {"drink", f.number("drink")},
        {"smoke", f.number("smoke")},                 {"distance", f.number("distance")},
        {"seek", seek},                               {"lookFor", f.numbers("lookFor")},
        {"interests", f.numbers("interests")},        {"deviceNum", f.text("deviceNum")}};
    {
      std::lock_guard lock(RouteFamily::db_mutex(server_));
      Statement(db(), kInsertRegistration)
          .bind(1, member.userId)
          .bind(2, base::json_text(answers))
          .run();
      // The account exists now, so the sign-up code is used up. An e-mail registration checked
      // none and has none to delete.
      if (type == kByPhone) {
        Statement(db(), kDeleteCode).bind(1, area).bind(2, phone).bind(3, kSignUpCode).run();
      }
    }
    return signed_in(member.userId);
  }

  // Ends only the session whose token came with the request. The messaging token is kept per
  // member, not per session, so it is revoked for the member's other sessions as well.
  PeerReply log_out(const RecordedRequest& request, const std::string& caller) {
    std::lock_guard lock(RouteFamily::db_mutex(server_));
    Statement(db(), kDeleteSession).bind(1, request.header("x-access-token")).run();
    Statement(db(), kDeleteMessagingToken).bind(1, caller).run();
    return ApiServer::ok(nullptr);
  }

  // Sends a reset code to the address of an existing account. A body that is not a JSON object is
  // treated like a missing address. As with phones, only a request that passes these checks is
  // counted.
  PeerReply send_email(const RecordedRequest& request) {
    const base::Json body = request.json();
    const std::string email =
        ApiServer::normal_email(body.is_object() ? Fields{&body}.text("email") : "");
    if (email.empty()) return refuse(ApiServer::kCodeBadParameters, "email is required");
    if (!email_valid(email)) return refuse(ApiServer::kCodeBadParameters, "Invalid email address");
    if (!email_taken(email)) {
      return refuse(ApiServer::kCodeNoSuchMember, "No account uses this email address");
    }
    // A valid address contains no space, while a phone's key does, so the two kinds share the
    // table without meeting.
    if (auto refused = count_code_request(email)) return *refused;
    const std::string code = new_code();
    if (code.empty()) return refuse(ApiServer::kCodeBadParameters, "Please try again");
    {
      std::lock_guard lock(RouteFamily::db_mutex(server_));
      Statement(db(), kUpsertCode)
          .bind(1, std::string())
          .bind(2, email)
          .bind(3, kResetCode)
          .bind(4, code)
          .bind(5, now_seconds() + ApiServer::kVerifyCodeSeconds)
          .run();
    }
    server_.note_code_sent(email, code);
    return ApiServer::ok(nullptr);
  }

  // A forgotten password: the reset code of the account's phone or address sets a new one and
  // ends every session of the member.
  PeerReply reset(const RecordedRequest& request) {
    const base::Json body = request.json();
    if (!body.is_object()) return refuse(ApiServer::kCodeBadParameters, "A JSON body is required");
    Fields f{&body};
    const int64_t type = f.number("type");
    const std::string password = f.text("newPassword");
    const std::string area = type == kByEmail ? std::string() : f.text("areaCode");
    const std::string account =
        type == kByEmail ? ApiServer::normal_email(f.text("email")) : f.text("phoneNum");
    if ((type != kByEmail && type != kByPhone) || account.empty() ||
        (type == kByPhone && area.empty())) {
      return refuse(ApiServer::kCodeBadParameters, "type and the account are required");
    }
    if (!password_valid(password)) {
      return refuse(ApiServer::kCodeBadParameters,
                    "New Password should be 6 - 20 characters long & no space");
    }
    std::string user_id;
    {
      // The account is looked up before the code is checked, but its absence is reported only
      // afterwards. A caller without a valid code therefore gets the answer about the code,
      // whether or not the account exists.
      std::lock_guard lock(RouteFamily::db_mutex(server_));
      Statement s(db(), type == kByEmail ? kSelectUserByEmail : kSelectUserByPhone);
      if (type == kByEmail) {
        s.bind(1, account);
      } else {
        s.bind(1, area).bind(2, account);
      }
      if (s.step()) user_id = s.text(0);
    }
    if (auto refused = check_code(area, account, kResetCode, f.text("verifyCode"))) {
      return *refused;
    }
    if (user_id.empty()) return refuse(ApiServer::kCodeNoSuchMember, "No account uses it");
    // set_password() also ends the member's sessions, so the user must sign in again; no token is
    // returned here.
    if (!set_password(user_id, password)) {
      return refuse(ApiServer::kCodeBadParameters, "Please try again");
    }
    std::lock_guard lock(RouteFamily::db_mutex(server_));
    // Deleted only once the new password is stored: if hashing failed, the same code can be tried
    // again. After this it cannot set a second password.
    Statement(db(), kDeleteCode).bind(1, area).bind(2, account).bind(3, kResetCode).run();
    return ApiServer::ok(nullptr);
  }

  // A signed-in member's new password, given the current one; every session ends with it.
  PeerReply change_password(const RecordedRequest& request, const std::string& caller) {
    const base::Json body = request.json();
    if (!body.is_object()) return refuse(ApiServer::kCodeBadParameters, "A JSON body is required");
    Fields f{&body};
    const std::string current = f.text("password"), password = f.text("newPassword");
    if (!password_valid(password)) {
      return refuse(ApiServer::kCodeBadParameters,
                    "New Password should be 6 - 20 characters long & no space");
    }
    // The caller's token alone is not enough; the current password has to match too.
    if (!caller_password_matches(caller, current)) {
      return refuse(ApiServer::kCodeWrongSignIn, "The original password is incorrect");
    }
    if (!set_password(caller, password)) {
      return refuse(ApiServer::kCodeBadParameters, "Please try again");
    }
    return ApiServer::ok(nullptr);
  }

  // Removal asks for the member's password again.
  PeerReply destroy(const RecordedRequest& request, const std::string& caller) {
    const base::Json body = request.json();
    const std::string password = body.is_object() ? Fields{&body}.text("password") : "";
    if (!caller_password_matches(caller, password)) {
      return refuse(ApiServer::kCodeWrongSignIn, "The password is incorrect");
    }
    // The member's row stays, marked as deleted, while the sign-in, the sessions and the messaging
    // token go. With the sign-in gone the address counts as free again, because email_taken() and
    // phone_taken() look only at sign_ins.
    std::lock_guard lock(RouteFamily::db_mutex(server_));
    Statement(db(), kMarkDeleted).bind(1, caller).run();
    Statement(db(), kDeleteSignIn).bind(1, caller).run();
    Statement(db(), kDeleteSessions).bind(1, caller).run();
    Statement(db(), kDeleteMessagingToken).bind(1, caller).run();
    return ApiServer::ok(nullptr);
  }

 private:
  sqlite3* db() { return RouteFamily::db(server_); }

  // Compares a password with the caller's stored one. The row is read under the lock and the hash
  // is computed after it is released. Empty passwords and those with a NUL character are refused
  // before hashing, the latter for the reason given in login().
  bool caller_password_matches(const std::string& caller, const std::string& password) {
    std::string salt, hash;
    {
      std::lock_guard lock(RouteFamily::db_mutex(server_));
      Statement s(db(), kSelectSignInSecret);
      s.bind(1, caller);
      if (s.step()) {
        salt = s.blob(0);
        hash = s.blob(1);
      }
    }
    return !password.empty() && password.find('\0') == std::string::npos &&
           password_matches(password, salt, hash);
  }

  // Stores a new salted hash and revokes the member's access and messaging tokens.
  bool set_password(const std::string& user_id, const std::string& password) {
    const std::string salt = new_password_salt();
    // An empty salt leaves the hash empty too, so the one test below catches a failure of either
    // step before anything is written.
    const std::string hash = salt.empty() ? std::string() : password_hash(password, salt);
    if (hash.empty()) return false;
    std::lock_guard lock(RouteFamily::db_mutex(server_));
    // Salt and hash are raw bytes, so they are bound as blobs and read back with blob(). The three
    // statements run under one hold of the mutex, so other code that takes it does not see the new
    // password beside the old sessions.
    Statement(db(), kUpdateSecret).bind_blob(1, salt).bind_blob(2, hash).bind(3, user_id).run();
    Statement(db(), kDeleteSessions).bind(1, user_id).run();
    Statement(db(), kDeleteMessagingToken).bind(1, user_id).run();
    return true;
  }

  // Expects the address in normal form, as it is stored. A query that yields no row counts as not
  // taken.
  bool email_taken(const std::string& email) {
    std::lock_guard lock(RouteFamily::db_mutex(server_));
    Statement s(db(), kCountEmail);
    s.bind(1, email);
    return s.step() && s.integer(0) > 0;
  }

  bool phone_taken(const std::string& area, const std::string& phone) {
    std::lock_guard lock(RouteFamily::db_mutex(server_));
    Statement s(db(), kCountPhone);
    s.bind(1, area).bind(2, phone);
    return s.step() && s.integer(0) > 0;
  }

  // The refusal of a wrong, locked or expired code, or nothing when the code holds. A code takes
  // kMaxCodeTries wrong tries; then it is locked until a new one is sent.
  std::optional<PeerReply> check_code(const std::string& area, const std::string& phone,
                                      int64_t type, const std::string& code) {
    // Held from the read to the update of `failures`, so wrong codes sent at the same time are
    // counted one after another and cannot all pass on the same old count.
    std::lock_guard lock(RouteFamily::db_mutex(server_));
    std::string sent;
    int64_t expires_at = 0, failures = 0;
    {
      Statement s(db(), kSelectCode);
      s.bind(1, area).bind(2, phone).bind(3, type);
      if (s.step()) {
        sent = s.text(0);
        expires_at = s.integer(1);
        failures = s.integer(2);
      }
    }
    if (sent.empty()) {
      return refuse(ApiServer::kCodeWrongVerifyCode, "The verification code is incorrect");
    }
    // Tested before the code is compared: once locked, even the right code is refused.
    if (failures >= ApiServer::kMaxCodeTries) {
      return refuse(ApiServer::kCodeTooManyTries,
                    "Too many wrong codes; please ask for a new verification code");
    }
    // The sizes are compared first because the comparison reads the same number of bytes from
    // both. CRYPTO_memcmp takes a time that does not depend on where the bytes differ, so timing
    // does not show how many digits were right.
    if (code.size() != sent.size() || CRYPTO_memcmp(code.data(), sent.data(), sent.size()) != 0) {
      Statement(db(), kCodeFailed).bind(1, area).bind(2, phone).bind(3, type).run();
      // `failures` was read before the update, hence the + 1. With a limit of 5 and 4 stored, this
      // wrong try is the fifth and already gets the answer for a locked code.
      if (failures + 1 >= ApiServer::kMaxCodeTries) {
        return refuse(ApiServer::kCodeTooManyTries,
                      "Too many wrong codes; please ask for a new verification code");
      }
      return refuse(ApiServer::kCodeWrongVerifyCode, "The verification code is incorrect");
    }
    // Comes after the comparison, so only someone who gave the right code learns that it has
    // expired, and wrong tries on an expired code still count. At the very second of `expires_at`
    // the code no longer holds. A code that passes is not deleted here; that is left to the
    // caller.
    if (expires_at <= now_seconds()) {
      return refuse(ApiServer::kCodeVerifyCodeExpired, "The verification code has expired");
    }
    return std::nullopt;
  }

  // Counts a code sent to the address, or refuses it past the limit of the window.
  std::optional<PeerReply> count_code_request(const std::string& address) {
    std::lock_guard lock(RouteFamily::db_mutex(server_));
    const int64_t now = now_seconds();
    const int64_t since = now - ApiServer::kCodeRequestWindowSeconds;
    // Clears old rows of all addresses, not just this one, which keeps the table from growing
    // without end.
    Statement(db(), kForgetCodeRequests).bind(1, since).run();
    Statement count(db(), kCountCodeRequests);
    count.bind(1, address).bind(2, since);
    // A refused request adds no row, so asking again while over the limit does not lengthen the
    // wait.
    if (count.step() && count.integer(0) >= ApiServer::kMaxCodeRequests) {
      return refuse(ApiServer::kCodeTooManyRequests,
                    "Too many verification codes were asked for; please try again later");
    }
    // Recorded before the code is made, so a request counts even if making the code then fails.
    Statement(db(), kAddCodeRequest).bind(1, address).bind(2, now).run();
    return std::nullopt;
  }

  // Takes one of the sign-ups the client address `source` has (the row that counts it, given
  // back when the registration fails after all), or nothing past the bound with the seconds
  // until the next place in `wait_seconds`. The bound's places are there at once; once they are
  // spent, one comes back every window / bound, so that a flood still makes at most twice the
  // bound an hour while a person arriving after it waits minutes, not the hour. Check and count
  // are one step, so sign-ups at once from one address cannot pass it together.
  std::optional<int64_t> take_sign_up(const std::string& remote, int64_t* wait_seconds) {
    const std::string source = ApiServer::sign_up_source(remote);
    std::lock_guard lock(RouteFamily::db_mutex(server_));
    const int64_t now = now_seconds();
    const int64_t since = now - ApiServer::kSignUpWindowSeconds;
    const int64_t bound = server_.sign_ups_per_source();
    // With a window of 3600 seconds and a bound of 10, a place comes back every 360 seconds. The
    // lower limit of 1 matters when the bound exceeds the window, where the division gives 0.
    const int64_t spacing = std::max<int64_t>(1, ApiServer::kSignUpWindowSeconds / bound);
    Statement(db(), kForgetSignUps).bind(1, since).run();
    Statement count(db(), kCountSignUps);
    count.bind(1, source).bind(2, since);
    if (count.step() && count.integer(0) >= bound) {
      // Measured from the newest sign-up. With a spacing of 360, a newest one at 1000 and now at
      // 1100, the next place is at 1360 and the wait is 260 seconds. From 1360 on the sign-up is
      // let through although the count is still at the bound, and its own row then starts the next
      // interval.
      const int64_t next = count.integer(1) + spacing;
      if (next > now) {
        *wait_seconds = next - now;
        return std::nullopt;
      }
    }
    if (!Statement(db(), kAddSignUp).bind(1, source).bind(2, now).run()) return std::nullopt;
    // The id belongs to the insert just above only because the mutex is still held; another insert
    // on this connection would change it.
    return sqlite3_last_insert_rowid(db());
  }

  // For a registration that fails before its member exists. Later failures delete the row along
  // with the member.
  void give_back_sign_up(int64_t place) {
    std::lock_guard lock(RouteFamily::db_mutex(server_));
    Statement(db(), kDropSignUp).bind(1, place).run();
  }

  // A new access token and messaging token, with the member's session fields.
  PeerReply signed_in(const std::string& user_id) {
    auto m = server_.member(user_id);
    // A member that is not found gets no token, so the one test below covers both cases, and `m`
    // can be read freely after it.
    const std::string token = m ? server_.sign_in(user_id) : "";
    if (token.empty()) return refuse(ApiServer::kCodeNoSuchMember, "The member does not exist");
    const std::string messaging = base::uuid_v4();
    {
      std::lock_guard lock(RouteFamily::db_mutex(server_));
      // One messaging token is kept per member: signing in again replaces the one from an earlier
      // sign-in.
      Statement(db(), kUpsertMessagingToken).bind(1, user_id).bind(2, messaging).run();
    }
    base::Json result = {{"token", token},
                         {"KSIM_token", messaging},
                         {"userId", m->userId},
                         {"userName", m->userName},
                         {"avatarImg", m->avatarImg},
                         {"avatarImgThumb", m->avatarImgThumb},
                         {"age", m->age},
                         {"gender", m->gender}};
    // What the member seeks as the profile record holds it: edits over registration's answers.
    base::Json record = server_.registration(user_id).value_or(base::Json::object());
    {
      std::lock_guard lock(RouteFamily::db_mutex(server_));
      Statement s(db(), kSelectDetails);
      s.bind(1, user_id);
      const base::Json details = s.step() ? base::parse_json(s.text(0)) : base::Json();
      if (details.is_object()) {
        // Taken key by key: if only "seek" was edited, "lookFor" still comes from the
        // registration.
        for (const char* key : {"seek", "lookFor"}) {
          if (details.contains(key)) record[key] = details[key];
        }
      }
    }
    // A key found in neither source is left out of the reply rather than sent as null.
    for (const char* key : {"seek", "lookFor"}) {
      if (record.contains(key)) result[key] = record[key];
    }
    return ApiServer::ok(result);
  }

  ApiServer& server_;
};

}  // namespace

// The name under which sign-ups from a client address are counted. The spellings of the local
// machine share one name, so they share one bound; other text, even if it is no address, is
// returned unchanged.
std::string ApiServer::sign_up_source(const std::string& remote) {
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, remote.c_str(), &v4) == 1) {
    if ((ntohl(v4.s_addr) >> 24) == 127) return "loopback";
  } else if (inet_pton(AF_INET6, remote.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return "loopback";
    if (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127) return "loopback";
  }
  return remote;
}

// Returns the latest code stored for a phone or an address, or an empty string when there is none.
// It looks at neither expiry nor wrong tries, so the code returned may no longer be accepted.
std::string ApiServer::code_sent_to(const std::string& area_code,
                                    const std::string& phone_num) const {
  std::lock_guard lock(db_mu_);
  Statement s(db_, kSelectLastCode);
  // E-mail codes are kept under an empty calling code and the address's normal form.
  s.bind(1, area_code).bind(2, area_code.empty() ? normal_email(phone_num) : phone_num);
  return s.step() ? s.text(0) : "";
}

// Gives nothing both when the member has no stored answers and when the stored text is not a JSON
// object, so callers can index the result by key.
std::optional<base::Json> ApiServer::registration(const std::string& user_id) const {
  std::lock_guard lock(db_mu_);
  Statement s(db_, kSelectRegistration);
  s.bind(1, user_id);
  if (!s.step()) return std::nullopt;
  base::Json answers = base::parse_json(s.text(0));
  if (!answers.is_object()) return std::nullopt;
  return answers;
}

void ApiServer::note_code_sent(const std::string& to, const std::string& code) const {
  if (!log_) return;
  std::printf("api: verification code %s sent to %s\n", code.c_str(), to.c_str());
  // Standard output is usually buffered in blocks when it goes to a pipe or file; the flush lets
  // whoever reads the log see the code at once.
  std::fflush(stdout);
}

// Updates the copy in memory and the stored setting under one lock, so the two cannot end up with
// values from different calls.
void ApiServer::set_image_host(const std::string& base) {
  std::lock_guard lock(db_mu_);
  image_host_ = base;
  Statement(db_, kUpsertSetting).bind(1, std::string(kImageHostSetting)).bind(2, base).run();
}

// Prepares the tables and then registers the routes, in this order: the tables must exist before a
// column is added or addresses are rewritten, and all of that is done before the first account
// route can be called.
void install_account_routes(ApiServer& server) {
  RouteFamily::exec(server, kAccountSchema);
  {
    std::lock_guard lock(RouteFamily::db_mutex(server));
    // CREATE TABLE IF NOT EXISTS leaves an older table as it is, so the column has to be looked
    // for separately. SQLite would report an error on adding it twice.
    Statement has(RouteFamily::db(server), kHasFailures);
    if (!has.step()) RouteFamily::exec(server, kAddFailures);
  }
  RouteFamily::exec(server, kNormaliseAddresses);
  // One object serves all the routes. Each handler holds a shared pointer to it, so it lives as
  // long as any of them is registered.
  auto accounts = std::make_shared<Accounts>(server);
  RouteFamily::add(server, "POST", kLoginPath,
                   [accounts](const RecordedRequest& r) { return accounts->login(r); });
  RouteFamily::add(server, "GET", kEmailExitPath,
                   [accounts](const RecordedRequest& r) { return accounts->email_exit(r); });
  RouteFamily::add(server, "GET", kPhoneExitPath,
                   [accounts](const RecordedRequest& r) { return accounts->phone_exit(r); });
  RouteFamily::add(server, "PUT", kSendCodePath,
                   [accounts](const RecordedRequest& r) { return accounts->send_code(r); });
  RouteFamily::add(server, "POST", kRegisterPath,
                   [accounts](const RecordedRequest& r) { return accounts->register_account(r); });
  RouteFamily::add(server, "PUT", kSendEmailPath,
                   [accounts](const RecordedRequest& r) { return accounts->send_email(r); });
  RouteFamily::add(server, "PUT", kResetPath,
                   [accounts](const RecordedRequest& r) { return accounts->reset(r); });
  // This route and the two below act on a signed-in member. The authorised() wrapper passes the
  // handler the caller's id, so the member acted on is not read from the request body.
  RouteFamily::add(server, "PUT", kChangePasswordPath,
                   RouteFamily::authorised(
                       server, [accounts](const RecordedRequest& r, const std::string& caller) {
                         return accounts->change_password(r, caller);
                       }));
  RouteFamily::add(server, "PUT", kLogOutPath,
                   RouteFamily::authorised(
                       server, [accounts](const RecordedRequest& r, const std::string& caller) {
                         return accounts->log_out(r, caller);
                       }));
  RouteFamily::add(server, "DELETE", kDestroyPath,
                   RouteFamily::authorised(
                       server, [accounts](const RecordedRequest& r, const std::string& caller) {
                         return accounts->destroy(r, caller);
                       }));
}

}  // namespace testkit
