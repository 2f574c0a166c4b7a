// The API server on loopback for tests and the sandbox: answers in the envelope
// {"code", "msg", "result"}, keeps members, sessions and settings in SQLite, and lets a test
// script any path (other codes, sign-out codes, HTTP errors, empty or non-JSON bodies, answers
// that never come) while recording every request.
//   testkit::ApiServer api;
//   api.add_member({.userId = "57", .userName = "Ava"});
//   std::string token = api.sign_in("57");
//   api.answer("GET", "api/v6/Qvhome/qvHighLight", testkit::ApiServer::envelope(5, "Busy"));
// Members given a sign-in (add_sign_in) can sign in through the app's login endpoint.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/json.h"
#include "testkit/http/http_peer.h"

struct sqlite3;
struct sqlite3_context;
struct sqlite3_value;

namespace testkit {

struct ApiMember {
  std::string userId;
  std::string userName;
  std::string avatarImg;
  std::string avatarImgThumb;
  std::string city;
  std::string state;
  std::string country;
  int64_t age = 0;
  int64_t gender = 0;
  bool isVip = false;
  bool isBlock = false;
  bool isDelete = false;
  std::string info;  // the member's introduction
};

// How a member signs in: by e-mail, or by phone number with its calling code.
struct ApiSignIn {
  std::string email;
  std::string phoneNum;
  std::string areaCode;
  std::string password;
};

// One album photo: its links and review status (1 in review, 2 rejected, 3 approved).
struct ApiPhoto {
  std::string photo;
  std::string thumb;
  int64_t status = 3;
};

// A notice the service sends a member: the fields of the app's "Velmora:pushMsg" content, which
// the app keeps in its system conversation and shows behind the message tab's bell.
struct ApiNotice {
  std::string pic;   // link of a large picture
  std::string uri;   // the deep link a tap opens ("velmora://like")
  std::string icon;  // link of the small icon
  std::string title;
  std::string value;   // the body text
  std::string userId;  // the member the notice is about
  // The content's JSON text: only the fields that are set, each a text.
  std::string json() const;
  friend bool operator==(const ApiNotice&, const ApiNotice&) = default;
};

struct ApiVersion {
  int64_t version = 0;  // major × 10000 + minor × 100 + patch
  bool isForced = false;
  std::string content;
  std::string appStore;
};

// A photo-verification request: the gesture sample's number, the photo's storage key and the
// review (1 in review, 2 refused, 3 approved).
struct ApiVerification {
  int64_t type = 0;
  std::string img;
  int64_t status = 0;
};

// A report a member's app sent (login time, position), with its JSON body.
struct ApiReport {
  std::string userId;
  std::string kind;  // "loginTime" or "position"
  base::Json body;
};

class ApiServer {
 public:
  // Envelope codes of the server's own refusals.
  static constexpr int64_t kCodeSuccess = 1;
  static constexpr int64_t kCodeSignedOut = 401;
  static constexpr int64_t kCodeNoSuchMember = 1001;
  static constexpr int64_t kCodeBadParameters = 1002;
  static constexpr int64_t kCodeWrongSignIn = 1003;
  // A profile, album or wink of a member blocked either way, removed or suspended.
  static constexpr int64_t kCodeUnavailableMember = 1000;
  // Sign-ups from one client address: kSignUpsPerSource at once unless the options (or, in the
  // sandbox, the process setting kSignUpsSetting) say otherwise, then one every window / bound.
  // Far above what a person or a test makes, far below what would fill the messaging server.
  static constexpr int64_t kSignUpsPerSource = 20;
  static constexpr int64_t kSignUpWindowSeconds = 3600;
  static constexpr char kSignUpsSetting[] = "VELMORA_SANDBOX_SIGN_UPS_PER_HOUR";
  // The state could not be read or written (a full disk): whatever the request asked was not
  // done, or not all of it, and nothing is said about what it found. Any route answers it.
  static constexpr int64_t kCodeStateFailure = 1100;
  static constexpr char kStateFailureMessage[] =
      "The server cannot store anything at the moment; please try again later";

