/*
 * Turns a JSON seed into members of the API server in two stages. parse_seed checks the whole text
 * before any server is involved and stops at the first problem, with a message naming the entry;
 * read_seed does the same for a file and puts its path in front. load_seed then writes the parsed
 * list to a server: members with their sign-in and profile first, the activity between them once
 * they all exist. It does not repeat the range checks, so its list should come from a successful
 * parse.
 */
#include "testkit/api/seed.h"

#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

#include "testkit/api/moment_routes.h"

namespace testkit {
namespace {

// Malformed means a fault in the seed's text, found before a server is touched. Refused means the
// server did not keep a member or sign-in.
constexpr int64_t kSeedMalformed = 1;
constexpr int64_t kSeedRefused = 2;
constexpr int64_t kSeedMinAge = 18;
constexpr int64_t kSeedMaxAge = 120;
// Catalogue sizes the traits must stay within: the bundle's height, weight, marital and
// looking-for lists.
constexpr int64_t kHeights = 17;
constexpr int64_t kWeights = 23;
constexpr int64_t kMaritals = 4;
// A set of five choices held as bits: 1 to 31 covers every combination except the empty one.
constexpr int64_t kLookForSets = (1 << 5) - 1;
// The interest catalogue's size, and how many a member may choose.
constexpr int64_t kInterests = 20;
// This limit and the catalogue size above are also written out in the messages of parse_seed, so
// they change together.
constexpr size_t kSeedMaxInterests = 8;
// One year in minutes, 525600.
constexpr int64_t kMaxMinutesAgo = 60 * 24 * 365;

base::Error seed_error(int64_t code, std::string message) {
  return base::Error{kSeedErrorDomain, code, std::move(message)};
}

// Reads the fields of one entry, remembering the first problem.
class Entry {
 public:
  // Keeps a reference to the object, which must outlive the entry, but its own copy of the place
  // name.
  Entry(const base::Json& object, std::string where) : o_(object), where_(std::move(where)) {}

  // A missing optional field gives "" without an error, but a field that is present and empty is
  // an error even when optional.
  std::string text(const char* key, bool required = true) {
    auto it = o_.find(key);
    if (it == o_.end()) {
      if (required) fail(key, "is missing");
      return "";
    }
    if (!it->is_string()) {
      fail(key, "must be text");
      return "";
    }
    std::string value = it->get<std::string>();
    if (value.empty()) fail(key, "must not be empty");
    return value;
  }
  // A value out of range is noted and still returned, so callers read on and look at error() at
  // the end. A number written as 20.0 is refused as not whole.
  int64_t integer(const char* key, int64_t low, int64_t high) {
    auto it = o_.find(key);
    if (it == o_.end() || !it->is_number_integer()) {
      fail(key, "must be a whole number");
      return 0;
    }
    const int64_t v = it->get<int64_t>();
    if (v < low || v > high) {
      fail(key, "must be from " + std::to_string(low) + " to " + std::to_string(high));
    }
    return v;
  }
  double degrees(const char* key, double limit) {
    auto it = o_.find(key);
    if (it == o_.end() || !it->is_number()) {
      fail(key, "must be a number");
      return 0;
    }
    const double v = it->get<double>();
    if (v < -limit || v > limit) fail(key, "must be within " + std::to_string(limit) + " degrees");
    return v;
  }
  bool flag(const char* key) {
    auto it = o_.find(key);
    if (it == o_.end()) return false;
    if (!it->is_boolean()) fail(key, "must be true or false");
    return it->is_boolean() && it->get<bool>();
  }
  // Keeps the first problem, so faults that merely follow from it do not replace it. A message
  // reads: member 2: "age" must be a whole number.
  void fail(const std::string& key, const std::string& what) {
    if (error_.empty()) error_ = where_ + ": \"" + key + "\" " + what;
  }
  const std::string& error() const { return error_; }

