// The empty state a list or detail screen shows in place of its content: an illustration, a
// title, an explanatory text and, when the screen offers an action, an underlined button. The
// image name and the texts of each of the 17 types come from the bundle's property list "none".
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/ui/attributed_string.h"
#include "platform/ui/image_view.h"
#include "platform/ui/view.h"

class VLLable;
class VLButton;
class VLContentView;

// The empty-state types and the keys of the property list they read.
enum VLNoneType : int64_t {
  kVLNoneMyFavour = 1,
  kVLNoneFavourMe = 2,
  kVLNoneHistory = 3,
  kVLNoneVisitor = 4,
  kVLNoneLikeMe = 5,
  kVLNoneMyLike = 6,
  kVLNoneMyWink = 7,
  kVLNoneWinkMe = 8,
  kVLNoneError = 9,
  kVLNoneBlack = 10,
  kVLNoneData = 11,
  kVLNoneHome = 12,
  kVLNoneChat = 13,
  kVLNoneGift = 14,
  kVLNoneGps = 15,
  kVLNone404 = 16,
  kVLNoneNet = 17,
};

// A plain text (the view's own style) or an attributed one (restyled in place).
using VLNoneText = std::variant<std::monostate, std::string, ui::AttributedString*>;

class VLNoneView : public ui::View {
 public:
  explicit VLNoneView(const ui::Rect& frame);

  std::shared_ptr<ui::ImageView> image_vieu;
  std::shared_ptr<VLLable> title_wrte;
  std::shared_ptr<VLContentView> value_txtvieu;
  std::shared_ptr<VLButton> handle_butn;
  // The button's action; none hides the button.
  std::function<void()> callback;

  // Looks the type up in "none" and shows it.
  void noneType(int64_t type, std::function<void()> callback);
  // "" for a number outside 1-17.
  static std::string keyFromType(int64_t type);
  void icon(const std::optional<std::string>& icon, const std::optional<std::string>& title,
            const VLNoneText& value, const std::optional<std::string>& sender,
            std::function<void()> callback);
  void refresh();
  void configureSender(const std::optional<std::string>& sender);
  void refreshCenter(double distance);
  void clickHandle();

  // The four tables of "none", read once for the process; `reset` reads them again (tests).
  static void reloadTables();

 protected:
  void didBecomeShared() override;

 private:
  // The text as last set, for measuring it (the text view measures nothing itself).
  std::optional<ui::AttributedString> shown_;
};
