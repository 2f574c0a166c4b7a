/*
 * Moves a notice between wire JSON, the client's coder and its displayed form. One table of keys
 * and member pointers drives both encoders and both decoders, so a field added there takes part in
 * all four. The two heights are computed together on first request and then kept, so pic and value
 * must be final before a height is read. Measuring uses one label shared by all notices, built on
 * demand and dropped by vl_clear.
 */
#include "app/chat/push_message.h"

#include <utility>

#include "app/foundation/screen_metrics.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "app/ui/lable.h"
#include "messaging/model/coder.h"
#include "platform/base/json.h"
#include "platform/base/json_text.h"
#include "platform/base/utf16.h"

namespace {

using Field = std::optional<std::string> VLPushMessage::*;

// The wire keys, in the order they are written.
const std::pair<const char*, Field> kFields[] = {
    {"pic", &VLPushMessage::pic},     {"uri", &VLPushMessage::uri},
    {"icon", &VLPushMessage::icon},   {"title", &VLPushMessage::title},
    {"value", &VLPushMessage::value}, {"userId", &VLPushMessage::userId}};

// Returned by reference so that vl_compute can fill the slot and vl_clear can empty it.
std::shared_ptr<VLLable>& measuring_label() {
  static std::shared_ptr<VLLable> label;
  return label;
}

// Must stay equal to the measuring label's font, or the drawn body would not match the measured
// height.
ui::Font body_font() { return ui::Font::system(12, ui::FontWeight::Medium); }

}  // namespace

const KSMessageContentType& VLPushMessage::contentType() {
  static const KSMessageContentType type("VLPushMessage", kObjectName,
                                         KSMessagePersistentPersistedAndCounted,
                                         [] { return std::make_shared<VLPushMessage>(); });
  return type;
}

// Absent fields are left out, while a present but empty string is still written.
std::optional<std::string> VLPushMessage::encode() const {
  base::Json json = base::Json::object();
  for (const auto& [key, field] : kFields)
    if (this->*field) json[key] = *(this->*field);
  return base::json_text(json, 2);
}

void VLPushMessage::decodeWithData(const std::optional<std::string>& data, KSDecodeSource) {
  if (!data || data->empty()) return;
  const base::Json parsed = base::parse_json(*data);
  if (parsed.is_object()) setValuesForKeys(parsed);
}

// Absent, null and wrongly typed values leave a field unchanged: {"title":5} sets no title. The
// user id is the exception and goes through setUserId, which also takes numbers.
void VLPushMessage::setValuesForKeys(const base::Json& dictionary) {
  if (!dictionary.is_object()) return;
  for (const auto& [key, field] : kFields) {
    auto it = dictionary.find(key);
    if (it == dictionary.end() || it->is_null()) continue;
    if (field == &VLPushMessage::userId) {
      setUserId(*it);
    } else if (it->is_string()) {
      this->*field = it->get<std::string>();
    }
  }
}

// 42 becomes "42" and true becomes "true"; objects and arrays are ignored.
void VLPushMessage::setUserId(const base::Json& id) {
  if (id.is_string()) {
    userId = id.get<std::string>();
  } else if (id.is_number() || id.is_boolean()) {
    userId = base::json_text(id);
  }
}

std::optional<std::string> VLPushMessage::conversationDigest() const { return value; }

void VLPushMessage::encodeWithCoder(base::Json& coder) const {
  for (const auto& [key, field] : kFields) KSCoder::putText(coder, key, this->*field);
}

// Unlike the JSON path, this overwrites every field with what the coder returns.
void VLPushMessage::initWithCoder(const KSCoder& coder) {
  for (const auto& [key, field] : kFields) this->*field = coder.text(key);
}

// A height below 1 marks a notice not yet measured; the smallest computed one is VLScaled(44).
double VLPushMessage::vl_cell_height() {
  if (cell_height_ < 1) vl_compute();
  return cell_height_;
}

// Tests the cell height, because a text height of 0 is a valid result for a notice without a body.
double VLPushMessage::vl_text_height() {
  if (cell_height_ < 1) vl_compute();
  return text_height_;
}

// At scale 1 on a screen 375 wide, a is 305. A picture alone gives 213.5 + 50 = 263.5; a body
// fitted at 30 gives 31 + 50 = 81, and with a picture 31 + 213.5 + 55 = 299.5.
void VLPushMessage::vl_compute() {
  const double a = VLScreenWidth() - VLScaled(70);
  const bool picture = pic && !pic->empty();
  if (!value || value->empty()) {
    text_height_ = 0;
    cell_height_ = picture ? 0.7 * a + VLScaled(50) : VLScaled(44);
    return;
  }
  auto& label = measuring_label();
  if (!label) {
    label = VLLable::font(12, ui::FontWeight::Medium, VLColorRGB(0x666666), "");
    label->setNumberOfLines(0);
  }
  label->setText(*value);
  // The height limit is large enough not to restrict the text, so only the width wraps it.
  const double fitted = label->sizeThatFits({a, 1e7}).height;
  text_height_ = fitted + 1;
  cell_height_ = text_height_ + (picture ? 0.7 * a + VLScaled(55) : VLScaled(50));
}

void VLPushMessage::vl_clear() { measuring_label().reset(); }

std::optional<ui::AttributedString> VLPushMessage::valueAttr() const {
  if (!value || value->empty()) return std::nullopt;
  ui::TextAttributes base;
  base.font = body_font();
  base.color = VLColorRGB(0x666666);
  ui::AttributedString styled(*value, base);
  const std::string link = VLLocalized("Tap here to check the details >>");
  // An empty link text is excluded because find would match it at 0. Only the first occurrence is
  // coloured.
  if (const auto at = link.empty() ? std::string::npos : value->find(link); at != std::string::npos) {
    ui::TextAttributes blue;
    blue.color = VLColorRGB(0x3D66EA);
    // find counts bytes but attribute ranges count UTF-16 units, so the prefix is converted first:
    // "é " is 3 bytes and 2 units.
    styled.addAttributes(blue, base::to_utf16(value->substr(0, at)).size(), base::to_utf16(link).size());
  }
  return styled;
}
