// KSRichContentMessage ("KS:ImgTextMsg"): an image-and-text card with a title, a text, a picture
// address, a link and an extra text. Stored and counted.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/model/message_content.h"

class KSRichContentMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:ImgTextMsg";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }

  // Absent arguments are stored as the empty text.
  static std::shared_ptr<KSRichContentMessage> messageWithTitle(std::optional<std::string> title,
                                                                std::optional<std::string> digest,
                                                                std::optional<std::string> imageURL,
                                                                std::optional<std::string> url,
                                                                std::optional<std::string> extra);
  // The same without a link (url becomes the empty text).
  static std::shared_ptr<KSRichContentMessage> messageWithTitle(std::optional<std::string> title,
                                                                std::optional<std::string> digest,
                                                                std::optional<std::string> imageURL,
                                                                std::optional<std::string> extra);

  std::optional<std::string> encode() const override;
  // A picture address or link naming a file of this device is dropped when it comes from a peer.
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;
  // The title, then the text, each when not empty.
  std::optional<std::vector<std::string>> getSearchableWords() const override;

  std::optional<std::string> title;
  std::optional<std::string> digest;    // JSON "content"
  std::optional<std::string> imageURL;  // JSON "imageUri"
  std::optional<std::string> url;
  std::optional<std::string> extra;

 protected:
  void encodeWithCoder(base::Json& coder) const override;
  void initWithCoder(const KSCoder& coder) override;
};
