/*
 * Presents a folder of image files as a photo library, with no index: each fetch reads the files
 * again and builds its assets from them. The authorization status, shared under a mutex, gates
 * fetching and saving, while rendering goes straight to the path inside the Asset it is given.
 * Asynchronous image requests decode on one serial queue and answer through the caller's executor.
 * Saving encodes, dates and writes a JPEG, then reads it back the way a fetch does.
 */
#include "platform/media/photo_library.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/base/bundle.h"
#include "platform/base/container.h"
#include "platform/base/dispatch.h"
#include "platform/media/exif.h"
#include "platform/media/image_codec.h"
#include "platform/media/image_ops.h"

namespace media {
namespace fs = std::filesystem;
namespace {

// Also the threshold: a result whose longer side is no more than this gets no quick picture first.
constexpr int kDegradedMaxPixels = 64;
constexpr double kSaveQuality = 0.92;

// Asynchronous image requests decode and scale off the caller's thread, in the order asked.
base::SerialQueue& render_queue() {
  // Never destroyed: a request may still be queued while static objects go away at exit.
  static base::SerialQueue* queue = new base::SerialQueue("media.photos");
  return *queue;
}

// The multiplication wraps modulo 2^64 by design. The seed is a parameter so that one name can
// give two different hashes.
uint64_t fnv1a(const std::string& s, uint64_t seed) {
  uint64_t h = seed;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// An identifier that stays the same for the same file name across runs and machines.
std::string identifier_for(const std::string& name) {
  // Two 64-bit hashes supply the 32 hex digits: a fills the first three groups, b the last two.
  // Only the file name counts, so moving a file keeps its identifier and renaming it changes it.
  uint64_t a = fnv1a(name, 0xcbf29ce484222325ULL), b = fnv1a(name, 0x84222325cbf29ce4ULL);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%04X-%012llX/L0/001",
                static_cast<unsigned>(a >> 32), static_cast<unsigned>((a >> 16) & 0xffff),
                static_cast<unsigned>(a & 0xffff), static_cast<unsigned>(b >> 48),
                static_cast<unsigned long long>(b & 0xffffffffffffULL));
  return buf;
}

bool has_image_extension(const fs::path& p) {
  std::string ext = p.extension().string();
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // plain char can hold for non-ASCII bytes.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".gif";
}

// "YYYY:MM:DD HH:MM:SS" or "YYYY-MM-DDTHH:MM:SS[Z]", read as UTC.
std::optional<base::WallTime> parse_date(const std::string& s) {
  int y, mo, d, h, mi, se;
  char a, b, c, e, f;
  // Six numbers and five separators make 11 conversions. %c takes any character, which is how one
  // pattern reads both forms; a trailing Z is left unread.
  if (std::sscanf(s.c_str(), "%4d%c%2d%c%2d%c%2d%c%2d%c%2d", &y, &a, &mo, &b, &d, &c, &h, &e, &mi,
                  &f, &se) != 11) {
    return std::nullopt;
  }
  // Second 60 is let through, so 23:59:60 becomes 00:00:00 of the next day.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(mo),
                                  std::chrono::day(d)};
  // Catches days the month lacks, such as 31 April, or 29 February outside a leap year.
  if (!ymd.ok()) return std::nullopt;
  auto t = std::chrono::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(mi) +
           std::chrono::seconds(se);
  return base::WallTime(std::chrono::duration_cast<base::WallTime::duration>(t.time_since_epoch()));
}

// A file that cannot be examined gets the default time instead of being dropped.
base::WallTime modification_time(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return base::WallTime{};
  return base::WallTime(std::chrono::seconds(st.st_mtim.tv_sec) +
                        std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

// Reads the whole file, and yields nothing when that fails or probe_image does not recognise the
// bytes, whatever the extension says.
std::optional<Asset> asset_for_file(const fs::path& p) {
  auto bytes = read_file_bytes(p.string());
  if (!bytes) return std::nullopt;
  auto info = probe_image(*bytes);
  if (!info) return std::nullopt;
  Asset a;
  a.local_identifier = identifier_for(p.filename().string());
  a.path = p.string();
  a.pixel_width = info->width;
  a.pixel_height = info->height;
  // The date stored in the image wins; a missing or malformed one falls back to the file's
  // modification time.
  auto date = parse_date(info->date_time);
  a.creation_date = date ? *date : modification_time(p);
  return a;
}

// Writes UTC in the first form parse_date reads, so a saved date survives the round trip except
// for fractions of a second.
std::string exif_date(base::WallTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y:%m:%d %H:%M:%S", &tm);
  return buf;
}

// Limited access counts as full access here; no asset is held back because of it.
bool access_granted(PhotoAuthorizationStatus s) {
  return s == PhotoAuthorizationStatus::kAuthorized || s == PhotoAuthorizationStatus::kLimited;
}

}  // namespace

// For 4000x3000 and a 200x200 target the factors are 0.05 and 0.067: fitting takes the smaller and
// gives 200x150, filling takes the larger and gives 267x200. An image without area gives an empty
// rectangle, and a target without area keeps the original size.
PixelRect fitted_size(int w, int h, Size target, ImageContentMode mode) {
  if (w < 1 || h < 1) return PixelRect{};
  if (target.width <= 0 || target.height <= 0) return PixelRect{0, 0, w, h};
  double kx = target.width / w, ky = target.height / h;
  double k = mode == ImageContentMode::kAspectFill ? std::max(kx, ky) : std::min(kx, ky);
  // Never enlarges: a 100x50 image stays 100x50 for a 200x200 target.
  k = std::min(k, 1.0);
  // Very long images keep at least one pixel: 5000x10 fitted into 100x100 would otherwise round to
  // a height of 0.
  int rw = std::max(1, static_cast<int>(std::lround(w * k)));
  int rh = std::max(1, static_cast<int>(std::lround(h * k)));
  return PixelRect{0, 0, rw, rh};
}

PhotoLibrary::PhotoLibrary(std::string folder) : folder_(std::move(folder)) {}

PhotoLibrary& PhotoLibrary::shared() {
  static PhotoLibrary* instance = [] {
    // A folder named this way is used as it stands, neither created nor filled with samples.
    if (const char* env = std::getenv("VELMORA_PHOTO_LIBRARY"); env && *env) {
      return new PhotoLibrary(env);
    }
    fs::path folder = base::Container::root() / "Media" / "Photos";
    std::error_code ec;
    // Samples are copied only when the folder is first made, so deleted ones do not return on the
    // next start.
    if (!fs::exists(folder, ec)) {
      fs::create_directories(folder, ec);
      const fs::path& resources = base::Bundle::main().resource_path();
      fs::path samples = resources / "samples";
      if (!resources.empty() && fs::is_directory(samples, ec)) {
        for (const auto& entry : fs::directory_iterator(samples, ec)) {
          if (entry.is_regular_file() && has_image_extension(entry.path())) {
            fs::copy_file(entry.path(), folder / entry.path().filename(), ec);
          }
        }
      }
    }
    return new PhotoLibrary(folder.string());
  }();
  return *instance;
}

PhotoAuthorizationStatus PhotoLibrary::authorization_status() const {
  std::lock_guard lock(mu_);
  return status_;
}

void PhotoLibrary::set_authorization_status(PhotoAuthorizationStatus status) {
  std::lock_guard lock(mu_);
  status_ = status;
}

void PhotoLibrary::set_prompt_answer(PhotoAuthorizationStatus answer) {
  std::lock_guard lock(mu_);
  prompt_answer_ = answer;
}

void PhotoLibrary::request_authorization(base::Executor& on,
                                         std::function<void(PhotoAuthorizationStatus)> done) {
  PhotoAuthorizationStatus answer;
  {
    std::lock_guard lock(mu_);
    // Only an undetermined status takes the prepared answer; once decided, later requests report
    // the stored status.
    if (status_ == PhotoAuthorizationStatus::kNotDetermined) status_ = prompt_answer_;
    answer = status_;
  }
  // Posted after the lock is released, so `done` may call back into the library even if the
  // executor runs it at once.
  if (done) on.post([done = std::move(done), answer] { done(answer); });
}

std::vector<Asset> PhotoLibrary::fetch_assets() const {
  std::vector<Asset> out;
  // Missing access looks the same to the caller as an empty library.
  if (!access_granted(authorization_status())) return out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder_, ec)) {
    if (!entry.is_regular_file(ec) || !has_image_extension(entry.path())) continue;
    if (auto a = asset_for_file(entry.path())) out.push_back(std::move(*a));
  }
  std::sort(out.begin(), out.end(), [](const Asset& a, const Asset& b) {
    // Directory order is unspecified, so equal dates are settled by file name to keep the result
    // stable.
    if (a.creation_date != b.creation_date) return a.creation_date < b.creation_date;
    return fs::path(a.path).filename() < fs::path(b.path).filename();
  });
  return out;
}

