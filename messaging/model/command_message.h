// KSCommandMessage ("KS:CmdMsg"): a command of the application's own, with a name and a payload.
// Neither stored nor counted; the library itself sends none.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "messaging/model/message_content.h"

class KSCommandMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:CmdMsg";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }

  static std::shared_ptr<KSCommandMessage> messageWithName(std::optional<std::string> name,
                                                           std::optional<std::string> data);

  std::optional<std::string> encode() const override;
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;

  std::optional<std::string> name;
  std::optional<std::string> data;

 protected:
  void encodeWithCoder(base::Json& coder) const override;
  void initWithCoder(const KSCoder& coder) override;
};
