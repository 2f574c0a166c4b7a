// Shared set-up of the account screens' tests: the foundation's loopback API server and manual
// clock, the loopback storage for avatar uploads with its token endpoint, a key window on a
// 375-point screen registered as the application's window, the touch driver, a photo library
// with one photo, and empty registration data. Screens are driven like a person would.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/accounts/regiseter_model.h"
#include "app/foundation/internal/test_env.h"
#include "app/foundation/photo.h"
#include "app/foundation/qiniu.h"
#include "app/foundation/screen_metrics.h"
#include "app/ui/navigation_controller.h"
#include "app/ui/view_controller.h"
#include "platform/media/photo_library.h"
#include "platform/ui/appearance.h"
#include "platform/ui/label.h"
#include "platform/ui/pango_text.h"
#include "platform/ui/responder.h"
#include "platform/ui/screenshot.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_measure.h"
#include "platform/ui/touch_driver.h"
#include "platform/ui/window.h"
#include "testkit/storage/storage_server.h"
#include "testkit/storage/upload_token.h"

namespace vl_test {

class AccountsTest : public FoundationTest {
 protected:
  void SetUp() override {
    FoundationTest::SetUp();
    setenv(VLQiNiu::kHostEnvironment, storage.base().c_str(), 1);
    VLQiNiu::shared().resetForTesting();
    testkit::install_upload_token_endpoint(api, storage, 3600);
    api.set_image_host(storage.base());
    VLRegiseterModel::clear();
    vl_internal::ResetScreenMetrics();
    ui::appearance().navigationBarTitle = {ui::Font::system(17, ui::FontWeight::Bold),
                                           ui::Color::white()};
    window = ui::make<ui::Window>();
    window->makeKeyAndVisible();
    VLSetApplicationWindow(window);
    driver = std::make_unique<ui::TouchDriver>(window);
    library.set_authorization_status(media::PhotoAuthorizationStatus::kAuthorized);
    // A 480 x 640 photo (the album lists none smaller than 320 x 480): a left-to-right blue to
    // pink gradient.
    ui::Bitmap photo{480, 640, std::vector<uint8_t>(480 * 640 * 4, 0)};
    for (size_t i = 0; i < photo.rgba.size(); i += 4) {
      photo.rgba[i] = static_cast<uint8_t>(40 + (i / 4) % 480 * 200 / 480);
      photo.rgba[i + 1] = 120;
      photo.rgba[i + 2] = 200;
      photo.rgba[i + 3] = 255;
    }
    ASSERT_TRUE(library
                    .save_image(media::Bitmap::from_rgba(photo.width, photo.height,
                                                         photo.rgba.data(), photo.width * 4))
                    .ok());
    VLPhoto::shared().setLibrary(&library);
    // The album entry asks the device's library for access.
    media::PhotoLibrary::shared().set_authorization_status(
        media::PhotoAuthorizationStatus::kAuthorized);
    // The tab bar a sign-in ends on, with plain screens in place of the feature tabs.
    std::vector<VLTabRoot> tabs;
    for (const auto& [title, image] :
         {std::pair{"Browse", "home"}, std::pair{"Msg", "chat"}, std::pair{"I-match", "match"},
          std::pair{"Moment", "square"}, std::pair{"Me", "center"}}) {
      tabs.push_back({.title = title,
                      .normal = std::string(image) + "_n",
                      .select = std::string(image) + "_s",
                      .make = [name = std::string(title)] {
                        auto screen = std::make_shared<VLViewController>();
                        screen->setTitle(name);
                        return screen;
                      }});
    }
    VLTabBarController::registerTabs(std::move(tabs));
  }

  void TearDown() override {
    ui::Responder::clearFirstResponder();
    window->setRootViewController(nullptr);
    VLTabBarController::registerTabs({});
    VLSetApplicationWindow(nullptr);
    VLPhoto::shared().setLibrary(nullptr);
    media::PhotoLibrary::shared().set_authorization_status(
        media::PhotoAuthorizationStatus::kNotDetermined);
    VLQiNiu::shared().resetForTesting();
    VLRegiseterModel::clear();
    unsetenv(VLQiNiu::kHostEnvironment);
    FoundationTest::TearDown();
    vl_internal::ResetScreenMetrics();
  }

