// Profile model filling.
#include "app/profiles/center_model.h"

#include <cstdlib>
#include <functional>
#include <map>

#include "app/foundation/sources.h"
#include "platform/base/json_text.h"

namespace {

// Integers become plain decimal text, so an id sent as 10001 equals one sent as "10001". Null,
// booleans, arrays and objects give "".
std::string text(const base::Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number()) return base::json_text(v);
  return {};
}

// Accepts the forms a record may use for a number. A string is read up to its first non-digit, so
// "2" gives 2 and "abc" gives 0; null, arrays and objects also give 0.
int64_t integer(const base::Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number()) return v.get<int64_t>();
  if (v.is_string()) return std::strtoll(v.get<std::string>().c_str(), nullptr, 10);
  return 0;
}

// Takes true, 1 and "1" alike; null and the text "true" both count as false, since neither reads
// as a non-zero number.
bool flag(const base::Json& v) { return integer(v) != 0; }

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    // The separator depends on the text built so far, so nothing precedes the first part. An empty
    // part in the middle would leave a doubled separator, which is why vl_addr filters its parts
    // first.
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

// Position `value` (from 1) of the catalogue, or 0 and "" when it names no entry.
void option(const std::vector<std::string>& catalogue, int64_t value, int64_t& field,
            std::string& text_field) {
  // Field and text are set together in both branches, so they cannot disagree. With a catalogue of
  // 5 entries, 5 takes the entry at index 4, while 6, 0 and -3 all reset the pair.
  if (value >= 1 && value <= static_cast<int64_t>(catalogue.size())) {
    field = value;
    text_field = catalogue[static_cast<size_t>(value - 1)];
  } else {
    field = 0;
    text_field.clear();
  }
}

// One multi-choice selection in three matching forms: 1-based positions, a bit set where position
// p is bit p - 1, and the joined titles.
struct Choices {
  std::vector<int64_t> kept;
  int64_t bits = 0;
  std::string text;
};

// Keeps the order and the repeats of the input. With a catalogue of 10, [2, 0, 99, "2"] drops 0
// and 99 and gives kept {2, 2}, bits 2 and the second title twice.
Choices from_positions(const std::vector<std::string>& titles, const base::Json& positions) {
  Choices c;
  if (!positions.is_array()) return c;
  std::vector<std::string> shown;
  const auto count = static_cast<int64_t>(titles.size());
  for (const auto& element : positions) {
    const int64_t position = integer(element);
    const int64_t i = position - 1;
    if (i < 0 || i >= count) continue;
    // The bit set covers the first 32 entries only. A later position keeps its number and title
    // but has no bit.
    if (i < 32) c.bits |= int64_t{1} << i;
    shown.push_back(titles[static_cast<size_t>(i)]);
    c.kept.push_back(position);
  }
  c.text = join(shown);
  return c;
}

// The reverse of from_positions, with results in catalogue order and without repeats. Bits 0 and 3
// (value 9) give positions 1 and 4.
Choices from_bits(const std::vector<std::string>& titles, int64_t bits) {
  Choices c;
  std::vector<std::string> shown;
  // Drops everything above bit 31, so a value with bits 0, 3 and 40 set is read as 9. The unsigned
  // type keeps the test of bit 31 well defined.
  const auto low = static_cast<uint32_t>(bits);
  for (int64_t i = 0; i < 32 && i < static_cast<int64_t>(titles.size()); ++i) {
    if (!(low & (uint32_t{1} << i))) continue;
    // Collected again rather than taken from the argument, so bits past the end of the catalogue
    // do not survive in the result.
    c.bits |= int64_t{1} << i;
    shown.push_back(titles[static_cast<size_t>(i)]);
    c.kept.push_back(i + 1);
  }
  c.text = join(shown);
  return c;
}

std::vector<std::string> interestTitles() {
  std::vector<std::string> out;
  for (const auto& interest : VLSources::interests()) out.push_back(interest.dealTitle());
  return out;
}

