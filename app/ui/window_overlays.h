// Window-wide overlays: named slots on the application's window for the views that stay above
// every screen (sign-out notice, update prompt, daily-reward pop-up, photo browser, location
// banner), and the location banner's presentation: it slides in from the top, can be swiped
// away, comes back 10 s after each swipe while authorisation is missing, and slides out for good
// when authorisation is granted.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/image_view.h"
#include "platform/ui/index_path.h"
#include "platform/ui/window.h"

// The banner's content: an image that opens the application's page of the system settings.
class VLAddrAuthView : public ui::View {
 public:
  explicit VLAddrAuthView(const ui::Rect& frame);
  std::shared_ptr<ui::ImageView> image_vieu;
  void gotoSet();

 protected:
  void didBecomeShared() override;
};

// A one-shot 10-second timer; releasing it first cancels it.
class AddrAuthTMP : public std::enable_shared_from_this<AddrAuthTMP> {
 public:
  static constexpr double kSeconds = 10;
  // Schedules the call; `call` runs 10 s later if this object still lives then.
  static std::shared_ptr<AddrAuthTMP> make();
  std::function<void()> call;

 private:
  AddrAuthTMP() = default;
};

// The entrance of the window's pop-ups: `panel` grows from nothing while turning once about its
// vertical axis over 1 s (keeping its last frame when `keep_end`), and `dim` darkens to black at
// `alpha` over `dim_seconds`. `dim` is held weakly.
void VLPopUpEntrance(ui::View& panel, const std::shared_ptr<ui::View>& dim, double alpha,
                     double dim_seconds, bool keep_end);

// Slots of the window, empty until first set.
std::shared_ptr<VLAddrAuthView> authV(ui::Window& window);
void setAuthV(ui::Window& window, std::shared_ptr<VLAddrAuthView> view);
std::shared_ptr<AddrAuthTMP> tmp(ui::Window& window);
void setTmp(ui::Window& window, std::shared_ptr<AddrAuthTMP> pending);
std::shared_ptr<ui::View> IPV(ui::Window& window);
void setIPV(ui::Window& window, std::shared_ptr<ui::View> view);
// Held weakly: it lapses when that collection view goes away.
std::shared_ptr<ui::View> collections_vieu(ui::Window& window);
void setCollections_vieu(ui::Window& window, const std::shared_ptr<ui::View>& view);
std::optional<std::string> keys_name(ui::Window& window);
void setKeys_name(ui::Window& window, std::optional<std::string> name);
using VLGoneBlock = std::function<std::shared_ptr<ui::View>(const ui::IndexPath&)>;
VLGoneBlock gone(ui::Window& window);
void setGone(ui::Window& window, VLGoneBlock block);
std::shared_ptr<ui::View> signout_vieu(ui::Window& window);
void setSignout_vieu(ui::Window& window, std::shared_ptr<ui::View> view);
std::shared_ptr<ui::View> versn_vieu(ui::Window& window);
void setVersn_vieu(ui::Window& window, std::shared_ptr<ui::View> view);
std::shared_ptr<ui::View> reword_vieu(ui::Window& window);
void setReword_vieu(ui::Window& window, std::shared_ptr<ui::View> view);

// Every banner movement takes this long.
inline constexpr double kVLBannerSeconds = 0.4;

// Schedules realShowAddrAuthV on the main loop, also when called there.
void showAddrAuthV(ui::Window& window);
void realShowAddrAuthV(ui::Window& window);
void addrAuthAnimation(ui::Window& window);
// The member swiped the banner up: out of sight, back in 10 s.
void clearAddrAuthV(ui::Window& window);
// Authorisation granted: out of sight, no re-show.
void removeAddrAuthV(ui::Window& window);
