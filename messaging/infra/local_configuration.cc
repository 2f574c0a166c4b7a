/*
 * Builds the settings object from a property list in the bundle. sharedInstance loads it once
 * through fromFile, which passes a readable map to fromDictionary. There each setting is found by
 * group and key, converted leniently by the as_ helpers, and replaced by a fallback when missing
 * or unusable. Bad entries therefore cost only their own setting. Scramble keys are merely parsed
 * during loading; they take effect when applyScrambleKeys is called.
 */
#include "messaging/infra/local_configuration.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/base/property_list.h"

namespace {

constexpr char kTag[] = "KSConfig";

using base::Json;

// Returns a reference into root or to the static empty object, so root must outlive its use. A
// missing group is silent, while one of the wrong type is logged; lookups in either then find
// nothing.
const Json& group(const Json& root, const char* name) {
  static const Json kEmpty = Json::object();
  auto it = root.find(name);
  if (it == root.end()) return kEmpty;
  if (!it->is_object()) {
    base::log_warning(kTag, std::string("group \"") + name + "\" is not a map; its defaults apply");
    return kEmpty;
  }
  return *it;
}

// The pointer refers into g. Null stands for a missing key, which the converters below accept, so
// calls can be nested without checks.
const Json* value(const Json& g, const char* key) {
  auto it = g.find(key);
  return it == g.end() ? nullptr : &*it;
}

// Numbers, booleans and numeric text, as property lists may carry any of them.
std::optional<int64_t> as_integer(const Json* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  if (v->is_number_integer() || v->is_number_unsigned()) return v->get<int64_t>();
  // The fraction is cut off: 2.9 becomes 2.
  if (v->is_number_float()) return static_cast<int64_t>(v->get<double>());
  if (v->is_string()) {
    const std::string& s = v->get_ref<const std::string&>();
    errno = 0;
    char* end = nullptr;
    long long n = std::strtoll(s.c_str(), &end, 10);
    // Only text without leading digits or out of range is refused. Trailing characters are
    // ignored, so "12px" reads as 12 and "px" as nothing.
    if (end == s.c_str() || errno == ERANGE) return std::nullopt;
    return static_cast<int64_t>(n);
  }
  return std::nullopt;
}

std::optional<double> as_real(const Json* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_number()) return v->get<double>();
  if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
  if (v->is_string()) {
    const std::string& s = v->get_ref<const std::string&>();
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (end == s.c_str()) return std::nullopt;
    return d;
  }
  return std::nullopt;
}

// Text reads true when, after spaces, a sign and leading zeros, it begins with Y, y, T, t or a
// digit 1 to 9.
std::optional<bool> as_bool(const Json* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0.0;
  if (v->is_string()) {
    const std::string& s = v->get_ref<const std::string&>();
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] == '0') ++i;
    // Empty text and "000" end here as false, not as nothing, so the caller's fallback does not
    // apply to them.
    if (i == s.size()) return false;
    char c = s[i];
    // " -07" is true through its 7. "0.5" is false because the character after the zero is a dot,
    // although the number 0.5 is true above.
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
  }
  return std::nullopt;
}

// Saturates where a plain cast would wrap: -5 becomes 0 and 5000000000 becomes 4294967295.
uint32_t clamp_u32(int64_t n) {
  if (n < 0) return 0;
  if (n > UINT32_MAX) return UINT32_MAX;
  return static_cast<uint32_t>(n);
}

