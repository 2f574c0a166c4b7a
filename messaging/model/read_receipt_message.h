// KSReadReceiptMessage ("KS:ReadNtf"): tells the sender that messages were read. Neither stored
// nor counted; kind 1 means "read up to lastMessageSendTime".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "messaging/model/message_content.h"

class KSReadReceiptMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:ReadNtf";
  static constexpr uint64_t kReadUpToTime = 1;
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }

  // A receipt of kind 1 for `time` (ms since 1970).
  static std::shared_ptr<KSReadReceiptMessage> notificationWithLastMessageSendTime(int64_t time);

  std::optional<std::string> encode() const override;
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;

  int64_t lastMessageSendTime = 0;  // ms since 1970
  std::optional<std::string> messageUId;
  uint64_t type = 0;

 protected:
  void encodeWithCoder(base::Json& coder) const override;
  void initWithCoder(const KSCoder& coder) override;
};
