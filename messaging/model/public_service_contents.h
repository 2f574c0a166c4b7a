// The contents public-service accounts (conversation types 7 and 8) exchange with their
// followers: one article ("KS:PSImgTxtMsg"), a list of articles ("KS:PSMultiImgTxtMsg"), both
// stored and counted, and the menu command a follower sends to the account ("KS:PSCmd"), sent
// but never stored or counted. None of them keeps the raw JSON it was decoded from.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/model/message_content.h"
#include "platform/base/json.h"

struct KSPublicServiceMenuItem;

// One article.
struct KSRichContentItem {
  static std::shared_ptr<KSRichContentItem> messageWithTitle(std::optional<std::string> title,
                                                             std::optional<std::string> digest,
                                                             std::optional<std::string> imageURL,
                                                             std::optional<std::string> url,
                                                             std::optional<std::string> extra);
  // The same without an article address.
  static std::shared_ptr<KSRichContentItem> messageWithTitle(std::optional<std::string> title,
                                                             std::optional<std::string> digest,
                                                             std::optional<std::string> imageURL,
                                                             std::optional<std::string> extra);

  // The article's JSON object: "title", "digest", "picurl", "url" and, `withExtra`, "extra",
  // each only when set.
  base::Json json(bool withExtra) const;
  // An article from one JSON object; "extra" only `withExtra`.
  static std::shared_ptr<KSRichContentItem> fromJson(const base::Json& object, bool withExtra);

  std::optional<std::string> title;
  std::optional<std::string> digest;    // the summary
  std::optional<std::string> imageURL;  // JSON "picurl"
  std::optional<std::string> url;       // the article's address
  std::optional<std::string> extra;
};

class KSPublicServiceRichContentMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:PSImgTxtMsg";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }

  // Nothing at all without an article.
  std::optional<std::string> encode() const override;
  // The first element of "articles" that is an object becomes the article.
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;

  std::shared_ptr<KSRichContentItem> richContent;
  std::optional<std::string> extra;

 protected:
  void encodeWithCoder(base::Json& coder) const override;
  void initWithCoder(const KSCoder& coder) override;
};

class KSPublicServiceMultiRichContentMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:PSMultiImgTxtMsg";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }

  // Nothing at all without articles; each article's "extra" is written, the sender part not.
  std::optional<std::string> encode() const override;
  // Every element of "articles" that is an object becomes an article (its "extra" unread).
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;

  std::vector<std::shared_ptr<KSRichContentItem>> richContents;
  std::optional<std::string> extra;
  // The article the reader chose; for display only, never encoded or archived.
  int64_t selectedItemIndex = -1;

 protected:
  void encodeWithCoder(base::Json& coder) const override;
  void initWithCoder(const KSCoder& coder) override;
};

class KSPublicServiceCommandMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:PSCmd";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }

  static std::shared_ptr<KSPublicServiceCommandMessage> messageWithCommand(
      std::optional<std::string> command, std::optional<std::string> data);
  // "CLICK" with a click item's id, "VIEW" with a view item's address; nothing for a group or an
  // item of an unknown type.
  static std::shared_ptr<KSPublicServiceCommandMessage> messageFromMenuItem(
      const KSPublicServiceMenuItem& item);

  std::optional<std::string> encode() const override;
  // Commands only travel to the account: one received decodes to nothing.
  void decodeWithData(const std::optional<std::string>& /*data*/,
                      KSDecodeSource /*source*/ = KSDecodeSource::kNetwork) override {}

  std::optional<std::string> command;
  std::optional<std::string> data;
  std::optional<std::string> extra;

 protected:
  void encodeWithCoder(base::Json& coder) const override;
  void initWithCoder(const KSCoder& coder) override;
};

// The three types, in registration order, for the client to register at start-up. They are
// kept apart from the general built-in list: the command type never decodes what it receives.
const std::vector<const KSMessageContentType*>& KSPublicServiceMessageContentTypes();
