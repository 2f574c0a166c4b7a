/*
 * Helpers for message text, pictures, paths and network words, kept free of state apart from one
 * replaceable telephony reader behind a mutex. The picture operations work out a scale, pass
 * through one drawing helper that refuses unusable sizes, and where bytes are wanted end in one
 * JPEG helper. Failure travels up as an empty optional, so a caller sees the same result whether
 * drawing or encoding failed. Path correction builds on the local-path check, and the network
 * descriptions combine the cached reachability status with what the telephony reader reports.
 */
#include "messaging/infra/utilities.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "messaging/infra/fw_log.h"
#include "messaging/infra/local_configuration.h"
#include "messaging/infra/reachability.h"
#include "platform/base/base64.h"
#include "platform/base/container.h"
#include "platform/device/device_info.h"
#include "platform/media/image_codec.h"
#include "platform/media/image_ops.h"
#include "platform/ui/text_measure.h"

namespace fs = std::filesystem;

namespace {

constexpr char kSourceTag[] = "KSUtilities";
// An image message above this many JPEG bytes at full quality is encoded again at 0.7.
constexpr size_t kImageMessageBytes = 512000;
constexpr double kThumbnailStripRatio = 2.4;
// Serves twice: as the length kept along the long side, and as the divisor in the scale of long
// pictures.
constexpr double kThumbnailStrip = 240;

void Warn(const std::string& text) {
  KSFwLog::log(KSLogLevelW, KSLogTypeDEB, kSourceTag, "\"" + text + "\"");
}

// The lambda takes unsigned char because tolower is undefined for negative values, which bytes
// above 0x7F would be where char is signed.
std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

int Pixels(double points) { return std::max(1, static_cast<int>(std::lround(points))); }

// `image` drawn at `width` × `height` points.
std::optional<KSImage> Drawn(const KSImage& image, double width, double height) {
  // The negated comparisons also catch NaN, which would pass a plain "width < 0.5". From 0.5
  // upwards a side rounds to at least one pixel; the upper bound limits the memory one bitmap can
  // ask for.
  if (image.empty() || !(width >= 0.5) || !(height >= 0.5) || width > 16384 || height > 16384) {
    return std::nullopt;
  }
  media::Bitmap out = media::scale(image, Pixels(width), Pixels(height));
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<KSBytes> Jpeg(const KSImage& image, double quality) {
  if (image.empty()) return std::nullopt;
  auto bytes = media::encode_jpeg(image, quality);
  if (!bytes.ok()) return std::nullopt;
  return KSBytes(bytes.value().begin(), bytes.value().end());
}

// Guards the function object returned by TelephonyReader(); hold it for every access to that
// reference. Both are function-local statics, so they are constructed on first use, even during
// another file's static initialisation.
std::mutex& TelephonyMutex() {
  static std::mutex mu;
  return mu;
}
std::function<KSTelephonyInfo()>& TelephonyReader() {
  static std::function<KSTelephonyInfo()> reader = [] { return KSTelephonyInfo{}; };
  return reader;
}
KSTelephonyInfo Telephony() {
  // The reader is copied under the lock and run after its release. The mutex is not recursive, so
  // a reader that itself called setTelephonyReader would otherwise deadlock, and a slow one would
  // hold up other threads.
  std::function<KSTelephonyInfo()> reader;
  {
    std::lock_guard<std::mutex> hold(TelephonyMutex());
    reader = TelephonyReader();
  }
  // An empty function can be installed too; calling it would throw, so it counts as a reader with
  // nothing to report.
  return reader ? reader() : KSTelephonyInfo{};
}

}  // namespace

// Collects six bits per character and writes three bytes after every fourth. Since "=" is skipped
// rather than taken as the end, characters after padding continue the current group. Empty text
// gives empty bytes, not a failure.
std::optional<KSBytes> KSUtilities::dataWithBase64EncodedString(std::string_view text) {
  static constexpr auto kValue = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  KSBytes out;
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t group = 0;
  int count = 0;
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 0x7F) return std::nullopt;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '=') {
      continue;
    }
    const int v = kValue(c);
    if (v < 0) return std::nullopt;
    group = (group << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<char>(group >> 16));
      out.push_back(static_cast<char>((group >> 8) & 0xFF));
      out.push_back(static_cast<char>(group & 0xFF));
      group = 0;
      count = 0;
    }
  }
  // One leftover character carries only six bits, too few for a byte.
  if (count == 1) return std::nullopt;
  // Two characters hold 12 bits, of which the top 8 are the byte: "TQ" is 19 and 16, so the group
  // is 1232, and 1232 >> 4 is 77, "M". The low 4 bits are dropped unchecked.
  if (count == 2) out.push_back(static_cast<char>(group >> 4));
  // Three characters hold 18 bits, giving two bytes and 2 dropped bits: "TWE" makes 79236, where
  // >> 10 gives 77 "M" and >> 2, masked, gives 97 "a".
  if (count == 3) {
    out.push_back(static_cast<char>(group >> 10));
    out.push_back(static_cast<char>((group >> 2) & 0xFF));
  }
  return out;
}

