// What the account screens share: the end of a sign-in or a registration (the answer becomes the
// archived session and a new tab bar the root), the full-screen pictures read from the bundle by
// path, and the flip between the e-mail and the phone block of the sign-in and sign-up screens.
#pragma once

#include <memory>
#include <string>

#include "app/ui/lable.h"
#include "app/ui/text_input.h"
#include "platform/base/json.h"
#include "platform/ui/image.h"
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

// The flip between the two input blocks: the block in use comes to the front, the other goes
// behind the background picture, and `style_butn` (selected = e-mail mode) flips.
void VLSwitchBlocks(ui::View& screen, ui::View& email_block, ui::View& phone_block,
                    VLButton& style_butn);
