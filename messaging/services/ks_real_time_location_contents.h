// The position model of real-time location sharing and its five message contents: a share's
// start, a member joining, a member quitting, the closing line a share leaves in its
// conversation (stored locally, never sent) and the periodic position status.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/model/coder.h"
#include "messaging/model/message_content.h"
#include "platform/device/location.h"

// A position with where it came from: type 1 for this device (and the default of received ones).
struct KSLocation {
  static constexpr uint32_t kTypeDevice = 1;

  static std::shared_ptr<KSLocation> locationWithCLLocation(const device::Location& location,
                                                            uint32_t type) {
    auto made = std::make_shared<KSLocation>();
    made->clLocation = location;
    made->type = type;
    return made;
  }

  device::Location clLocation;
  uint32_t type = kTypeDevice;
};

// What the five contents share: "extra" and "user" in their JSON.
class KSRealTimeLocationContent {
 public:
  virtual ~KSRealTimeLocationContent() = default;
  std::optional<std::string> extra;

 protected:
  void putShared(base::Json& json, const KSMessageContent& self, bool alwaysExtra) const;
  void takeShared(const base::Json& json, KSMessageContent& self, KSDecodeSource source);
  // A JSON object of "extra" and "user" alone.
  std::optional<std::string> encodeShared(const KSMessageContent& self, bool alwaysExtra) const;
  void decodeShared(const std::optional<std::string>& data, KSMessageContent& self,
                    KSDecodeSource source);
};

// The four contents that carry nothing but "extra" and "user".
template <class Self, class Base>
class KSRealTimeLocationExtraMessage : public Base, public KSRealTimeLocationContent {
 public:
  // An absent extra leaves it unset.
  static std::shared_ptr<Self> messageWithExtra(const std::optional<std::string>& extra) {
    auto made = std::make_shared<Self>();
    if (extra) made->extra = extra;
    return made;
  }
  std::optional<std::string> encode() const override {
    return encodeShared(*this, Self::kAlwaysExtra);
  }
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override {
    decodeShared(data, *this, source);
  }

 protected:
  void encodeWithCoder(base::Json& coder) const override {
    if (extra) coder["extra"] = *extra;
  }
  void initWithCoder(const KSCoder& coder) override { extra = coder.text("extra"); }
};

// "KS:RLStart": a member started sharing; stored and counted.
class KSRealTimeLocationStartMessage
    : public KSRealTimeLocationExtraMessage<KSRealTimeLocationStartMessage, KSMessageContent> {
 public:
  static constexpr char kObjectName[] = "KS:RLStart";
  static constexpr bool kAlwaysExtra = false;
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }
  std::optional<std::string> conversationDigest() const override;
};

// "KS:RLJoin": a member joined a running share; a status content.
class KSRealTimeLocationJoinMessage
    : public KSRealTimeLocationExtraMessage<KSRealTimeLocationJoinMessage, KSStatusMessage> {
 public:
  static constexpr char kObjectName[] = "KS:RLJoin";
  static constexpr bool kAlwaysExtra = false;
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }
};

// "KS:RLQuit": a member stopped sharing; neither stored nor counted. "extra" is always written.
class KSRealTimeLocationQuitMessage
    : public KSRealTimeLocationExtraMessage<KSRealTimeLocationQuitMessage, KSMessageContent> {
 public:
  static constexpr char kObjectName[] = "KS:RLQuit";
  static constexpr bool kAlwaysExtra = true;
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }
  std::optional<std::string> conversationDigest() const override;
};

// "KS:RLEnd": the line a share leaves in its conversation when it ends; inserted, never sent.
class KSRealTimeLocationEndMessage
    : public KSRealTimeLocationExtraMessage<KSRealTimeLocationEndMessage, KSMessageContent> {
 public:
  static constexpr char kObjectName[] = "KS:RLEnd";
  static constexpr bool kAlwaysExtra = false;
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }
  // The table's text; empty when the table lacks it.
  std::optional<std::string> conversationDigest() const override;
};

// "KS:RL": a member's position; a status content.
class KSRealTimeLocationStatusMessage : public KSStatusMessage, public KSRealTimeLocationContent {
 public:
  static constexpr char kObjectName[] = "KS:RL";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }
  static std::shared_ptr<KSRealTimeLocationStatusMessage> messageWithLocation(
      const device::Location& location, uint32_t type = KSLocation::kTypeDevice);
  std::optional<std::string> encode() const override;
  // Latitude and longitude alone make the position (a missing one reads as 0).
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;

  device::Location location;
  uint32_t type = KSLocation::kTypeDevice;
};

// The localisation keys of the texts location sharing shows or pushes.
inline constexpr char KSRealTimeLocationPushKey[] = "RealTimeLocationPush";

// The five types in the order the location service registers them: start, quit, status, join,
// end.
const std::vector<const KSMessageContentType*>& KSRealTimeLocationMessageContentTypes();
