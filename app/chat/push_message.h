// VLPushMessage ("Velmora:pushMsg"): a notice the service side sends the member in the system
// conversation; stored and counted as unread. The same fields arrive in a remote notification.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "messaging/model/message_content.h"
#include "platform/ui/attributed_string.h"
#include "platform/base/json.h"

class VLPushMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "Velmora:pushMsg";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }

  // The present fields, every value a JSON string, pretty-printed.
  std::optional<std::string> encode() const override;
  // A JSON object's known keys fill their fields; anything else leaves the notice as it was.
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;
  // The same from an already parsed object (a remote notification's "appData").
  void setValuesForKeys(const base::Json& dictionary);
  std::optional<std::string> conversationDigest() const override;
  // Any JSON scalar: a number is kept as its decimal text.
  void setUserId(const base::Json& value);

  std::optional<std::string> pic, uri, icon, title, value, userId;
  int64_t vl_date = 0;  // seconds since 1970, set by the notices list

  // The card's height and its body's, computed once per notice at the screen's width.
  double vl_cell_height();
  double vl_text_height();
  void vl_compute();
  // Releases the label shared by every notice's measurement.
  static void vl_clear();
  // The body in 0x666666, its "details" link text in 0x3D66EA; none without a body.
  std::optional<ui::AttributedString> valueAttr() const;

 protected:
  void encodeWithCoder(base::Json& coder) const override;
  void initWithCoder(const KSCoder& coder) override;

 private:
  double cell_height_ = 0, text_height_ = 0;
};
