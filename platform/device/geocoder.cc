/*
 * Answers reverse geocoding requests from an in-memory table, with scripted failures taking
 * precedence over the lookup. One mutex guards the table, the failure script and the request
 * counter, so each request sees a consistent set of them. The answer is settled during the call,
 * and only its delivery goes through the executor. A later set_table therefore doesn't alter an
 * answer already queued.
 */
#include "platform/device/geocoder.h"

namespace device {

std::vector<KnownPlace> Geocoder::default_table() {
  auto place = [](double lat, double lng, double radius_km, const char* city, const char* area,
                  const char* iso, const char* country) {
    KnownPlace p;
    p.centre = Coordinate{lat, lng};
    p.radius_metres = radius_km * 1000;
    p.placemark.locality = city;
    p.placemark.administrative_area = area;
    p.placemark.iso_country_code = iso;
    p.placemark.country = country;
    return p;
  };
  return {
      place(38.9072, -77.0369, 30, "Washington", "DC", "US", "United States"),
      place(40.7128, -74.0060, 40, "New York", "NY", "US", "United States"),
      place(34.0522, -118.2437, 50, "Los Angeles", "CA", "US", "United States"),
      place(41.8781, -87.6298, 40, "Chicago", "IL", "US", "United States"),
      place(51.5074, -0.1278, 35, "London", "England", "GB", "United Kingdom"),
      place(48.8566, 2.3522, 25, "Paris", "Ile-de-France", "FR", "France"),
      place(35.6762, 139.6503, 40, "Tokyo", "Tokyo", "JP", "Japan"),
      place(-33.8688, 151.2093, 40, "Sydney", "NSW", "AU", "Australia"),
  };
}

Geocoder::Geocoder() : table_(default_table()) {}
Geocoder::Geocoder(std::vector<KnownPlace> table) : table_(std::move(table)) {}

void Geocoder::set_table(std::vector<KnownPlace> table) {
  std::lock_guard lock(mu_);
  table_ = std::move(table);
}

void Geocoder::fail_next(int count, std::string message) {
  std::lock_guard lock(mu_);
  failures_left_ = count;
  failure_message_ = std::move(message);
}

int Geocoder::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void Geocoder::reverse_geocode(const Location& location, base::Executor& on,
                               std::function<void(base::Result<std::vector<Placemark>>)> done) {
  using Answer = base::Result<std::vector<Placemark>>;
  std::optional<Answer> answer;
  {
    std::lock_guard lock(mu_);
    ++requests_;
    // Failures are used up before any lookup: after fail_next(2, ...), two requests get the
    // message and the third consults the table.
    if (failures_left_ > 0) {
      --failures_left_;
      answer = Answer(media::media_error(media::kMediaFailed, failure_message_));
    } else {
      const KnownPlace* best = nullptr;
      double best_d = 0;
      for (const auto& p : table_) {
        double d = distance_between(p.centre, location.coordinate);
        // The radius is inclusive, and the strict comparison between distances keeps the earlier
        // table entry on a tie.
        if (d <= p.radius_metres && (!best || d < best_d)) {
          best = &p;
          best_d = d;
        }
      }
      std::vector<Placemark> found;
      if (best) {
        found.push_back(best->placemark);
        // The placemark reports the position asked about, not the centre of the matching place.
        found.back().location = location;
      }
      answer = Answer(std::move(found));
    }
  }
  // Posting happens after the lock is released, so the callback can call this geocoder even if the
  // executor runs it at once.
  if (done) on.post([done = std::move(done), a = std::move(*answer)] { done(a); });
}

}  // namespace device