  // Two members who can sign in: Amara by e-mail ("amara@example.com", "tide-42"), Jonas by
  // phone (+44 7700900123, "sail-away").
  void add_known_members() {
    api.add_member({.userId = "10001", .userName = "Amara", .age = 29, .gender = 2});
    ASSERT_TRUE(api.add_sign_in("10001", {.email = "amara@example.com", .password = "tide-42"}));
    api.add_member({.userId = "10002", .userName = "Jonas", .age = 34, .gender = 1});
    ASSERT_TRUE(api.add_sign_in(
        "10002", {.phoneNum = "7700900123", .areaCode = "44", .password = "sail-away"}));
  }

  // `root` inside a navigation controller as the window's root, laid out and on screen.
  template <class T>
  std::shared_ptr<T> show(std::shared_ptr<T> root) {
    window->setRootViewController(VLNavigationController::build(root));
    settle();
    return root;
  }
  // Lets animations, throttles and toasts of the last action finish.
  void settle(double seconds = 0.6) {
    driver->advance(seconds);
    window->layoutIfNeeded();
  }
  // Taps the visible view showing `text` (a button's title finds the button).
  bool tap_text(const std::string& text) {
    auto view = driver->findByText(text);
    const bool tapped = view && driver->tap(*view);
    settle();
    return tapped;
  }
  // Taps the field and types into it.
  template <class Field>
  bool fill(const std::shared_ptr<Field>& field, const std::string& text) {
    if (!field || !driver->tap(*field)) return false;
    field->setText("");
    const bool typed = driver->type(text);
    driver->hideKeyboard();
    return typed;
  }
  // The text of the newest toast on the window or a screen, or "".
  bool shows(const std::string& text) const { return driver->findByText(text) != nullptr; }
  // Pumps the main loop (real sockets answer in real time) until `text` shows.
  bool wait_for_text(const std::string& text) {
    return pump_until([&] { return shows(text); });
  }
  template <class T>
  std::shared_ptr<T> root_as() const {
    return std::dynamic_pointer_cast<T>(window->rootViewController());
  }
  std::shared_ptr<ui::ViewController> top() const {
    auto nav = std::dynamic_pointer_cast<ui::NavigationController>(window->rootViewController());
    return nav ? nav->topViewController() : nullptr;
  }

  // Writes the window as <shots>/<name>_<preset>.png with real text: VELMORA_SHOTS_DIR, else a
  // folder of the temporary directory. The preset is "notched" on a screen with a top inset
  // above the status bar's, else "classic".
  void shoot(const std::string& name) {
    window->layoutIfNeeded();
    ui::ScopedTextMeasurer real(std::make_shared<ui::PangoTextMeasurer>());
    relayout(*window);
    std::string error;
    const std::string preset = window->safeAreaInsets().top > 42 ? "notched" : "classic";
    EXPECT_NE(ui::writeScreenshot(*window, name + "_" + preset, "velmora_accounts", 2, &error), "")
        << error;
    relayout(*window);
    window->layoutIfNeeded();
  }
  // Marks the whole tree for layout, so that texts are measured again.
  static void relayout(ui::View& view) {
    view.setNeedsLayout();
    for (const auto& child : view.subviews()) relayout(*child);
  }

  ui::ScopedScreen screen{ui::Screen::classic375()};
  // The flows that run on both presets: "classic" and "notched".
  static ui::Screen preset(const std::string& name) {
    return name == "notched" ? ui::Screen::notched375() : ui::Screen::classic375();
  }
  ui::ScopedTextMeasurer measurer{std::make_shared<ui::FixedTextMeasurer>()};
  base::TempDir storage_dir;
  testkit::StorageServer storage{{.folder = storage_dir.path()}};
  base::TempDir photos_dir;
  media::PhotoLibrary library{photos_dir.path().string()};
  std::shared_ptr<ui::Window> window;
  std::unique_ptr<ui::TouchDriver> driver;
};

}  // namespace vl_test