// Missing, non-text and empty values all come back as empty, so callers need one test to apply a
// default.
std::string text_or_empty(const Json* v) {
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace

KSLocalConfiguration::KSLocalConfiguration() = default;

KSLocalConfiguration& KSLocalConfiguration::sharedInstance() {
  // Initialized once, on first use, even with several threads. The object is never deleted, so it
  // stays usable while other statics are destroyed at exit. Later changes to the file are not
  // picked up.
  static KSLocalConfiguration* instance =
      new KSLocalConfiguration(fromFile(base::Bundle::main().path(kFileName, kFileType)));
  return *instance;
}

// The early returns give a default-constructed object, while a readable map with entries left out
// takes the fallbacks written in fromDictionary. A changed default has to match on both routes.
KSLocalConfiguration KSLocalConfiguration::fromFile(
    const std::optional<std::filesystem::path>& file) {
  if (!file || !std::filesystem::exists(*file)) {
    base::log_info(kTag, "no KSConfig.plist in the bundle; every setting takes its default");
    return KSLocalConfiguration();
  }
  auto root = base::PropertyList::read_file(*file);
  if (!root.ok()) {
    base::log_warning(kTag, "KSConfig.plist cannot be read (" + root.error().message +
                                "); every setting takes its default");
    return KSLocalConfiguration();
  }
  if (!root->is_object()) {
    base::log_warning(kTag,
                      "KSConfig.plist does not hold a map of groups; every setting takes "
                      "its default");
    return KSLocalConfiguration();
  }
  return fromDictionary(*root);
}

KSLocalConfiguration KSLocalConfiguration::fromDictionary(const Json& root) {
  KSLocalConfiguration c;
  if (!root.is_object()) return c;

  const Json& voice = group(root, "Voice");
  c.voice_encode_bit_rate_ =
      voiceModeForBitRate(as_integer(value(voice, "AudioEncodingBitRate")).value_or(0));

  const Json& cs = group(root, "CustomerService");
  c.cs_suspend_when_leave_ = as_bool(value(cs, "SuspendWhenLeave")).value_or(true);

  const Json& image = group(root, "Image");
  c.image_quality_ = static_cast<float>(as_real(value(image, "ImageQuality")).value_or(0.3));
  c.thumbnail_quality_ =
      static_cast<float>(as_real(value(image, "ThumbnailQuality")).value_or(0.3));
  // With value_or an explicit 0 is kept; 960 applies only when the entry is missing or unreadable.
  c.image_width_ = clamp_u32(as_integer(value(image, "ImageWidth")).value_or(960));
  c.image_height_ = clamp_u32(as_integer(value(image, "ImageHeight")).value_or(960));
  c.thumbnail_width_ = clamp_u32(as_integer(value(image, "ThumbnailWidth")).value_or(240));
  c.thumbnail_height_ = clamp_u32(as_integer(value(image, "ThumbnailHeight")).value_or(240));
  c.max_original_image_size_ =
      clamp_u32(as_integer(value(image, "MaxOriginalImageSize")).value_or(200));

  const Json& connection = group(root, "Connection");
  c.force_keep_alive_ = as_bool(value(connection, "ForceKeepAlive")).value_or(false);
  int64_t reconnect = as_integer(value(connection, "MaxReconnectTimer")).value_or(0);
  // Here zero and negative values also mean the default, so 0 gives 64 and 30 stays 30.
  c.max_reconnect_timer_ = reconnect > 0 ? clamp_u32(reconnect) : 64;

  const Json& file = group(root, "File");
  std::string relative = text_or_empty(value(file, "RelativePath"));
  c.file_message_relative_path_ = relative.empty() ? "Documents/MyFile" : relative;
  int64_t range = as_integer(value(file, "MaxRangeUnit")).value_or(0);
  // Zero doubles as the mark for a missing entry, so it cannot be configured.
  c.max_range_unit_ = range != 0 ? range : 1048576;
  std::string pinned = text_or_empty(value(file, "PinnedCertificate"));
  c.pinned_certificate_name_ = pinned.empty() ? "KeshCloudDownload" : pinned;

  const Json& rls = group(root, "RealTimeLocationShare");
  c.rls_enable_ = as_bool(value(rls, "Enable")).value_or(true);
  int64_t participants = as_integer(value(rls, "MaxParticipants")).value_or(0);
  c.rls_max_participants_ = participants != 0 ? clamp_u32(participants) : 5;
  if (const Json* types = value(rls, "SupportConversationTypes");
      types != nullptr && types->is_array() && !types->empty()) {
    std::vector<int64_t> list;
    for (const Json& t : *types) {
      // Unreadable entries are dropped one by one: [1, "3", "x"] yields 1 and 3. If none is left,
      // the member keeps its initial value.
      if (auto n = as_integer(&t)) list.push_back(*n);
    }
    if (!list.empty()) c.rls_support_converation_types_ = std::move(list);
  }

  const Json& server = group(root, "Server");
  c.navi_host_ = text_or_empty(value(server, "NaviHost"));
  c.app_key_ = text_or_empty(value(server, "AppKey"));
  // Each key name is paired with a pointer to its member in c, so both go through the same parsing
  // and warning.
  for (auto [key, slot] : {std::pair{"ScrambleKey0", &c.scramble_key0_},
                           std::pair{"ScrambleKey1", &c.scramble_key1_}}) {
    const Json* v = value(server, key);
    // A missing key stays unset without a warning; only one that is present but malformed is
    // logged, by name and without its value.
    if (v == nullptr) continue;
    *slot = v->is_string() ? parseScrambleKey(v->get<std::string>()) : std::nullopt;
    if (!*slot) {
      base::log_warning(kTag, std::string(key) + " is not 16 hexadecimal digits; left unset");
    }
  }

  c.feedback_log_server_ = text_or_empty(value(group(root, "Log"), "FeedbackLogServer"));
  return c;
}

bool KSLocalConfiguration::applyScrambleKeys() const {
  // Both keys are needed; with one missing nothing is applied and the caller gets false.
  if (!scramble_key0_ || !scramble_key1_) return false;
  KeshCloud::SetScrambleKeys(*scramble_key0_, *scramble_key1_);
  return true;
}

// The mode is the index of an exact match: 4750 gives 0 and 12200 gives 7. Other rates are not
// rounded to a neighbour; 12000, or the 0 passed for a missing entry, gives 5, the index of 7950.
int32_t KSLocalConfiguration::voiceModeForBitRate(int64_t bits_per_second) {
  static constexpr int64_t kRates[] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
  for (int32_t mode = 0; mode < 8; ++mode) {
    if (kRates[mode] == bits_per_second) return mode;
  }
  return 5;
}

// Two digits make one byte, in text order: a key starting "0A1B" gives key[0] = 10 and key[1] =
// 27.
std::optional<KeshCloud::KmtpKey> KSLocalConfiguration::parseScrambleKey(const std::string& hex) {
  if (hex.size() != 16) return std::nullopt;
  KeshCloud::KmtpKey key{};
  for (size_t i = 0; i < 8; ++i) {
    // hi and lo are only flags for valid digits, not their values. The check must come before
    // stoi, which throws on text without digits and would accept pairs such as "+5" or "5g".
    int hi = std::isxdigit(static_cast<unsigned char>(hex[2 * i])) ? 0 : -1;
    int lo = std::isxdigit(static_cast<unsigned char>(hex[2 * i + 1])) ? 0 : -1;
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  return key;
}
