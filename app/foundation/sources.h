// The option catalogues of profile answers (ages, heights, weights, religions, educations,
// drinking, smoking, distances, marital statuses, looking-for, interests) and the country list.
// Single-choice answers travel as 1-based indexes into them: 0, negatives and values past the
// end mean "no answer". All but the ages come from the bundle's "source" and "flag" lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/foundation/flag_model.h"
#include "platform/base/json.h"
#include "platform/base/record.h"

// One interest option. The title and the second text are kept localised.
struct VLInterestModel {
  std::string icon;   // image name in the bundle, as given
  std::string title;  // localised
  std::string show;   // localised

  void setIcon(std::string_view icon);
  void setTitle(std::string_view title);
  void setShow(std::string_view show);
  // The title on one line: runs of spaces and line feeds become one space, none right after
  // a space or a "/", and no trailing space.
  std::string dealTitle() const;

  static const base::RecordTable<VLInterestModel>& table();
};

// What the favourite and praise buttons announce to other screens.
struct VLValueModel {
  bool select = false;
  std::string ID;
  int64_t count = 0;

  // `ID:select:total:`.
  static VLValueModel make(std::string_view ID, bool select, int64_t total);
};

class VLSources {
 public:
  static std::vector<std::string> ages();
  // As the list writes them.
  static std::vector<std::string> heights();
  static std::vector<std::string> weights();
  // Localised.
  static std::vector<std::string> religions();
  static std::vector<std::string> educations();
  static std::vector<std::string> drinkings();
  static std::vector<std::string> smokings();
  static std::vector<std::string> distances();
  static std::vector<std::string> maritals();
  static std::vector<std::string> lookFors();
  static std::vector<VLInterestModel> interests();
  static std::vector<VLFlagModel> flags();

  // Reads the "source" list and replaces the ten list catalogues; a key the list lacks leaves
  // its catalogue missing, so its accessor reads the list again next time.
  static void readSources();
  // The localised form of every text of the array, in order; other elements are skipped.
  static std::vector<std::string> deal(const base::Json& array);

  // Entry `k` counted from 1; empty for 0, negatives and values past the end.
  static std::string text(const std::vector<std::string>& catalogue, int64_t k);

  // Forgets every catalogue read so far (tests that switch bundles).
  static void reset();
};