  struct Options {
    // The SQLite file of the server's state; empty keeps it in memory.
    std::filesystem::path database;
    // 0 takes any free port; running() is false when a fixed port is taken.
    int port = 0;
    // Requests kept for requests() (0: all); a long-running server keeps only the newest.
    size_t record_limit = 0;
    // False keeps no request at all (requests() stays empty), for a server that outside
    // clients reach.
    bool record = true;
    // Writes one line per answered request ("api: GET /path 200") to stdout, so that a person
    // running the sandbox sees what the app asks; paths only, never queries or bodies.
    bool log = false;
    // Accounts registration makes for one client address within kSignUpWindowSeconds; past it
    // a sign-up is refused (kCodeTooManySignUps). At least 1.
    int64_t sign_ups_per_source = kSignUpsPerSource;
  };

  ApiServer();
  explicit ApiServer(Options options);
  ~ApiServer();
  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  // False when the peer could not listen or the database could not be opened.
  bool running() const { return peer_.running() && db_ != nullptr; }
  // "http://127.0.0.1:<port>/": the app's API base address.
  std::string base() const { return peer_.url("/"); }
  HttpPeer& peer() { return peer_; }

  // Answers. Paths are written as the app's endpoint paths, without a leading slash.
  static PeerReply envelope(int64_t code, const std::string& msg,
                            const base::Json& result = nullptr);
  static PeerReply ok(const base::Json& result);
  static PeerReply http_status(int status);
  static PeerReply empty_body();
  static PeerReply not_json();
  // An answer held back until the peer stops or release_held() (past any client time-out).
  static PeerReply never();

  // Replaces the route's answer (default handler included) until restore().
  void answer(const std::string& method, const std::string& path, PeerReply reply);
  void answer(const std::string& method, const std::string& path, PeerHandler handler);
  // Answers in turn; the last one repeats.
  void script(const std::string& method, const std::string& path, std::vector<PeerReply> replies);
  // The route's default handler still does its work (a charge is made, a record kept), but its
  // answers are held back until release_held(); until restore(). False (nothing changed) for a
  // route without a default handler.
  [[nodiscard]] bool hold(const std::string& method, const std::string& path);
  // Puts the default handler back (or the 404 fallback where there is none).
  void restore(const std::string& method, const std::string& path);
  void release_held() { peer_.release_held(); }

  std::vector<RecordedRequest> requests() const { return peer_.requests(); }
  std::vector<RecordedRequest> requests_to(const std::string& path) const;
  size_t count(const std::string& path) const { return requests_to(path).size(); }