// Lets copied positions pass through the same setters as a server record, so that texts and bits
// are derived in one place.
base::Json positionsJson(const std::vector<int64_t>& positions) {
  base::Json a = base::Json::array();
  for (int64_t p : positions) a.push_back(p);
  return a;
}

using Setter = std::function<void(VLCenterModel&, const base::Json&)>;

// Every key the model takes, the API's name and the field's own name alike.
const std::map<std::string, Setter>& setters() {
  // Built once, on first use, and shared by every model. A new key needs an entry here, or
  // setValuesForKeys ignores it.
  static const std::map<std::string, Setter> table = [] {
    std::map<std::string, Setter> t;
    // Registers one setter under each of its names, so the aliases behave identically.
    auto both = [&t](std::initializer_list<const char*> keys, Setter set) {
      for (const char* k : keys) t[k] = set;
    };
    both({"isVip", "isPremium"}, [](VLCenterModel& m, const base::Json& v) { m.isPremium = flag(v); });
    both({"isWink", "isWinked"}, [](VLCenterModel& m, const base::Json& v) { m.isWinked = flag(v); });
    both({"isBlock", "isBloked"}, [](VLCenterModel& m, const base::Json& v) { m.isBloked = flag(v); });
    both({"isCollection"}, [](VLCenterModel& m, const base::Json& v) { m.isCollection = flag(v); });
    both({"info"}, [](VLCenterModel& m, const base::Json& v) { m.setInfo(v); });
    // Goes through setUserId rather than assigning the field, because isSelf has to be worked out
    // with it.
    both({"userId"}, [](VLCenterModel& m, const base::Json& v) { m.setUserId(text(v)); });
    both({"userName"}, [](VLCenterModel& m, const base::Json& v) { m.userName = text(v); });
    both({"avatarImg"}, [](VLCenterModel& m, const base::Json& v) { m.avatarImg = text(v); });
    both({"avatarImgThumb"},
         [](VLCenterModel& m, const base::Json& v) { m.avatarImgThumb = text(v); });
    both({"city"}, [](VLCenterModel& m, const base::Json& v) { m.city = text(v); });
    both({"state"}, [](VLCenterModel& m, const base::Json& v) { m.state = text(v); });
    both({"country"}, [](VLCenterModel& m, const base::Json& v) { m.country = text(v); });
    both({"interests"}, [](VLCenterModel& m, const base::Json& v) { m.setInterests(v); });
    both({"lookFor", "lookinFor"}, [](VLCenterModel& m, const base::Json& v) { m.setLookFor(v); });
    both({"age"}, [](VLCenterModel& m, const base::Json& v) { m.age = integer(v); });
    both({"seek"}, [](VLCenterModel& m, const base::Json& v) { m.seek = integer(v); });
    both({"drink"}, [](VLCenterModel& m, const base::Json& v) { m.setDrink(integer(v)); });
    both({"smoke"}, [](VLCenterModel& m, const base::Json& v) { m.setSmoke(integer(v)); });
    both({"height"}, [](VLCenterModel& m, const base::Json& v) { m.setHeight(integer(v)); });
    both({"weight", "bodykg"},
         [](VLCenterModel& m, const base::Json& v) { m.setWeight(integer(v)); });
    both({"distance", "distnce"},
         [](VLCenterModel& m, const base::Json& v) { m.setDistance(integer(v)); });
    both({"religion"}, [](VLCenterModel& m, const base::Json& v) { m.setReligion(integer(v)); });
    both({"education", "educates"},
         [](VLCenterModel& m, const base::Json& v) { m.setEducation(integer(v)); });
    both({"maritalStatus", "marryStatus"},
         [](VLCenterModel& m, const base::Json& v) { m.setMaritalStatus(integer(v)); });
    both({"gender", "gendr"}, [](VLCenterModel& m, const base::Json& v) { m.gendr = integer(v); });
    both({"avatarImgStatus"},
         [](VLCenterModel& m, const base::Json& v) { m.avatarImgStatus = integer(v); });
    both({"lastApproveAvatar"},
         [](VLCenterModel& m, const base::Json& v) { m.lastApproveAvatar = text(v); });
    both({"lastApproveAvatarThumb"},
         [](VLCenterModel& m, const base::Json& v) { m.lastApproveAvatarThumb = text(v); });
    both({"authStatus"}, [](VLCenterModel& m, const base::Json& v) { m.authStatus = integer(v); });
    return t;
  }();
  return table;
}

}  // namespace

