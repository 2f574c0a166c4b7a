// Positions and the distance between them.
#pragma once

#include "platform/base/clock.h"

namespace device {

struct Coordinate {
  double latitude = 0;
  double longitude = 0;
};

struct Location {
  Coordinate coordinate;
  double altitude = 0;
  double horizontal_accuracy = 0;  // metres; negative means the position is invalid
  double vertical_accuracy = 0;
  base::WallTime timestamp;
};

// Great-circle distance in metres.
double distance_between(const Coordinate& a, const Coordinate& b);

}  // namespace device