  // State.
  void add_member(const ApiMember& member);
  // Adds a new member under the next free numeric id (the member's own is ignored) in one
  // transaction; the id, or "" when it could not be stored.
  std::string add_new_member(ApiMember member);
  std::optional<ApiMember> member(const std::string& user_id) const;
  size_t member_count() const;
  // Every member, by user id.
  std::vector<ApiMember> members() const;
  // Lets the member (who must exist) sign in with an e-mail or a phone number and a password,
  // replacing any earlier sign-in. Only a salted hash of the password is kept, and the e-mail in
  // its normal form. False when the member is unknown, neither e-mail nor phone is given, the
  // password holds a NUL character, or the address (in any spelling) is another member's.
  bool add_sign_in(const std::string& user_id, const ApiSignIn& sign_in);
  // A new access token for the member (who must exist); answers "" otherwise.
  std::string sign_in(const std::string& user_id);
  void sign_out_everywhere(const std::string& user_id);
  void set_settings(const std::string& user_id, int64_t likes_msg, int64_t visitors_msg);
  // {likesMsg, visitorsMsg} as the server holds them; nothing for an unknown member.
  std::optional<std::pair<int64_t, int64_t>> settings(const std::string& user_id) const;
  void set_reward_index(const std::string& user_id, int64_t index);
  void set_newest_version(const ApiVersion& version);
  // Reads the sandbox's setting of the newest version: "1.3.0" (optional update) or
  // "1.3.0,forced"; nothing when the text is no version of up to three numbers.
  static std::optional<ApiVersion> version_setting(const std::string& text);
  static constexpr char kVersionSetting[] = "VELMORA_SANDBOX_VERSION";
  static constexpr char kStoreLink[] = "https://apps.velmora.app/velmora";
  // The messaging token last issued to the member, or "".
  std::string messaging_token(const std::string& user_id) const;
  // The member a messaging token was issued to (the latest one only), or nothing.
  std::optional<std::string> messaging_user(const std::string& token) const;
  std::vector<ApiReport> reports(const std::string& kind) const;
  // Login-time and position reports: at most kMaxReportBytes of JSON each (a larger one is
  // refused), and the newest kReportsKept of each kind per member.
  static constexpr size_t kMaxReportBytes = 16 * 1024;
  static constexpr int64_t kReportsKept = 100;
  // A position report's place parts ("city", "state", "country"), which become the member's.
  static constexpr size_t kMaxPlaceBytes = 200;
  // The member signed in with the request's "x-access-token", or nothing.
  std::optional<std::string> signed_in_member(const RecordedRequest& request) const {
    return caller(request);
  }
  // Whether the member may use a stored picture key, taking it up for them: albums, avatars,
  // verifications and registration's avatar accept only keys it allows ("This photo cannot be
  // used"). Without one, any plain key is accepted. Called with the database lock held.
  using KeyClaim = std::function<bool(const std::string& key, const std::string& member)>;
  void set_key_claim(KeyClaim claim);
  bool claim_key(const std::string& key, const std::string& member) const;

  // ---- accounts (account_routes.cc): sign-in, registration, verification codes ----
  // Refusals of the account routes.
  static constexpr int64_t kCodeAccountTaken = 1004;
  static constexpr int64_t kCodeWrongVerifyCode = 1005;
  static constexpr int64_t kCodeVerifyCodeExpired = 1006;
  static constexpr int64_t kCodeTooManyTries = 1011;
  static constexpr int64_t kCodeTooManyRequests = 1012;
  static constexpr int64_t kCodeTooManySignUps = 1013;
  // How long a verification code stays valid, how many wrong tries it takes before it is
  // locked (until a new one is sent), and how many codes one address is sent within the window.
  static constexpr int64_t kVerifyCodeSeconds = 600;
  static constexpr int64_t kMaxCodeTries = 5;
  static constexpr int64_t kMaxCodeRequests = 5;
  static constexpr int64_t kCodeRequestWindowSeconds = 3600;
  int64_t sign_ups_per_source() const { return sign_ups_per_source_; }
  // The source a sign-up from client address `remote` counts for: every loopback address is
  // the one machine (a client picks any of 127.0.0.0/8), others are themselves.
  static std::string sign_up_source(const std::string& remote);
  // An e-mail address as every account route keys it (sign-in, codes, their limits, reset,
  // registration): without surrounding whitespace and in lower case, so that each spelling of
  // one address is that one address.
  static std::string normal_email(std::string_view email);
  // The code last sent to the number (smsType 1 or 2), or, with an empty calling code, to the
  // e-mail address in any spelling; "" when none was.
  std::string code_sent_to(const std::string& area_code, const std::string& phone_num) const;
  // What registration stored of a member's answers ("maritalStatus", "height", … "lookFor",
  // "interests", "seek"), or nothing for a member that did not register through the API.
  std::optional<base::Json> registration(const std::string& user_id) const;
  // Writes the sandbox's line for a code it "sent" (in place of the SMS), when the server logs.
  void note_code_sent(const std::string& to, const std::string& code) const;