std::string KSUtilities::base64EncodedStringFrom(std::string_view bytes) {
  return base::base64_encode(bytes);
}

ui::Size KSUtilities::getTextDrawingSize(const std::string& text, const ui::Font& font,
                                         ui::Size constrainedSize) {
  if (text.empty()) return {};
  const ui::AttributedString attributed(text);
  ui::TextLayoutOptions options;
  options.maxWidth = constrainedSize.width;
  ui::TextLayoutResult all = ui::textMeasurer().measure(attributed, font, options);
  // The first pass has no line limit, so its height shows whether a second pass is needed. The
  // lineCount test also keeps the division below from dividing by zero.
  if (all.lineCount > 0 && all.size.height > constrainedSize.height) {
    // Only the lines that fit are shown; the measurer cuts the last of them.
    const double line = all.size.height / all.lineCount;
    options.maxLines = std::max(1, static_cast<int>(constrainedSize.height / line));
    all = ui::textMeasurer().measure(attributed, font, options);
  }
  // Rounded up to whole points so that a view of this size does not clip the text.
  return {std::ceil(std::min(all.size.width, constrainedSize.width)), std::ceil(all.size.height)};
}

// Turns each line break into one space, with "\r\n" counting as a single break: "a\r\nb" becomes
// "a b". A "\r" without "\n" after it stays.
std::string KSUtilities::getNowrapString(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out.push_back(' ');
      ++i;
    } else if (text[i] == '\n') {
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string KSUtilities::encodeURL(std::string_view text) {
  // The space separators of Unicode in UTF-8, and the tab.
  static const std::vector<std::string> kSpaces = [] {
    std::vector<std::string> v = {
        "\t", " ", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    // U+2000 to U+200A, built as three UTF-8 bytes: 0x2003 becomes E2 80 83.
    for (int c = 0x2000; c <= 0x200A; ++c) {
      v.push_back({static_cast<char>(0xE2), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                   static_cast<char>(0x80 | (c & 0x3F))});
    }
    return v;
  }();
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool matched = false;
    // Compares whole byte sequences at the current position. In valid UTF-8 a match cannot begin
    // inside another character, because lead and continuation bytes never coincide. A "%" is
    // copied as it is, so text already encoded is not encoded twice.
    for (const std::string& space : kSpaces) {
      if (text.substr(i, space.size()) == space) {
        for (unsigned char c : space) {
          out += '%';
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        }
        i += space.size();
        matched = true;
        break;
      }
    }
    if (!matched) out += text[i++];
  }
  return out;
}

bool KSUtilities::checkChatroomKey(const std::optional<std::string>& key) {
  // The empty key needs its own test, since all_of is true for an empty range.
  if (!key || key->empty()) return false;
  return std::all_of(key->begin(), key->end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '=' || c == '_' || c == '-';
  });
}

std::optional<KSImage> KSUtilities::generateThumbnail(const KSImage& image,
                                                      media::Size targetSize) {
  std::optional<KSImage> out;
  if (!image.empty()) {
    const double w = image.width(), h = image.height();
    const double tw = targetSize.width, th = targetSize.height;
    // Pictures less than 2.4 times as long as they are wide, either way round, are fitted whole
    // into the target; the others are scaled by their short side and cut.
    if (w / h < kThumbnailStripRatio && h / w < kThumbnailStripRatio) {
      const double s = std::min(tw / w, th / h);
      out = Drawn(image, w * s, h * s);
    } else {
      const bool wide = w / h > kThumbnailStripRatio;
      // For a 1000 × 200 picture and a 240 × 240 target, s is 240 * 100 / 200 / 240 = 0.5. It is
      // drawn at 500 × 100, then cut to 240 × 100 starting at x = 130.
      const double s = wide ? th * 100 / h / kThumbnailStrip : tw * 100 / w / kThumbnailStrip;
      out = Drawn(image, w * s, h * s);
      if (out) {
        // The centred strip of 240 along the long side.
        const int strip = static_cast<int>(kThumbnailStrip);
        // A drawing no longer than the strip stays whole. A ratio of exactly 2.4 also gets here,
        // but neither branch cuts it.
        if (wide && out->width() > strip) {
          *out = media::crop(*out, {(out->width() - strip) / 2, 0, strip, out->height()});
        } else if (!wide && h / w > kThumbnailStripRatio && out->height() > strip) {
          *out = media::crop(*out, {0, (out->height() - strip) / 2, out->width(), strip});
        }
      }
    }
  }
  if (!out || out->empty()) {
    Warn("could not scale image");
    return std::nullopt;
  }
  return out;
}

