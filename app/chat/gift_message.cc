/*
 * Fills, writes and reads back the content of a gift's chat row. A message gets its values from a
 * catalogue entry, from received JSON or from a coder, and each of these paths ends in setValues,
 * so the same limits hold whatever the source. The two writers use the same three keys that the
 * two readers look up, so a key must change in both.
 */
#include "app/chat/gift_message.h"

#include <algorithm>

#include "app/chat/gift.h"
#include "app/foundation/vl_common.h"
#include "messaging/model/coder.h"
#include "platform/base/json.h"
#include "platform/base/json_text.h"

namespace {

// The cap of nine keeps an accepted id within 999999999. "12" passes; "", "-1" and "1.5" do not.
bool AllDigits(const std::string& text) {
  return !text.empty() && text.size() <= 9 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

const KSMessageContentType& VLGiftMessage::contentType() {
  static const KSMessageContentType type("VLGiftMessage", kObjectName,
                                         KSMessagePersistentPersistedAndCounted,
                                         [] { return std::make_shared<VLGiftMessage>(); });
  return type;
}

std::shared_ptr<VLGiftMessage> VLGiftMessage::messageWithGift(const VLGiftModel& gift,
                                                              int64_t count) {
  auto message = std::make_shared<VLGiftMessage>();
  message->setValues(gift.ID, gift.name, count);
  return message;
}

void VLGiftMessage::setValues(const std::optional<std::string>& id,
                              const std::optional<std::string>& label, int64_t count) {
  // An id that fails the check is dropped without an error, and iconName() then gives "".
  giftIndex = id && AllDigits(*id) ? *id : std::string();
  name = label.value_or("");
  // A count of 0 becomes 1 and 9 becomes 5.
  number = std::clamp<int64_t>(count, 1, kMaxNumber);
}

std::string VLGiftMessage::iconName() const {
  return giftIndex.empty() ? std::string() : "gift" + giftIndex;
}

std::optional<std::string> VLGiftMessage::encode() const {
  base::Json json = base::Json::object();
  json["giftIndex"] = giftIndex;
  json["name"] = name;
  json["number"] = number;
  encodeSharedParts(json, /*withMentionedInfo=*/false, /*withBurnDuration=*/false);
  return base::json_text(json);
}

void VLGiftMessage::decodeWithData(const std::optional<std::string>& data,
                                   KSDecodeSource source) {
  // Absent or empty data, or JSON that is not an object, leaves the fields as they were. Once an
  // object is read, all three are overwritten, missing ones with defaults.
  if (!data || data->empty()) return;
  const base::Json json = base::parse_json(*data);
  if (!json.is_object()) return;
  auto text = [&json](const char* key) -> std::optional<std::string> {
    auto it = json.find(key);
    if (it == json.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    // An id sent as the number 7 is read as "7"; -7 becomes "-7", which setValues drops.
    if (it->is_number_integer()) return base::json_text(*it);
    return std::nullopt;
  };
  // A missing quantity, or one sent as text or a fraction, counts as one.
  int64_t count = 1;
  if (auto it = json.find("number"); it != json.end() && it->is_number_integer()) {
    count = it->get<int64_t>();
  }
  setValues(text("giftIndex"), text("name"), count);
  if (auto it = json.find("user"); it != json.end()) decodeUserInfo(*it, source);
}

std::optional<std::string> VLGiftMessage::conversationDigest() const {
  // Only the tag is looked up for translation; the name goes in as stored, e.g. "[Gift] Rose x2".
  return digestOf(VLLocalized("[Gift]") + " " + name + " x" + std::to_string(number));
}

void VLGiftMessage::encodeWithCoder(base::Json& coder) const {
  KSCoder::putText(coder, "giftIndex", giftIndex);
  KSCoder::putText(coder, "name", name);
  coder["number"] = number;
}

void VLGiftMessage::initWithCoder(const KSCoder& coder) {
  setValues(coder.text("giftIndex"), coder.text("name"), coder.integer("number"));
}