// ---- album photo ----

void VLCenterPhotoModel::setValuesForKeys(const base::Json& d) {
  // Absent keys leave their fields as they were, so a partial record updates a photo instead of
  // resetting it.
  if (!d.is_object()) return;
  if (auto it = d.find("invisible"); it != d.end()) invisible = flag(*it);
  if (auto it = d.find("photoThumb"); it != d.end()) photoThumb = text(*it);
  if (auto it = d.find("photoId"); it != d.end()) photoId = text(*it);
  if (auto it = d.find("photo"); it != d.end()) photo = text(*it);
  if (auto it = d.find("status"); it != d.end()) status = integer(*it);
}

std::vector<std::shared_ptr<VLCenterPhotoModel>> VLCenterPhotoModel::parser(
    const base::Json& array) {
  std::vector<std::shared_ptr<VLCenterPhotoModel>> out;
  if (!array.is_array()) return out;
  for (const auto& element : array) {
    if (!element.is_object()) continue;
    // Each element starts from a fresh record, so keys it lacks hold the defaults and not values
    // from the previous photo.
    auto photo = std::make_shared<VLCenterPhotoModel>();
    photo->setValuesForKeys(element);
    out.push_back(std::move(photo));
  }
  return out;
}

// ---- profile ----

void VLCenterModel::setUserId(const std::string& id) {
  userId = id;
  auto member = VLUserModel::shared();
  // Decided at the time of the call against the member then signed in; a later sign-in or sign-out
  // does not update it. A session with an empty id matches nobody, not even a profile with an
  // empty id.
  isSelf = member && !member->userId.empty() && member->userId == id;
}

// The single-choice setters differ only in the catalogue and the pair of fields they give to
// option. Assigning such a field directly would leave its text stale.
void VLCenterModel::setDrink(int64_t v) { option(VLSources::drinkings(), v, drink, vl_drinkTxt); }
void VLCenterModel::setSmoke(int64_t v) { option(VLSources::smokings(), v, smoke, vl_smokeTxt); }
void VLCenterModel::setHeight(int64_t v) { option(VLSources::heights(), v, height, vl_heightTxt); }
void VLCenterModel::setWeight(int64_t v) { option(VLSources::weights(), v, bodykg, vl_weightTxt); }
void VLCenterModel::setDistance(int64_t v) {
  option(VLSources::distances(), v, distnce, vl_distanceTxt);
}
void VLCenterModel::setReligion(int64_t v) {
  option(VLSources::religions(), v, religion, vl_religionTxt);
}
void VLCenterModel::setEducation(int64_t v) {
  option(VLSources::educations(), v, educates, vl_eduTxt);
}
void VLCenterModel::setMaritalStatus(int64_t v) {
  option(VLSources::maritals(), v, marryStatus, vl_maritalTxt);
}

// Positions, bits and text are replaced together; a value that is not an array gives an empty
// Choices and so clears all three.
void VLCenterModel::setLookFor(const base::Json& positions) {
  Choices c = from_positions(VLSources::lookFors(), positions);
  lookinFor = std::move(c.kept);
  vl_lookFor = c.bits;
  vl_lookForTxt = std::move(c.text);
}

void VLCenterModel::setInterests(const base::Json& positions) {
  Choices c = from_positions(interestTitles(), positions);
  interests = std::move(c.kept);
  vl_interest = c.bits;
  vl_interestTxt = std::move(c.text);
}

// Rebuilds the positions from the bits, so any earlier order or repeats in lookinFor are lost.
void VLCenterModel::setVl_lookFor(int64_t bits) {
  Choices c = from_bits(VLSources::lookFors(), bits);
  lookinFor = std::move(c.kept);
  vl_lookFor = c.bits;
  vl_lookForTxt = std::move(c.text);
}

