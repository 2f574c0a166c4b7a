// The program's application delegate: process-wide defaults before the first screen, the window
// and its first screen from the archived session, the launch payload to the router, the
// start-up chain (cellular data, then position, then notifications, with the version check and
// the upload token), remote-notification registration, links opened in the app and memory
// warnings. Everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/foundation/retry.h"
#include "platform/base/json.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

class AppDelegate {
 public:
  static constexpr uint32_t kWindowBackground = 0x161934;
  static constexpr size_t kUrlCacheMemory = 0x200000;  // 2 MB
  static constexpr size_t kUrlCacheDisk = 0x3200000;   // 50 MB
  static constexpr double kRegisterRetrySeconds = 5;
  static constexpr char kPayloadKey[] = "appData";
  static constexpr char kProbeEnvironment[] = "VELMORA_PROBE_URL";
  static constexpr char kDefaultProbe[] = "https://www.example.com/";

  static AppDelegate& shared();

  // Before launch: URL cache, appearance defaults, Documents kept out of backups.
  static void load();
  // Installs what the subsystems leave to the program: alerts of the permission checks, the
  // location banner, the update prompt, the session hooks, the router's screens.
  void installServices();
  // The deep-link router's screens and the Me tab's reloads.
  static void installRoutes();

  // Launch. `window` is made for the main screen when none is given; `launch_options` may hold
  // the remote-notification payload under "remoteNotification".
  bool didFinishLaunchingWithOptions(const base::Json& launch_options,
                                     std::shared_ptr<ui::Window> window = nullptr);
  const std::shared_ptr<ui::Window>& window() const { return window_; }

  void openProductConfigure();
  void dealWithPush(const base::Json& payload);
  void requireAuthorize();
  void requireLocation();
  void registerPush();
  void configureAll();

  void didRegisterForRemoteNotifications(const std::vector<uint8_t>& token);
  void didFailToRegisterForRemoteNotifications(const std::string& error);
  bool openURL(const std::string& url);
  void didReceiveMemoryWarning();

  // "%02x" of each byte, no separators.
  static std::string deviceTokenText(const std::vector<uint8_t>& token);
  // The probe's address: VELMORA_PROBE_URL, else an always-reachable public page.
  static std::string probeAddress();

  // The signed-out first screen (the entry flow); the tab bar stands in while none is set.
  void setEntryScreen(std::function<std::shared_ptr<ui::ViewController>()> make) {
    entry_ = std::move(make);
  }
  // Where the device token goes (the messaging client).
  void setDeviceTokenSink(std::function<void(const std::string&)> sink) {
    token_sink_ = std::move(sink);
  }

  void resetForTesting();

 private:
  AppDelegate() = default;
  std::shared_ptr<ui::Window> window_;
  std::function<std::shared_ptr<ui::ViewController>()> entry_;
  std::function<void(const std::string&)> token_sink_;
  VLRetryDelay register_delay_{kRegisterRetrySeconds};
  uint64_t generation_ = 0;
};
