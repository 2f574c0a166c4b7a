/*
 * Computes great-circle distance with the haversine formula; one degree of latitude comes to about
 * 111,195 metres.
 */
#include "platform/device/location.h"

#include <cmath>
#include <numbers>

namespace device {

double distance_between(const Coordinate& a, const Coordinate& b) {
  constexpr double kEarthRadius = 6371008.8;
  constexpr double kRad = std::numbers::pi / 180.0;
  double dlat = (b.latitude - a.latitude) * kRad, dlng = (b.longitude - a.longitude) * kRad;
  double h = std::sin(dlat / 2) * std::sin(dlat / 2) + std::cos(a.latitude * kRad) *
                                                           std::cos(b.latitude * kRad) *
                                                           std::sin(dlng / 2) * std::sin(dlng / 2);
  // Rounding can lift the root just above 1 for nearly opposite points, where asin would return
  // NaN.
  return 2 * kEarthRadius * std::asin(std::min(1.0, std::sqrt(h)));
}

}  // namespace device
