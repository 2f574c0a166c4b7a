// The notice contents: group, information, contact, profile, command and discussion notices
// (stored, not counted as unread) and the chat-room key/value notice (neither stored nor
// counted). Each writes its present fields under keys of the same name and reads them back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "messaging/model/message_content.h"

// "KS:GrpNtf": something happened in a group.
class KSGroupNotificationMessage : public KSMessageContent {
 public:
  // A static constexpr member is implicitly inline from C++17, so code may take its address or
  // bind a reference to it without a definition in a source file.
  static constexpr char kObjectName[] = "KS:GrpNtf";
  static const KSMessageContentType& contentType();
  // contentType works without an object, for example at registration, while messageType answers
  // for an object held through the base class. Forwarding one to the other keeps both on a single
  // descriptor, and each class below repeats the pair.
  const KSMessageContentType& messageType() const override { return contentType(); }

  // All five arguments have the same type, so swapped ones still compile. Keep the order
  // operation, operator, data, message, extra at every call.
  static std::shared_ptr<KSGroupNotificationMessage> notificationWithOperation(
      std::optional<std::string> operation, std::optional<std::string> operatorUserId,
      std::optional<std::string> data, std::optional<std::string> message,
      std::optional<std::string> extra);

  std::optional<std::string> encode() const override;
  // C++ takes a default argument from the static type of the expression, and an override does not
  // inherit it. It is therefore restated, and must stay equal to the base default, or the same
  // call would decode with another source depending on the pointer's type.
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;

  // nullopt means the field is absent, which is different from a present but empty text. A newly
  // constructed notice has all five unset.
  std::optional<std::string> operation;
  std::optional<std::string> operatorUserId;
  std::optional<std::string> data;
  std::optional<std::string> message;
  std::optional<std::string> extra;

 protected:
  // These two hooks form the archive route, separate from the JSON route of encode and
  // decodeWithData. They must agree with each other on keys, and a field added to the class has to
  // be considered in both routes.
  void encodeWithCoder(base::Json& coder) const override;
  void initWithCoder(const KSCoder& coder) override;
};

// "KS:InfoNtf": a free information notice; its digest is its message.
class KSInformationNotificationMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:InfoNtf";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }

  static std::shared_ptr<KSInformationNotificationMessage> notificationWithMessage(
      std::optional<std::string> message, std::optional<std::string> extra);

  std::optional<std::string> encode() const override;
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;
  // Of the notices here only this one overrides the digest; the others keep the answer of the base
  // class.
  std::optional<std::string> conversationDigest() const override;

  std::optional<std::string> message;
  std::optional<std::string> extra;

 protected:
  void encodeWithCoder(base::Json& coder) const override;
  void initWithCoder(const KSCoder& coder) override;
};

// "KS:ContactNtf": a contact request or answer between two users.
class KSContactNotificationMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:ContactNtf";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }

  // The source user comes before the target user. A request from "u1" to "u2" is passed as
  // operation, "u1", "u2"; the reverse order compiles and turns the direction round.
  static std::shared_ptr<KSContactNotificationMessage> notificationWithOperation(
      std::optional<std::string> operation, std::optional<std::string> sourceUserId,
      std::optional<std::string> targetUserId, std::optional<std::string> message,
      std::optional<std::string> extra);

  std::optional<std::string> encode() const override;
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;

  std::optional<std::string> operation;
  std::optional<std::string> sourceUserId;
  std::optional<std::string> targetUserId;
  std::optional<std::string> message;
  std::optional<std::string> extra;

 protected:
  void encodeWithCoder(base::Json& coder) const override;
  void initWithCoder(const KSCoder& coder) override;
};

// "KS:ProfileNtf": a profile changed. Its JSON carries no sender summary, though one is read.
class KSProfileNotificationMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:ProfileNtf";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }

  static std::shared_ptr<KSProfileNotificationMessage> notificationWithOperation(
      std::optional<std::string> operation, std::optional<std::string> data,
      std::optional<std::string> extra);

  std::optional<std::string> encode() const override;
  // The parameter has the same name as the field data and hides it. A definition that keeps this
  // name must write this->data to reach the field; the same holds for the group and command
  // notices.
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;

  std::optional<std::string> operation;
  std::optional<std::string> data;
  std::optional<std::string> extra;

 protected:
  void encodeWithCoder(base::Json& coder) const override;
  void initWithCoder(const KSCoder& coder) override;
};

// "KS:CmdNtf": a stored command notice.
class KSCommandNotificationMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:CmdNtf";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }

  // Two texts are all this notice holds: unlike the group, information, contact and profile
  // notices, it has no extra field.
  static std::shared_ptr<KSCommandNotificationMessage> notificationWithName(
      std::optional<std::string> name, std::optional<std::string> data);

  std::optional<std::string> encode() const override;
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;

  std::optional<std::string> name;
  std::optional<std::string> data;

 protected:
  void encodeWithCoder(base::Json& coder) const override;
  void initWithCoder(const KSCoder& coder) override;
};

// "KS:DizNtf": a discussion changed; the client updates its discussion data from it.
class KSDiscussionNotificationMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:DizNtf";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }

  // An absent operator or extension is stored as the empty text.
  static std::shared_ptr<KSDiscussionNotificationMessage> notificationWithType(
      int64_t type, std::optional<std::string> operatorId, std::optional<std::string> extension);

  std::optional<std::string> encode() const override;
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;

  // A plain integer cannot show absence, so a type that was never set and a type set to 0 look the
  // same to a reader.
  int64_t type = 0;
  // The factory fills this with at least an empty text, but a default-constructed notice still has
  // nullopt here and in extension. Readers have to accept both forms.
  std::optional<std::string> operatorId;  // JSON "operator"
  std::optional<std::string> extension;

 protected:
  void encodeWithCoder(base::Json& coder) const override;
  void initWithCoder(const KSCoder& coder) override;
};

// "KS:chrmKVNotiMsg": a chat room's key/value store changed (type 1 set, 2 removed).
class KSChatroomKVNotificationMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:chrmKVNotiMsg";
  static constexpr int64_t kTypeSet = 1;
  static constexpr int64_t kTypeRemove = 2;
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }

  // The type is an ordinary integer, so the signature does not restrict callers to kTypeSet and
  // kTypeRemove.
  static std::shared_ptr<KSChatroomKVNotificationMessage> notificationWithType(
      int64_t type, std::optional<std::string> key, std::optional<std::string> value,
      std::optional<std::string> extra);

  std::optional<std::string> encode() const override;
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;

  // The initial 0 equals neither kTypeSet nor kTypeRemove, so a notice without a type is not
  // mistaken for either. Compare with both constants instead of treating whatever is not a set as
  // a removal.
  int64_t type = 0;
  std::optional<std::string> key;
  std::optional<std::string> value;
  std::optional<std::string> extra;

 protected:
  void encodeWithCoder(base::Json& coder) const override;
  void initWithCoder(const KSCoder& coder) override;
};
