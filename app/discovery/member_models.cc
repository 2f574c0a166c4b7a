// Member list records.
#include "app/discovery/member_models.h"

#include "app/foundation/user_model.h"
#include "app/foundation/vl_common.h"

namespace {

// Turns JSON answers into member records. Each record type has a key table, and its parser runs
// that table over the objects of an array through one shared loop. Most of the tables start from a
// common set of fields and add their own. Values that need more than a copy, such as the
// introduction and the interests, go through custom setters. The place text and a wink's
// counterpart are worked out when read, the latter from the signed-in member.
template <class R>
std::vector<std::shared_ptr<R>> parse_all(const base::Json& array) {
  std::vector<std::shared_ptr<R>> out;
  // An object, text or null in place of the list gives an empty result, not an error.
  if (!array.is_array()) return out;
  for (const auto& item : array) {
    // A skipped entry leaves no gap, so a record's index can be lower than its index in the
    // answer.
    if (!item.is_object()) continue;
    auto record = std::make_shared<R>();
    R::table().fill(*record, item);
    out.push_back(std::move(record));
  }
  return out;
}

// The fields every member record shares: id, name, photo links and place.
template <class M>
base::RecordTable<M> member_fields(int64_t M::*gender = &M::gendr) {
  // VLLikeModel has no gendr, so it passes its own member; the default argument is only
  // instantiated when used. An alias belongs to the field just before it, so keep the pairs
  // together.
  return base::RecordTable<M>()
      .field("userId", &M::userId, base::TextMode::kNumberAsText)
      .field("userName", &M::userName)
      .field("avatarImg", &M::avatarImg)
      .field("avatarImgThumb", &M::avatarImgThumb)
      .field("city", &M::city)
      .field("state", &M::state)
      .field("country", &M::country)
      .field("gendr", gender)
      .alias("gender")
      .field("age", &M::age)
      .field("isPremium", &M::isPremium)
      .alias("isVip")
      .field("time", &M::time)
      .field("authStatus", &M::authStatus);
}

}  // namespace

std::string VLJoinAddr(const std::string& city, const std::string& state,
                       const std::string& country) {
  std::string out;
  // Empty parts are skipped before the separator is added: "A", "", "C" gives "A, C".
  for (const std::string* part : {&city, &state, &country}) {
    if (part->empty()) continue;
    if (!out.empty()) out += ", ";
    out += *part;
  }
  return out.empty() ? VLLocalized("Location Disabled") : out;
}

// Looks at the parts themselves, because the joined text is non-empty even for a member with no
// place.
bool VLHasAddr(const std::string& city, const std::string& state, const std::string& country) {
  return !city.empty() || !state.empty() || !country.empty();
}

const std::string& VLAddrText::get(const std::string& city, const std::string& state,
                                   const std::string& country) const {
  // An empty stored text counts as unset, so set("") makes the next read join the parts again. The
  // reference returned points into this object.
  if (!text_ || text_->empty()) text_ = VLJoinAddr(city, state, country);
  return *text_;
}

void VLHomeModel::setInfo(const base::Json& value) {
  if (value.is_string()) {
    // A bare text carries no status, so it gets 3, the approved one.
    info = VLCenterInfo{value.get<std::string>(), 3};
  } else if (value.is_object()) {
    // Read into a fresh value, so a key missing from this dictionary cannot keep what an earlier
    // one set.
    VLCenterInfo read;
    if (auto it = value.find("content"); it != value.end() && it->is_string()) read.content = *it;
    if (auto it = value.find("status"); it != value.end()) {
      base::record_internal::to_int64(*it, read.status);
    }
    info = read;
  } else {
    info.reset();
  }
}

const base::RecordTable<VLHomeModel>& VLHomeModel::table() {
  using M = VLHomeModel;
  // Built on the first call and kept for the program's life, so the returned reference stays
  // valid.
  static const auto t = member_fields<M>()
                            .custom("info", [](M& m, const base::Json& v) { m.setInfo(v); })
                            .field("isLikee", &M::isLikee)
                            .alias("isLike")
                            .field("isCollection", &M::isCollection)
                            .field("photoCount", &M::photoCount);
  return t;
}

