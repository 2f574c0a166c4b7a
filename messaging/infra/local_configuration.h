// KSLocalConfiguration: the messaging library's settings that the application may override in
// the bundle's "KSConfig.plist" (a map of groups, each a map of keys). Every setting has its
// default here, so the file is optional and may hold any subset; it is read once per process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "messaging/engine/transport/kmtp_codec.h"
#include "platform/base/json.h"

class KSLocalConfiguration {
 public:
  static constexpr char kFileName[] = "KSConfig";
  static constexpr char kFileType[] = "plist";

  // Every setting at its default.
  KSLocalConfiguration();

  // The configuration of this process, read from the main bundle on first use.
  static KSLocalConfiguration& sharedInstance();

  // Reads `file`. A missing file, or one that is not a property list whose root is a map, gives
  // the defaults and one log line saying so.
  static KSLocalConfiguration fromFile(const std::optional<std::filesystem::path>& file);
  // Takes each setting from its group and key of `root`, the default where absent or unusable.
  static KSLocalConfiguration fromDictionary(const base::Json& root);

  int32_t voiceEncodeBitRate() const { return voice_encode_bit_rate_; }
  void setVoiceEncodeBitRate(int32_t v) { voice_encode_bit_rate_ = v; }
  bool csSuspendWhenLeave() const { return cs_suspend_when_leave_; }
  void setCsSuspendWhenLeave(bool v) { cs_suspend_when_leave_ = v; }
  float imageQuality() const { return image_quality_; }
  void setImageQuality(float v) { image_quality_ = v; }
  uint32_t imageWidth() const { return image_width_; }
  void setImageWidth(uint32_t v) { image_width_ = v; }
  uint32_t imageHeight() const { return image_height_; }
  void setImageHeight(uint32_t v) { image_height_ = v; }
  uint32_t thumbnailWidth() const { return thumbnail_width_; }
  void setThumbnailWidth(uint32_t v) { thumbnail_width_ = v; }
  uint32_t thumbnailHeight() const { return thumbnail_height_; }
  void setThumbnailHeight(uint32_t v) { thumbnail_height_ = v; }
  float thumbnailQuality() const { return thumbnail_quality_; }
  void setThumbnailQuality(float v) { thumbnail_quality_ = v; }
  uint32_t maxOriginalImageSize() const { return max_original_image_size_; }
  void setMaxOriginalImageSize(uint32_t v) { max_original_image_size_ = v; }
  bool forceKeepAlive() const { return force_keep_alive_; }
  void setForceKeepAlive(bool v) { force_keep_alive_ = v; }
  uint32_t maxReconnectTimer() const { return max_reconnect_timer_; }
  void setMaxReconnectTimer(uint32_t v) { max_reconnect_timer_ = v; }
  const std::string& fileMessageRelativePath() const { return file_message_relative_path_; }
  void setFileMessageRelativePath(std::string v) { file_message_relative_path_ = std::move(v); }
  int64_t maxRangeUnit() const { return max_range_unit_; }
  void setMaxRangeUnit(int64_t v) { max_range_unit_ = v; }
  // Group "File", key "PinnedCertificate": the bundle resource (type "cer") whose certificate a
  // resumable download's server must present when the client pins certificates.
  const std::string& pinnedCertificateName() const { return pinned_certificate_name_; }
  void setPinnedCertificateName(std::string v) { pinned_certificate_name_ = std::move(v); }
  bool rlsEnable() const { return rls_enable_; }
  void setRlsEnable(bool v) { rls_enable_ = v; }
  uint32_t rlsMaxParticipants() const { return rls_max_participants_; }
  void setRlsMaxParticipants(uint32_t v) { rls_max_participants_ = v; }
  const std::vector<int64_t>& rlsSupportConverationTypes() const {
    return rls_support_converation_types_;
  }
  void setRlsSupportConverationTypes(std::vector<int64_t> v) {
    rls_support_converation_types_ = std::move(v);
  }

  // Group "Server": what this build shares with its service. None has a default: an absent or
  // malformed value stays unset and the caller reports it.
  // "NaviHost": host[:port] of the navigation server.
  const std::string& naviHost() const { return navi_host_; }
  void setNaviHost(std::string v) { navi_host_ = std::move(v); }
  // "AppKey": the application key the library is initialised with.
  const std::string& appKey() const { return app_key_; }
  void setAppKey(std::string v) { app_key_ = std::move(v); }
  // "ScrambleKey0" / "ScrambleKey1": the wire protocol's two body keys, 16 hexadecimal digits.
  const std::optional<KeshCloud::KmtpKey>& scrambleKey0() const { return scramble_key0_; }
  const std::optional<KeshCloud::KmtpKey>& scrambleKey1() const { return scramble_key1_; }
  void setScrambleKeys(std::optional<KeshCloud::KmtpKey> k0, std::optional<KeshCloud::KmtpKey> k1) {
    scramble_key0_ = k0;
    scramble_key1_ = k1;
  }
  // Group "Log", key "FeedbackLogServer": the HTTPS address log archives go to when the
  // navigation data names no log server.
  const std::string& feedbackLogServer() const { return feedback_log_server_; }
  void setFeedbackLogServer(std::string v) { feedback_log_server_ = std::move(v); }

  // Hands both scramble keys to the engine; false (and nothing changed) unless both are set.
  bool applyScrambleKeys() const;

  // AMR-NB mode for a bit rate in bits per second; 5 for a rate not in the table.
  static int32_t voiceModeForBitRate(int64_t bits_per_second);
  // Sixteen hexadecimal digits as a key; nothing for any other text.
  static std::optional<KeshCloud::KmtpKey> parseScrambleKey(const std::string& hex);

 private:
  int32_t voice_encode_bit_rate_ = 5;
  bool cs_suspend_when_leave_ = true;
  float image_quality_ = 0.3f;
  uint32_t image_width_ = 960;
  uint32_t image_height_ = 960;
  uint32_t thumbnail_width_ = 240;
  uint32_t thumbnail_height_ = 240;
  float thumbnail_quality_ = 0.3f;
  uint32_t max_original_image_size_ = 200;
  bool force_keep_alive_ = false;
  uint32_t max_reconnect_timer_ = 64;
  std::string file_message_relative_path_ = "Documents/MyFile";
  int64_t max_range_unit_ = 1048576;
  std::string pinned_certificate_name_ = "KeshCloudDownload";
  bool rls_enable_ = true;
  uint32_t rls_max_participants_ = 5;
  std::vector<int64_t> rls_support_converation_types_ = {1, 2};
  std::string navi_host_;
  std::string app_key_;
  std::optional<KeshCloud::KmtpKey> scramble_key0_;
  std::optional<KeshCloud::KmtpKey> scramble_key1_;
  std::string feedback_log_server_;
};
