// Reads and writes the few EXIF fields the image layer needs (orientation, dates) in a JPEG's
// APP1 segment. Pure functions over bytes: every offset is checked, so damaged input gives
// nothing rather than a crash.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/media/image_ops.h"

namespace media {

struct ExifFields {
  Orientation orientation = Orientation::kUp;
  // "YYYY:MM:DD HH:MM:SS" as stored; the original capture time is preferred over the
  // file's modification time.
  std::string date_time;
};

// The EXIF fields of a JPEG; nullopt when the bytes are no JPEG or carry no EXIF segment.
std::optional<ExifFields> read_jpeg_exif(std::span<const uint8_t> jpeg);

// A complete APP1 segment (marker included) with IFD0 holding the orientation and, when given,
// the date, in little-endian byte order.
std::vector<uint8_t> build_exif_segment(Orientation orientation, const std::string& date_time);

// The JPEG with `segment` placed right after its start-of-image marker (and after a JFIF APP0
// when there is one); an existing EXIF segment is replaced. Empty when `jpeg` is no JPEG.
std::vector<uint8_t> insert_exif_segment(std::span<const uint8_t> jpeg,
                                         std::span<const uint8_t> segment);

}  // namespace media
