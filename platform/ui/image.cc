// Image decoding, the named-image cache and derived images.
#include "platform/ui/image.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/ui/internal/resources.h"
#include "platform/ui/screen.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace ui {
namespace {

// Guards the map below. It is held for lookups and changes only, not while a file is read and
// decoded.
std::mutex g_cache_mu;
std::map<std::string, std::shared_ptr<Image>>& cache() {
  static std::map<std::string, std::shared_ptr<Image>> c;
  return c;
}

// Decodes at most this many pixels, so a hostile file cannot ask for gigabytes.
constexpr int64_t kMaxPixels = 64LL * 1024 * 1024;

// "name@2x.png" → 2, "name@3x.jpg" → 3, anything else → 1.
double scaleFromName(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < 3) return 1;
  if (path[dot - 1] != 'x' || path[dot - 3] != '@') return 1;
  char digit = path[dot - 2];
  return digit == '2' ? 2 : digit == '3' ? 3 : 1;
}

}  // namespace

std::shared_ptr<Image> Image::fromBytes(const uint8_t* data, size_t size, double scale,
                                        std::string* error) {
  if (!data || size == 0) {
    if (error) *error = "no image data";
    return nullptr;
  }
  if (size > static_cast<size_t>(INT32_MAX)) {
    if (error) *error = "image data too large";
    return nullptr;
  }
  int w = 0, h = 0, channels = 0;
  // Reads only the header, so the pixel limit can be checked before memory for the pixels is
  // allocated.
  if (!stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &channels)) {
    if (error) *error = std::string("cannot decode image: ") + stbi_failure_reason();
    return nullptr;
  }
  // Widened before multiplying, as w * h can overflow an int. 8192 × 8192 is exactly the limit and
  // still passes.
  if (static_cast<int64_t>(w) * h > kMaxPixels) {
    if (error) *error = "image too large: " + std::to_string(w) + "x" + std::to_string(h);
    return nullptr;
  }
  // The final 4 asks for RGBA output whatever the file holds; channels still reports the file's
  // own count.
  unsigned char* pixels = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &channels, 4);
  if (!pixels) {
    if (error) *error = std::string("cannot decode image: ") + stbi_failure_reason();
    return nullptr;
  }
  Bitmap b;
  b.width = w;
  b.height = h;
  b.rgba.assign(pixels, pixels + static_cast<size_t>(w) * h * 4);
  stbi_image_free(pixels);
  return fromBitmap(std::move(b), scale > 0 ? scale : 1);
}

std::shared_ptr<Image> Image::fromFile(const std::string& path, double scale, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + path;
    return nullptr;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  std::string why;
  auto image = fromBytes(bytes.data(), bytes.size(), scale > 0 ? scale : scaleFromName(path), &why);
  if (!image && error) *error = path + ": " + why;
  return image;
}

std::shared_ptr<Image> Image::fromBitmap(Bitmap bitmap, double scale,
                                         ImageOrientation orientation) {
  auto image = std::make_shared<Image>();
  // Held as shared const pixels, so the copies made by resizable, withOrientation and the like use
  // one buffer.
  image->bitmap_ = std::make_shared<const Bitmap>(std::move(bitmap));
  image->scale_ = scale > 0 ? scale : 1;
  image->orientation_ = orientation;
  return image;
}

std::shared_ptr<Image> Image::named(const std::string& name) {
  if (name.empty()) return nullptr;
  {
    // The key is the name alone: an image cached under one screen scale keeps being returned after
    // the scale changes, until clearNamedCache.
    std::lock_guard<std::mutex> lock(g_cache_mu);
    auto it = cache().find(name);
    if (it != cache().end()) return it->second;
  }
  std::string path = internal::imageResourcePath(name, Screen::main().scale);
  if (path.empty()) return nullptr;
  auto image = fromFile(path);
  if (!image) return nullptr;
  image->name_ = name;
  // Retaken after decoding. If two threads miss on one name at once, both decode and the later
  // store stays in the map. Failed loads have returned by now, so they are looked up afresh next
  // time.
  std::lock_guard<std::mutex> lock(g_cache_mu);
  cache()[name] = image;
  return image;
}

void Image::clearNamedCache() {
  std::lock_guard<std::mutex> lock(g_cache_mu);
  cache().clear();
}

Size Image::size() const {
  Size s{bitmap_->width / scale_, bitmap_->height / scale_};
  switch (orientation_) {
    case ImageOrientation::Left:
    case ImageOrientation::Right:
    case ImageOrientation::LeftMirrored:
    case ImageOrientation::RightMirrored:
      return {s.height, s.width};
    default:
      return s;
  }
}

std::shared_ptr<Image> Image::resizable(EdgeInsets caps, ImageResizingMode mode) const {
  auto copy = std::make_shared<Image>(*this);
  copy->caps_ = caps;
  copy->resizing_ = mode;
  return copy;
}

std::shared_ptr<Image> Image::stretchable(double leftCap, double topCap) const {
  Size s = size();
  double px = 1 / scale_;
  // The middle left between the caps is one pixel. A 44 × 30 pixel image at scale 2 is 22 × 15
  // points, so a left cap of 10 gives a right cap of 22 - 10 - 0.5 = 11.5; a top cap of 0 leaves
  // the bottom at 0 too.
  EdgeInsets caps{topCap, leftCap, topCap > 0 ? s.height - topCap - px : 0,
                  leftCap > 0 ? s.width - leftCap - px : 0};
  return resizable(caps, ImageResizingMode::Stretch);
}

std::shared_ptr<Image> Image::withRenderingMode(ImageRenderingMode mode) const {
  auto copy = std::make_shared<Image>(*this);
  copy->rendering_ = mode;
  return copy;
}

std::shared_ptr<Image> Image::withOrientation(ImageOrientation orientation) const {
  auto copy = std::make_shared<Image>(*this);
  // Only the tag changes; the pixels stay as decoded, and size() swaps its sides for the Left and
  // Right kinds.
  copy->orientation_ = orientation;
  return copy;
}

}  // namespace ui
