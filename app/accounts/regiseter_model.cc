/*
 * Holds the sign-up answers in one lazily made object and keeps each catalogue index in step with
 * its text. The setters for single choices go through choose(), while setLookFor() rebuilds a bit
 * set, its list of numbers and its text together. The constructor uses the same setters, so the
 * defaults obey the same rules as later input.
 */
#include "app/accounts/regiseter_model.h"

#include "app/foundation/sources.h"
#include "app/foundation/validation.h"

namespace {

std::unique_ptr<VLRegiseterModel>& instance() {
  static std::unique_ptr<VLRegiseterModel> model;
  return model;
}

// The index is corrected before anything is stored, so `stored` and `text` describe the same
// entry. An empty catalogue gives index 0 and an empty text, without reading an element.
void choose(const std::vector<std::string>& catalogue, int64_t index, int64_t& stored,
            std::string& text) {
  if (index < 0 || index >= static_cast<int64_t>(catalogue.size())) index = 0;
  stored = index;
  text = catalogue.empty() ? std::string() : catalogue[static_cast<size_t>(index)];
}

}  // namespace

VLRegiseterModel& VLRegiseterModel::shared() {
  auto& model = instance();
  if (!model) model = std::make_unique<VLRegiseterModel>();
  return *model;
}

// References obtained from shared() dangle after this; call shared() again instead of keeping one
// across a clear.
void VLRegiseterModel::clear() { instance().reset(); }

VLRegiseterModel::VLRegiseterModel() {
  // These are 0-based indexes, not values: age 17 shows as "35" because the catalogue starts at
  // "18".
  setAge(17);
  marital = 1;
  setHeight(8);
  setWeight(11);
  setReligion(13);
  setEducation(1);
  setDrinking(0);
  setSmoking(0);
  setDistance(4);
  mySex = 1;
  findSex = 2;
  setLookFor(26);
}

void VLRegiseterModel::setAge(int64_t index) { choose(VLSources::ages(), index, age_, ageText); }
void VLRegiseterModel::setHeight(int64_t index) {
  choose(VLSources::heights(), index, height_, heightText);
}
void VLRegiseterModel::setWeight(int64_t index) {
  choose(VLSources::weights(), index, weight_, weightText);
}
void VLRegiseterModel::setReligion(int64_t index) {
  choose(VLSources::religions(), index, religion_, religionText);
}
void VLRegiseterModel::setEducation(int64_t index) {
  choose(VLSources::educations(), index, education_, educationText);
}
void VLRegiseterModel::setDrinking(int64_t index) {
  choose(VLSources::drinkings(), index, drinking_, drinkingText);
}
void VLRegiseterModel::setSmoking(int64_t index) {
  choose(VLSources::smokings(), index, smoking_, smokingText);
}
void VLRegiseterModel::setDistance(int64_t index) {
  choose(VLSources::distances(), index, distance_, distanceText);
}

// Bit 0 is entry 1, so 26 (2 + 8 + 16) becomes the numbers 2, 4 and 5. Everything is emptied first
// and look_for_ is rebuilt from the accepted bits alone, so the mask, list and text agree. The
// shift is done unsigned to keep the sign bit out of it.
void VLRegiseterModel::setLookFor(int32_t set) {
  const std::vector<std::string> catalogue = VLSources::lookFors();
  look_for_ = 0;
  lookFors.clear();
  lookForText.clear();
  for (int32_t number : VLAlgorithm::int32_convert(set, 1)) {
    const size_t i = static_cast<size_t>(number - 1);
    // A number past the catalogue is skipped before the comma is added, so the text gets no stray
    // separators.
    if (i >= catalogue.size()) continue;
    if (!lookFors.empty()) lookForText += ",";
    lookForText += catalogue[i];
    lookFors.push_back(number);
    look_for_ = static_cast<int32_t>(static_cast<uint32_t>(look_for_) | (1u << i));
  }
}

VLFlagModel VLRegiseterModel::flagModel() const { return VLFlagAt(flag); }

VLFlagModel VLFlagAt(int64_t index) {
  const std::vector<VLFlagModel> flags = VLSources::flags();
  if (index < 0 || index >= static_cast<int64_t>(flags.size())) return {};
  return flags[static_cast<size_t>(index)];
}