// Fits the whole picture inside the target with its proportions kept and cuts nothing: 400 × 200
// into 100 × 100 gives 100 × 50. A smaller picture is enlarged.
std::optional<KSImage> KSUtilities::imageByScalingAndCropSize(const KSImage& image,
                                                              media::Size targetSize) {
  std::optional<KSImage> out;
  if (!image.empty()) {
    const double s = std::min(targetSize.width / image.width(), targetSize.height / image.height());
    out = Drawn(image, image.width() * s, image.height() * s);
  }
  if (!out) Warn("could not scale image");
  return out;
}

std::optional<KSImage> KSUtilities::scaleImage(const KSImage& image, float toScale) {
  return Drawn(image, image.width() * static_cast<double>(toScale),
               image.height() * static_cast<double>(toScale));
}

// Unlike imageByScalingAndCropSize, the result has the requested size in whole pixels: the fitted
// picture is centred on a new canvas. A 100 × 50 picture in 100 × 100 keeps its scale and starts
// at y = 25.
std::optional<KSImage> KSUtilities::scaleToSize(media::Size size, const KSImage& original) {
  if (original.empty() || !(size.width >= 1) || !(size.height >= 1) || size.width > 16384 ||
      size.height > 16384) {
    return std::nullopt;
  }
  const float f = std::min(static_cast<float>(size.width) / static_cast<float>(original.width()),
                           static_cast<float>(size.height) / static_cast<float>(original.height()));
  auto drawn = Drawn(original, original.width() * static_cast<double>(f),
                     original.height() * static_cast<double>(f));
  if (!drawn) return std::nullopt;
  KSImage canvas(static_cast<int>(size.width), static_cast<int>(size.height));
  const int x0 = static_cast<int>((canvas.width() - drawn->width()) / 2.0);
  const int y0 = static_cast<int>((canvas.height() - drawn->height()) / 2.0);
  for (int y = 0; y < drawn->height(); ++y) {
    for (int x = 0; x < drawn->width(); ++x) canvas.set_pixel(x0 + x, y0 + y, drawn->pixel(x, y));
  }
  return canvas;
}

std::optional<KSBytes> KSUtilities::compressedImageWithMaxDataLength(const KSImage& image,
                                                                     uint64_t maxDataLength) {
  auto best = Jpeg(image, 1.0);
  if (!best || best->size() <= maxDataLength) return best;
  // The share of bytes allowed becomes the quality: 1,000,000 bytes against a limit of 250,000
  // gives 0.25. JPEG size does not follow quality linearly, and this second result is not
  // measured.
  return Jpeg(image, static_cast<double>(maxDataLength) / static_cast<double>(best->size()));
}

std::optional<KSBytes> KSUtilities::compressedImageAndScalingSize(const KSImage& image,
                                                                  media::Size targetSize,
                                                                  uint64_t maxDataLen) {
  auto scaled = imageByScalingAndCropSize(image, targetSize);
  if (!scaled) return std::nullopt;
  return compressedImageWithMaxDataLength(*scaled, maxDataLen);
}

std::optional<KSBytes> KSUtilities::compressedImageAndScalingSize(
    const std::optional<KSImage>& image, media::Size targetSize, float percent) {
  if (!image) return std::nullopt;
  // A picture smaller than the target both ways keeps its size. Otherwise at least one ratio is 1
  // or less, so this overload never enlarges, while the one taking a byte limit can.
  if (targetSize.width > image->width() && targetSize.height > image->height()) {
    return Jpeg(*image, percent);
  }
  auto scaled = imageByScalingAndCropSize(*image, targetSize);
  if (!scaled) return std::nullopt;
  return Jpeg(*scaled, percent);
}

std::optional<KSBytes> KSUtilities::compressedImage(const KSImage& image, float percent) {
  return Jpeg(image, percent);
}