 private:
  const base::Json& o_;
  std::string where_;
  std::string error_;
};

}  // namespace

base::Result<std::vector<ApiSeedMember>> parse_seed(const std::string& json_text) {
  const base::Json root = base::parse_json(json_text);
  if (root.is_discarded()) return seed_error(kSeedMalformed, "the seed is not JSON");
  // For a root that is not an object this is end(), so the next test covers both a wrong root and
  // a missing key.
  auto list = root.is_object() ? root.find("members") : root.end();
  if (list == root.end() || !list->is_array()) {
    return seed_error(kSeedMalformed, "the seed needs a \"members\" array");
  }
  std::vector<ApiSeedMember> out;
  std::set<std::string> ids, emails, phones;
  for (size_t i = 0; i < list->size(); ++i) {
    const base::Json& item = (*list)[i];
    const std::string where = "member " + std::to_string(i + 1);
    if (!item.is_object()) return seed_error(kSeedMalformed, where + " is not an object");
    Entry e(item, where);
    ApiSeedMember seed;
    ApiMember& m = seed.member;
    m.userId = e.text("userId");
    m.userName = e.text("userName");
    m.age = e.integer("age", kSeedMinAge, kSeedMaxAge);
    m.gender = e.integer("gender", 1, 2);
    m.city = e.text("city");
    m.state = e.text("state");
    m.country = e.text("country");
    m.info = e.text("info");
    m.avatarImg = e.text("avatarImg", /*required=*/false);
    m.avatarImgThumb = e.text("avatarImgThumb", /*required=*/false);
    m.isVip = e.flag("isVip");
    // Without "seek" the other gender is taken: 3 - 1 = 2 and 3 - 2 = 1. The value 0 has to be
    // written out.
    seed.seek = item.contains("seek") ? e.integer("seek", 0, 2) : 3 - m.gender;
    if (auto chosen = item.find("interests"); chosen != item.end()) {
      std::set<int64_t> seen;
      // An empty list is refused; a member without interests leaves the key out.
      if (!chosen->is_array() || chosen->empty() || chosen->size() > kSeedMaxInterests) {
        e.fail("interests", "must be a list of 1 to 8 positions");
      } else {
        for (const base::Json& v : *chosen) {
          // The type test must come first, because get throws on text. The insert comes last and
          // fails on a repeat, as for the second 2 in [2, 2].
          if (!v.is_number_integer() || v.get<int64_t>() < 1 || v.get<int64_t>() > kInterests ||
              !seen.insert(v.get<int64_t>()).second) {
            e.fail("interests", "must hold distinct positions from 1 to 20");
            break;
          }
          seed.interests.push_back(v.get<int64_t>());
        }
      }
    }
    auto sign_in = item.find("signIn");
    if (sign_in == item.end() || !sign_in->is_object()) {
      e.fail("signIn", "must be an object with a password and an email or phoneNum");
    } else {
      Entry s(*sign_in, where + " signIn");
      seed.sign_in.email = s.text("email", /*required=*/false);
      seed.sign_in.phoneNum = s.text("phoneNum", /*required=*/false);
      if (!seed.sign_in.phoneNum.empty()) seed.sign_in.areaCode = s.text("areaCode");
      seed.sign_in.password = s.text("password");
      if (seed.sign_in.password.find('\0') != std::string::npos) {
        s.fail("password", "must not contain a NUL character");
      }
      // The two sides are equal when both are empty or both are given, and either case is an
      // error.
      if (seed.sign_in.email.empty() == seed.sign_in.phoneNum.empty()) {
        s.fail("email", "or \"phoneNum\" is needed, not both");
      }
      // Only the outer entry is checked at the end, so the inner entry's problem is handed up to
      // it. Traits and activity do the same.
      if (!s.error().empty()) e.fail("signIn", "is incomplete (" + s.error() + ")");
    }
    if (auto traits = item.find("traits"); traits != item.end()) {
      if (!traits->is_object()) {
        e.fail("traits", "must be an object");
      } else {
        Entry t(*traits, where + " traits");
        // Created only when the key is present, which is how load_seed tells a member without
        // traits. Once present, all six values are required.
        ApiMemberTraits& v = seed.traits.emplace();
        v.height = t.integer("height", 1, kHeights);
        v.weight = t.integer("weight", 1, kWeights);
        v.marital = t.integer("marital", 1, kMaritals);
        v.lookFor = t.integer("lookFor", 1, kLookForSets);
        v.lat = t.degrees("lat", 90);
        v.lng = t.degrees("lng", 180);
        if (!t.error().empty()) e.fail("traits", "are incomplete (" + t.error() + ")");
      }
    }
    // Pairs each key with the list it fills, so the four kinds share one loop. The pointer also
    // tells winks apart, which alone need a phrase.
    for (auto [key, deeds] :
         {std::pair{"visited", &seed.visited}, std::pair{"favourited", &seed.favourited},
          std::pair{"winked", &seed.winked}, std::pair{"liked", &seed.liked}}) {
      auto list_of = item.find(key);
      if (list_of == item.end()) continue;
      if (!list_of->is_array()) {
        e.fail(key, "must be a list");
        continue;
      }
      for (size_t k = 0; k < list_of->size(); ++k) {
        const base::Json& d = (*list_of)[k];
        const std::string at = where + " " + key + " " + std::to_string(k + 1);
        if (!d.is_object()) {
          e.fail(key, "entries must be objects");
          break;
        }
        Entry de(d, at);
        ApiSeedDeed deed;
        deed.userId = de.text("userId");
        deed.minutesAgo = de.integer("minutesAgo", 0, kMaxMinutesAgo);
        if (deeds == &seed.winked) deed.phrase = de.text("phrase");
        // If both ids are missing they are equal too, but the earlier "is missing" stays as the
        // reported problem.
        if (deed.userId == m.userId) de.fail("userId", "names the member itself");
        if (!de.error().empty()) {
          e.fail(key, "has a bad entry (" + de.error() + ")");
          break;
        }
        deeds->push_back(std::move(deed));
      }
    }
    // Checked before the duplicate tests, so the sets below hold only values from well-formed
    // members.
    if (!e.error().empty()) return seed_error(kSeedMalformed, e.error());
    if (!ids.insert(m.userId).second) {
      return seed_error(kSeedMalformed, where + ": \"userId\" " + m.userId + " is used twice");
    }
    // Compared in normal form, so two spellings that normalise to the same address count as one.
    // Phone numbers are compared as written, together with their area code.
    if (!seed.sign_in.email.empty() &&
        !emails.insert(ApiServer::normal_email(seed.sign_in.email)).second) {
      return seed_error(kSeedMalformed, where + ": the e-mail is used twice");
    }
    if (!seed.sign_in.phoneNum.empty() &&
        !phones.insert(seed.sign_in.areaCode + " " + seed.sign_in.phoneNum).second) {
      return seed_error(kSeedMalformed, where + ": the phone number is used twice");
    }
    out.push_back(std::move(seed));
  }
  if (out.empty()) return seed_error(kSeedMalformed, "the seed has no members");
  // A second pass, because a member may visit or like one who stands later in the list.
  for (const ApiSeedMember& seed : out) {
    for (const auto* deeds : {&seed.visited, &seed.favourited, &seed.winked, &seed.liked}) {
      for (const ApiSeedDeed& d : *deeds) {
        if (!ids.count(d.userId)) {
          return seed_error(kSeedMalformed, "member " + seed.member.userId +
                                                ": the activity names " + d.userId +
                                                ", who is not in the seed");
        }
      }
    }
  }
  return out;
}

base::Result<std::vector<ApiSeedMember>> read_seed(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return base::io_error(errno, file.string());
  std::ostringstream text;
  text << in.rdbuf();
  auto seed = parse_seed(text.str());
  if (!seed.ok()) {
    base::Error e = seed.error();
    e.message = file.string() + ": " + e.message;
    return e;
  }
  return seed;
}

// Stops at the first refusal and leaves the members added before it in the server.
base::Status load_seed(ApiServer& api, const std::vector<ApiSeedMember>& members,
                       bool with_activity) {
  for (const ApiSeedMember& seed : members) {
    api.add_member(seed.member);
    // Whether the member was stored is found by reading it back.
    if (!api.member(seed.member.userId)) {
      return seed_error(kSeedRefused, "member " + seed.member.userId + " could not be stored");
    }
    if (!api.add_sign_in(seed.member.userId, seed.sign_in)) {
      return seed_error(kSeedRefused,
                        "member " + seed.member.userId + ": the sign-in could not be stored");
    }
    // The profile record is what the lists filter on and what the profile shows; the traits
    // join it, their position places the member in Nearby until the app reports another.
    base::Json details = {{"seek", seed.seek}};
    if (!seed.interests.empty()) details["interests"] = seed.interests;
    api.set_profile_details(seed.member.userId, details);
    if (seed.traits) set_member_traits(api, seed.member.userId, *seed.traits);
  }
  if (!with_activity) return {};
  // Taken once, so equal "minutesAgo" values give equal times. An entry of 90 becomes 5400 seconds
  // before this moment.
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // A separate loop, so that both members of a deed are stored before it is added.
  for (const ApiSeedMember& seed : members) {
    const std::string& id = seed.member.userId;
    for (const ApiSeedDeed& d : seed.visited) api.add_visit(id, d.userId, now - 60 * d.minutesAgo);
    for (const ApiSeedDeed& d : seed.favourited) {
      api.add_favourite(id, d.userId, now - 60 * d.minutesAgo);
    }
    for (const ApiSeedDeed& d : seed.liked) api.add_like(id, d.userId, now - 60 * d.minutesAgo);
    for (const ApiSeedDeed& d : seed.winked) {
      api.add_wink(id, d.userId, d.phrase, now - 60 * d.minutesAgo);
    }
  }
  seed_moments(api);
  return {};
}

}  // namespace testkit