std::vector<std::shared_ptr<VLHomeModel>> VLHomeModel::parser(const base::Json& array) {
  return parse_all<VLHomeModel>(array);
}

const base::RecordTable<VLVFModel>& VLVFModel::table() {
  using M = VLVFModel;
  static const auto t = member_fields<M>()
                            .field("photoCount", &M::photoCount)
                            .field("visitNumber", &M::visitNumber)
                            .field("notVisit", &M::notVisit);
  return t;
}

std::vector<std::shared_ptr<VLVFModel>> VLVFModel::parser(const base::Json& array) {
  return parse_all<VLVFModel>(array);
}

std::string VLWinksModel::counterpart() const {
  const std::string own = VLUserModel::shared() ? VLUserModel::shared()->userId : std::string();
  // With 10001 signed in, 20 to 10001 gives 20 and 20 to 30 gives 30. With nobody signed in,
  // toUserId wins whenever it is present.
  if (toUserId.empty() || (!own.empty() && toUserId == own)) return userId;
  return toUserId;
}

const base::RecordTable<VLWinksModel>& VLWinksModel::table() {
  using M = VLWinksModel;
  static const auto t = member_fields<M>()
                            .field("toUserId", &M::toUserId, base::TextMode::kNumberAsText)
                            .field("wink", &M::wink)
                            .field("notVisit", &M::notVisit);
  return t;
}

std::vector<std::shared_ptr<VLWinksModel>> VLWinksModel::parser(const base::Json& array) {
  return parse_all<VLWinksModel>(array);
}

void VLMatchModel::setInterests(const base::Json& values) {
  // Both lists are cleared and then grow together, so index i means the same interest in each.
  interests.clear();
  vl_interests.clear();
  if (!values.is_array()) return;
  const std::vector<VLInterestModel> catalogue = VLSources::interests();
  const auto n = static_cast<int64_t>(catalogue.size());
  for (const auto& value : values) {
    int64_t v = 0;
    // Positions count from 1: 3 reads index 2, while 0, -2 and n + 1 are dropped. Duplicates stay.
    if (!base::record_internal::to_int64(value, v) || v < 1 || v > n) continue;
    interests.push_back(v);
    vl_interests.push_back(catalogue[static_cast<size_t>(v - 1)]);
  }
}

const base::RecordTable<VLMatchModel>& VLMatchModel::table() {
  using M = VLMatchModel;
  // Written out in full because this record has no time field, which member_fields needs.
  static const auto t =
      base::RecordTable<M>()
          .field("isPremium", &M::isPremium)
          .alias("isVip")
          .field("userId", &M::userId, base::TextMode::kNumberAsText)
          .field("userName", &M::userName)
          .field("avatarImg", &M::avatarImg)
          .field("avatarImgThumb", &M::avatarImgThumb)
          .field("city", &M::city)
          .field("state", &M::state)
          .field("country", &M::country)
          .field("distance", &M::distance, base::TextMode::kNumberAsText)
          .custom("interests", [](M& m, const base::Json& v) { m.setInterests(v); })
          .field("age", &M::age)
          .field("gendr", &M::gendr)
          .alias("gender")
          .field("authStatus", &M::authStatus);
  return t;
}

std::vector<std::shared_ptr<VLMatchModel>> VLMatchModel::parser(const base::Json& array) {
  return parse_all<VLMatchModel>(array);
}

const base::RecordTable<VLLikeModel>& VLLikeModel::table() {
  using M = VLLikeModel;
  // The keys stay "gendr" and "gender"; only the member they fill differs.
  static const auto t = member_fields<M>(&M::gender)
                            .field("isLike", &M::isLike)
                            .field("notVisit", &M::notVisit);
  return t;
}

std::vector<std::shared_ptr<VLLikeModel>> VLLikeModel::parser(const base::Json& array) {
  return parse_all<VLLikeModel>(array);
}
