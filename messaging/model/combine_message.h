// KSCombineMessage ("KS:CombineMsg"): several messages forwarded as one. The bubble shows its
// summary lines and names; the merged document travels as a media file. Stored and counted.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/model/message_content.h"

class KSCombineMessage : public KSMediaMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:CombineMsg";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }

  static std::shared_ptr<KSCombineMessage> messageWithSummaryList(
      std::optional<std::vector<std::string>> summaryList,
      std::optional<std::vector<std::string>> nameList, uint64_t conversationType,
      std::optional<std::string> content);

  std::optional<std::string> encode() const override;
  // A local path or file address from a peer is dropped (a peer cannot point the document at a
  // file of this device).
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;
  // The localised "KS:CombineMsg"; never the burn-after-reading digest.
  std::optional<std::string> conversationDigest() const override;

  std::optional<std::vector<std::string>> summaryList;
  std::optional<std::vector<std::string>> nameList;
  uint64_t conversationType = 0;
  // The merged-message document's text; kept in memory only until it is sent.
  std::optional<std::string> content;
  std::optional<std::string> extra;

 protected:
  void encodeWithCoder(base::Json& coder) const override;
  void initWithCoder(const KSCoder& coder) override;
};