media::Size KSUtilities::compressedSize(double w, double h, double m) {
  const media::Size unchanged{w, h};
  const media::Size width_m{m, h * m / w};
  const media::Size height_m{w * m / h, m};
  if (w > m && h > m) {
    // Up to a ratio of 2 the longer side is brought to m; beyond it the shorter side is, so that
    // long pictures stay legible. With m = 1000, 2000 × 1500 becomes 1000 × 750, but 3000 × 1200
    // becomes 2500 × 1000.
    if (w > h) return w / h <= 2 ? width_m : height_m;
    return h / w <= 2 ? height_m : width_m;
  }
  // Only the height reaches m here. With m = 1000, 800 × 1200 becomes about 667 × 1000, while 400
  // × 1200, at ratio 3, stays.
  if (w <= m && m <= h) return h / w <= 2 && !(w == m && h == m) ? height_m : unchanged;
  // For a picture only wider than m, say 1000: 1500 × 900 becomes 1000 × 600, and 2400 × 900
  // stays.
  return w / h <= 2 ? width_m : unchanged;
}

std::optional<KSBytes> KSUtilities::compressImage(const KSImage& image) {
  if (image.empty()) return std::nullopt;
  const KSLocalConfiguration& config = KSLocalConfiguration::sharedInstance();
  const double m = std::max(config.imageWidth(), config.imageHeight());
  const media::Size size = compressedSize(image.width(), image.height(), m);
  auto drawn = Drawn(image, size.width, size.height);
  if (!drawn) return std::nullopt;
  auto bytes = Jpeg(*drawn, 1.0);
  // Encodes from the drawn bitmap again, not from the first JPEG, so the losses of two encodings
  // do not add up.
  if (bytes && bytes->size() > kImageMessageBytes) return Jpeg(*drawn, 0.7);
  return bytes;
}

bool KSUtilities::isOpaque(const KSImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    const uint8_t* row = image.row(y);
    for (int x = 0; x < image.width(); ++x) {
      // Alpha is the last of the four bytes of a pixel; the first value below 255 ends the scan. A
      // picture without pixels gives false.
      if (row[4 * x + 3] != 255) return true;
    }
  }
  return false;
}

bool KSUtilities::isLocalPath(std::string_view text) {
  if (text.empty()) return false;
  const std::string lower = Lower(text.substr(0, 8));
  return lower.rfind("/", 0) == 0 || lower.rfind("~", 0) == 0 || lower.rfind("file:///", 0) == 0;
}

bool KSUtilities::isRemoteUrl(std::string_view text) {
  if (text.empty()) return false;
  const std::string lower = Lower(text.substr(0, 4));
  // "http" covers "https" as well.
  return lower.rfind("http", 0) == 0 || lower.rfind("ftp", 0) == 0;
}

std::string KSUtilities::getCorrectedFilePath(const std::string& path) {
  if (!isLocalPath(path)) return path;
  std::string on_disk = path;
  if (Lower(path.substr(0, 7)) == "file://") on_disk = path.substr(7);
  std::error_code ec;
  // With the error code exists does not throw; a failed check counts as absent and goes on to the
  // correction.
  if (fs::exists(on_disk, ec)) return path;

  std::string search = path;
  static constexpr std::string_view kSimulator = "/Library/Developer/CoreSimulator";
  for (size_t at = search.find(kSimulator); at != std::string::npos;
       at = search.find(kSimulator, at + 1)) {
    // Hides the "Library" of a simulator's own location, which would otherwise be found before the
    // folder inside the home. The replacement has the same length, so offsets found in search also
    // hold in path.
    search.replace(at, kSimulator.size(), "/xxxxxxx/Developer/CoreSimulator");
  }
  size_t earliest = std::string::npos;
  for (std::string_view folder : {"Documents", "Library", "tmp"}) {
    // npos is the largest size_t, so a folder that is not found never wins the minimum. In
    // "/old/Documents/Library/a" the cut falls at "Documents".
    earliest = std::min(earliest, search.find(folder));
  }
  if (earliest == std::string::npos) return path;
  const fs::path tail(path.substr(earliest));
  // The corrected path stays inside the home.
  for (const fs::path& part : tail) {
    if (part == "..") return path;
  }
  return (base::Container::root() / tail).string();
}

std::string KSUtilities::getFileStoragePath() {
  return (base::Container::root() /
          KSLocalConfiguration::sharedInstance().fileMessageRelativePath())
      .string();
}

bool KSUtilities::excludeBackupKeyForURL(const fs::path& url) {
  const base::Status done = base::Container::set_excluded_from_backup(url, true);
  if (done.ok()) return true;
  // Only the last part of the path is passed to the log, not its folders.
  KSFwLog::log(KSLogLevelW, KSLogTypeDEB, kSourceTag,
               "\"*** [Error occurs while excluding %@ from backup!]:%@\"",
               {url.filename().string(), done.error().message});
  return false;
}

