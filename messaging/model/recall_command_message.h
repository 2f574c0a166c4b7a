// KSRecallCommandMessage ("KS:RcCmd"): asks receivers to recall (or delete) a sent message.
// Neither stored nor counted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "messaging/model/message_content.h"

// Holds the fields publicly and without checks: a zero number or a false flag means "not set" and
// is not sent.
class KSRecallCommandMessage : public KSMessageContent {
 public:
  // Handed to the type descriptor in contentType(), so the name is defined in this one place.
  static constexpr char kObjectName[] = "KS:RcCmd";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }

  std::optional<std::string> encode() const override;
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;

  // Absent differs from empty here, which a plain string could not express.
  std::optional<std::string> messageUId;
  uint64_t conversationType = 0;
  std::optional<std::string> targetId;
  int64_t sentTime = 0;  // ms since 1970
  bool isDelete = false;
  bool isAdmin = false;
  std::optional<std::string> extra;

 protected:
  // The archive pair; both sides must change together when a field is added.
  void encodeWithCoder(base::Json& coder) const override;
  void initWithCoder(const KSCoder& coder) override;
};
