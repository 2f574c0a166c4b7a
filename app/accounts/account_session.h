// What the account screens share: the end of a sign-in or a registration (the answer becomes the
// archived session and a new tab bar the root), the full-screen pictures read from the bundle by
// path, the flip between the e-mail and the phone block of the sign-in and sign-up screens, and
// the page that keeps their main button above the keyboard.
#pragma once

#include <memory>
#include <string>

#include "app/ui/lable.h"
#include "app/ui/text_input.h"
#include "app/ui/view_controller.h"
#include "platform/base/json.h"
#include "platform/base/notification_center.h"
#include "platform/ui/image.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view.h"

class VLAccountSession {
 public:
  // Fills a new session from the answer's "result" and archives it. An answer without a
  // non-empty "userId" and "token" changes nothing and answers false: such a session would look
  // signed in while every request is refused.
  static bool signIn(const base::Json& result);
  // A new tab bar as the root of the application's first window (its services start with it).
  static void showTabBar();
};

// After a new password: the alert "Password reset successfully" on the top-most screen of the
// application's window (over an open picker or alert too); its "OK" makes a new sign-in screen
// inside a new navigation controller the root.
void VLNeedLogin();

// The bundle file "<name>.png" read by path (the @2x file when there is one), not through the
// named-image cache: full-screen pictures are not worth keeping after their screen goes.
std::shared_ptr<ui::Image> VLBundlePicture(const std::string& name);
// "<name>X" on a notched screen, else "<name>".
std::shared_ptr<ui::Image> VLScreenPicture(const std::string& name);

// The white rounded one-line field of the account forms (14-point medium, padded).
std::shared_ptr<VLTextField> VLAccountField(const std::string& place, ui::KeyboardType keyboard,
                                            bool secure);

// The flip between the two input blocks: the block in use comes to the front and shows, the
// other goes to the back (behind the background picture where they lie on the screen's view) and
// hides, and `style_butn` (selected = e-mail mode) flips.
void VLSwitchBlocks(ui::View& screen, ui::View& email_block, ui::View& phone_block,
                    VLButton& style_butn);

// The form of a sign-in or sign-up screen in a clear page from the bar's bottom to the screen's,
// above the background picture: every view of the screen but the background and the bar moves
// into it, in its order, keeping its place on the screen. With the keyboard
// up, VLAccountPageKeyboardAppear ends the page at the keyboard's top and scrolls it so that the
// form's main button rests on the keyboard (it lies below every field, so the field being edited
// shows too), while the bar and its back button stay where they are; the member can still scroll
// the page. VLAccountPageKeyboardDisappear brings the page back.
std::shared_ptr<ui::ScrollView> VLAccountPage(VLViewController& screen, const ui::View& background);
void VLAccountPageKeyboardAppear(ui::ScrollView& page, const ui::View& button,
                                 const base::Notification& noti);
void VLAccountPageKeyboardDisappear(ui::ScrollView& page, const base::Notification& noti);
