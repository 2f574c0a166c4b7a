// The browse filter's values, texts and request keys.
#include "app/discovery/filter_model.h"

#include "app/foundation/sources.h"
#include "app/foundation/user_model.h"
#include "app/foundation/validation.h"
#include "app/foundation/vl_common.h"

namespace {

// Turns the filter's chosen numbers into what the screen shows and what a request sends. The
// setters for the two bit sets and the sought gender rebuild array and text at once, so these move
// together with the stored value; range texts are built on each call instead. make() goes through
// the same setters, and addTo() sends the arrays they left, so writing marital_, lookFor_ or sex_
// directly would send the old choice.
std::vector<int64_t> positions(int64_t set) {
  std::vector<int64_t> out;
  for (int32_t p : VLAlgorithm::int32_convert(static_cast<int32_t>(set), 1)) out.push_back(p);
  return out;
}

// The separator is added only between two texts that exist, so a position without one leaves no
// stray comma or blank line.
std::string joinTexts(const std::vector<std::string>& catalogue, const std::vector<int64_t>& at) {
  std::string text;
  for (int64_t p : at) {
    const std::string entry = VLSources::text(catalogue, p);
    if (entry.empty()) continue;
    if (!text.empty()) text += ",\n";
    text += entry;
  }
  return text;
}

std::string rangeText(const std::vector<std::string>& catalogue, int64_t low, int64_t high) {
  const std::string a = VLSources::text(catalogue, low);
  const std::string b = VLSources::text(catalogue, high);
  if (a.empty() || b.empty()) return "";
  return a + "~" + b;
}

base::Json array(const std::vector<int64_t>& values) {
  base::Json out = base::Json::array();
  for (int64_t v : values) out.push_back(v);
  return out;
}

}  // namespace

VLFilterModel VLFilterModel::make() {
  VLFilterModel f;
  f.minAge_ = kMinAge;
  f.maxAge_ = kMaxAge;
  f.minHeight_ = 1;
  f.minWeight_ = 1;
  // Positions count from 1, so the size is also the last valid position. An empty catalogue gives
  // the range 1 to 0.
  f.maxHeight_ = static_cast<int64_t>(VLSources::heights().size());
  f.maxWeight_ = static_cast<int64_t>(VLSources::weights().size());
  const auto member = VLUserModel::shared();
  // With nobody signed in the seek is 0, which setSex() takes as both.
  f.setSex(member ? member->seek : 0);
  f.setMarital(kAllMaritals);
  f.setLookFor(kAllLookFors);
  return f;
}

void VLFilterModel::setSex(int64_t sex) {
  sex_ = sex;
  if (sex == 1) {
    sexs_ = {1};
    sexText_ = VLLocalized("Man");
  } else if (sex == 2) {
    sexs_ = {2};
    sexText_ = VLLocalized("Woman");
  } else {
    sexs_ = {1, 2};
    std::string both = VLLocalized("%@, %@");
    for (const std::string& word : {VLLocalized("Man"), VLLocalized("Woman")}) {
      // Each pass fills the first placeholder still left: "%@, %@" becomes "Man, %@", then "Man,
      // Woman". A translation with fewer placeholders ends the loop early.
      const size_t at = both.find("%@");
      if (at == std::string::npos) break;
      both.replace(at, 2, word);
    }
    sexText_ = both;
  }
}

void VLFilterModel::setMarital(int64_t set) {
  marital_ = set;
  maritalStatus_ = positions(set);
  maritalText_ = joinTexts(VLSources::maritals(), maritalStatus_);
}

void VLFilterModel::setLookFor(int64_t set) {
  lookFor_ = set;
  lookFors_ = positions(set);
  lookForText_ = joinTexts(VLSources::lookFors(), lookFors_);
}

std::string VLFilterModel::ageText() const {
  return std::to_string(minAge_) + "~" + std::to_string(maxAge_);
}

std::string VLFilterModel::heightText() const {
  return rangeText(VLSources::heights(), minHeight_, maxHeight_);
}

std::string VLFilterModel::weightText() const {
  return rangeText(VLSources::weights(), minWeight_, maxWeight_);
}

bool VLFilterModel::operator==(const VLFilterModel& o) const {
  // The gender is compared as stored, so 0 and 3 differ though both give [1, 2].
  return sex_ == o.sex_ && minAge_ == o.minAge_ && maxAge_ == o.maxAge_ && marital_ == o.marital_ &&
         lookFor_ == o.lookFor_ && minHeight_ == o.minHeight_ && maxHeight_ == o.maxHeight_ &&
         minWeight_ == o.minWeight_ && maxWeight_ == o.maxWeight_;
}

void VLFilterModel::addTo(base::ParamMap& params) const {
  // Only the marital key can be missing; an empty looking-for choice is still sent, as an empty
  // array.
  if (!maritalStatus_.empty()) params.set("maritalStatus", array(maritalStatus_));
  params.set("minHeight", minHeight_);
  params.set("maxHeight", maxHeight_);
  params.set("minWeight", minWeight_);
  params.set("maxWeight", maxWeight_);
  params.set("lookFor", array(lookFors_));
  params.set("minAge", minAge_);
  params.set("maxAge", maxAge_);
  params.set("seek", array(sexs_));
}
