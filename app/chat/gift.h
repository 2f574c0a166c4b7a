// Gifts: the catalogue the app ships (the bundle's "gift" list), the member's coin balance, and
// the send-gift sheet that any screen can put over itself for another member.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/json.h"
#include "platform/ui/geometry.h"

namespace ui {
class ViewController;
}
class VLSelectGiftView;

// One catalogue entry; every field is text as the list holds it.
struct VLGiftModel {
  std::string ID;    // names the picture ("gift<ID>") and is what the server is told
  std::string name;  // already localised
  std::string coin;  // price in coins, shown as is

  void setName(const std::string& key);
  // "gift<ID>" unless a picture name was assigned.
  const std::string& vl_icon();
  void setVl_icon(const std::string& icon) { icon_ = icon; }

  // The catalogue, read once from the bundle's "gift" list in its order (entries that are not
  // dictionaries skipped); empty for good when the list is missing or unreadable.
  static const std::vector<std::shared_ptr<VLGiftModel>>& models();
  // The catalogue of an already read list (what models() does with the bundle's).
  static std::vector<std::shared_ptr<VLGiftModel>> parse(const base::Json& list);

 private:
  std::string icon_;
};

inline constexpr char kVLGetCoins[] = "getCoins";

// Send taps this close after the one that sent (a double tap, a shaky finger) send nothing.
inline constexpr int64_t kVLGiftTapSequenceMs = 500;

// The signed-in member's coin balance as last received.
class VLCoinModel : public std::enable_shared_from_this<VLCoinModel> {
 public:
  static std::shared_ptr<VLCoinModel> shared();
  // Drops the instance (sign-out): an answer still on its way changes nothing.
  static void clear();
  // Has the session's sign-out clear the balance, so the next member never sees this one's.
  static void installSessionHooks();

  int64_t coin = 0;
  // A balance has come from the server (until then `coin` is no balance at all).
  bool loaded = false;
  bool vl_isRequest = false;
  // One request at a time; posts "getCoins" after an answer. A call during a request (after a
  // charge, say) reads once more when it ends, since that answer may predate the charge.
  void getCoins();

 private:
  bool read_again_ = false;
};

// Shows the sheet for `user_id` over `screen` in `frame` of its root view; a second call while
// a sheet is shown there does nothing. An empty id shows nothing.
void VLShowGiftSheet(ui::ViewController& screen, const std::string& user_id, const ui::Rect& frame);
// Told of each gift the server took from a sheet: the entry and how many.
using VLGiftSent = std::function<void(const VLGiftModel& gift, int64_t number)>;
// VLShowGiftSheet whose sends also tell `sent` (the chat screen puts each gift into the
// conversation).
void VLShowGiftSheetThen(ui::ViewController& screen, const std::string& user_id,
                         const ui::Rect& frame, VLGiftSent sent);
// The sheet shown over `screen`, or none.
std::shared_ptr<VLSelectGiftView> VLGiftSheetOf(const ui::ViewController& screen);
// The id the last sheet over `screen` was shown for ("" when none).
std::string VLGiftUserIdOf(const ui::ViewController& screen);
// Installs VLShowGiftSheet as the profile's and the match finder's gift button.
void VLInstallGiftSheet();
