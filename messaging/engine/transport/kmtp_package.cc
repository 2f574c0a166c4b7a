#include "messaging/engine/transport/kmtp_package.h"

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
  ScrambleBody(std::span<uint8_t>(body.Data(), body.Length()), key);
  uint8_t size[5];
  size_t n = EncodeKmtpSize(static_cast<uint32_t>(body.Length()), size);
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

CKmtpPublish::CKmtpPublish(uint8_t type, uint16_t message_id, const uint8_t* payload,
                           size_t payload_length, std::string_view topic,
                           std::string_view target_id, int qos, ICallback* callback,
                           const KmtpKey& key)
    : callback_(callback) {
  static constexpr uint8_t kZeros[kKmtpCheckFieldLength] = {};
  CKmtpBuffer body;
  body.AppendBytes(kZeros, sizeof kZeros);
  body.AppendText(topic);
  body.AppendText(target_id);
  body.AppendU16(message_id);
  if (payload != nullptr) body.AppendBytes(payload, payload_length);
  if (!body.failed()) {
    auto field = KmtpCheckField(std::span<const uint8_t>(body.Data(), body.Length()));
    body.Patch(0, field.data(), field.size());
  }
  Finish(KmtpHead(type, qos), body, key);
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
  text.pop_back();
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