  // ---- discovery (discovery_routes.cc): visits, winks and favourites of members ----
  // `visitor` viewed `member`'s profile `times` more times, last at `time` (seconds since
  // 1970); the entry is new again for `member`. True when it was not new (and shown) already.
  bool add_visit(const std::string& visitor, const std::string& member, int64_t time,
                 int64_t times = 1);
  void add_wink(const std::string& from, const std::string& to, const std::string& phrase,
                int64_t time);
  // `user` made `member` a favourite.
  void add_favourite(const std::string& user, const std::string& member, int64_t time);
  bool is_favourite(const std::string& user, const std::string& member) const;
  // The album size and photo-verification status the lists report for the member.
  void set_member_extras(const std::string& user_id, int64_t photo_count, int64_t auth_status);
  // Where stored picture keys are served ("http://127.0.0.1:S/"). Avatars, albums and new
  // avatars keep keys and answer with links made as they are read, so links follow the host to
  // another port; a key is answered as it is until a host is set, and a stored link (with
  // "://") as it stands.
  void set_image_host(const std::string& base);
  // The link of a stored key (or the stored link itself).
  std::string image_link(const std::string& key) const;
  // The key of a link the loopback image host made ("http://127.0.0.1:N/key"); anything else
  // as it is.
  static std::string image_key(const std::string& link);

  // ---- matching (match_routes.cc): likes, passes and the matches they make ----
  // `user` liked `member` at `time`; a like back from `member` makes them a match.
  void add_like(const std::string& user, const std::string& member, int64_t time);
  bool likes(const std::string& user, const std::string& member) const;
  // `user` passed `member` on the match finder.
  bool passed(const std::string& user, const std::string& member) const;

  // ---- profiles (profile_routes.cc): albums, details, blocks; reports and contact messages
  // are kept in reports() under the kinds "member" and "contact" ----
  // Replaces the member's album, in order.
  void set_album(const std::string& user_id, const std::vector<ApiPhoto>& photos);
  std::vector<ApiPhoto> album(const std::string& user_id) const;
  // Profile details the member's record carries ("height", "drink", ... "lookFor",
  // "interests", "seek"), over what registration stored.
  void set_profile_details(const std::string& user_id, const base::Json& details);
  // `user` blocked `member`.
  void add_block(const std::string& user_id, const std::string& member_id);
  bool is_blocked(const std::string& user_id, const std::string& member_id) const;
  // The review state of the member's current avatar (1 in review, 2 refused, 3 approved).
  void set_avatar_status(const std::string& user_id, int64_t status);
  // The last verification photo the member sent, with its review state.
  std::optional<ApiVerification> verification(const std::string& user_id) const;
  // Approves or refuses every verification request, new avatar, album photo and rewritten
  // introduction in review; how many. Each member decided for is sent one notice of it. The
  // second form works on the state file of a server running in another process, which delivers
  // the notices at its next look.
  size_t decide_reviews(bool approve);
  static std::optional<size_t> decide_reviews(const std::filesystem::path& database, bool approve);

  // ---- coins and gifts (gift_routes.cc) ----
  // A member without a charge yet holds the starting purse: the process setting
  // VELMORA_SANDBOX_COINS when it is a number, else kStartingCoins.
  static constexpr int64_t kStartingCoins = 100;
  static constexpr char kCoinsSetting[] = "VELMORA_SANDBOX_COINS";
  void set_coins(const std::string& user_id, int64_t coins);
  int64_t coins(const std::string& user_id) const;

