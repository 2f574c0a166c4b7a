// A public-service account as its followers see it: the profile with its settings, and the menu
// the account offers (groups of items, items that open an address, items that send a command).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/json.h"
#include "platform/device/location.h"

struct KSPublicServiceMenuItem {
  static constexpr uint32_t kGroup = 0;  // opens its sub-items
  static constexpr uint32_t kView = 1;   // opens its url
  static constexpr uint32_t kClick = 2;  // sends its id

  // One item from a menu object: "id", "name", "type" (integer), "url"; a group also takes its
  // "children", to any depth. Other kinds of value give an empty item.
  static KSPublicServiceMenuItem menuItemFromJsonDic(const base::Json& object);
  // The items of a menu array in order; elements that are not objects are skipped.
  static std::vector<KSPublicServiceMenuItem> menuItemsFromJsonArray(const base::Json& list);

  std::string id;
  std::string name;
  std::string url;
  uint32_t type = kGroup;
  std::vector<KSPublicServiceMenuItem> subMenuItems;  // groups only
};

struct KSPublicServiceMenu {
  void decodeWithJsonDictionaryArray(const base::Json& list) {
    menuItems = KSPublicServiceMenuItem::menuItemsFromJsonArray(list);
  }
  std::vector<KSPublicServiceMenuItem> menuItems;
};

class KSPublicServiceProfile {
 public:
  // A profile from a dictionary of the account directory ("userID", "name", "descriptions",
  // "thumbnailUrl", ...); the type and the menu stay unset.
  static std::shared_ptr<KSPublicServiceProfile> publicServiceWithProperties(
      const base::Json& dict);
  // Fills the introduction, follow state, global flag and, when the text has a non-empty
  // "menu", the menu from the account's JSON settings. A text that is not a JSON object
  // changes nothing (and is logged).
  void initContent(const std::optional<std::string>& text);

  bool isFollowed() const { return followed; }
  bool isGlobal() const { return global; }

  std::string publicServiceId;
  std::string name;
  std::string introduction;
  std::string portraitUrl;
  std::string owner;
  std::string ownerUrl;
  std::string publicServiceTel;
  std::string histroyMsgUrl;
  device::Coordinate location;
  std::string scope;
  uint32_t publicServiceType = 0;  // 7 or 8
  bool followed = false;
  bool global = false;
  std::shared_ptr<KSPublicServiceMenu> menu;
  base::Json jsonDict;
  // Display switches for whoever shows the profile.
  bool disableMenu = false;
  bool disableInput = false;
};