// Each lookup does a complete fetch, so it reads every image again and finds nothing without
// access.
std::optional<Asset> PhotoLibrary::asset_with_identifier(const std::string& id) const {
  for (auto& a : fetch_assets()) {
    if (a.local_identifier == id) return a;
  }
  return std::nullopt;
}

namespace {
Result<Bitmap> render_asset(const Asset& asset, Size target, ImageContentMode mode,
                            ImageResizeMode resize) {
  auto full = decode_image_file(asset.path);
  if (!full) return full;
  if (resize == ImageResizeMode::kNone || target.width <= 0 || target.height <= 0) return full;
  PixelRect r = fitted_size(full->width(), full->height(), target, mode);
  Bitmap scaled = scale(*full, r.width, r.height);
  // Filling overshoots one side, so the middle is cut out: 267x200 for a 200x200 target is cropped
  // from x = 33. The minimum covers images smaller than the target, which were not enlarged.
  if (resize == ImageResizeMode::kExact && mode == ImageContentMode::kAspectFill) {
    int tw = std::min(r.width, static_cast<int>(std::lround(target.width)));
    int th = std::min(r.height, static_cast<int>(std::lround(target.height)));
    scaled = crop(scaled, PixelRect{(r.width - tw) / 2, (r.height - th) / 2, tw, th});
  }
  return scaled;
}
}  // namespace

