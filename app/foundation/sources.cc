/*
 * Serves the option catalogues from one process-wide set that is filled on demand from two bundle
 * lists. An accessor takes the lock, reads the list if its catalogue is missing, and hands out a
 * copy, so a caller's vector is not touched by a later read or reset. One read of "source" fills
 * ten catalogues together, while the ages and the country list are filled on their own. Localised
 * texts are looked up during the read and stored in that form until the next one.
 */
#include "app/foundation/sources.h"

#include <mutex>
#include <utility>

#include "app/foundation/vl_common.h"
#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/base/property_list.h"

namespace {

constexpr char kLogTag[] = "VLSources";

using Texts = std::optional<std::vector<std::string>>;

// An unset optional means not read yet or not found, and makes the next accessor read again; a
// list that was found but empty is set and is not read again. `mu` guards all the other fields.
struct Catalogues {
  std::mutex mu;
  std::optional<std::vector<std::string>> ages;
  Texts heights, weights, religions, educations, drinkings, smokings, distances, maritals, lookFors;
  std::optional<std::vector<VLInterestModel>> interests;
  std::optional<std::vector<VLFlagModel>> flags;
};

Catalogues& catalogues() {
  // Created at the first call and never deleted, so an accessor that runs while static objects are
  // being destroyed at exit still finds it.
  static Catalogues* c = new Catalogues();
  return *c;
}

// A missing list and an unreadable one are logged differently but give the same empty answer, so
// callers handle one failure case.
std::optional<base::Json> read_list(std::string_view name) {
  auto path = base::Bundle::main().path(name, "plist");
  if (!path) {
    base::log_error(kLogTag, std::string("missing bundle list ") + std::string(name));
    return std::nullopt;
  }
  auto list = base::PropertyList::read_file(*path);
  if (!list.ok()) {
    base::log_error(kLogTag, std::string("unreadable bundle list ") + std::string(name) + ": " +
                                 list.error().message);
    return std::nullopt;
  }
  return std::move(list).value();
}

Texts deal_key(const base::Json& source, const char* key) {
  auto it = source.find(key);
  if (it == source.end() || !it->is_array()) return std::nullopt;
  // `deal` takes no lock itself. That matters because this runs with the catalogue mutex already
  // held, and a std::mutex must not be locked twice by one thread.
  return VLSources::deal(*it);
}

// Takes the texts without localising them, for the heights and weights. Elements that are not text
// are dropped, so the entries after them move up by one.
Texts plain_key(const base::Json& source, const char* key) {
  auto it = source.find(key);
  if (it == source.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : *it) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// Under the lock.
void read_sources_locked(Catalogues& c) {
  auto source = read_list("source");
  // When the list can't be read an empty object stands in, so every key below is missing and
  // catalogues filled by an earlier read become unset as well.
  base::Json dict = source && source->is_object() ? *source : base::Json::object();
  c.educations = deal_key(dict, "education");
  c.drinkings = deal_key(dict, "drinking");
  c.religions = deal_key(dict, "religion");
  c.distances = deal_key(dict, "distance");
  c.maritals = deal_key(dict, "marital");
  c.lookFors = deal_key(dict, "lookFor");
  c.smokings = deal_key(dict, "smoking");
  c.heights = plain_key(dict, "height");
  c.weights = plain_key(dict, "weight");
  auto it = dict.find("interest");
  if (it != dict.end() && it->is_array()) {
    c.interests = VLInterestModel::table().parse(*it);
  } else {
    c.interests = std::nullopt;
  }
}

// The member pointer selects the catalogue, which lets nine accessors share one lock-read-copy
// sequence.
std::vector<std::string> list_catalogue(Texts Catalogues::*member) {
  auto& c = catalogues();
  std::lock_guard lock(c.mu);
  if (!(c.*member)) read_sources_locked(c);
  // The copy is made before the lock is released. A catalogue still missing after the read is
  // handed out as an empty list but stays unset.
  return (c.*member).value_or(std::vector<std::string>{});
}

}  // namespace

void VLInterestModel::setIcon(std::string_view value) { icon = std::string(value); }

void VLInterestModel::setTitle(std::string_view value) { title = VLLocalized(value); }

void VLInterestModel::setShow(std::string_view value) { show = VLLocalized(value); }

std::string VLInterestModel::dealTitle() const {
  std::string out;
  out.reserve(title.size());
  char previous = 'a';  // the start counts as a letter, so leading white space becomes a space
  for (char ch : title) {
    if (ch == ' ' || ch == '\n') {
      // `previous` is left alone for a dropped character, so a whole run is measured against what
      // came before it: "Art/\nDesign" gives "Art/Design".
      if (previous == ' ' || previous == '/') continue;
      out.push_back(' ');
      previous = ' ';
    } else {
      out.push_back(ch);
      previous = ch;
    }
  }
  // Runs are already collapsed, so at most one space can be left at the end and one removal is
  // enough.
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

const base::RecordTable<VLInterestModel>& VLInterestModel::table() {
  // The copy functions assign the fields directly, because the setters would look up an already
  // localised text a second time. For the same reason, the JSON written out carries the localised
  // text and not the original key.
  static const auto t =
      base::RecordTable<VLInterestModel>()
          .custom(
              "icon",
              [](VLInterestModel& m, const base::Json& v) {
                // A value that is not text empties the field instead of leaving its earlier
                // content; title and show behave the same way.
                m.setIcon(v.is_string() ? v.get<std::string>() : std::string());
              },
              [](const VLInterestModel& m) { return base::Json(m.icon); },
              [](const VLInterestModel& from, VLInterestModel& to) { to.icon = from.icon; })
          .custom(
              "title",
              [](VLInterestModel& m, const base::Json& v) {
                m.setTitle(v.is_string() ? v.get<std::string>() : std::string());
              },
              [](const VLInterestModel& m) { return base::Json(m.title); },
              [](const VLInterestModel& from, VLInterestModel& to) { to.title = from.title; })
          .custom(
              "show",
              [](VLInterestModel& m, const base::Json& v) {
                m.setShow(v.is_string() ? v.get<std::string>() : std::string());
              },
              [](const VLInterestModel& m) { return base::Json(m.show); },
              [](const VLInterestModel& from, VLInterestModel& to) { to.show = from.show; });
  return t;
}

VLValueModel VLValueModel::make(std::string_view ID, bool select, int64_t total) {
  // The braces follow the field order select, ID, count, which differs from the parameter order.
  return VLValueModel{select, std::string(ID), total};
}

std::vector<std::string> VLSources::ages() {
  auto& c = catalogues();
  std::lock_guard lock(c.mu);
  if (!c.ages) {
    std::vector<std::string> out;
    // Both ends are included, giving 82 texts, so entry k counted from 1 is the age 17 + k.
    for (int age = 18; age <= 99; ++age) out.push_back(std::to_string(age));
    c.ages = std::move(out);
  }
  return *c.ages;
}

std::vector<std::string> VLSources::heights() { return list_catalogue(&Catalogues::heights); }
std::vector<std::string> VLSources::weights() { return list_catalogue(&Catalogues::weights); }
std::vector<std::string> VLSources::religions() { return list_catalogue(&Catalogues::religions); }
std::vector<std::string> VLSources::educations() { return list_catalogue(&Catalogues::educations); }
std::vector<std::string> VLSources::drinkings() { return list_catalogue(&Catalogues::drinkings); }
std::vector<std::string> VLSources::smokings() { return list_catalogue(&Catalogues::smokings); }
std::vector<std::string> VLSources::distances() { return list_catalogue(&Catalogues::distances); }
std::vector<std::string> VLSources::maritals() { return list_catalogue(&Catalogues::maritals); }
std::vector<std::string> VLSources::lookFors() { return list_catalogue(&Catalogues::lookFors); }

std::vector<VLInterestModel> VLSources::interests() {
  auto& c = catalogues();
  std::lock_guard lock(c.mu);
  // A missing "interest" key reads the whole list again and so replaces the other nine catalogues
  // too.
  if (!c.interests) read_sources_locked(c);
  return c.interests.value_or(std::vector<VLInterestModel>{});
}

std::vector<VLFlagModel> VLSources::flags() {
  auto& c = catalogues();
  std::lock_guard lock(c.mu);
  if (!c.flags) {
    auto list = read_list("flag");
    // A failed read leaves the country list unset, so the next call tries again.
    if (list && list->is_array()) c.flags = VLFlagModel::table().parse(*list);
  }
  return c.flags.value_or(std::vector<VLFlagModel>{});
}

void VLSources::readSources() {
  auto& c = catalogues();
  std::lock_guard lock(c.mu);
  // The lock is held for the whole read, so another thread sees the ten catalogues either before
  // it or after it, never a mixture.
  read_sources_locked(c);
}

std::vector<std::string> VLSources::deal(const base::Json& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const auto& item : array) {
    if (item.is_string()) out.push_back(VLLocalized(item.get_ref<const std::string&>()));
  }
  return out;
}

std::string VLSources::text(const std::vector<std::string>& catalogue, int64_t k) {
  // The range is tested while `k` is still signed; converted first, a negative value would turn
  // into a huge index.
  if (k < 1 || k > static_cast<int64_t>(catalogue.size())) return {};
  return catalogue[static_cast<size_t>(k - 1)];
}

void VLSources::reset() {
  auto& c = catalogues();
  std::lock_guard lock(c.mu);
  c.ages.reset();
  c.heights.reset();
  c.weights.reset();
  c.religions.reset();
  c.educations.reset();
  c.drinkings.reset();
  c.smokings.reset();
  c.distances.reset();
  c.maritals.reset();
  c.lookFors.reset();
  c.interests.reset();
  c.flags.reset();
}
