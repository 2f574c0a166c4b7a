// The contents of encrypted one-to-one sessions: the five signals that set a session up and end
// it, and the wrapper that carries one content of an established session. None is stored or
// counted.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "messaging/model/message_content.h"

// The five signals are flat objects of texts; one base writes and reads them.
class KSEncryptSignalContent : public KSMessageContent {
 public:
  std::optional<std::string> encode() const override;
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;

 protected:
  using Field = std::pair<const char*, std::optional<std::string>*>;
  // The content's texts under their JSON keys.
  virtual std::vector<Field> fields() = 0;
  std::vector<std::pair<const char*, const std::optional<std::string>*>> constFields() const;
  void encodeWithCoder(base::Json& coder) const override;
  void initWithCoder(const KSCoder& coder) override;
};

// "KS:EncryptRequestMsg": the initiator's enc id and public key.
class KSEncryptRequestMessage : public KSEncryptSignalContent {
 public:
  static constexpr char kObjectName[] = "KS:EncryptRequestMsg";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }
  std::optional<std::string> requesterEncId, requesterKey;

 protected:
  std::vector<Field> fields() override {
    return {{"requesterEncId", &requesterEncId}, {"requesterKey", &requesterKey}};
  }
};

// "KS:EncryptResponseMsg": the responder's enc id and public key for the initiator's request.
class KSEncryptResponseMessage : public KSEncryptSignalContent {
 public:
  static constexpr char kObjectName[] = "KS:EncryptResponseMsg";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }
  std::optional<std::string> requesterEncId, responserEncId, responserKey;

 protected:
  std::vector<Field> fields() override {
    return {{"requesterEncId", &requesterEncId},
            {"responserEncId", &responserEncId},
            {"responserKey", &responserKey}};
  }
};

// "KS:EncryptConfirmMsg": the initiator has the agreed key.
class KSEncryptConfirmMessage : public KSEncryptSignalContent {
 public:
  static constexpr char kObjectName[] = "KS:EncryptConfirmMsg";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }
  std::optional<std::string> requesterEncId, responserEncId;

 protected:
  std::vector<Field> fields() override {
    return {{"requesterEncId", &requesterEncId}, {"responserEncId", &responserEncId}};
  }
};

// "KS:EncryptCancelMsg": withdraws the responder's session of a duplicate set-up (its enc id).
class KSEncryptCancelMessage : public KSEncryptSignalContent {
 public:
  static constexpr char kObjectName[] = "KS:EncryptCancelMsg";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }
  std::optional<std::string> requesterEncId;

 protected:
  std::vector<Field> fields() override { return {{"requesterEncId", &requesterEncId}}; }
};

// "KS:EncryptTerminateMsg": the side that ends the session and its peer.
class KSEncryptTerminateMessage : public KSEncryptSignalContent {
 public:
  static constexpr char kObjectName[] = "KS:EncryptTerminateMsg";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }
  std::optional<std::string> senderEncId, receiverEncId;

 protected:
  std::vector<Field> fields() override {
    return {{"senderEncId", &senderEncId}, {"receiverEncId", &receiverEncId}};
  }
};

// "KS:EncryptedMsg" as an object: the wrapped content itself under "encryptedContent". On the
// wire that value is the cipher text instead (built and read by the client), which decodes to
// no wrapped content here.
class KSEncryptedMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:EncryptedMsg";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }
  std::optional<std::string> encode() const override;
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;

  std::optional<std::string> remoteEncId, originalObjName, extra;
  std::shared_ptr<KSMessageContent> encryptedContent;

 protected:
  void encodeWithCoder(base::Json& coder) const override;
  void initWithCoder(const KSCoder& coder) override;
};

// The six types, for the client to register at start-up.
const std::vector<const KSMessageContentType*>& KSEncryptMessageContentTypes();
