// Shared set-up of the photo-picking tests: a fresh container, a photo library in a temporary
// folder seeded with the bundle's sample photos (dated oldest to newest in name order), access
// to it and to the camera as each test sets, the permission prompts shown as the kit's alerts,
// and a host screen in a navigation controller that receives picked images.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/foundation/authorize.h"
#include "app/foundation/photo.h"
#include "app/foundation/vl_thread.h"
#include "app/ui/album_entry.h"
#include "app/ui/alert.h"
#include "app/ui/asset_protocol.h"
#include "app/ui/image_picker_view.h"
#include "app/ui/kit_test_env.h"
#include "app/ui/navigation_controller.h"
#include "app/ui/view_controller.h"
#include "app/ui/window_overlays.h"
#include "platform/base/bundle.h"
#include "platform/base/container.h"
#include "platform/media/camera.h"
#include "platform/media/capture_authorization.h"
#include "platform/ui/render.h"
#include "platform/ui/render_surface.h"

namespace picking_test {

// A screen that takes what the entry points hand it.
class Host : public VLViewController, public VLAssetProtocol {
 public:
  bool edit = false;
  std::vector<VLImageRef> got;
  void vl_getAsset(VLImageRef image) override { got.push_back(std::move(image)); }
  bool vl_needEdit() override { return edit; }
  const char* className() const override { return "Host"; }
};

inline const char* const kSamples[] = {"city_night", "garden", "mountains", "small_sticker",
                                       "sunset"};

class PickingTest : public KitTest {
 protected:
  PickingTest() {
    window_->setBackgroundColor(ui::Color::rgb(0x161934));
    namespace fs = std::filesystem;
    const fs::path samples = base::Bundle::main().resource_path() / "samples";
    const auto now = fs::file_time_type::clock::now();
    int age = 10;
    for (const char* name : kSamples) {
      const fs::path to = photos_.path() / (std::string(name) + ".png");
      fs::copy_file(samples / (std::string(name) + ".png"), to);
      fs::last_write_time(to, now - std::chrono::hours(age--));
    }
    library_.set_authorization_status(media::PhotoAuthorizationStatus::kAuthorized);
    VLPhoto::shared().setLibrary(&library_);
    setAccess(media::PhotoAuthorizationStatus::kAuthorized);
    media::CaptureAuthorization::shared().set_status(
        media::CaptureMediaType::kVideo, media::CaptureAuthorizationStatus::kAuthorized);
    media::Camera::shared().set_source_available(true);
    VLAuthorize::shared().setAlertPresenter([this](const std::string& title,
                                                   const std::optional<std::string>& message,
                                                   const std::vector<std::string>& buttons,
                                                   const std::vector<VLAuthorize::Block>& actions) {
      std::vector<VLAlertBlock> blocks;
      for (const auto& a : actions) {
        blocks.push_back([a](ui::AlertAction&) {
          if (a) a();
        });
      }
      vl_alert(*nav->topViewController(), title, message, buttons, blocks);
    });
    host = std::make_shared<Host>();
    host->setTitle("Profile");
    nav = VLNavigationController::build(host);
    window_->setRootViewController(nav);
    setAsset_delegate(*host, host);
    advance(0.5);
  }
  ~PickingTest() override {
    if (auto w = VLFirstWindow()) removeImagePickerView(*w);
    // Background renders still running must not answer into the next test.
    base::RunLoop::main().run_until(
        [] { return VLThread::shared().available_permits() == VLThread::kMaxConcurrent; },
        std::chrono::seconds(10));
    base::RunLoop::main().discard_all();
    VLAuthorize::shared().setAlertPresenter(nullptr);
    VLPhoto::shared().setLibrary(nullptr);
    media::PhotoLibrary::shared().set_authorization_status(
        media::PhotoAuthorizationStatus::kNotDetermined);
    media::CaptureAuthorization::shared().set_status(
        media::CaptureMediaType::kVideo, media::CaptureAuthorizationStatus::kNotDetermined);
    media::Camera::shared().set_source_available(true);
  }

  // What the access check reads.
  void setAccess(media::PhotoAuthorizationStatus status) {
    media::PhotoLibrary::shared().set_authorization_status(status);
  }

  // Pumps the main loop (background renders answer on it) until `done`, with time moving on the
  // project clock in small steps so animations and delays end too.
  bool until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      base::RunLoop::main().run_until([] { return true; }, std::chrono::milliseconds(5));
      advance(0.05);
    }
    return true;
  }
  std::shared_ptr<ui::ViewController> top() const { return nav->topViewController(); }

  // The window drawn by the renderer into VELMORA_SHOT_DIR (else ./screenshots), read back.
  ui::RenderSurface shoot(const std::string& name) {
    window_->layoutIfNeeded();
    const char* env = std::getenv("VELMORA_SHOT_DIR");
    const auto dir =
        env && *env ? std::filesystem::path(env) : std::filesystem::current_path() / "screenshots";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / (name + ".png")).string();
    ui::Renderer renderer(2);
    std::string error;
    EXPECT_TRUE(renderer.writePng(*window_, path, &error)) << error;
    auto back = ui::RenderSurface::load_png(path, &error);
    EXPECT_TRUE(back) << error;
    return back ? std::move(*back) : ui::RenderSurface(1, 1);
  }

  base::TempDir home_;
  base::ScopedContainerRoot root_{home_.path()};
  base::TempDir photos_;
  media::PhotoLibrary library_{photos_.path().string()};
  std::shared_ptr<Host> host;
  std::shared_ptr<VLNavigationController> nav;
};

}  // namespace picking_test
