// The profile routes of the API server: a member's profile record and album as another member
// (or the member) sees them, each look at another member's profile recorded as a visit, winks,
// per-member blocks (a blocked member leaves the blocker's lists and profile answers), and the
// reports and contact messages members send, kept with their photo keys; a new avatar and the
// photo-verification requests, in review (as album photos are from their upload) until
// decide_reviews approves or refuses them and tells each member concerned.
#include <sqlite3.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/json_text.h"
#include "testkit/api/api_server.h"
#include "testkit/api/internal/notices.h"
#include "testkit/api/internal/route_families.h"
#include "testkit/api/internal/statement.h"

namespace testkit {
namespace {

// Runs whenever the routes are installed, so each statement must tolerate tables and rows that
// already exist. In the closing UPDATE, bit n-1 of look_for stands for position n: a look_for of
// 5, binary 101, becomes [1,3]. A record that already has lookFor is left alone.
constexpr char kProfileSchema[] =
    "CREATE TABLE IF NOT EXISTS blocks (user_id TEXT NOT NULL, member_id TEXT NOT NULL,"
    " time INTEGER NOT NULL, PRIMARY KEY (user_id, member_id));"
    "CREATE TABLE IF NOT EXISTS album_photos (user_id TEXT NOT NULL, position INTEGER NOT NULL,"
    " photo TEXT NOT NULL, thumb TEXT NOT NULL, status INTEGER NOT NULL,"
    " PRIMARY KEY (user_id, position));"
    "CREATE TABLE IF NOT EXISTS profile_details (user_id TEXT PRIMARY KEY, details TEXT NOT NULL);"
    // The member's newest avatar while it is in review (1) or refused (2); an approved one is
    // the member's avatar and leaves no row.
    "CREATE TABLE IF NOT EXISTS avatar_reviews (user_id TEXT PRIMARY KEY, avatar TEXT NOT NULL,"
    " thumb TEXT NOT NULL, status INTEGER NOT NULL);"
    // The last verification photo a member sent and its review (1 in review, 2 refused,
    // 3 approved), mirrored in member_extras.auth_status that every list reports.
    "CREATE TABLE IF NOT EXISTS verifications (user_id TEXT PRIMARY KEY, type INTEGER NOT NULL,"
    " img TEXT NOT NULL, status INTEGER NOT NULL, time INTEGER NOT NULL);"
    // States seeded by earlier versions kept the seed's looking-for only as a bit set beside the
    // record: it moves into the record once, as the positions an edit stores.
    "UPDATE profile_details SET details = json_set(details, '$.lookFor', json((SELECT"
    " json_group_array(b.value) FROM json_each('[1,2,3,4,5]') b, member_traits t"
    " WHERE t.user_id = profile_details.user_id AND (t.look_for >> (b.value - 1)) & 1)))"
    " WHERE json_valid(details) AND json_extract(details, '$.lookFor') IS NULL"
    " AND user_id IN (SELECT user_id FROM member_traits WHERE look_for > 0);";

// ?1 is the member looked at and ?2 the one looking. profile() reads the columns by number from 0,
// so a column added in the middle shifts all later ones: 11 and 12 are the hidden flags, 16 and 17
// the blocks in each direction, 18 and 19 the JSON texts, 20 to 22 the avatar review. The left
// joins keep a member who has no extras or review row.
constexpr char kSelectProfile[] =
    "SELECT m.user_id, m.user_name, image_link(m.avatar_img), image_link(m.avatar_img_thumb), "
    "m.city, m.state,"
    " m.country, m.age, m.gender, m.is_vip, m.info, m.is_block, m.is_delete,"
    " COALESCE(x.auth_status, 0),"
    " EXISTS (SELECT 1 FROM favourites f WHERE f.user_id = ?2 AND f.member_id = m.user_id),"
    " EXISTS (SELECT 1 FROM winks w WHERE w.from_id = ?2 AND w.to_id = m.user_id),"
    " EXISTS (SELECT 1 FROM blocks b WHERE b.user_id = ?2 AND b.member_id = m.user_id),"
    " EXISTS (SELECT 1 FROM blocks b WHERE b.user_id = m.user_id AND b.member_id = ?2),"
    " (SELECT details FROM profile_details d WHERE d.user_id = m.user_id),"
    " (SELECT answers FROM registrations r WHERE r.user_id = m.user_id),"
    " image_link(a.avatar), image_link(a.thumb), a.status"
    " FROM members m LEFT JOIN member_extras x ON x.user_id = m.user_id"
    " LEFT JOIN avatar_reviews a ON a.user_id = m.user_id WHERE m.user_id = ?1";
// image_link is not built into SQLite, so this statement needs a connection on which it was
// registered. The album route and ApiServer::album share it and read its columns by number.
constexpr char kSelectAlbum[] =
    "SELECT position, image_link(photo), image_link(thumb), status FROM album_photos"
    " WHERE user_id = ? ORDER BY position";
constexpr char kDeleteAlbum[] = "DELETE FROM album_photos WHERE user_id = ?";
constexpr char kInsertPhoto[] =
    "INSERT INTO album_photos (user_id, position, photo, thumb, status) VALUES (?, ?, ?, ?, ?)";
// Blocking the same member twice keeps the first row and its time, and is no error.
constexpr char kAddBlock[] =
    "INSERT INTO blocks (user_id, member_id, time) VALUES (?, ?, ?)"
    " ON CONFLICT(user_id, member_id) DO NOTHING";
constexpr char kIsBlocked[] = "SELECT 1 FROM blocks WHERE user_id = ? AND member_id = ?";
// A member with either flag set counts as absent for albums, winks and new blocks.
constexpr char kListed[] =
    "SELECT 1 FROM members WHERE user_id = ? AND is_block = 0 AND is_delete = 0";
// One row per member: a newer avatar takes the place of one still in review or refused, so no
// earlier attempt is kept.
constexpr char kUpsertAvatarReview[] =
    "INSERT INTO avatar_reviews (user_id, avatar, thumb, status) VALUES (?, ?, ?, ?)"
    " ON CONFLICT(user_id) DO UPDATE SET avatar = excluded.avatar, thumb = excluded.thumb,"
    " status = excluded.status";
// Sending again overwrites the previous photo and puts the request back to 1, even after a refusal
// or an approval.
constexpr char kUpsertVerification[] =
    "INSERT INTO verifications (user_id, type, img, status, time) VALUES (?, ?, ?, 1, ?)"
    " ON CONFLICT(user_id) DO UPDATE SET type = excluded.type, img = excluded.img,"
    " status = 1, time = excluded.time";
// An upsert because a member may have no member_extras row yet; a plain UPDATE would then change
// nothing.
constexpr char kSetAuthStatus[] =
    "INSERT INTO member_extras (user_id, auth_status) VALUES (?, ?)"
    " ON CONFLICT(user_id) DO UPDATE SET auth_status = excluded.auth_status";
constexpr char kAuthStatus[] = "SELECT auth_status FROM member_extras WHERE user_id = ?";
constexpr char kReviewAgain[] = "UPDATE verifications SET status = 1 WHERE user_id = ?";
constexpr char kSelectVerification[] =
    "SELECT type, img, status FROM verifications WHERE user_id = ?";
// Deciding: the verifications in review and the member's mirror of them, then the avatars.
constexpr char kDecideAuth[] =
    "UPDATE member_extras SET auth_status = ?1 WHERE user_id IN"
    " (SELECT user_id FROM verifications WHERE status = 1)";
constexpr char kDecideVerifications[] = "UPDATE verifications SET status = ?1 WHERE status = 1";
// Copies avatar and thumb from the review row, so it has to run while that row still exists with
// status 1.
constexpr char kApproveAvatars[] =
    "UPDATE members SET"
    " avatar_img = (SELECT a.avatar FROM avatar_reviews a WHERE a.user_id = members.user_id),"
    " avatar_img_thumb = (SELECT a.thumb FROM avatar_reviews a WHERE a.user_id = members.user_id)"
    " WHERE user_id IN (SELECT user_id FROM avatar_reviews WHERE status = 1)";
constexpr char kDropApprovedAvatars[] = "DELETE FROM avatar_reviews WHERE status = 1";
constexpr char kRefuseAvatars[] = "UPDATE avatar_reviews SET status = 2 WHERE status = 1";
// Album photos are in review (1) from their upload.
constexpr char kDecidePhotos[] = "UPDATE album_photos SET status = ?1 WHERE status = 1";
// DISTINCT because one member can have several photos waiting, while the verdict is noted once per
// member.
constexpr char kPhotosInReview[] = "SELECT DISTINCT user_id FROM album_photos WHERE status = 1";
constexpr char kAvatarsInReview[] = "SELECT user_id FROM avatar_reviews WHERE status = 1";
// json_valid keeps out rows whose details are not JSON, on which json_extract would raise an
// error.
constexpr char kIntroductionsInReview[] =
    "SELECT user_id FROM profile_details"
    " WHERE json_valid(details) AND json_extract(details, '$.infoStatus') = 1";
constexpr char kVerificationsInReview[] = "SELECT user_id FROM verifications WHERE status = 1";
// Introductions a member rewrote are in review (1) until approved (3) or refused (2).
constexpr char kDecideIntroductions[] =
    "UPDATE profile_details SET details = json_set(details, '$.infoStatus', ?1)"
    " WHERE json_valid(details) AND json_extract(details, '$.infoStatus') = 1";

constexpr char kProfilePath[] = "api/v6/Qvuser/qvIndex";
constexpr char kAlbumPath[] = "api/v6/Qvphoto/qvGetPhoto";
constexpr char kBlockPath[] = "api/v6/Qvpersonal/qvBlock";
constexpr char kReportUserPath[] = "api/v6/Qvpersonal/qvReportUser";
constexpr char kContactPath[] = "api/v6/Qvpersonal/qvReportBug";
constexpr char kWinkPath[] = "api/v6/Qvwink/qvSend";
constexpr char kUploadAlbumPath[] = "api/v6/Qvphoto/qvUploadPhoto";
constexpr char kDeleteAlbumPath[] = "api/v6/Qvphoto/qvDelPhoto";
constexpr char kAvatarPath[] = "api/v6/Qvphoto/qvUpdateCoverImg";
constexpr char kVerifyPath[] = "api/v6/Auth/submit";
// Gesture types run from 0 up to, but not including, this number.
constexpr int64_t kGestureSamples = 4;
// Counts stored photos and the new ones together. The refusal text in upload_album spells out 12,
// so the two must change together.
constexpr size_t kAlbumLimit = 12;
// Both figures are needed, as deletions leave gaps: positions 1 and 4 give a maximum of 4 but a
// count of 2. The aggregates give one row even for an empty album, holding 0 and 0.
constexpr char kLastPosition[] =
    "SELECT COALESCE(MAX(position), 0), COUNT(*) FROM album_photos WHERE user_id = ?";
constexpr char kDeleteOnePhoto[] = "DELETE FROM album_photos WHERE user_id = ? AND position = ?";

// The details a profile record may carry beside the member's own columns.
constexpr const char* kDetailKeys[] = {"height",   "weight",    "drink",         "smoke",
                                       "religion", "education", "maritalStatus", "distance",
                                       "seek",     "lookFor",   "interests"};
// Compared with std::string::size, so it limits bytes, not characters; text outside ASCII reaches
// it sooner.
constexpr size_t kMaxText = 2000;
// Limits the photo keys in a report or contact message, not the album, which has kAlbumLimit.
constexpr size_t kMaxAlbumPhotos = 3;

// Hidden, deleted and blocked members all get this one reply, so the caller cannot tell from it
// which case applies.
PeerReply unavailable() {
  return ApiServer::envelope(ApiServer::kCodeUnavailableMember,
                             "This member is no longer available");
}

// A picture key another member uploaded (or one drawn for another member), or none at all.
PeerReply not_yours() {
  return ApiServer::envelope(ApiServer::kCodeBadParameters, "This photo cannot be used");
}

// Accepts an id sent as text or as a whole number: 42 and "42" both give "42". A missing key,
// another type or a body that is not an object gives empty text, which the handlers then treat as
// not sent.
std::string json_text(const base::Json& body, const char* key) {
  if (!body.is_object() || !body.contains(key)) return "";
  const base::Json& v = body[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  return "";
}

// A storage key that becomes a link on the image host: plain, without path or query signs.
bool plain_key(const base::Json& key) {
  return key.is_string() && !key.get<std::string>().empty() &&
         key.get<std::string>().find_first_of("/?#\\") == std::string::npos;
}

// Whether either member has blocked the other.
bool blocked_between(ApiServer& server, const std::string& a, const std::string& b) {
  // Looks up the pair (a, b) and then (b, a), stopping at the first hit. It takes no lock itself;
  // album() and wink() call it while holding the database mutex.
  for (const auto& [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
    Statement s(RouteFamily::db(server), kIsBlocked);
    s.bind(1, from).bind(2, to);
    if (s.step()) return true;
  }
  return false;
}

// Builds the record under the lock, then records the visit after the lock is released. The
// visitUserId parameter serves only as a switch: it must be present, but its value is not used.
// The member is notified only when add_visit returns true.
PeerReply profile(ApiServer& server, const RecordedRequest& request, const std::string& caller) {
  const std::string id = request.param("userId");
  if (id.empty()) return ApiServer::envelope(ApiServer::kCodeBadParameters, "userId is required");
  const bool own = id == caller;
  base::Json record;
  {
    std::lock_guard lock(RouteFamily::db_mutex(server));
    Statement s(RouteFamily::db(server), kSelectProfile);
    s.bind(1, id).bind(2, caller);
    if (!s.step())
      return ApiServer::envelope(ApiServer::kCodeNoSuchMember, "The member does not exist");
    // Members still get their own record when hidden or deleted, as these checks apply only to
    // other people's profiles.
    if (!own &&
        (s.integer(11) != 0 || s.integer(12) != 0 || s.integer(16) != 0 || s.integer(17) != 0)) {
      return unavailable();
    }
    // The member sees their own avatar in review or refused; everybody else the approved one.
    const bool reviewed = own && !s.text(22).empty();
    // An avatarImgStatus of 3 means approved and is sent whenever no review is shown, so another
    // viewer gets no hint that a newer avatar is waiting. The lastApprove fields come from the
    // members columns in both cases, letting the owner compare the two.
    record = {{"userId", s.text(0)},
              {"userName", s.text(1)},
              {"avatarImg", reviewed ? s.text(20) : s.text(2)},
              {"avatarImgThumb", reviewed ? s.text(21) : s.text(3)},
              {"avatarImgStatus", reviewed ? s.integer(22) : 3},
              {"lastApproveAvatar", s.text(2)},
              {"lastApproveAvatarThumb", s.text(3)},
              {"city", s.text(4)},
              {"state", s.text(5)},
              {"country", s.text(6)},
              {"age", s.integer(7)},
              {"gender", s.integer(8)},
              {"isVip", s.integer(9) != 0},
              {"info", {{"content", s.text(10)}, {"status", 3}}},
              {"authStatus", s.integer(13)},
              {"isCollection", !own && s.integer(14) != 0},
              {"isWink", !own && s.integer(15) != 0},
              {"isBlock", false}};
    // Registration's answers first, then details set for the member (the sandbox's population).
    for (int column : {19, 18}) {
      // Column 18 is read after 19, so a key present in both ends up with the value from
      // profile_details. A column that does not parse to an object adds nothing.
      const base::Json extra = base::parse_json(s.text(column));
      if (!extra.is_object()) continue;
      // Only the listed keys are copied, so stored JSON cannot overwrite fields such as userId or
      // isVip.
      for (const char* key : kDetailKeys) {
        if (extra.contains(key)) record[key] = extra[key];
      }
      // An introduction the member rewrote is in review again.
      if (extra.contains("infoStatus")) record["info"]["status"] = extra["infoStatus"];
    }
  }
  // A look at somebody else's profile is a visit, counted for the signed-in caller only, never
  // for whoever a "visitUserId" names.
  if (!own && !request.param("visitUserId").empty() && server.add_visit(caller, id, now()))
    notify_visit(server, caller, id);
  return ApiServer::ok(record);
}

PeerReply album(ApiServer& server, const RecordedRequest& request, const std::string& caller) {
  const std::string id = request.param("userId");
  if (id.empty()) return ApiServer::envelope(ApiServer::kCodeBadParameters, "userId is required");
  std::lock_guard lock(RouteFamily::db_mutex(server));
  // The owner skips both checks and can list their album even when hidden. For anyone else, a
  // hidden owner or a block in either direction ends the request here.
  if (id != caller) {
    Statement listed(RouteFamily::db(server), kListed);
    listed.bind(1, id);
    if (!listed.step() || blocked_between(server, caller, id)) return unavailable();
  }
  base::Json photos = base::Json::array();
  Statement s(RouteFamily::db(server), kSelectAlbum);
  s.bind(1, id);
  while (s.step()) {
    // The id joins owner and position, as in "m7-3" for position 3 of member m7.
    // delete_album_photo takes this form apart again, so both must change together.
    photos.push_back({{"photoId", id + "-" + std::to_string(s.integer(0))},
                      {"photo", s.text(1)},
                      {"photoThumb", s.text(2)},
                      {"status", s.integer(3)},
                      {"invisible", false}});
  }
  return ApiServer::ok(photos);
}

// The member's own album grows by the uploaded keys, each photo in review, up to kAlbumLimit.
PeerReply upload_album(ApiServer& server, const RecordedRequest& request,
                       const std::string& caller) {
  const base::Json body = request.json();
  if (!body.is_object() || !body.contains("photo") || !body["photo"].is_array() ||
      body["photo"].empty()) {
    return ApiServer::envelope(ApiServer::kCodeBadParameters, "photo is required");
  }
  // Every key is checked before the lock is taken and before anything is claimed, so one malformed
  // key turns down the whole upload.
  std::vector<std::string> keys;
  for (const auto& k : body["photo"]) {
    if (!plain_key(k)) {
      return ApiServer::envelope(ApiServer::kCodeBadParameters, "photo holds an invalid key");
    }
    keys.push_back(k.get<std::string>());
  }
  std::lock_guard lock(RouteFamily::db_mutex(server));
  // All keys must pass claim_key before the first row is inserted, so a refused key leaves the
  // album as it was.
  for (const auto& key : keys) {
    if (!server.claim_key(key, caller)) return not_yours();
  }
  Statement last(RouteFamily::db(server), kLastPosition);
  last.bind(1, caller);
  last.step();
  // New photos go after the highest position, not into gaps: with 1 and 4 stored, the next is 5.
  // That avoids a clash with the primary key on user_id and position.
  int64_t position = last.integer(0);
  // The upload is taken whole or not at all. With 10 photos stored, two more reach 12 and are
  // accepted, while three would make 13 and none of them is stored.
  if (static_cast<size_t>(last.integer(1)) + keys.size() > kAlbumLimit) {
    return ApiServer::envelope(ApiServer::kCodeBadParameters, "An album holds at most 12 photos");
  }
  base::Json added = base::Json::array();
  for (const auto& key : keys) {
    const std::string link = server.image_link(key);
    // The same key serves as photo and thumb. The raw key is stored, and the link is made only for
    // the reply, as the SELECT makes it on later reads.
    Statement(RouteFamily::db(server), kInsertPhoto)
        .bind(1, caller)
        .bind(2, ++position)
        .bind(3, key)
        .bind(4, key)
        .bind(5, int64_t{1})
        .run();
    added.push_back({{"photoId", caller + "-" + std::to_string(position)},
                     {"photo", link},
                     {"photoThumb", link},
                     {"status", 1},
                     {"invisible", false}});
  }
  return ApiServer::ok(added);
}

// Only a photo of the caller's own album can be deleted, whatever id is sent.
PeerReply delete_album_photo(ApiServer& server, const RecordedRequest& request,
                             const std::string& caller) {
  const std::string id = json_text(request.json(), "photoId");
  // The dash belongs to the prefix: without it, member m1 would also match ids of member m12.
  const std::string prefix = caller + "-";
  // These checks make the stoll below unable to throw. There must be at least one character after
  // the prefix, all digits, and 18 digits fit an int64_t, whose largest value has 19.
  if (!id.starts_with(prefix) || id.size() == prefix.size() || id.size() - prefix.size() > 18 ||
      id.find_first_not_of("0123456789", prefix.size()) != std::string::npos) {
    return ApiServer::envelope(ApiServer::kCodeBadParameters, "No such photo in your album");
  }
  std::lock_guard lock(RouteFamily::db_mutex(server));
  // The delete is bound to the caller as well as the position. A position that holds no photo
  // removes nothing and still answers ok, so a repeated request does no harm.
  Statement(RouteFamily::db(server), kDeleteOnePhoto)
      .bind(1, caller)
      .bind(2, static_cast<int64_t>(std::stoll(id.substr(prefix.size()))))
      .run();
  return ApiServer::ok(base::Json::object());
}

// A member without a member_extras row has status 0, the same default that kSelectProfile applies.
// The caller must hold the database mutex.
int64_t auth_status(ApiServer& server, const std::string& user_id) {
  Statement s(RouteFamily::db(server), kAuthStatus);
  s.bind(1, user_id);
  return s.step() ? s.integer(0) : 0;
}

// The new avatar is in review; a verified member's verification is reviewed again against it.
PeerReply modify_avatar(ApiServer& server, const RecordedRequest& request,
                        const std::string& caller) {
  const base::Json body = request.json();
  if (!body.is_object() || !body.contains("photo") || !plain_key(body["photo"])) {
    return ApiServer::envelope(ApiServer::kCodeBadParameters, "photo is required");
  }
  std::lock_guard lock(RouteFamily::db_mutex(server));
  const std::string key = body["photo"].get<std::string>();
  if (!server.claim_key(key, caller)) return not_yours();
  const std::string link = server.image_link(key);
  // Only the review row changes here. The avatar in members, which others see, stays until
  // decide() approves the new one.
  Statement(RouteFamily::db(server), kUpsertAvatarReview)
      .bind(1, caller)
      .bind(2, key)
      .bind(3, key)
      .bind(4, int64_t{1})
      .run();
  // Only an approved verification (3) goes back to review; one that is waiting or refused keeps
  // its status. The verifications row and its mirror in member_extras change under the same lock,
  // so readers that take it do not see them disagree.
  if (auth_status(server, caller) == 3) {
    Statement(RouteFamily::db(server), kReviewAgain).bind(1, caller).run();
    Statement(RouteFamily::db(server), kSetAuthStatus).bind(1, caller).bind(2, int64_t{1}).run();
  }
  return ApiServer::ok({{"avatarImg", link}, {"avatarImgThumb", link}, {"avatarImgStatus", 1}});
}

// A verification photo with the number of the gesture sample it imitates; in review at once.
PeerReply submit_verification(ApiServer& server, const RecordedRequest& request,
                              const std::string& caller) {
  const base::Json body = request.json();
  // The type test comes before get, so a text or fraction is answered as a bad parameter instead
  // of being converted. A 3 is accepted and a 4 refused.
  if (!body.is_object() || !body.contains("type") || !body["type"].is_number_integer() ||
      body["type"].get<int64_t>() < 0 || body["type"].get<int64_t>() >= kGestureSamples) {
    return ApiServer::envelope(ApiServer::kCodeBadParameters, "type is 0 to 3");
  }
  if (!body.contains("img") || !plain_key(body["img"])) {
    return ApiServer::envelope(ApiServer::kCodeBadParameters, "img is required");
  }
  std::lock_guard lock(RouteFamily::db_mutex(server));
  if (!server.claim_key(body["img"].get<std::string>(), caller)) return not_yours();
  Statement(RouteFamily::db(server), kUpsertVerification)
      .bind(1, caller)
      .bind(2, body["type"].get<int64_t>())
      .bind(3, body["img"].get<std::string>())
      .bind(4, now())
      .run();
  // Brings the mirror in line with the row just written, under the same lock; decide() later
  // updates both again.
  Statement(RouteFamily::db(server), kSetAuthStatus).bind(1, caller).bind(2, int64_t{1}).run();
  return ApiServer::ok(nullptr);
}

// Approves or refuses whatever is in review; the number of requests decided.
// Who has what in review, before it is decided.
std::map<std::string, ReviewVerdicts> in_review(sqlite3* db) {
  std::map<std::string, ReviewVerdicts> members;
  // Pairs each query with the flag it sets, by pointer to member, so a new kind of review needs
  // one more row here, a flag in ReviewVerdicts and its own update in decide().
  const std::pair<const char*, bool ReviewVerdicts::*> kinds[] = {
      {kPhotosInReview, &ReviewVerdicts::photos},
      {kAvatarsInReview, &ReviewVerdicts::avatar},
      {kIntroductionsInReview, &ReviewVerdicts::introduction},
      {kVerificationsInReview, &ReviewVerdicts::verification}};
  // The map gathers all kinds per member: someone with a photo and an avatar waiting appears in
  // both queries but gets one entry with both flags set.
  for (const auto& [sql, kind] : kinds) {
    Statement s(db, sql);
    while (s.step()) members[s.text(0)].*kind = true;
  }
  return members;
}

// Settles everything with status 1 and returns how many items that was. It neither locks nor opens
// a transaction; each decide_reviews overload provides its own protection around the call.
size_t decide(sqlite3* db, bool approve) {
  const int64_t verdict = approve ? 3 : 2;
  // Has to come before the updates, because they remove the status 1 by which the queries find the
  // members.
  const std::map<std::string, ReviewVerdicts> members = in_review(db);
  Statement(db, kDecidePhotos).bind(1, verdict).run();
  // sqlite3_changes reports on the latest INSERT, UPDATE or DELETE of the connection, so each
  // count must be taken before the next one runs.
  const size_t photos = static_cast<size_t>(sqlite3_changes(db));
  // The mirror goes first: its subquery looks for verifications with status 1, and after the next
  // statement there would be none. Its changes are not counted, since they belong to the same
  // requests.
  Statement(db, kDecideAuth).bind(1, verdict).run();
  Statement(db, kDecideVerifications).bind(1, verdict).run();
  size_t decided = static_cast<size_t>(sqlite3_changes(db));
  if (approve) {
    // Copy first, then delete: in the other order the avatar would be lost before it reached
    // members. A refusal instead keeps the row with status 2, so the owner still sees the refused
    // picture.
    Statement(db, kApproveAvatars).run();
    Statement(db, kDropApprovedAvatars).run();
  } else {
    Statement(db, kRefuseAvatars).run();
  }
  // Counts the last statement of whichever branch ran, the delete or the refusal, both of which
  // touch one row per avatar. Two photos, one verification and one avatar thus make 4 in the end.
  decided += static_cast<size_t>(sqlite3_changes(db));
  Statement(db, kDecideIntroductions).bind(1, verdict).run();
  decided += static_cast<size_t>(sqlite3_changes(db));
  queue_review_notices(db, members, approve);
  return photos + decided;
}

// Takes effect in one direction in the table, while blocked_between makes it count for both. A
// caller cannot block themselves or a member who is hidden or deleted, and blocking someone again
// also answers ok.
PeerReply block(ApiServer& server, const RecordedRequest& request, const std::string& caller) {
  const std::string member = json_text(request.json(), "blockUserId");
  if (member.empty() || member == caller) {
    return ApiServer::envelope(ApiServer::kCodeBadParameters, "blockUserId is required");
  }
  std::lock_guard lock(RouteFamily::db_mutex(server));
  Statement listed(RouteFamily::db(server), kListed);
  listed.bind(1, member);
  if (!listed.step())
    return ApiServer::envelope(ApiServer::kCodeNoSuchMember, "The member does not exist");
  Statement(RouteFamily::db(server), kAddBlock)
      .bind(1, caller)
      .bind(2, member)
      .bind(3, now())
      .run();
  return ApiServer::ok(nullptr);
}

// Eligibility is checked in a locked block of its own; the lock is released before add_wink and
// notify_wink run. The notice follows the stored wink and carries the same phrase.
PeerReply wink(ApiServer& server, const RecordedRequest& request, const std::string& caller) {
  const base::Json body = request.json();
  const std::string member = json_text(body, "toUserId");
  const std::string phrase = json_text(body, "wink");
  if (member.empty() || member == caller || phrase.empty() || phrase.size() > kMaxText) {
    return ApiServer::envelope(ApiServer::kCodeBadParameters, "toUserId and wink are required");
  }
  {
    std::lock_guard lock(RouteFamily::db_mutex(server));
    Statement listed(RouteFamily::db(server), kListed);
    listed.bind(1, member);
    if (!listed.step() || blocked_between(server, caller, member)) return unavailable();
  }
  server.add_wink(caller, member, phrase, now());
  notify_wink(server, caller, member, phrase);
  return ApiServer::ok(nullptr);
}

// A report of a member ("member") or a message to the service ("contact"): the text and up to
// three photo keys; something must be said or shown.
PeerReply feedback(ApiServer& server, const RecordedRequest& request, const std::string& caller,
                   const char* kind) {
  const base::Json body = request.json();
  if (!body.is_object())
    return ApiServer::envelope(ApiServer::kCodeBadParameters, "A JSON body is required");
  base::Json kept = base::Json::object();
  // Content of a type other than text or whole number is read as empty, so such a message needs a
  // photo to be accepted.
  const std::string content = json_text(body, "content");
  if (content.size() > kMaxText) {
    return ApiServer::envelope(ApiServer::kCodeBadParameters, "The text is too long");
  }
  kept["content"] = content;
  base::Json photos = base::Json::array();
  // The field may be left out, but if present it must be an array, so a null is refused. An empty
  // array is the same as no photos.
  if (body.contains("reportPhoto")) {
    const base::Json& keys = body["reportPhoto"];
    if (!keys.is_array() || keys.size() > kMaxAlbumPhotos) {
      return ApiServer::envelope(ApiServer::kCodeBadParameters, "Up to three photos");
    }
    for (const auto& key : keys) {
      if (!key.is_string() || key.get<std::string>().empty()) {
        return ApiServer::envelope(ApiServer::kCodeBadParameters, "Photo keys are texts");
      }
      photos.push_back(key);
    }
  }
  // Text made only of spaces counts as nothing said: three spaces alone are refused, but pass when
  // one photo key comes with them.
  if (content.find_first_not_of(' ') == std::string::npos && photos.empty()) {
    return ApiServer::envelope(ApiServer::kCodeBadParameters,
                               "Please add your Description or Photos");
  }
  kept["reportPhoto"] = photos;
  std::lock_guard lock(RouteFamily::db_mutex(server));
  // Turning kind into a std::string compares the text; comparing the bare pointers would test
  // addresses.
  if (std::string(kind) == "member") {
    const std::string member = json_text(body, "beReportUserId");
    // Asks only whether the member has a row, unlike kListed, so hidden or deleted members, and
    // those in a block with the caller, can still be reported.
    Statement exists(RouteFamily::db(server), "SELECT 1 FROM members WHERE user_id = ?");
    exists.bind(1, member);
    if (member.empty() || member == caller || !exists.step()) {
      return ApiServer::envelope(ApiServer::kCodeNoSuchMember, "The member does not exist");
    }
    kept["beReportUserId"] = member;
  }
  // Both kinds share one table, told apart by the kind column. Only the fields gathered in kept
  // are stored, so anything else in the request body is dropped.
  Statement(RouteFamily::db(server), kInsertReport)
      .bind(1, caller)
      .bind(2, kind)
      .bind(3, base::json_text(kept))
      .run();
  return ApiServer::ok(nullptr);
}

}  // namespace

// The tables are created before any route is added, so no handler can run against a missing table
// of this schema.
void install_profile_routes(ApiServer& server) {
  RouteFamily::exec(server, kProfileSchema);
  auto add = [&server](const char* method, const char* path, RouteFamily::FamilyHandler handler) {
    RouteFamily::add_authorised(server, method, path, handler);
  };
  add("GET", kProfilePath, profile);
  add("GET", kAlbumPath, album);
  add("POST", kUploadAlbumPath, upload_album);
  add("DELETE", kDeleteAlbumPath, delete_album_photo);
  add("PUT", kAvatarPath, modify_avatar);
  add("POST", kVerifyPath, submit_verification);
  add("POST", kBlockPath, block);
  add("POST", kWinkPath, wink);
  // The two lambdas fix the kind argument, which gives feedback() the three-parameter shape the
  // other handlers have.
  add("POST", kReportUserPath, [](ApiServer& s, const RecordedRequest& r, const std::string& c) {
    return feedback(s, r, c, "member");
  });
  add("POST", kContactPath, [](ApiServer& s, const RecordedRequest& r, const std::string& c) {
    return feedback(s, r, c, "contact");
  });
}

// ---- profile state for tests and the sandbox ----

void ApiServer::set_album(const std::string& user_id, const std::vector<ApiPhoto>& photos) {
  std::lock_guard lock(db_mu_);
  // The old rows must go first, or the new positions, which start at 1 again, would collide with
  // them. An empty list therefore just clears the album. Status is taken as given, and kAlbumLimit
  // is not applied here.
  Statement(db_, kDeleteAlbum).bind(1, user_id).run();
  int64_t position = 1;
  for (const auto& p : photos) {
    Statement(db_, kInsertPhoto)
        .bind(1, user_id)
        .bind(2, position++)
        .bind(3, p.photo)
        .bind(4, p.thumb)
        .bind(5, p.status)
        .run();
  }
}

// Returns the photos in position order. Photo and thumb come through image_link, so they are not
// the raw column values that set_album wrote.
std::vector<ApiPhoto> ApiServer::album(const std::string& user_id) const {
  std::lock_guard lock(db_mu_);
  Statement s(db_, kSelectAlbum);
  s.bind(1, user_id);
  std::vector<ApiPhoto> out;
  while (s.step()) out.push_back({s.text(1), s.text(2), s.integer(3)});
  return out;
}

// Stores the JSON as text. Of its content, profile() passes on only the keys in kDetailKeys and
// infoStatus.
void ApiServer::set_profile_details(const std::string& user_id, const base::Json& details) {
  std::lock_guard lock(db_mu_);
  Statement(db_, kUpsertDetails).bind(1, user_id).bind(2, base::json_text(details)).run();
}

// Adds the row directly, without the checks of the block route on self-blocking or hidden members.
void ApiServer::add_block(const std::string& user_id, const std::string& member_id) {
  std::lock_guard lock(db_mu_);
  Statement(db_, kAddBlock).bind(1, user_id).bind(2, member_id).bind(3, now()).run();
}

// An approved avatar is represented by having no review row, so 3 only deletes. Another status
// creates a row from the member's current avatar; for an unknown user_id the SELECT finds nothing
// and no row appears.
void ApiServer::set_avatar_status(const std::string& user_id, int64_t status) {
  std::lock_guard lock(db_mu_);
  Statement(db_, "DELETE FROM avatar_reviews WHERE user_id = ?").bind(1, user_id).run();
  if (status == 3) return;
  Statement(db_,
            "INSERT INTO avatar_reviews (user_id, avatar, thumb, status)"
            " SELECT user_id, avatar_img, avatar_img_thumb, ? FROM members WHERE user_id = ?")
      .bind(1, status)
      .bind(2, user_id)
      .run();
}

// Gives the last verification sent, or nullopt when there is none. The img is the stored key, not
// a link.
std::optional<ApiVerification> ApiServer::verification(const std::string& user_id) const {
  std::lock_guard lock(db_mu_);
  Statement s(db_, kSelectVerification);
  s.bind(1, user_id);
  if (!s.step()) return std::nullopt;
  return ApiVerification{s.integer(0), s.text(1), s.integer(2)};
}

// The inner block releases the lock before deliver_notices runs, after decide() has queued the
// notices.
size_t ApiServer::decide_reviews(bool approve) {
  size_t decided = 0;
  {
    std::lock_guard lock(db_mu_);
    decided = decide(db_, approve);
  }
  deliver_notices();
  return decided;
}

// Works on the database file through a connection of its own, without a server object. The
// connection registers no image_link, so statements added to decide() must not call it. This
// overload does not call deliver_notices.
std::optional<size_t> ApiServer::decide_reviews(const std::filesystem::path& database,
                                                bool approve) {
  // Starts as null because the close below also runs when the file does not exist, and
  // sqlite3_close accepts null. After a failed open SQLite usually still hands back a handle,
  // which has to be closed as well.
  sqlite3* db = nullptr;
  if (!std::filesystem::exists(database) ||
      sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return std::nullopt;
  }
  // The running sandbox may be writing; wait for it rather than fail.
  sqlite3_busy_timeout(db, 5000);
  size_t decided = 0;
  // IMMEDIATE takes the write lock at once, waiting up to the 5 seconds set above. No other writer
  // can then add a request between the reading of who is in review and the updates.
  bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (ok) {
    decided = decide(db, approve);
    ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  // If the COMMIT failed and the transaction is still open, closing the connection rolls it back.
  sqlite3_close(db);
  // A nullopt means the decisions were not committed, while 0 means the run succeeded and nothing
  // was in review.
  if (!ok) return std::nullopt;
  return decided;
}

// Looks in one direction only: true when user_id has blocked member_id, whatever the reverse is.
bool ApiServer::is_blocked(const std::string& user_id, const std::string& member_id) const {
  std::lock_guard lock(db_mu_);
  Statement s(db_, kIsBlocked);
  s.bind(1, user_id).bind(2, member_id);
  return s.step();
}

}  // namespace testkit
