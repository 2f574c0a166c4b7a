/*
 * Carries a merged message in two forms: JSON through encode() and decodeWithData(), and an
 * archive map through encodeWithCoder() and initWithCoder(). Both hold the lists, the conversation
 * type, the media fields and the burn duration but not `content`, so a message restored from
 * either has no document text until something sets it. Only the JSON reader takes a source, which
 * decides whether the local path and the remote address are kept.
 */
#include "messaging/model/combine_message.h"

#include "messaging/model/internal/json_values.h"

using ks_model::Member;

const KSMessageContentType& KSCombineMessage::contentType() {
  static const KSMessageContentType type("KSCombineMessage", kObjectName,
                                         KSMessagePersistentPersistedAndCounted,
                                         [] { return std::make_shared<KSCombineMessage>(); });
  return type;
}

std::shared_ptr<KSCombineMessage> KSCombineMessage::messageWithSummaryList(
    std::optional<std::vector<std::string>> summaryList,
    std::optional<std::vector<std::string>> nameList, uint64_t conversationType,
    std::optional<std::string> content) {
  auto message = std::make_shared<KSCombineMessage>();
  message->summaryList = std::move(summaryList);
  message->nameList = std::move(nameList);
  message->conversationType = conversationType;
  message->content = std::move(content);
  return message;
}

std::optional<std::string> KSCombineMessage::encode() const {
  base::Json json = base::Json::object();
  KSCoder::putTextList(json, "summaryList", summaryList);
  KSCoder::putTextList(json, "nameList", nameList);
  // 0 is left out; decodeWithData() reads a missing key as 0, so nothing is lost.
  if (conversationType != 0) json["conversationType"] = conversationType;
  KSCoder::putText(json, "localPath", localPath());
  KSCoder::putText(json, "remoteUrl", remoteUrl());
  KSCoder::putText(json, "name", name());
  KSCoder::putText(json, "extra", extra);
  // Mentions are not written for this content, and decodeWithData() reads none.
  encodeSharedParts(json, /*withMentionedInfo=*/false, /*withBurnDuration=*/true);
  return ks_model::DumpCompact(json);
}

void KSCombineMessage::decodeWithData(const std::optional<std::string>& data,
                                      KSDecodeSource source) {
  // Absent data leaves the fields as they were, while data that does not parse clears them, since
  // each key is then missing.
  if (!data) return;
  // Plain map, no typed reader: unparsable bytes count as an empty object.
  const base::Json json = ks_model::ParseContentObject(data).value_or(base::Json::object());
  summaryList = ks_model::PlainTextList(Member(json, "summaryList"));
  nameList = ks_model::PlainTextList(Member(json, "nameList"));
  // A path names a file only on the device that wrote it, so a network one is replaced by nothing,
  // which also clears a path set before.
  setLocalPath(source == KSDecodeSource::kLocal ? ks_model::PlainText(Member(json, "localPath"))
                                                : std::nullopt);
  setRemoteUrl(trustedAddress(ks_model::PlainText(Member(json, "remoteUrl")), source));
  setName(ks_model::PlainText(Member(json, "name")));
  extra = ks_model::PlainText(Member(json, "extra"));
  conversationType = ks_model::UnsignedOf(Member(json, "conversationType"));
  // encodeSharedParts() writes this key, but reading it back is done here.
  destructDuration = ks_model::UnsignedOf(Member(json, "burnDuration"));
  decodeUserInfo(Member(json, "user"), source);
}

std::optional<std::string> KSCombineMessage::conversationDigest() const {
  return localizedDigest(kObjectName);
}

void KSCombineMessage::encodeWithCoder(base::Json& coder) const {
  KSCoder::putTextList(coder, "summaryList", summaryList);
  KSCoder::putTextList(coder, "nameList", nameList);
  // Written even when 0, unlike in encode().
  coder["conversationType"] = conversationType;
  KSCoder::putText(coder, "extra", extra);
  KSCoder::putText(coder, "localPath", localPath());
  KSCoder::putText(coder, "remoteUrl", remoteUrl());
  KSCoder::putText(coder, "name", name());
  coder["burnDuration"] = destructDuration;
}

void KSCombineMessage::initWithCoder(const KSCoder& coder) {
  summaryList = coder.textList("summaryList");
  nameList = coder.textList("nameList");
  conversationType = coder.unsignedInteger("conversationType");
  extra = coder.text("extra");
  // An archive carries no source, so the path and the address come back as they were stored.
  setLocalPath(coder.text("localPath"));
  setRemoteUrl(coder.text("remoteUrl"));
  setName(coder.text("name"));
  destructDuration = coder.unsignedInteger("burnDuration");
}
