// KSUtilities: static operations the messaging library shares: base64, the thumbnails, scaling
// and JPEG compression of image messages, text measuring, path and URL checks with the
// correction of paths stored under an earlier home folder, the library's folders, the shared
// date formatter, device and network descriptions, media type words and the chat-room key rule.
// Pictures are RGBA bitmaps drawn one pixel per point.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/date.h"
#include "platform/media/bitmap.h"
#include "platform/ui/font.h"
#include "platform/ui/geometry.h"

// Media types shared by upload, download and the file store.
enum KSMediaType : int64_t {
  KSMediaTypeImage = 1,
  KSMediaTypeAudio = 2,
  KSMediaTypeVideo = 3,
  KSMediaTypeFile = 4,
};

// What the cellular modem reports. This platform has no telephony service of its own; a
// device layer that has one installs its reader with setTelephonyReader.
struct KSTelephonyInfo {
  std::string mobileCountryCode;
  std::string mobileNetworkCode;
  // The radio access technology's identifier ("CTRadioAccessTechnologyLTE" style), or nothing
  // when there is no cellular link; "" when the platform cannot tell which.
  std::optional<std::string> radioAccessTechnology;
};

using KSBytes = std::string;
using KSImage = media::Bitmap;

class KSUtilities {
 public:
  // Base64 and text.
  // Whitespace and "=" anywhere are skipped; any other character outside the alphabet, text
  // that is not ASCII, and a final group of one character give nothing.
  static std::optional<KSBytes> dataWithBase64EncodedString(std::string_view text);
  static std::string base64EncodedStringFrom(std::string_view bytes);
  // The size the text takes in `font` inside `constrainedSize`, the last visible line cut.
  static ui::Size getTextDrawingSize(const std::string& text, const ui::Font& font,
                                     ui::Size constrainedSize);
  static std::string getNowrapString(std::string_view text);
  // Percent-encodes the space separators and the tab; everything else stays.
  static std::string encodeURL(std::string_view text);
  static bool checkChatroomKey(const std::optional<std::string>& key);

  // Images. Nothing when the picture is empty or cannot be drawn.
  static std::optional<KSImage> generateThumbnail(const KSImage& image, media::Size targetSize);
  static std::optional<KSImage> imageByScalingAndCropSize(const KSImage& image,
                                                          media::Size targetSize);
  static std::optional<KSImage> scaleImage(const KSImage& image, float toScale);
  static std::optional<KSImage> scaleToSize(media::Size size, const KSImage& original);
  static std::optional<KSBytes> compressedImageWithMaxDataLength(const KSImage& image,
                                                                 uint64_t maxDataLength);
  static std::optional<KSBytes> compressedImageAndScalingSize(const KSImage& image,
                                                              media::Size targetSize,
                                                              uint64_t maxDataLen);
  static std::optional<KSBytes> compressedImageAndScalingSize(const std::optional<KSImage>& image,
                                                              media::Size targetSize,
                                                              float percent);
  static std::optional<KSBytes> compressedImage(const KSImage& image, float percent);
  // The JPEG of an image message to send: fitted to the configured image size.
  static std::optional<KSBytes> compressImage(const KSImage& image);
  // The size compressImage draws `width` × `height` at, for the longer limit `limit`.
  static media::Size compressedSize(double width, double height, double limit);
  // True when the picture carries alpha (some pixel is not opaque); such pictures go as PNG.
  static bool isOpaque(const KSImage& image);

  // Paths and folders.
  static bool isLocalPath(std::string_view text);
  static bool isRemoteUrl(std::string_view text);
  // A local path that no longer exists, re-rooted at its "Documents", "Library" or "tmp" part
  // in the current home; otherwise the path unchanged.
  static std::string getCorrectedFilePath(const std::string& path);
  static std::string getFileStoragePath();
  static bool excludeBackupKeyForURL(const std::filesystem::path& url);
  static std::string keshDocumentsDirectory();
  static std::string keshImageCacheDirectory();
  static std::string applicationDocumentsDirectory();

  // Time, device and network.
  static const base::DateFormatter& getDateFormatter();
  static std::string currentSystemTime();
  static std::string currentCarrier();
  static std::optional<std::string> currentNetWork();
  static std::string currentNetworkType();
  static std::string currentSystemVersion();
  static std::string currentDeviceModel();
  // Network status 0 none, 1 Wi-Fi, 2 cellular, as words; the status is read from reachability
  // by the two operations above.
  static std::optional<std::string> networkWordForStatus(int64_t status);
  static std::string networkTypeForStatus(int64_t status);
  static std::string generationOfRadioAccessTechnology(const std::optional<std::string>& rat);

  // Replaces the telephony reader (tests, a device layer with a modem); returns the previous.
  static std::function<KSTelephonyInfo()> setTelephonyReader(
      std::function<KSTelephonyInfo()> reader);

  static std::string getMediaTypeString(int64_t type);
};
