// The routes of the member's own area: the four profile editors (basic information, looking-for,
// introduction, interests), each stored in the member's record so that the next profile answer
// returns it, and the black list (paged, newest block first) with its unblock.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/json_text.h"
#include "testkit/api/api_server.h"
#include "testkit/api/internal/route_families.h"
#include "testkit/api/internal/statement.h"

namespace testkit {
namespace {

// Serves six routes through which a signed-in member edits their own profile and manages their
// blocks. Each handler gets the caller's id from add_authorised, checks the whole request first,
// and only then takes the database lock, so a refused request changes nothing. Age, gender and
// introduction text go to columns of the members table, while the other profile fields are merged
// into one JSON record of details. The black list and its unblock work on the blocks table.
constexpr char kBasicInfoPath[] = "api/v6/Qvuser/qvUpdateBasicInfo";
constexpr char kLookForPath[] = "api/v6/Qvuser/qvUpdateLookFor";
constexpr char kIntroducePath[] = "api/v6/Qvuser/qvUpdateUserInfo";
constexpr char kInterestsPath[] = "api/v6/Qvuser/qvUpdateInterests";
constexpr char kBlackListPath[] = "api/v6/Qvpersonal/qvBlackList";
constexpr char kUnblockPath[] = "api/v6/Qvpersonal/qvCancelBlock";

constexpr char kSetAge[] = "UPDATE members SET age = ? WHERE user_id = ?";
constexpr char kSetGender[] = "UPDATE members SET gender = ? WHERE user_id = ?";
constexpr char kSetInfo[] = "UPDATE members SET info = ? WHERE user_id = ?";
// Newest block first; blocks of the same second in the reverse order they were made.
constexpr char kSelectBlackList[] =
    "SELECT m.user_id, m.user_name, image_link(m.avatar_img), image_link(m.avatar_img_thumb), "
    "m.age, m.gender, b.time"
    " FROM blocks b JOIN members m ON m.user_id = b.member_id WHERE b.user_id = ?"
    " ORDER BY b.time DESC, b.rowid DESC LIMIT ? OFFSET ?";
// Matches both ids, so a member can lift only a block they made, not one made against them.
constexpr char kDeleteBlock[] = "DELETE FROM blocks WHERE user_id = ? AND member_id = ?";

constexpr int64_t kMinAge = 18;
constexpr int64_t kMaxAge = 99;
// Option positions are small; anything larger is no catalogue position.
constexpr int64_t kMaxPosition = 1000;
// Serves both as the highest position and as the longest looking-for list. It must stay below 64,
// because positions_in keeps one bit for each position in a 64-bit number.
constexpr int64_t kMaxChoices = 32;
constexpr int64_t kMaxInterests = 8;
// Counted without spaces, while the maximum below counts the text as sent.
constexpr size_t kMinIntroduction = 10;
constexpr size_t kMaxIntroduction = 1000;

// The integer under `key` within [low, high], or nothing.
std::optional<int64_t> integer_in(const base::Json& body, const char* key, int64_t low,
                                  int64_t high) {
  // The key is looked up only after contains, since reading a missing key of a const object is
  // undefined. 30.0 and "30" are both refused, as neither is a JSON integer.
  if (!body.is_object() || !body.contains(key) || !body[key].is_number_integer()) return {};
  const int64_t v = body[key].get<int64_t>();
  if (v < low || v > high) return {};
  return v;
}

// Positions 1..kMaxChoices, at most `most` of them, no repeats; nothing for anything else.
std::optional<base::Json> positions_in(const base::Json& body, const char* key, size_t least,
                                       size_t most) {
  if (!body.is_object() || !body.contains(key) || !body[key].is_array()) return {};
  const base::Json& list = body[key];
  // With `least` 0 an empty list is a valid answer; with 1 the caller must choose something.
  if (list.size() < least || list.size() > most) return {};
  uint64_t seen = 0;
  for (const auto& p : list) {
    if (!p.is_number_integer()) return {};
    const int64_t v = p.get<int64_t>();
    // Bit v of `seen` marks position v as used. For [2, 2] the first 2 sets bit 2 and the second
    // finds it set, so the list is refused. The range test comes first to keep the shift valid,
    // and the 64-bit one is needed because v can be 32.
    if (v < 1 || v > kMaxChoices || (seen & (uint64_t{1} << v))) return {};
    seen |= uint64_t{1} << v;
  }
  return list;
}

// UTF-16 units of UTF-8 text: four-byte sequences take two.
size_t utf16_units(const std::string& text) {
  size_t units = 0;
  for (unsigned char c : text) {
    // Continuation bytes add nothing, since their character was counted at its first byte.
    if ((c & 0xC0) == 0x80) continue;
    // "é" is the bytes C3 A9 and counts 1; an emoji starting with F0 counts 2.
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

// Merges `fields` into the member's stored details (the caller holds the database lock).
void merge_details(ApiServer& server, const std::string& user, const base::Json& fields) {
  // Stays an empty object when the member has no record yet or the stored text isn't an object, so
  // the merge then starts afresh.
  base::Json details = base::Json::object();
  {
    Statement s(RouteFamily::db(server), kSelectDetails);
    s.bind(1, user);
    if (s.step()) {
      base::Json stored = base::parse_json(s.text(0));
      if (stored.is_object()) details = std::move(stored);
    }
  }
  // Only the keys in `fields` are overwritten and the rest stay, so one editor doesn't wipe what
  // another stored. A list is replaced whole, not joined to the old one.
  for (auto it = fields.begin(); it != fields.end(); ++it) details[it.key()] = it.value();
  Statement(RouteFamily::db(server), kUpsertDetails)
      .bind(1, user)
      .bind(2, base::json_text(details))
      .run();
}

PeerReply basic_info(ApiServer& server, const RecordedRequest& request, const std::string& caller) {
  const base::Json body = request.json();
  const auto age = integer_in(body, "age", kMinAge, kMaxAge);
  if (!age) return refused("age must be 18 to 99");
  base::Json fields = base::Json::object();
  // All seven are required in each request, but 0 is accepted as a value.
  for (const char* key : {"height", "weight", "maritalStatus", "religion", "education", "drink",
                          "smoke"}) {
    const auto v = integer_in(body, key, 0, kMaxPosition);
    if (!v) return refused(std::string(key) + " is required");
    fields[key] = *v;
  }
  // Held across both writes. merge_details reads the record and writes it back, so without the
  // lock two edits at once could lose one of them.
  std::lock_guard lock(RouteFamily::db_mutex(server));
  Statement(RouteFamily::db(server), kSetAge).bind(1, *age).bind(2, caller).run();
  merge_details(server, caller, fields);
  return ApiServer::ok(nullptr);
}

PeerReply look_for(ApiServer& server, const RecordedRequest& request, const std::string& caller) {
  const base::Json body = request.json();
  const auto gender = integer_in(body, "gender", 0, 2);
  const auto seek = integer_in(body, "seek", 0, 2);
  const auto distance = integer_in(body, "distance", 0, kMaxPosition);
  const auto looking = positions_in(body, "lookFor", 0, kMaxChoices);
  // Tests whether each value is present, not whether it's zero, so gender 0, seek 0 and an empty
  // "lookFor" all pass.
  if (!gender || !seek || !distance || !looking) {
    return refused("gender, seek, distance and lookFor are required");
  }
  std::lock_guard lock(RouteFamily::db_mutex(server));
  Statement(RouteFamily::db(server), kSetGender).bind(1, *gender).bind(2, caller).run();
  merge_details(server, caller, {{"seek", *seek}, {"distance", *distance}, {"lookFor", *looking}});
  return ApiServer::ok(nullptr);
}

// A new introduction goes into review (status 1) until somebody approves it.
PeerReply introduce(ApiServer& server, const RecordedRequest& request, const std::string& caller) {
  const base::Json body = request.json();
  if (!body.is_object() || !body.contains("info") || !body["info"].is_string()) {
    return refused("info is required");
  }
  const std::string info = body["info"].get<std::string>();
  // Spaces are dropped for the minimum only, so ten spaces count as 0 and "a b c" as 3. Tabs and
  // line breaks still count.
  std::string without_blanks;
  for (char c : info) {
    if (c != ' ') without_blanks += c;
  }
  // Both limits give the same message, so a text over 1000 units is also answered with the one
  // about the minimum.
  if (utf16_units(without_blanks) < kMinIntroduction || utf16_units(info) > kMaxIntroduction) {
    return refused("Please add your brief introduction, 10 characters minimum");
  }
  std::lock_guard lock(RouteFamily::db_mutex(server));
  // Stores the text as sent, spaces included.
  Statement(RouteFamily::db(server), kSetInfo).bind(1, info).bind(2, caller).run();
  merge_details(server, caller, {{"infoStatus", 1}});
  return ApiServer::ok(nullptr);
}

PeerReply interests(ApiServer& server, const RecordedRequest& request, const std::string& caller) {
  // 1 to 8 distinct positions, each from 1 to 32, kept in the order they were sent.
  const auto chosen = positions_in(request.json(), "interests", 1, kMaxInterests);
  if (!chosen) return refused("Please select 1 to 8 interests");
  std::lock_guard lock(RouteFamily::db_mutex(server));
  merge_details(server, caller, {{"interests", *chosen}});
  return ApiServer::ok(nullptr);
}

PeerReply black_list(ApiServer& server, const RecordedRequest& request,
                     const std::string& caller) {
  const auto page = RouteFamily::page(request, /*required=*/true);
  if (!page) return refused("start and offset are required");
  base::Json rows = base::Json::array();
  std::lock_guard lock(RouteFamily::db_mutex(server));
  Statement s(RouteFamily::db(server), kSelectBlackList);
  // The page's `offset` is bound to LIMIT, so it's the number of rows wanted; skipped() gives the
  // rows to pass over.
  s.bind(1, caller).bind(2, page->offset).bind(3, page->skipped());
  while (s.step()) {
    // Indexes follow the column order of kSelectBlackList, so the two must change together. The
    // gender column is sent as "sex".
    rows.push_back({{"userId", s.text(0)},
                    {"userName", s.text(1)},
                    {"avatarImg", s.text(2)},
                    {"avatarImgThumb", s.text(3)},
                    {"age", s.integer(4)},
                    {"sex", s.integer(5)},
                    {"time", s.integer(6)}});
  }
  return ApiServer::ok(rows);
}

PeerReply unblock(ApiServer& server, const RecordedRequest& request, const std::string& caller) {
  const base::Json body = request.json();
  std::string member;
  if (body.is_object() && body.contains("blockUserId")) {
    const base::Json& v = body["blockUserId"];
    // The id may come as text or as a whole number: 42 becomes "42". Any other type leaves
    // `member` empty and is refused below.
    if (v.is_string()) member = v.get<std::string>();
    if (v.is_number_integer()) member = std::to_string(v.get<int64_t>());
  }
  if (member.empty()) return refused("blockUserId is required");
  std::lock_guard lock(RouteFamily::db_mutex(server));
  // Lifting a block that doesn't exist deletes no rows and still answers success, so a repeated
  // request does no harm.
  Statement(RouteFamily::db(server), kDeleteBlock).bind(1, caller).bind(2, member).run();
  return ApiServer::ok(nullptr);
}

}  // namespace

// The profile editors use PUT. Unblocking is a DELETE that carries its member id in a JSON body.
void install_setting_routes(ApiServer& server) {
  RouteFamily::add_authorised(server, "PUT", kBasicInfoPath, basic_info);
  RouteFamily::add_authorised(server, "PUT", kLookForPath, look_for);
  RouteFamily::add_authorised(server, "PUT", kIntroducePath, introduce);
  RouteFamily::add_authorised(server, "PUT", kInterestsPath, interests);
  RouteFamily::add_authorised(server, "GET", kBlackListPath, black_list);
  RouteFamily::add_authorised(server, "DELETE", kUnblockPath, unblock);
}

}  // namespace testkit