Result<Bitmap> PhotoLibrary::render(const Asset& asset, Size target, ImageContentMode mode,
                                    ImageResizeMode resize) const {
  return render_asset(asset, target, mode, resize);
}

void PhotoLibrary::request_image(const Asset& asset, Size target, ImageContentMode mode,
                                 const ImageRequestOptions& options, base::Executor& on,
                                 std::function<void(ImageAnswer)> handler) const {
  if (!handler) return;
  if (options.synchronous) {
    // A synchronous request delivers one final picture, whatever the delivery mode.
    handler(ImageAnswer{render_asset(asset, target, mode, options.resize_mode), false});
    return;
  }
  // The asset and options are copied, but the executor is held by reference and must outlive the
  // request.
  render_queue().post([asset, target, mode, options, &on, handler = std::move(handler)] {
    auto image = render_asset(asset, target, mode, options.resize_mode);
    // The quick picture is made from the finished one and posted just ahead of it. A failed render
    // skips it and delivers a single answer carrying the error.
    if (options.delivery_mode == ImageDeliveryMode::kOpportunistic && image.ok() &&
        std::max(image->width(), image->height()) > kDegradedMaxPixels) {
      Bitmap quick = thumbnail(*image, kDegradedMaxPixels);
      on.post([handler, quick = std::move(quick)] { handler(ImageAnswer{quick, true}); });
    }
    on.post([handler, image = std::move(image)] { handler(ImageAnswer{image, false}); });
  });
}

Result<Asset> PhotoLibrary::save_image(const Bitmap& image) {
  if (!access_granted(authorization_status())) {
    return media_error(kMediaNotAuthorized, "photo library access is not authorised");
  }
  auto jpeg = encode_jpeg(image, kSaveQuality);
  if (!jpeg) return jpeg.error();
  auto now = base::clock().now();
  auto bytes = insert_exif_segment(*jpeg, build_exif_segment(Orientation::kUp, exif_date(now)));
  std::error_code ec;
  fs::create_directories(folder_, ec);
  fs::path path;
  // Takes the lowest free number, so gaps are refilled: with 0001 and 0003 present the next is
  // IMG_0002.jpg. A reused name also brings back its identifier.
  for (int n = 1;; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.jpg", n);
    path = fs::path(folder_) / name;
    if (!fs::exists(path, ec)) break;
  }
  if (auto st = write_file_atomic(path.string(), bytes); !st) return st.error();
  // Built from the written file, so the caller gets the same identifier, size and date a later
  // fetch would report.
  auto asset = asset_for_file(path);
  if (!asset) return media_error(kMediaFailed, "saved photo cannot be read back");
  return *asset;
}

}  // namespace media
