/*
 * Turns two JSON sources into a public-service profile: a dictionary of the account directory
 * makes a new one, and a settings text updates an existing one. Both go through KSDictionary for
 * lookups and share the small converters below, so absent text ends up as an empty string. The
 * settings text may carry a menu, which is built by two functions that call each other, one pair
 * of calls per level of nesting. The two sources use different keys for the same fields, such as
 * "followed" and "follow".
 */
#include "messaging/model/public_service_profile.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "messaging/infra/dictionary.h"
#include "messaging/infra/fw_log.h"
#include "messaging/model/internal/json_values.h"

namespace {

constexpr char kProfileTag[] = "KSPublicServiceProfile";

std::string TextOf(const KSDictionary& dict, const char* key) {
  return dict.stringObjectForKey(key).value_or(std::string());
}

// Degrees as a number or a numeric text; anything else is 0.
double DegreesOf(const std::optional<base::Json>& value) {
  if (!value) return 0;
  if (value->is_number()) return value->get<double>();
  // strtod reads the leading number, so "16.37" gives 16.37 and a text without one gives 0.
  if (value->is_string()) return std::strtod(value->get<std::string>().c_str(), nullptr);
  return 0;
}

}  // namespace

KSPublicServiceMenuItem KSPublicServiceMenuItem::menuItemFromJsonDic(const base::Json& object) {
  KSPublicServiceMenuItem item;
  if (!object.is_object()) return item;
  item.id = ks_model::PlainText(ks_model::Member(object, "id")).value_or(std::string());
  item.name = ks_model::PlainText(ks_model::Member(object, "name")).value_or(std::string());
  item.url = ks_model::PlainText(ks_model::Member(object, "url")).value_or(std::string());
  // Saturated, so a negative or huge type from the account never wraps into a valid kind.
  item.type = static_cast<uint32_t>(std::min<uint64_t>(
      ks_model::UnsignedOf(ks_model::Member(object, "type")), std::numeric_limits<uint32_t>::max()));
  // kGroup is 0, and a negative type reads as 0, so such an item counts as a group and takes its
  // children too.
  if (item.type == kGroup) {
    if (auto children = ks_model::Member(object, "children")) {
      item.subMenuItems = menuItemsFromJsonArray(*children);
    }
  }
  return item;
}

std::vector<KSPublicServiceMenuItem> KSPublicServiceMenuItem::menuItemsFromJsonArray(
    const base::Json& list) {
  std::vector<KSPublicServiceMenuItem> items;
  if (!list.is_array()) return items;
  for (const base::Json& entry : list) {
    if (entry.is_object()) items.push_back(menuItemFromJsonDic(entry));
  }
  return items;
}

std::shared_ptr<KSPublicServiceProfile> KSPublicServiceProfile::publicServiceWithProperties(
    const base::Json& dict) {
  auto profile = std::make_shared<KSPublicServiceProfile>();
  // Kept before the dictionary check, so the source JSON stays on the profile even when no field
  // can be read from it.
  profile->jsonDict = dict;
  auto view = KSDictionary::initWithDictionary(dict);
  if (!view) return profile;
  profile->name = TextOf(*view, "name");
  profile->introduction = TextOf(*view, "descriptions");
  profile->publicServiceId = TextOf(*view, "userID");
  profile->portraitUrl = TextOf(*view, "thumbnailUrl");
  profile->owner = TextOf(*view, "owner");
  profile->ownerUrl = TextOf(*view, "ownerUrl");
  profile->publicServiceTel = TextOf(*view, "serviceTel");
  profile->histroyMsgUrl = TextOf(*view, "histroyMsgUrl");
  profile->scope = TextOf(*view, "scope");
  profile->followed = ks_model::BoolOf(view->objectForKey("followed"));
  profile->global = ks_model::BoolOf(view->objectForKey("isGlobal"));
  profile->location.latitude = DegreesOf(view->objectForKey("latitude"));
  profile->location.longitude = DegreesOf(view->objectForKey("longitude"));
  return profile;
}

void KSPublicServiceProfile::initContent(const std::optional<std::string>& text) {
  if (!text) return;
  auto view = KSDictionary::initWithDictionary(ks_model::ParseContentObject(text));
  if (!view) {
    KSFwLog::log(KSLogLevelE, KSLogTypeDEB, kProfileTag,
                 "\"ERROR: KSPublicServiceProfile JSON is nil!!\"");
    return;
  }
  // These three are overwritten even when their key is absent: a settings object without
  // "introduction" clears the one from the directory.
  introduction = TextOf(*view, "introduction");
  followed = ks_model::BoolOf(view->objectForKey("follow"));
  global = ks_model::BoolOf(view->objectForKey("isGlobal"));
  auto items = view->objectForKey("menu");
  // An absent or empty menu keeps the current one. A new menu object is made instead of refilling
  // the old, so whoever still holds the former pointer sees no change.
  if (items && items->is_array() && !items->empty()) {
    menu = std::make_shared<KSPublicServiceMenu>();
    menu->decodeWithJsonDictionaryArray(*items);
  }
}
