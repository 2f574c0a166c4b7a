// Pixel operations on bitmaps: crop, quarter turns and flips, orientation to upright, scaling,
// thumbnails bounded by a pixel size and a blur. Each returns a new bitmap; inputs are untouched.
#pragma once

#include "platform/media/bitmap.h"

namespace media {

// How stored pixels must be turned to be seen upright; the numbers are those of the EXIF
// orientation tag (1 = already upright).
enum class Orientation {
  kUp = 1,
  kUpMirrored = 2,
  kDown = 3,
  kDownMirrored = 4,
  kLeftMirrored = 5,
  kRight = 6,
  kRightMirrored = 7,
  kLeft = 8,
};

// Orientation from a tag value; anything outside 1..8 counts as upright.
Orientation orientation_from_tag(int value);
// True for the orientations whose upright picture swaps width and height.
bool orientation_swaps_axes(Orientation o);

// The part of `source` inside `rect`, clipped to the bitmap; empty when nothing is left.
Bitmap crop(const Bitmap& source, PixelRect rect);
// Turns by `turns` quarter turns clockwise (negative turns go counter-clockwise).
Bitmap rotate_quarter_turns(const Bitmap& source, int turns);
Bitmap flip_horizontal(const Bitmap& source);
Bitmap flip_vertical(const Bitmap& source);
// The upright picture of pixels stored with orientation `o`.
Bitmap apply_orientation(const Bitmap& source, Orientation o);

// Resamples to exactly width × height (alpha-aware filter); empty for sizes below 1.
Bitmap scale(const Bitmap& source, int width, int height);
// The size that fits `source` into `max_pixel_size` on its longer side, keeping the aspect
// ratio; never larger than the source, never below 1 × 1.
PixelRect thumbnail_size(int width, int height, int max_pixel_size);
// A copy whose longer side is at most `max_pixel_size` (never enlarged).
Bitmap thumbnail(const Bitmap& source, int max_pixel_size);

// Three passes of a box blur of `radius` pixels, which approaches a gaussian of the same
// spread; radius 0 returns a copy.
Bitmap blur(const Bitmap& source, int radius);

}  // namespace media