void VLCenterModel::setVl_interest(int64_t bits) {
  Choices c = from_bits(interestTitles(), bits);
  interests = std::move(c.kept);
  vl_interest = c.bits;
  vl_interestTxt = std::move(c.text);
}

void VLCenterModel::setInfo(const base::Json& value) {
  if (!value.is_object()) {
    info_.reset();
    return;
  }
  // An existing introduction is updated in place, so anyone sharing the record sees the change,
  // and {"status": 3} alone keeps the content.
  if (!info_) info_ = std::make_shared<VLCenterInfo>();
  if (auto it = value.find("content"); it != value.end()) info_->content = text(*it);
  if (auto it = value.find("status"); it != value.end()) info_->status = integer(*it);
}

const std::shared_ptr<VLCenterInfo>& VLCenterModel::info() {
  // The empty record is stored, not just returned, so repeated reads give the same object and
  // callers need no null check.
  if (!info_) info_ = std::make_shared<VLCenterInfo>();
  return info_;
}

const std::string& VLCenterModel::vl_addr() {
  // The parts are public fields that can be assigned without a setter, so the kept text is checked
  // against them on every read.
  if (!addr_.built || addr_.city != city || addr_.state != state || addr_.country != country) {
    std::vector<std::string> parts;
    for (const std::string* p : {&city, &state, &country}) {
      // Skipping empty parts avoids stray separators: a city and a country without a state give
      // "Lisbon, Portugal".
      if (!p->empty()) parts.push_back(*p);
    }
    addr_ = {true, city, state, country, join(parts)};
  }
  // The reference points into the model and its text changes when the address is rebuilt, so copy
  // it to keep an old value.
  return addr_.text;
}

void VLCenterModel::setValuesForKeys(const base::Json& d) {
  if (!d.is_object()) return;
  const auto& table = setters();
  // Keys are applied in the record's iteration order. If a record holds two aliases of one field,
  // such as weight and bodykg, the one visited later wins.
  for (auto it = d.begin(); it != d.end(); ++it) {
    if (auto s = table.find(it.key()); s != table.end()) s->second(*this, it.value());
  }
}

// Fields are carried over by hand, so a new one has to be added here. A field edited in
// VLBasicInfoController but missing here would start at its default and make judgeEqual see a
// change.
std::shared_ptr<VLCenterModel> VLCenterModel::copy() const {
  auto m = std::make_shared<VLCenterModel>();
  m->setUserId(userId);
  m->userName = userName;
  m->avatarImg = avatarImg;
  m->avatarImgThumb = avatarImgThumb;
  m->city = city;
  m->state = state;
  m->country = country;
  // A separate record, so editing the copy's introduction leaves the original alone. With none
  // set, the copy has none either.
  if (info_) m->info_ = std::make_shared<VLCenterInfo>(*info_);
  // Passed on as positions and not as bits, which preserves order, repeats and entries past the
  // 32nd.
  m->setInterests(positionsJson(interests));
  m->setLookFor(positionsJson(lookinFor));
  m->isPremium = isPremium;
  m->isWinked = isWinked;
  m->isBloked = isBloked;
  m->isCollection = isCollection;
  m->age = age;
  m->seek = seek;
  m->setDrink(drink);
  m->setSmoke(smoke);
  m->setHeight(height);
  m->setWeight(bodykg);
  m->setDistance(distnce);
  m->setReligion(religion);
  m->setEducation(educates);
  m->setMaritalStatus(marryStatus);
  m->gendr = gendr;
  return m;
}

// Options the session does not supply, such as height or religion, stay at 0 with empty texts.
std::shared_ptr<VLCenterModel> VLCenterModel::vl_copyModel(const VLUserModel& session) {
  auto model = std::make_shared<VLCenterModel>();
  model->setUserId(session.userId);
  model->userName = session.userName;
  model->avatarImg = session.avatarImg;
  model->avatarImgThumb = session.avatarImgThumb;
  model->age = session.age;
  model->gendr = session.gendr;
  model->seek = session.seek;
  model->setLookFor(positionsJson(session.lookinFor));
  return model;
}