  // ---- notices (notices.cc): a like (unless the liked member turned "likesMsg" off), a like
  // that makes a match, a wink, a gift, a visit that makes the visitor's entry new (unless the
  // member turned "visitorsMsg" off), a favourite, a comment on a member's moment or a reply to
  // their comment, and a praise of their moment each post one to the member concerned; a
  // decision of the reviews one to each member it decided for. Every notice is
  // kept in the state until the sink takes it, so that one posted while nothing takes it, or by
  // another process (queue_notice), goes out at the next delivery. ----
  // The sender id of the system conversation the notices arrive in.
  static constexpr char kNoticeSender[] = "velmora_notice";
  // Hands one notice to `member`; false keeps it for the next delivery. Called without the
  // database lock, one notice at a time.
  using NoticeSink = std::function<bool(const std::string& member, const ApiNotice& notice)>;
  void set_notice_sink(NoticeSink sink);
  // Keeps the notice for `member`, then delivers what waits. Never with the database lock held.
  void post_notice(const std::string& member, const ApiNotice& notice);
  // Hands the waiting notices to the sink, oldest first; how many it took.
  size_t deliver_notices();
  // The notices kept for `member`, oldest first, delivered or not.
  std::vector<ApiNotice> notices(const std::string& member) const;
  // Keeps a notice for a member, named by user id or sign-in e-mail, in the state file of a
  // server that may be running in another process; that server delivers it at its next look
  // (deliver_notices), or at its next start. The member's id, or why it could not.
  static base::Result<std::string> queue_notice(const std::filesystem::path& database,
                                                const std::string& who, const ApiNotice& notice);

 private:
  friend struct RouteFamily;
  void install_defaults();
  // The handler, writing its request line first when the server logs.
  PeerHandler logged(PeerHandler handler) const;
  // The handler, answering kCodeStateFailure when the state failed it (see state_failures).
  static PeerHandler state_checked(PeerHandler handler);
  // The member signed in with the request's "x-access-token", or nothing.
  std::optional<std::string> caller(const RecordedRequest& request) const;
  PeerHandler authorised(PeerReply (ApiServer::*handler)(const RecordedRequest&,
                                                         const std::string&));

  PeerReply vip_info(const RecordedRequest& request, const std::string& caller);
  PeerReply user_settings(const RecordedRequest& request, const std::string& caller);
  PeerReply likes_setting(const RecordedRequest& request, const std::string& caller);
  PeerReply visitors_setting(const RecordedRequest& request, const std::string& caller);
  PeerReply change_setting(const RecordedRequest& request, const std::string& caller,
                           const char* sql);
  PeerReply new_messaging_token(const RecordedRequest& request, const std::string& caller);
  PeerReply reward_status(const RecordedRequest& request, const std::string& caller);
  PeerReply login_time(const RecordedRequest& request, const std::string& caller);
  PeerReply position(const RecordedRequest& request, const std::string& caller);
  PeerReply newest_version(const RecordedRequest& request);

  static void sql_image_link(sqlite3_context* context, int count, sqlite3_value** values);
  static void sql_image_key(sqlite3_context* context, int count, sqlite3_value** values);
  void exec(const char* sql) const;
  // Keeps a login-time or position report (see kMaxReportBytes); false, keeping nothing, for a
  // larger one.
  bool add_report(const std::string& user_id, const std::string& kind, const base::Json& body);

  // Declared before the peer, so the peer (whose handlers use the database) stops first.
  struct Database {
    sqlite3* handle = nullptr;
    ~Database();
  };
  mutable std::mutex db_mu_;
  Database database_;
  sqlite3*& db_ = database_.handle;
  std::map<std::pair<std::string, std::string>, PeerHandler> defaults_;  // by method, path
  bool log_ = false;
  int64_t sign_ups_per_source_ = kSignUpsPerSource;
  // The image host's root, under db_mu_ (read by image_link() inside queries).
  std::string image_host_;
  KeyClaim key_claim_;  // under db_mu_
  // Held across a delivery, so that a notice goes out once however many threads deliver.
  std::mutex notice_mu_;
  NoticeSink notice_sink_;  // under notice_mu_
  HttpPeer peer_;
};

}  // namespace testkit
