// KSRecallNotificationMessage ("KS:RcNtf"): the notice that replaces a recalled message. Stored,
// not counted as unread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "messaging/model/message_content.h"

class KSRecallNotificationMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:RcNtf";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }

  std::optional<std::string> encode() const override;
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;

  std::optional<std::string> operatorId;
  int64_t recallTime = 0;  // ms since 1970
  std::optional<std::string> originalObjectName;
  bool isAdmin = false;
  std::optional<std::string> recallContent;  // only for a recalled plain text
  int64_t recallActionTime = 0;              // ms since 1970

 protected:
  void encodeWithCoder(base::Json& coder) const override;
  void initWithCoder(const KSCoder& coder) override;
};
