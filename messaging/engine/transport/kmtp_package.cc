/*
 * Builds outgoing frames as head, check byte, size field and scrambled body. Small packets collect
 * a plain body in a CKmtpBuffer and hand it to Finish, while PUBLISH and QUERY, which carry
 * payloads, are laid out straight in a frame sized beforehand. On both routes scrambling comes
 * after the body is complete, and a refused build marks frame_ failed, so Length() gives 0. The
 * text helpers at the end prepare the version text that CONNECT carries as its will message.
 */
#include "messaging/engine/transport/kmtp_package.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "messaging/engine/transport/engine_util.h"
#include "messaging/engine/transport/protocol_log.h"

namespace KeshCloud {

void CKmtpPackage::Finish(uint8_t head, CKmtpBuffer& body, const KmtpKey& key) {
  frame_.AppendByte(head);
  if (body.failed() || body.Length() > 0x0FFFFFFF) {
    // Leave the frame unusable rather than send it damaged.
    ProtocolLog("P-reason-C;;;buffer;;;frame not built");
    frame_.MarkFailed();
    return;
  }
  // Scrambles in place, so the caller's body is no longer plain afterwards. It has to precede the
  // append of the body below, which puts the scrambled bytes in the frame.
  ScrambleBody(std::span<uint8_t>(body.Data(), body.Length()), key);
  uint8_t size[5];
  size_t n = EncodeKmtpSize(static_cast<uint32_t>(body.Length()), size);
  // XOR of the head and the size bytes; the body is not covered. The fixed PINGREQ shows the sum:
  // head C0 with size 00 gives check C0.
  uint8_t check = head;
  for (size_t i = 0; i < n; ++i) check ^= size[i];
  frame_.AppendByte(check);
  frame_.AppendBytes(size, n);
  frame_.AppendBytes(body.Data(), body.Length());
}

CKmtpConnect::CKmtpConnect(std::string_view will_topic, std::string_view will_message,
                           std::string_view client_id, std::string_view user_name,
                           std::string_view password, int qos, bool will_retain,
                           bool reconnect_kick, std::string_view client_address,
                           const KmtpKey& key) {
  if (qos < 0 || qos > 3) qos = 0;
  if (will_topic.empty()) will_topic = "CONNECT";
  if (client_id.empty()) client_id = "RkeshCloud";
  ProtocolLogDetail("P-reason-C;;;pkg_connect;;;appkey:%.*s", static_cast<int>(user_name.size()),
                    user_name.data());

  uint8_t flags = 0x04;  // will flag: the will topic is always present
  // The bits 0x80, 0x40 and 0x01 announce the optional texts, so each test here must match the one
  // that appends the text below. With a user name and password but no client address, 0x80 and
  // 0x40 are set, 0x01 is clear and the body ends after the password.
  if (!user_name.empty()) flags |= 0x80;
  if (!password.empty()) flags |= 0x40;
  if (will_retain) flags |= 0x20;
  flags |= static_cast<uint8_t>(qos << 1);
  if (reconnect_kick) flags |= 0x02;
  if (!client_address.empty()) flags |= 0x01;

  CKmtpBuffer body;
  body.AppendText("KSCloud");
  body.AppendByte(3);
  body.AppendByte(flags);
  body.AppendU16LittleEndian(10);
  body.AppendText(client_id);
  body.AppendText(will_topic);
  body.AppendText(will_message);
  if (!user_name.empty()) body.AppendText(user_name);
  if (!password.empty()) body.AppendText(password);
  if (!client_address.empty()) body.AppendText(client_address);
  Finish(KmtpHead(KMTP_CONNECT, qos), body, key);
}

CKmtpPublish::CKmtpPublish(uint16_t message_id, const uint8_t* payload, size_t payload_length,
                           std::string_view topic, std::string_view target_id, int qos,
                           ICallback* callback, const KmtpKey& key)
    : CKmtpPublish(KMTP_PUBLISH, message_id, payload, payload_length, topic, target_id, qos,
                   callback, key) {}

namespace {

constexpr size_t kMaxText = 0xFFFF;
constexpr size_t kMaxBody = 0x0FFFFFFF;

// The three 2s are the topic count, the target id count and the message id. A topic of 5, a target
// id of 3 and 10 payload bytes give 24 plus the check field. A null payload counts as 0 bytes
// whatever its length says, matching the copy in the constructor.
size_t PublishBodyLength(std::string_view topic, std::string_view target_id,
                         const uint8_t* payload, size_t payload_length) {
  return kKmtpCheckFieldLength + 2 + topic.size() + 2 + target_id.size() + 2 +
         (payload != nullptr ? payload_length : 0);
}

// The whole frame: head, check byte, size field (at most 5 bytes) and body; a token size for a
// frame that is refused anyway.
size_t PublishFrameCapacity(std::string_view topic, std::string_view target_id,
                            const uint8_t* payload, size_t payload_length) {
  if (topic.size() > kMaxText || target_id.size() > kMaxText) return 16;
  if (payload != nullptr && payload_length > kMaxBody) return 16;
  const size_t body = PublishBodyLength(topic, target_id, payload, payload_length);
  return body > kMaxBody ? 16 : 2 + 5 + body;
}

// High byte first: 0x1234 is written as 12 34. The result points past the two bytes, so calls can
// be chained.
uint8_t* PutU16(uint8_t* out, size_t value) {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value & 0xFF);
  return out + 2;
}

uint8_t* PutText(uint8_t* out, std::string_view text) {
  out = PutU16(out, text.size());
  // An empty view may hold a null pointer, which memcpy must not be given; just the zero count is
  // written then.
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

}  // namespace

CKmtpPublish::CKmtpPublish(uint8_t type, uint16_t message_id, const uint8_t* payload,
                           size_t payload_length, std::string_view topic,
                           std::string_view target_id, int qos, ICallback* callback,
                           const KmtpKey& key)
    : CKmtpPackage(PublishFrameCapacity(topic, target_id, payload, payload_length)),
      callback_(callback) {
  // Built in place in a buffer of its final size: the body is written, its check field filled
  // in and the body scrambled where it lies.
  if (topic.size() > kMaxText || target_id.size() > kMaxText) {
    ProtocolLog("P-reason-C;;;buffer;;;text too long:%zu", std::max(topic.size(), target_id.size()));
    ProtocolLog("P-reason-C;;;buffer;;;frame not built");
    frame_.MarkFailed();
    return;
  }
  const size_t body_length = PublishBodyLength(topic, target_id, payload, payload_length);
  if (body_length > kMaxBody) {
    ProtocolLog("P-reason-C;;;buffer;;;frame not built");
    frame_.MarkFailed();
    return;
  }
  const uint8_t head = KmtpHead(type, qos);
  uint8_t size[5];
  const size_t size_length = EncodeKmtpSize(static_cast<uint32_t>(body_length), size);
  uint8_t* out = frame_.Extend(2 + size_length + body_length);
  if (out == nullptr) return;
  out[0] = head;
  out[1] = KmtpCheckByte(head, static_cast<uint32_t>(body_length));
  std::memcpy(out + 2, size, size_length);
  uint8_t* body = out + 2 + size_length;
  uint8_t* at = body + kKmtpCheckFieldLength;
  at = PutText(at, topic);
  at = PutText(at, target_id);
  at = PutU16(at, message_id);
  if (payload != nullptr && payload_length > 0) std::memcpy(at, payload, payload_length);
  // The check field is computed over the body including its own bytes, so these are zeroed first
  // to make the result independent of what the buffer held. Scrambling comes last, as
  // KmtpCheckField has to see the plain body.
  std::memset(body, 0, kKmtpCheckFieldLength);
  const auto field = KmtpCheckField(std::span<const uint8_t>(body, body_length));
  std::memcpy(body, field.data(), field.size());
  ScrambleBody(std::span<uint8_t>(body, body_length), key);
}

CKmtpPublishAck::CKmtpPublishAck(uint16_t message_id, const KmtpKey& key) {
  CKmtpBuffer body;
  body.AppendU16(message_id);
  Finish(KmtpHead(KMTP_PUBACK, 0), body, key);
}

std::string KmtpDeviceInfoText(std::string_view manufacturer, std::string_view model,
                               std::string_view os_version, std::string_view network_type,
                               std::string_view carrier) {
  std::string text;
  for (std::string_view part : {manufacturer, model, os_version, network_type, carrier}) {
    text.append(part);
    text.push_back('|');
  }
  // Five parts leave five separators, so there is one to remove even when the parts are empty;
  // that case gives "||||".
  text.pop_back();
  // Keeps "-" free as the divider that KmtpVersionText puts around this text: "a|b-c" becomes
  // "a|b_c".
  ReplaceAll(text, "-", "_");
  return text;
}

std::string KmtpVersionText(std::string_view device_info, std::string_view library_version) {
  std::string text = "iOS-";
  text.append(device_info);
  text.push_back('-');
  text.append(library_version);
  ProtocolLogDetail("P-reason-C;;;version;;;%s", text.c_str());
  return text;
}

}  // namespace KeshCloud
