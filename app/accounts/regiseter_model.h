// What a visitor enters while signing up, from the account step to the details step whose
// registration request sends it: one shared in-memory object, never stored, dropped after a
// successful sign-in or registration. Catalogue answers are 0-based indexes kept together with
// the text shown for them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/foundation/cache.h"
#include "app/foundation/flag_model.h"

class VLRegiseterModel {
 public:
  // The one instance, made with the defaults when there is none.
  static VLRegiseterModel& shared();
  // Drops the instance; the next shared() starts from the defaults.
  static void clear();

  VLRegiseterModel();

  std::string name;
  std::string code;
  std::string phone;
  std::string email;
  std::string password;
  int64_t mySex = 0;
  int64_t findSex = 0;
  // 1 phone, 2 e-mail: the mode of the last successful existence check.
  int64_t sign = 0;
  int64_t marital = 0;
  int64_t flag = 0;
  VLImageRef img;
  std::string key;

  int64_t age() const { return age_; }
  int64_t height() const { return height_; }
  int64_t weight() const { return weight_; }
  int64_t religion() const { return religion_; }
  int64_t education() const { return education_; }
  int64_t drinking() const { return drinking_; }
  int64_t smoking() const { return smoking_; }
  int64_t distance() const { return distance_; }
  int32_t lookFor() const { return look_for_; }
  int32_t interest = 0;

  // An index outside its catalogue stores 0 and shows entry 0, so that what the row shows is
  // always what the request sends.
  void setAge(int64_t index);
  void setHeight(int64_t index);
  void setWeight(int64_t index);
  void setReligion(int64_t index);
  void setEducation(int64_t index);
  void setDrinking(int64_t index);
  void setSmoking(int64_t index);
  void setDistance(int64_t index);
  // Keeps only the bits inside the looking-for catalogue and rebuilds lookFors / lookForText.
  void setLookFor(int32_t set);

  std::string ageText, heightText, weightText, religionText, educationText, drinkingText,
      smokingText, distanceText, lookForText;
  std::vector<int32_t> lookFors;

  // The calling-code entry at `flag`; an empty entry when the list has none there.
  VLFlagModel flagModel() const;

 private:
  int64_t age_ = 0, height_ = 0, weight_ = 0, religion_ = 0, education_ = 0, drinking_ = 0,
          smoking_ = 0, distance_ = 0;
  int32_t look_for_ = 0;
};

// The calling-code entry at `index` of VLSources::flags(), or an empty entry.
VLFlagModel VLFlagAt(int64_t index);
