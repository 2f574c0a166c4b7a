// Outgoing KMTP packets: each constructor builds its complete frame (head, check byte, size,
// scrambled body) into the package's buffer. A package whose buffer failed has Length() 0 and
// must not be sent. Also the version text carried as CONNECT's will message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "messaging/engine/transport/engine_listeners.h"
#include "messaging/engine/transport/kmtp_buffer.h"
#include "messaging/engine/transport/kmtp_codec.h"

namespace KeshCloud {

class CKmtpPackage {
 public:
  virtual ~CKmtpPackage() = default;
  CKmtpPackage(const CKmtpPackage&) = delete;
  CKmtpPackage& operator=(const CKmtpPackage&) = delete;

  // Bytes built; 0 when building failed.
  virtual size_t Length() const { return frame_.failed() ? 0 : frame_.Length(); }
  virtual const uint8_t* Data() const { return frame_.Data(); }
  virtual CKmtpBuffer& Buffer() { return frame_; }
  // The command waiting for the answer; none in the base.
  virtual ICallback* Callback() const { return nullptr; }

 protected:
  CKmtpPackage() = default;
  explicit CKmtpPackage(size_t capacity) : frame_(capacity) {}
  // Appends head, check, size and `body` scrambled with `key` to the frame buffer.
  void Finish(uint8_t head, CKmtpBuffer& body, const KmtpKey& key);

  CKmtpBuffer frame_;
};

class CKmtpConnect : public CKmtpPackage {
 public:
  // An empty will topic is sent as "CONNECT", an empty client id as "RkeshCloud". The user name
  // (application key), password (token) and client address are sent only when non-empty.
  CKmtpConnect(std::string_view will_topic, std::string_view will_message,
               std::string_view client_id, std::string_view user_name, std::string_view password,
               int qos, bool will_retain, bool reconnect_kick, std::string_view client_address,
               const KmtpKey& key = CurrentScrambleKey());
};

// PUBLISH and QUERY share one body layout: check field, topic, target id, message id, payload.
class CKmtpPublish : public CKmtpPackage {
 public:
  CKmtpPublish(uint16_t message_id, const uint8_t* payload, size_t payload_length,
               std::string_view topic, std::string_view target_id, int qos, ICallback* callback,
               const KmtpKey& key = CurrentScrambleKey());
  ~CKmtpPublish() override { callback_ = nullptr; }
  ICallback* Callback() const override { return callback_; }

 protected:
  CKmtpPublish(uint8_t type, uint16_t message_id, const uint8_t* payload, size_t payload_length,
               std::string_view topic, std::string_view target_id, int qos, ICallback* callback,
               const KmtpKey& key);

 private:
  ICallback* callback_;  // not owned
};

class CKmtpQuery : public CKmtpPublish {
 public:
  CKmtpQuery(uint16_t message_id, const uint8_t* payload, size_t payload_length,
             std::string_view topic, std::string_view target_id, int qos, ICallback* callback,
             const KmtpKey& key = CurrentScrambleKey())
      : CKmtpPublish(KMTP_QUERY, message_id, payload, payload_length, topic, target_id, qos,
                     callback, key) {}
};

class CKmtpPublishAck : public CKmtpPackage {
 public:
  explicit CKmtpPublishAck(uint16_t message_id, const KmtpKey& key = CurrentScrambleKey());
};

// A packet whose body is one u16: QUERYCON (7) with the message id, DISCONNECT (14) with the
// reason.
template <uint8_t Type>
class CKmtpSimpleAck : public CKmtpPackage {
 public:
  explicit CKmtpSimpleAck(uint16_t value, const KmtpKey& key = CurrentScrambleKey()) {
    CKmtpBuffer body;
    body.AppendU16(value);
    Finish(KmtpHead(Type, 0), body, key);
  }
};

using CKmtpQueryCon = CKmtpSimpleAck<KMTP_QUERYCON>;
using CKmtpDisconnect = CKmtpSimpleAck<KMTP_DISCONNECT>;

// PINGREQ is always these three bytes, whatever key is selected.
inline constexpr uint8_t kKmtpPingReq[3] = {0xC0, 0xC0, 0x00};

// The five device values joined by "|", every "-" replaced by "_".
std::string KmtpDeviceInfoText(std::string_view manufacturer, std::string_view model,
                               std::string_view os_version, std::string_view network_type,
                               std::string_view carrier);
// "iOS-" + device information text + "-" + library version; logged at detail level.
std::string KmtpVersionText(std::string_view device_info, std::string_view library_version);

}  // namespace KeshCloud
