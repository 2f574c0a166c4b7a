/*
 * Keeps one process-wide record of the device's place. An authorisation answer reaches
 * dealWithAuthCallback, which starts the updates; a position report passes the throttle into
 * startGeocode, and a successful answer is announced and then uploaded. Failed geocodings and
 * uploads are tried again, with a separate delay for the two. The throttle and retry callbacks
 * look up shared() and compare the generation_ they captured, so work begun before a reset does
 * nothing after it.
 */
#include "app/foundation/location.h"

#include "app/foundation/internal/main_delay.h"
#include "app/foundation/url.h"
#include "app/foundation/user_model.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/device/device_info.h"

// The manager holds its delegate weakly; this one lives as long as the manager.
class VLLocation::Delegate : public device::LocationManagerDelegate {
 public:
  void did_change_authorization(device::LocationManager&) override {
    VLLocation::shared().didChangeAuthorization();
  }
  void did_update_locations(device::LocationManager&,
                            const std::vector<device::Location>& locations) override {
    VLLocation::shared().didUpdateLocations(locations);
  }
  // A failure is logged and changes no state: isLocating_ stays set, since nothing here stops the
  // updates.
  void did_fail(device::LocationManager&, const device::LocationError& error) override {
    base::log_info("VLLocation", "position update failed: " + error.message);
  }
};

namespace {

// A user model without an id counts as signed out, so both the pointer and userId are checked.
bool signed_in() {
  auto member = VLUserModel::shared();
  return member && !member->userId.empty();
}

}  // namespace

VLLocation& VLLocation::shared() {
  // Never destroyed, so a callback that reaches the singleton late still finds it alive.
  static VLLocation* instance = new VLLocation();
  return *instance;
}

bool VLLocation::granted(device::LocationAuthorizationStatus status) {
  return status == device::LocationAuthorizationStatus::kAuthorizedWhenInUse ||
         status == device::LocationAuthorizationStatus::kAuthorizedAlways;
}

// Built on first use and again after a reset. The manager's own hold on the delegate is weak, so
// delegate_ is what keeps it alive.
device::LocationManager& VLLocation::manager() {
  if (!manager_) {
    manager_ = std::make_unique<device::LocationManager>(base::RunLoop::main());
    delegate_ = std::make_shared<Delegate>();
    manager_->set_delegate(delegate_);
    manager_->set_distance_filter(kDistanceFilter);
    manager_->set_desired_accuracy(device::kAccuracyHundredMeters);
  }
  return *manager_;
}

void VLLocation::authoize(std::function<void()> block) {
  // Stored before the status is read: with a decided status dealWithAuthCallback takes the block
  // before this call returns. With an undecided one it waits here for the delegate's report.
  authorizeBlock_ = std::move(block);
  const auto status = device::LocationManager::authorization_status();
  if (status == device::LocationAuthorizationStatus::kNotDetermined) {
    manager().request_when_in_use_authorization();
  } else {
    // Creates the manager even when the answer is a refusal, so that its delegate is in place to
    // hear a later change.
    manager();
    dealWithAuthCallback(status);
  }
}

void VLLocation::didChangeAuthorization() {
  dealWithAuthCallback(device::LocationManager::authorization_status());
}

void VLLocation::dealWithAuthCallback(device::LocationAuthorizationStatus status) {
  const bool decided = status != device::LocationAuthorizationStatus::kNotDetermined;
  if (decided && authorizeBlock_) {
    // Moved out and cleared before the call, so a block that calls back into this class, or a
    // later report, finds nothing left to run.
    auto block = std::move(authorizeBlock_);
    authorizeBlock_ = nullptr;
    block();
  }
  // Repeated granted reports are harmless because location() returns early once updates run. A
  // refusal shows the banner again at each report until a placemark is known.
  if (granted(status)) {
    if (remove_banner_) remove_banner_();
    location();
  } else if (decided && !placemark_) {
    showBanner();
  }
}

void VLLocation::showAddrAuthV() {
  const auto status = device::LocationManager::authorization_status();
  if (status == device::LocationAuthorizationStatus::kNotDetermined || granted(status) ||
      placemark_) {
    return;
  }
  showBanner();
}

void VLLocation::location() {
  if (isLocating_) return;
  manager().start_updating_location();
  // Drops the calls posted with this object as their owner, which here means a waiting upload
  // retry.
  base::RunLoop::main().cancel(this);
  isLocating_ = true;
}

void VLLocation::stop() {
  if (!isLocating_) return;
  manager().stop_updating_location();
  base::RunLoop::main().cancel(this);
  isLocating_ = false;
}

