// The location service: authorisation (the person's decision, set by tests and settings, with a
// prompt answer for requests), start and stop of updates, distance filter and accuracy.
// Positions come from a source: a scripted track (each point at a time after the start, on the
// project clock) or a fixed position from VELMORA_LOCATION="lat,lng". Reports reach the
// delegate on the executor the manager was made with.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/executor.h"
#include "platform/device/location.h"
#include "platform/media/clock_timer.h"

namespace device {

enum class LocationAuthorizationStatus {
  kNotDetermined = 0,
  kRestricted = 1,
  kDenied = 2,
  kAuthorizedAlways = 3,
  kAuthorizedWhenInUse = 4,
};

enum class LocationErrorCode { kLocationUnknown = 0, kDenied = 1 };

struct LocationError {
  LocationErrorCode code;
  std::string message;
};

class LocationManager;

class LocationManagerDelegate {
 public:
  virtual ~LocationManagerDelegate() = default;
  virtual void did_change_authorization(LocationManager& manager) = 0;
  virtual void did_update_locations(LocationManager& manager,
                                    const std::vector<Location>& locations) = 0;
  virtual void did_fail(LocationManager& manager, const LocationError& error) = 0;
};

// One point of a scripted track: where the device is `after_seconds` after updates start.
struct TrackPoint {
  double after_seconds = 0;
  Coordinate coordinate;
  double horizontal_accuracy = 65;
};

inline constexpr double kDistanceFilterNone = -1;
inline constexpr double kAccuracyBest = -1;
inline constexpr double kAccuracyNearestTenMeters = 10;
inline constexpr double kAccuracyHundredMeters = 100;
inline constexpr double kAccuracyKilometer = 1000;

class LocationManager {
 public:
  struct Shared;  // state that outlives callbacks in flight

  explicit LocationManager(base::Executor& on);
  ~LocationManager();
  LocationManager(const LocationManager&) = delete;
  LocationManager& operator=(const LocationManager&) = delete;

  // The person's decision, shared by every manager of the process.
  static LocationAuthorizationStatus authorization_status();
  static void set_authorization_status(LocationAuthorizationStatus status);
  // What the person answers at the next prompt (when in use by default).
  static void set_prompt_answer(LocationAuthorizationStatus answer);
  // The positions every manager reports; replaces the fixed position from the environment.
  static void set_track(std::vector<TrackPoint> track);

  // Held weakly.
  void set_delegate(std::weak_ptr<LocationManagerDelegate> delegate);
  void set_distance_filter(double metres);
  double distance_filter() const;
  void set_desired_accuracy(double metres);
  double desired_accuracy() const;

  // Asks when undecided; the answer arrives as an authorisation change.
  void request_when_in_use_authorization();
  void request_always_authorization();

  void start_updating_location();
  void stop_updating_location();
  bool is_updating() const;
  // The last position reported.
  const Location* location() const;

 private:
  void request(LocationAuthorizationStatus wanted);
  void notify_authorization();
  void report(const TrackPoint& point, uint64_t generation);

  base::Executor& on_;
  std::shared_ptr<Shared> self_;
};

}  // namespace device
