// The signal contents the messaging services own: the read-receipt request and response, the
// read-position sync between one user's devices, the typing status and the burn notice. None is
// stored or counted; the typing status is a status content (sent as a status transfer).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/model/message_content.h"

// "KS:RRReqMsg": asks the readers of one message for receipts.
class KSReadReceiptRequestMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:RRReqMsg";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }
  std::optional<std::string> encode() const override;
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;

  std::optional<std::string> messageUId;

 protected:
  void encodeWithCoder(base::Json& coder) const override;
  void initWithCoder(const KSCoder& coder) override;
};

// "KS:RRRspMsg": a reader's answer, sender user id -> uids of that sender's messages read.
class KSReadReceiptResponseMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:RRRspMsg";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }
  std::optional<std::string> encode() const override;
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;

  std::optional<std::map<std::string, std::vector<std::string>>> receiptMessageDic;

 protected:
  void encodeWithCoder(base::Json& coder) const override;
  void initWithCoder(const KSCoder& coder) override;
};

// "KS:SRSMsg": the user read a conversation up to a send time, told to the user's other devices.
class KSSyncReadStatusMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:SRSMsg";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }
  static std::shared_ptr<KSSyncReadStatusMessage> notificationWithLastMessageSendTime(int64_t time);
  std::optional<std::string> encode() const override;
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;

  int64_t lastMessageSendTime = 0;  // ms

 protected:
  void encodeWithCoder(base::Json& coder) const override;
  void initWithCoder(const KSCoder& coder) override;
};

// "KS:TypSts": the sender is composing a content of `typingContentType`.
class KSTypingStatusMessage : public KSStatusMessage {
 public:
  static constexpr char kObjectName[] = "KS:TypSts";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }
  std::optional<std::string> encode() const override;
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;

  std::optional<std::string> typingContentType;
  std::optional<std::string> data;
};

// "KS:BurnNoticeMsg": the recipient started reading these burn-after-reading messages.
class KSBurnNoticeMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:BurnNoticeMsg";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }
  static std::shared_ptr<KSBurnNoticeMessage> messageWithBurnUIds(
      const std::vector<std::string>& uids);
  std::optional<std::string> encode() const override;
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;
  std::optional<std::string> conversationDigest() const override { return std::string(); }

  std::vector<std::string> burnMessageUIds;

 protected:
  void encodeWithCoder(base::Json& coder) const override;
  void initWithCoder(const KSCoder& coder) override;
};

// The five types, for the client to register at start-up.
const std::vector<const KSMessageContentType*>& KSServiceMessageContentTypes();
