// Reverse geocoding from a table of known places: a position within a place's radius gets that
// place's placemark (the nearest one when several match), any other position an empty answer.
// Tests and the sandbox replace the table and script failures. Answers arrive on the
// executor the caller names.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/executor.h"
#include "platform/device/location.h"
#include "platform/media/result.h"

namespace device {

struct Placemark {
  std::string locality;             // city
  std::string administrative_area;  // state or region
  std::string iso_country_code;     // "US"
  std::string country;
  Location location;
};

struct KnownPlace {
  Coordinate centre;
  double radius_metres = 0;
  Placemark placemark;
};

class Geocoder {
 public:
  // Starts with a table of a few large cities.
  Geocoder();
  explicit Geocoder(std::vector<KnownPlace> table);

  void set_table(std::vector<KnownPlace> table);
  // The next `count` requests fail with `message`.
  void fail_next(int count, std::string message);

  void reverse_geocode(const Location& location, base::Executor& on,
                       std::function<void(base::Result<std::vector<Placemark>>)> done);
  int requests() const;

  static std::vector<KnownPlace> default_table();

 private:
  mutable std::mutex mu_;
  std::vector<KnownPlace> table_;
  int failures_left_ = 0;
  std::string failure_message_;
  int requests_ = 0;
};

}  // namespace device
