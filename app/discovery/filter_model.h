// What a member asks of one browse grid: sought gender, age, height and weight ranges, and the
// wanted marital statuses and "looking for" answers, with the texts the filter screen shows and
// the keys a page request carries. A plain value: copies share nothing.
//   VLFilterModel filter = VLFilterModel::make();   // the defaults, gender from the member's seek
//   filter.setMinAge(25);
//   filter.addTo(params);                           // "minAge", "seek", ... into a request body
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/param_map.h"

class VLFilterModel {
 public:
  static constexpr int64_t kAllMaritals = 15;  // bits 0 to 3
  static constexpr int64_t kAllLookFors = 31;  // bits 0 to 4
  static constexpr int64_t kMinAge = 18;
  static constexpr int64_t kMaxAge = 99;

  // Ages 18 to 99, the whole height and weight catalogues, every marital status and
  // looking-for answer, and the signed-in member's own sought gender.
  static VLFilterModel make();

  int64_t minAge() const { return minAge_; }
  int64_t maxAge() const { return maxAge_; }
  int64_t minHeight() const { return minHeight_; }
  int64_t maxHeight() const { return maxHeight_; }
  int64_t minWeight() const { return minWeight_; }
  int64_t maxWeight() const { return maxWeight_; }
  int64_t lookFor() const { return lookFor_; }
  int64_t marital() const { return marital_; }
  int64_t sex() const { return sex_; }

  void setMinAge(int64_t v) { minAge_ = v; }
  void setMaxAge(int64_t v) { maxAge_ = v; }
  void setMinHeight(int64_t v) { minHeight_ = v; }
  void setMaxHeight(int64_t v) { maxHeight_ = v; }
  void setMinWeight(int64_t v) { minWeight_ = v; }
  void setMaxWeight(int64_t v) { maxWeight_ = v; }
  // 1 men, 2 women, anything else both.
  void setSex(int64_t sex);
  // Bit i wants the option at position i of its catalogue.
  void setMarital(int64_t set);
  void setLookFor(int64_t set);

  // 1-based positions of the set bits, ascending (a bit past the catalogue still counts).
  const std::vector<int64_t>& maritalStatus() const { return maritalStatus_; }
  const std::vector<int64_t>& lookFors() const { return lookFors_; }
  // [1], [2] or [1, 2].
  const std::vector<int64_t>& sexs() const { return sexs_; }

  std::string ageText() const;
  // The catalogue texts of both ends joined by "~"; empty when either end lies outside its
  // catalogue (an empty catalogue included).
  std::string heightText() const;
  std::string weightText() const;
  // The wanted options' texts, one a line; positions past the catalogue add nothing.
  const std::string& maritalText() const { return maritalText_; }
  const std::string& lookForText() const { return lookForText_; }
  const std::string& sexText() const { return sexText_; }

  // The nine chosen values; derived arrays and texts follow from them.
  bool operator==(const VLFilterModel& other) const;

  // "maritalStatus" (left out when empty), "minHeight", "maxHeight", "minWeight", "maxWeight",
  // "lookFor", "minAge", "maxAge", "seek".
  void addTo(base::ParamMap& params) const;

 private:
  int64_t minAge_ = kMinAge, maxAge_ = kMaxAge;
  int64_t minHeight_ = 1, maxHeight_ = 0;
  int64_t minWeight_ = 1, maxWeight_ = 0;
  int64_t lookFor_ = 0, marital_ = 0, sex_ = 0;
  std::vector<int64_t> maritalStatus_, lookFors_, sexs_;
  std::string maritalText_, lookForText_, sexText_;
};
