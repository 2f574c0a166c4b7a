// The photo library of the profile screen tests: three flat-coloured 480 x 640 photos, so that a
// picture taken from it is told apart from the drawn member photos by its colour alone.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/media/bitmap.h"
#include "platform/media/photo_library.h"

namespace vl_profiles_test {

// The library's photos in the order they are saved.
inline constexpr uint32_t kLibraryColours[] = {0x3F8CFF, 0xFD74AE, 0xFFB14E};

// Saves the three photos; false when the library refuses one.
inline bool fillLibrary(media::PhotoLibrary& library) {
  for (uint32_t colour : kLibraryColours) {
    std::vector<uint8_t> px(480 * 640 * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
      px[i] = static_cast<uint8_t>(colour >> 16);
      px[i + 1] = static_cast<uint8_t>(colour >> 8);
      px[i + 2] = static_cast<uint8_t>(colour);
      px[i + 3] = 255;
    }
    if (!library.save_image(media::Bitmap::from_rgba(480, 640, px.data(), 480 * 4)).ok())
      return false;
  }
  return true;
}

}  // namespace vl_profiles_test