std::string KSUtilities::keshDocumentsDirectory() {
  return applicationDocumentsDirectory() + "/zi.dezadavuz";
}

std::string KSUtilities::keshImageCacheDirectory() {
  return base::Container::caches().string() + "/KeshCloud";
}

std::string KSUtilities::applicationDocumentsDirectory() {
  return (base::Container::root() / "Documents").string();
}

const base::DateFormatter& KSUtilities::getDateFormatter() {
  // Built once, on the first call, and shared by all callers. The quoted parts of the pattern are
  // literal separators.
  static const base::DateFormatter formatter("yyyy'-'MM'-'dd' 'HH':'mm':'ss");
  return formatter;
}

std::string KSUtilities::currentSystemTime() {
  return getDateFormatter().format(base::now_seconds());
}

std::string KSUtilities::currentCarrier() {
  const KSTelephonyInfo info = Telephony();
  // Codes "123" and "45" give "12345"; with the default reader the result is empty.
  return info.mobileCountryCode + info.mobileNetworkCode;
}

std::optional<std::string> KSUtilities::networkWordForStatus(int64_t status) {
  switch (status) {
    case KSNotReachable:
      return "KS_NotReachable";
    case KSReachableViaWiFi:
      return "WIFI";
    case KSReachableViaWWAN: {
      // Three outcomes: no value when there is no cellular link, "WWAN" when the technology is
      // unknown, otherwise the reader's identifier unchanged.
      auto rat = Telephony().radioAccessTechnology;
      if (rat && rat->empty()) return "WWAN";
      return rat;
    }
    default:
      return "";
  }
}

std::string KSUtilities::networkTypeForStatus(int64_t status) {
  switch (status) {
    case KSReachableViaWiFi:
      return "wifi";
    case KSNotReachable:
      return "none";
    case KSReachableViaWWAN:
      return generationOfRadioAccessTechnology(Telephony().radioAccessTechnology);
    default:
      return "unknown";
  }
}

std::string KSUtilities::generationOfRadioAccessTechnology(const std::optional<std::string>& rat) {
  if (!rat) return "unknown";
  static constexpr std::string_view kPrefix = "CTRadioAccessTechnology";
  std::string_view name = *rat;
  // The prefix is optional, so "LTE" and "CTRadioAccessTechnologyLTE" both give "4G". The names
  // are compared whole and with case; one not listed gives "unknown".
  if (name.rfind(kPrefix, 0) == 0) name.remove_prefix(kPrefix.size());
  for (std::string_view g2 : {"GPRS", "Edge", "CDMA1x"}) {
    if (name == g2) return "2G";
  }
  for (std::string_view g3 :
       {"WCDMA", "HSDPA", "HSUPA", "CDMAEVDORev0", "CDMAEVDORevA", "CDMAEVDORevB", "eHRPD"}) {
    if (name == g3) return "3G";
  }
  if (name == "LTE") return "4G";
  return "unknown";
}

std::optional<std::string> KSUtilities::currentNetWork() {
  return networkWordForStatus(KSReachability::getCacheReachabilityStatus(false));
}

std::string KSUtilities::currentNetworkType() {
  return networkTypeForStatus(KSReachability::getCacheReachabilityStatus(false));
}

std::string KSUtilities::currentSystemVersion() { return device::DeviceInfo::system_version(); }

std::string KSUtilities::currentDeviceModel() {
  const std::string model = device::DeviceInfo::hardware_model();
  // In the simulator the hardware model is the host's processor architecture, not a phone model.
  if (model == "i386" || model == "x86_64") return "iPhone Simulator";
  return model;
}

std::function<KSTelephonyInfo()> KSUtilities::setTelephonyReader(
    std::function<KSTelephonyInfo()> reader) {
  std::lock_guard<std::mutex> hold(TelephonyMutex());
  // After the swap the parameter holds the previous reader, which the caller can install again
  // later. A call already running on a copy of the old reader may still finish after this returns.
  std::swap(TelephonyReader(), reader);
  return reader;
}

std::string KSUtilities::getMediaTypeString(int64_t type) {
  switch (type) {
    case KSMediaTypeImage:
      return "image";
    case KSMediaTypeAudio:
      return "audio";
    case KSMediaTypeVideo:
      return "video";
    case KSMediaTypeFile:
      return "file";
    default:
      return "";
  }
}
