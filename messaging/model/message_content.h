// KSMessageContent: the base of every message content, with the JSON parts all contents share
// ("user", "mentionedInfo", "burnDuration", "extra"), the persistence flags, and the bases of
// media and status contents. Each content type has a descriptor (wire name, flag, factory) that
// KSMessageMapper registers; contents travel as compact UTF-8 JSON under their wire name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messaging/model/coder.h"
#include "messaging/model/user_info.h"
#include "platform/base/json.h"

class KSMessageContent;
class KSMessageMapper;

// Persistence flags (bits).
inline constexpr uint32_t KSMessagePersistentNone = 0;
inline constexpr uint32_t KSMessagePersistentPersisted = 0x1;
inline constexpr uint32_t KSMessagePersistentCounted = 0x2;
inline constexpr uint32_t KSMessagePersistentPersistedAndCounted = 0x3;
inline constexpr uint32_t KSMessagePersistentStatus = 0x10;

// Where the JSON being decoded comes from. Data from a peer or the server may not point a
// content at a file of this device: its local paths and file addresses are dropped. Data this
// device wrote itself (its own sent messages, its archives) keeps them.
enum class KSDecodeSource { kNetwork, kLocal };

// The localisation table of the conversation digests.
inline constexpr char KSDigestTable[] = "KeshCloudKit";
// A digest is one line of a conversation list; longer texts are cut on a character boundary.
inline constexpr size_t KSMaxDigestBytes = 512;

// The per-type constants and factory of a content type.
class KSMessageContentType {
 public:
  using Factory = std::function<std::shared_ptr<KSMessageContent>()>;

  KSMessageContentType(std::string className, std::string objectName, uint32_t persistentFlag,
                       Factory factory, bool hasDecoder = true);

  const std::string& className() const { return class_name_; }
  // The wire name.
  const std::string& getObjectName() const { return object_name_; }
  uint32_t persistentFlag() const { return persistent_flag_; }
  // Whether the type decodes JSON (fulfils the coding interface).
  bool hasDecoder() const { return has_decoder_; }
  std::shared_ptr<KSMessageContent> create() const { return factory_ ? factory_() : nullptr; }

 private:
  std::string class_name_;
  std::string object_name_;
  uint32_t persistent_flag_;
  Factory factory_;
  bool has_decoder_;
};

// The factory of a content class: its default construction.
template <class T>
KSMessageContentType::Factory KSFactoryOf() {
  return [] { return std::make_shared<T>(); };
}

class KSMessageContent {
 public:
  static constexpr char kUndefinedObjectName[] = "KS:UdfMsg";

  virtual ~KSMessageContent() = default;

  // The descriptor of the base itself (wire name "KS:UdfMsg", flag 3).
  static const KSMessageContentType& contentType();
  // The descriptor of this object's type; every content class overrides it.
  virtual const KSMessageContentType& messageType() const { return contentType(); }
  const std::string& getObjectName() const { return messageType().getObjectName(); }
  uint32_t persistentFlag() const { return messageType().persistentFlag(); }

  // JSON bytes of the content, or nothing (the base has no encoding). This is what the device's
  // own store keeps, local file paths included.
  virtual std::optional<std::string> encode() const { return std::nullopt; }
  // The bytes that leave the device: encode() without any "localPath", at any depth, so that no
  // payload names a file of this device whatever form it is sent in. The content is not touched.
  std::optional<std::string> encodeForWire() const;
  // Fills the content from JSON bytes; the base keeps them as rawJSONData.
  virtual void decodeWithData(const std::optional<std::string>& data,
                              KSDecodeSource source = KSDecodeSource::kNetwork);
  virtual std::optional<std::vector<std::string>> getSearchableWords() const {
    return std::nullopt;
  }
  // One-line summary for conversation lists; nothing when the type gives none.
  virtual std::optional<std::string> conversationDigest() const { return std::nullopt; }

  // Keyed archive of the content: its class, wire name and the keys its type lists. Restored
  // only as a type registered in `mapper` under that wire name with that class name.
  base::Json archive() const;
  static std::shared_ptr<KSMessageContent> unarchive(const base::Json& coder);
  static std::shared_ptr<KSMessageContent> unarchive(const base::Json& coder,
                                                     const KSMessageMapper& mapper);

  // The shared JSON parts.
  static base::Json encodeUserInfo(const KSUserInfo& info);
  void decodeUserInfo(const std::optional<base::Json>& value,
                      KSDecodeSource source = KSDecodeSource::kNetwork);
  static base::Json encodeMentionedInfo(const KSMentionedInfo& info);
  void decodeMentionedInfo(const std::optional<base::Json>& value);
  // Adds "user", "mentionedInfo" and "burnDuration" to `json` when they are set.
  void encodeSharedParts(base::Json& json, bool withMentionedInfo, bool withBurnDuration) const;

  // 0 changes nothing.
  void setBurnDuration(uint64_t seconds) {
    if (seconds != 0) destructDuration = seconds;
  }
  void setDestructDuration(uint64_t seconds) { destructDuration = seconds; }

  std::shared_ptr<KSUserInfo> senderUserInfo;
  std::shared_ptr<KSMentionedInfo> mentionedInfo;
  uint64_t destructDuration = 0;  // seconds; 0 does not burn
  std::optional<std::string> rawJSONData;

 protected:
  // The keys of the type's archive form, written into / read from the map of archive().
  virtual void encodeWithCoder(base::Json& /*coder*/) const {}
  virtual void initWithCoder(const KSCoder& /*coder*/) {}

  // The entry `key` of the digest table (the key itself when missing), cut to KSMaxDigestBytes.
  static std::string localizedDigest(std::string_view key);
  // `text` cut to KSMaxDigestBytes on a character boundary.
  static std::string digestOf(std::string_view text);
  // An address kept only when it may come from `source` (no file of this device from a peer).
  static std::optional<std::string> trustedAddress(std::optional<std::string> address,
                                                   KSDecodeSource source);
};

// Base of contents that carry a file.
class KSMediaMessageContent : public KSMessageContent {
 public:
  virtual std::optional<std::string> localPath() const { return local_path_; }
  virtual void setLocalPath(std::optional<std::string> path) { local_path_ = std::move(path); }
  virtual std::optional<std::string> remoteUrl() const { return remote_url_; }
  virtual void setRemoteUrl(std::optional<std::string> url) { remote_url_ = std::move(url); }
  virtual std::optional<std::string> name() const { return name_; }
  virtual void setName(std::optional<std::string> name) { name_ = std::move(name); }

 protected:
  KSMediaMessageContent() = default;

 private:
  std::optional<std::string> local_path_;
  std::optional<std::string> remote_url_;
  std::optional<std::string> name_;
};

// Base of status contents (typing, real-time location): neither stored nor counted.
class KSStatusMessage : public KSMessageContent {
 protected:
  KSStatusMessage() = default;
};

// The content of a type this device does not know.
class KSUnknownMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:UnknownMsg";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }
  static std::shared_ptr<KSUnknownMessage> message() {
    return std::make_shared<KSUnknownMessage>();
  }
};