void VLLocation::didUpdateLocations(const std::vector<device::Location>& locations) {
  // Reports inside the window are dropped, not queued: after one at 0 s, one at 5 s is lost and
  // one at 16 s is geocoded. An empty report returns before it can open a window.
  if (throttled_ || locations.empty()) return;
  throttled_ = true;
  vl_internal::delay_main(kThrottleSeconds, [generation = generation_] {
    VLLocation& self = VLLocation::shared();
    // Without this comparison a timer from before a reset could end the new window early.
    if (self.generation_ == generation) self.throttled_ = false;
  });
  startGeocode(locations.front());
}

void VLLocation::startGeocode(const std::optional<device::Location>& location) {
  if (!location) return;
  const device::Location at = *location;
  geocoder_.reverse_geocode(
      at, base::RunLoop::main(),
      [at, generation = generation_](base::Result<std::vector<device::Placemark>> answer) {
        VLLocation& self = VLLocation::shared();
        if (self.generation_ != generation) return;
        if (!answer.ok()) {
          const double delay = self.geocode_delay_.next();
          // The position was captured by value, so the retry asks about the same point. It calls
          // startGeocode directly and so does not pass the throttle.
          vl_internal::delay_main(delay, [at, generation] {
            if (VLLocation::shared().generation_ == generation)
              VLLocation::shared().startGeocode(at);
          });
          return;
        }
        self.geocode_delay_.reset();
        // A place the geocoder does not know leaves the last one it did know.
        if (!answer->empty()) self.placemark_ = answer->front();
        // Posted after placemark_ is stored, so observers read the new value. An unknown place is
        // announced and uploaded too, with the old placemark.
        base::NotificationCenter::shared().post(kVLUpdateLocation);
        // A waiting upload retry is superseded by the upload below; left in place, it would send
        // the position a second time.
        base::RunLoop::main().cancel(&self);
        self.upload();
      });
}

base::ParamMap VLLocation::uploadBody() const {
  base::ParamMap body;
  body.set("deviceNum", device::DeviceInfo::shared().identifier_for_vendor());
  // Coordinates come from the placemark, not from the latest report, so before the first placemark
  // the body holds deviceNum alone.
  if (placemark_) {
    if (!placemark_->locality.empty()) body.set("city", placemark_->locality);
    body.set("lat", placemark_->location.coordinate.latitude);
    body.set("lng", placemark_->location.coordinate.longitude);
    if (!placemark_->administrative_area.empty())
      body.set("state", placemark_->administrative_area);
    if (!placemark_->iso_country_code.empty()) body.set("country", placemark_->iso_country_code);
  }
  return body;
}

void VLLocation::upload(VLSuccess success, VLFail fail) {
  if (!signed_in()) return;
  VLRequest::shared().putB(VLURL::location(), uploadBody(), std::move(success), std::move(fail),
                           nullptr);
}

void VLLocation::upload() {
  upload([](const base::Json&) { VLLocation::shared().upload_delay_.reset(); },
         [generation = generation_](const base::Error&) {
           VLLocation& self = VLLocation::shared();
           // Asked again because the member may have signed out while the request was under way.
           if (self.generation_ != generation || !signed_in()) return;
           base::RunLoop::main().post_after(
               base::seconds(self.upload_delay_.next()),
               [generation] {
                 if (VLLocation::shared().generation_ == generation) VLLocation::shared().upload();
               },
               &self);
         });
}

void VLLocation::resetForTesting() {
  // Reaches the callbacks that cancel(this) does not, such as a geocoder answer still to come.
  ++generation_;
  base::RunLoop::main().cancel(this);
  if (manager_) manager_->stop_updating_location();
  manager_.reset();
  delegate_.reset();
  isLocating_ = false;
  throttled_ = false;
  placemark_.reset();
  authorizeBlock_ = nullptr;
  show_banner_ = nullptr;
  remove_banner_ = nullptr;
  geocoder_.set_table(device::Geocoder::default_table());
  geocode_delay_.reset();
  upload_delay_.reset();
}

// Washington, DC and US give "Washington, DC, US"; with the middle part empty the result is
// "Washington, US", and with all three empty it is "".
std::string VLLocation::placemarkLine(const device::Placemark& place) {
  std::string text;
  for (const std::string* part :
       {&place.locality, &place.administrative_area, &place.iso_country_code}) {
    if (part->empty()) continue;
    if (!text.empty()) text += ", ";
    text += *part;
  }
  return text;
}
