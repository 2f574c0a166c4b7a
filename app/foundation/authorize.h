// The one place where a feature asks whether it may use a protected resource of the device
// (photo library, camera, microphone, position, notifications, cellular data) before it uses it:
// undecided asks the person, refused offers the way to the app's page of the system settings,
// granted runs the caller's block. The cellular-data check opens the start-up chain.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/run_loop.h"
#include "platform/device/app_services.h"

class VLAuthorize {
 public:
  using Block = std::function<void()>;
  // Shows an alert with a title, an optional message and one action per button. The program
  // installs the kit's alert on the root screen of its window.
  using AlertPresenter = std::function<void(
      const std::string& title, const std::optional<std::string>& message,
      const std::vector<std::string>& buttons, const std::vector<Block>& actions)>;

  static constexpr char kOops[] = "Oops";
  static constexpr char kUnavailable[] = "Unavailable";
  static constexpr char kAlbumMessage[] =
      "Velmora can not access your photos, please go to settings and enable the photo access for "
      "Velmora";
  static constexpr char kCameraMessage[] =
      "The Camera is disabled for Velmora. Please enable and allow this app to help you upload "
      "photos";
  static constexpr char kMicrophoneMessage[] =
      "Your MicroPhone is disabled for our app. Please enable it and allow this app to help you "
      "record voice messages";
  static constexpr char kNetTitle[] = "Internet Is Not Available";
  static constexpr char kNetMessage[] =
      "It's disconnected. Please allow this app to access your internet";
  static constexpr char kNetAuthKey[] = "netAuth";
  static constexpr int kPushOptions = 7;  // badge, sound, alert
  // How long network: waits for a first report of the cellular-data notifier. A notifier that
  // says nothing by then must not hold the start-up chain for the whole run.
  static constexpr double kNetworkWaitSeconds = 10;

  static VLAuthorize& shared();

  void album(Block block);
  void caram(Block block);
  void microphone(Block block);
  // Never asks: asking for position authorisation belongs to VLLocation.
  void location(Block block);
  void notification(Block block);
  void requirePushAuth(Block block);
  // The block runs at most once per process, at the first report that cellular data is not
  // restricted (or when the notifier has reported nothing within kNetworkWaitSeconds).
  void network(Block block);

  void restricted();
  void gotoSetting(const std::string& message);

  void setAlertPresenter(AlertPresenter presenter) { presenter_ = std::move(presenter); }

  // Forgets the once-mark and the notifier (tests).
  void resetForTesting();

  VLAuthorize(const VLAuthorize&) = delete;
  VLAuthorize& operator=(const VLAuthorize&) = delete;

 private:
  VLAuthorize() = default;
  void present(const std::string& title, const std::optional<std::string>& message,
               const std::vector<std::string>& buttons, const std::vector<Block>& actions) const;
  void networkReport(device::CellularRestriction state);
  void networkDone();

  AlertPresenter presenter_;
  bool network_once_ = false;
  bool network_heard_ = false;
  Block network_block_;
  std::unique_ptr<device::CellularData> cellular_;
  std::optional<base::RunLoop::ScheduleId> network_bound_;
};
