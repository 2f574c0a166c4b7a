// VLGiftMessage ("Velmora:giftMsg"): the chat row of a gift a member sent another from the chat
// screen's gift sheet, after the server took and charged it. It names the catalogue entry (its
// ID, so the receiver shows its own picture) with the name as the sender saw it and how many.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "messaging/model/message_content.h"

struct VLGiftModel;

class VLGiftMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "Velmora:giftMsg";
  static constexpr int64_t kMaxNumber = 5;
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }

  static std::shared_ptr<VLGiftMessage> messageWithGift(const VLGiftModel& gift, int64_t number);

  std::string giftIndex;  // the catalogue entry's ID
  std::string name;
  int64_t number = 1;  // 1..5

  // The catalogue's picture of the gift ("gift<ID>"); "" for an id that names no picture.
  std::string iconName() const;

  std::optional<std::string> encode() const override;
  // Only a gift id of digits is taken, and the quantity is kept within 1..5, so a peer cannot
  // name another picture or a count the sheet never offers.
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;
  // "[Gift] <name> x<number>".
  std::optional<std::string> conversationDigest() const override;

 protected:
  void encodeWithCoder(base::Json& coder) const override;
  void initWithCoder(const KSCoder& coder) override;

 private:
  void setValues(const std::optional<std::string>& id, const std::optional<std::string>& label,
                 int64_t count);
};
