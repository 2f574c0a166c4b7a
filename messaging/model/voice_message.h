// KSVoiceMessage ("KS:VcMsg"): recorded speech carried inside the message as base64 AMR,
// converted from the sender's WAV and back to WAV when first played.
// KSHQVoiceMessage ("KS:HQVCMsg"): a high-quality recording uploaded as a file (AAC) and
// referred to by its address.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "messaging/model/message_content.h"

class KSVoiceMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:VcMsg";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }

  static std::shared_ptr<KSVoiceMessage> messageWithAudio(std::optional<std::string> wav,
                                                          int64_t duration);

  // The WAV bytes; a received message converts its AMR on first access and then holds the
  // WAV only.
  std::optional<std::string> wavAudioData() const;
  void setWavAudioData(std::optional<std::string> wav) {
    wav_ = std::move(wav);
    amr_.reset();
    amr_base64_.reset();
  }
  const std::optional<std::string>& amrBase64Content() const { return amr_base64_; }

  std::optional<std::string> encode() const override;
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;
  std::optional<std::string> conversationDigest() const override;

  int64_t duration = 0;  // seconds
  std::optional<std::string> extra;

 protected:
  void encodeWithCoder(base::Json& coder) const override;
  void initWithCoder(const KSCoder& coder) override;

 private:
  mutable std::optional<std::string> wav_;
  mutable std::optional<std::string> amr_base64_;
  // The AMR a received WAV was converted from: sent again as it is, not encoded a second time.
  mutable std::optional<std::string> amr_;
};

class KSHQVoiceMessage : public KSMediaMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:HQVCMsg";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }

  // `name` is a new file name of the current local time.
  static std::shared_ptr<KSHQVoiceMessage> messageWithPath(std::optional<std::string> path,
                                                           int64_t duration);
  // The current local time as "yyyyMMddHHmmss", followed by ".aac".
  static std::string getFileName(const std::string& unused = {});
  static std::string getCurrentTimes();

  std::optional<std::string> encode() const override;
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;
  std::optional<std::string> conversationDigest() const override;

  int64_t duration = 0;  // seconds
  std::optional<std::string> extra;

 protected:
  void encodeWithCoder(base::Json& coder) const override;
  void initWithCoder(const KSCoder& coder) override;
};
