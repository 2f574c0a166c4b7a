// The forced sign-out notice: when the API server refuses the member's token or the messaging
// service ends the connection, the session is already gone; the notice says so with its own
// fixed text and its "OK" makes the entry screen the window's root. At most one notice is open
// per window (its slot), and nothing behind it can be touched.
#pragma once

#include <memory>
#include <string>

#include "app/ui/lable.h"
#include "platform/ui/image_view.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"

class VLLogoutView : public ui::View {
 public:
  static constexpr char kText[] =
      "Your account has been logged out. Any question, please contact us on Sign In page";

  // `title` is what the caller handed in; the notice shows kText whatever it is.
  explicit VLLogoutView(const std::string& title);
  std::shared_ptr<ui::ImageView> bg_vieu;
  std::shared_ptr<VLLable> value_wrte;
  std::shared_ptr<VLGradientButton> sure_butn;

  // The card grows from nothing while the backdrop darkens, in 0.5 s.
  void animation();

 protected:
  void didBecomeShared() override;
};

// Shows the notice on the window unless one is open there already.
void showOffline(ui::Window& window, const std::string& text);
// "OK": the notice, the daily-reward popup, any other popup left on the window and the window's
// overlays go; a new entry screen inside a new navigation controller becomes the root.
void clickLogout(ui::Window& window);
// Makes the request layer's forced sign-out show this notice.
void VLInstallSignOutNotice();
