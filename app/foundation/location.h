// Where the member is, at the grain of a town: asks for position authorisation during start-up,
// follows the device's position with a coarse filter, reverse-geocodes it into a placemark,
// posts "updateLocation" and sends the position to the API server. While authorisation is
// missing it has the window's location banner shown (the program installs the banner calls).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/request.h"
#include "app/foundation/retry.h"
#include "platform/device/geocoder.h"
#include "platform/device/location_manager.h"

inline constexpr char kVLUpdateLocation[] = "updateLocation";

class VLLocation {
 public:
  static constexpr double kDistanceFilter = 10000;
  static constexpr double kThrottleSeconds = 15;
  static constexpr double kGeocodeRetrySeconds = 10;
  static constexpr double kUploadRetrySeconds = 10;

  static VLLocation& shared();

  // Stores the start-up action and settles the authorisation: asks when undecided, else
  // reacts at once. The action runs exactly once, whatever the person decides.
  void authoize(std::function<void()> block);
  // Has the banner shown when authorisation is missing and no placemark is known.
  void showAddrAuthV();
  void location();
  void stop();
  bool isLocating() const { return isLocating_; }

  const std::optional<device::Placemark>& getPlacemark() const { return placemark_; }
  // The place as the profile screens show it: locality, administrative area and ISO country
  // code, joined with ", ", missing parts left out.
  static std::string placemarkLine(const device::Placemark& place);
  void resetPlacemark(std::optional<device::Placemark> placemark) {
    placemark_ = std::move(placemark);
  }

  // Sends the position; nothing (no block) while no member is signed in.
  void upload(VLSuccess success, VLFail fail);
  // The same, retrying a failure every 10 s while a member is signed in.
  void upload();
  // The JSON body of the position upload.
  base::ParamMap uploadBody() const;

  void startGeocode(const std::optional<device::Location>& location);
  void dealWithAuthCallback(device::LocationAuthorizationStatus status);

  // The manager's reports.
  void didChangeAuthorization();
  void didUpdateLocations(const std::vector<device::Location>& locations);

  // Granted means "when in use" or "always".
  static bool granted(device::LocationAuthorizationStatus status);

  // The window's banner: show when asked, remove once authorisation is granted.
  void setBannerCalls(std::function<void()> show, std::function<void()> remove) {
    show_banner_ = std::move(show);
    remove_banner_ = std::move(remove);
  }

  device::LocationManager& manager();
  device::Geocoder& geocoder() { return geocoder_; }

  // Back to a fresh state: no placemark, no pending calls, a new manager (tests).
  void resetForTesting();

  VLLocation(const VLLocation&) = delete;
  VLLocation& operator=(const VLLocation&) = delete;

 private:
  class Delegate;
  VLLocation() = default;
  void showBanner() const {
    if (show_banner_) show_banner_();
  }

  bool isLocating_ = false;
  bool throttled_ = false;
  uint64_t generation_ = 0;  // drops delayed calls of an earlier reset
  std::optional<device::Placemark> placemark_;
  std::function<void()> authorizeBlock_;
  std::function<void()> show_banner_, remove_banner_;
  device::Geocoder geocoder_;
  VLRetryDelay geocode_delay_{kGeocodeRetrySeconds};
  VLRetryDelay upload_delay_{kUploadRetrySeconds};
  std::shared_ptr<Delegate> delegate_;
  std::unique_ptr<device::LocationManager> manager_;
};
