// KSTextMessage ("KS:TxtMsg"): a plain text message, stored and counted as unread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/model/message_content.h"

class KSTextMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:TxtMsg";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }

  static std::shared_ptr<KSTextMessage> messageWithContent(std::optional<std::string> content);

  std::optional<std::string> encode() const override;
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;
  std::optional<std::vector<std::string>> getSearchableWords() const override;
  // The text, or the localised "BurnAfterRead" when the message burns.
  std::optional<std::string> conversationDigest() const override;

  std::optional<std::string> content;
  std::optional<std::string> extra;

 protected:
  void encodeWithCoder(base::Json& coder) const override;
  void initWithCoder(const KSCoder& coder) override;
};
