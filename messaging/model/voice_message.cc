/*
 * Implements two voice contents: KSVoiceMessage carries its audio inside the JSON as base64 AMR,
 * and KSHQVoiceMessage carries a file path and an address instead. The first holds audio as WAV,
 * as AMR bytes or as undecoded AMR text. Decoding a message only stores the text, wavAudioData()
 * converts it on first use, and encode() prefers AMR already at hand over a new conversion. The
 * archive holds the WAV, so restoring has to clear the AMR forms.
 */
#include "messaging/model/voice_message.h"

#include "messaging/infra/dictionary.h"
#include "messaging/infra/fw_log.h"
#include "messaging/infra/utilities.h"
#include "messaging/infra/voice/amr_data_converter.h"
#include "messaging/model/internal/json_values.h"
#include "messaging/model/internal/media_values.h"
#include "platform/base/date.h"

const KSMessageContentType& KSVoiceMessage::contentType() {
  static const KSMessageContentType type("KSVoiceMessage", kObjectName,
                                         KSMessagePersistentPersistedAndCounted,
                                         [] { return std::make_shared<KSVoiceMessage>(); });
  return type;
}

std::shared_ptr<KSVoiceMessage> KSVoiceMessage::messageWithAudio(std::optional<std::string> wav,
                                                                 int64_t duration) {
  auto message = std::make_shared<KSVoiceMessage>();
  message->wav_ = std::move(wav);
  message->duration = duration;
  return message;
}

// Converts at most once for each decoded text: the result is cached, and the text is dropped
// afterwards even when nothing came of it. The call therefore changes state although it is const.
std::optional<std::string> KSVoiceMessage::wavAudioData() const {
  if (!wav_ && amr_base64_) {
    auto amr = ks_model::LenientBase64(*amr_base64_);
    // Only AMR storage bytes are worth a conversion (and its temporary files).
    if (amr && amr->rfind("#!AMR", 0) == 0) {
      wav_ = KSAMRDataConverter::sharedAMRDataConverter().decodeAMRToWAVE(*amr);
      // The AMR bytes are kept only beside a WAV made from them, so that encode() can send them
      // again as they are.
      if (wav_) amr_ = std::move(amr);
    }
    // Converted or not, the AMR text has had its one chance.
    amr_base64_.reset();
  }
  return wav_;
}

std::optional<std::string> KSVoiceMessage::encode() const {
  // A plain string and a flag: GCC 12 at -O3 misreads a reset optional<string> as uninitialised.
  std::string amr;
  bool has_amr = false;
  // The order matters: kept AMR bytes first, then text not yet decoded, and a conversion from WAV
  // only as the last resort. AMR is lossy, so converting received audio again would cost quality.
  if (amr_) {
    amr = *amr_;
    has_amr = true;
  } else if (!wav_ && amr_base64_) {
    // Decoded into a local variable, which leaves the cached forms alone and avoids a conversion
    // to WAV just to send the message on. The text must start with the AMR signature once decoded.
    if (auto bytes = ks_model::LenientBase64(*amr_base64_); bytes && bytes->rfind("#!AMR", 0) == 0) {
      amr = std::move(*bytes);
      has_amr = true;
    }
  }
  if (!has_amr) {
    // Text that failed the signature test above fails in wavAudioData() as well and is dropped
    // there, so such a content is written without audio.
    if (auto wav = wavAudioData(); wav && !wav->empty()) {
      if (auto encoded = KSAMRDataConverter::sharedAMRDataConverter().encodeWAVEToAMR(*wav)) {
        amr = std::move(*encoded);
        has_amr = true;
      }
    }
  }
  // Whole kilobytes, rounded down: 1535 bytes are logged as 1 KB and anything below 1024 as 0 KB.
  ks_model::ContentDebug(KSLogLevelE, "KSVoiceMessage",
                         "amrAudioData size: " + std::to_string(amr.size() / 1024) + " KB");
  base::Json json = base::Json::object();
  // The key is present even without audio, holding an empty string.
  json["content"] = has_amr ? KSUtilities::base64EncodedStringFrom(amr) : std::string();
  json["duration"] = duration;
  KSCoder::putText(json, "extra", extra);
  encodeSharedParts(json, /*withMentionedInfo=*/true, /*withBurnDuration=*/true);
  return ks_model::DumpCompact(json);
}

void KSVoiceMessage::decodeWithData(const std::optional<std::string>& data, KSDecodeSource source) {
  auto dict = KSDictionary::initWithDictionary(ks_model::ParseContentObject(data));
  // Data that does not parse leaves the earlier audio and fields in place.
  if (!dict) return;
  amr_base64_ = dict->stringObjectForKey("content");
  // Both older forms must go: a remaining wav_ would keep wavAudioData() from reading the new
  // text, and a remaining amr_ would be sent by encode() in its place.
  wav_.reset();
  amr_.reset();
  destructDuration = ks_model::UnsignedOf(dict->objectForKey("burnDuration"));
  extra = dict->stringObjectForKey("extra");
  duration = ks_model::IntegerOf(dict->numberObjectForKey("duration"));
  decodeMentionedInfo(dict->objectForKey("mentionedInfo"));
  decodeUserInfo(dict->objectForKey("user"), source);
}

std::optional<std::string> KSVoiceMessage::conversationDigest() const {
  return localizedDigest(destructDuration != 0 ? "BurnAfterRead" : kObjectName);
}

void KSVoiceMessage::encodeWithCoder(base::Json& coder) const {
  KSCoder::putText(coder, "extra", extra);
  coder["duration"] = duration;
  // May convert AMR to WAV as a side effect. When there is no WAV the key is left out.
  if (auto wav = wavAudioData()) {
    coder["wavAudioData"] = KSUtilities::base64EncodedStringFrom(*wav);
  }
  coder["burnDuration"] = destructDuration;
}

void KSVoiceMessage::initWithCoder(const KSCoder& coder) {
  extra = coder.text("extra");
  duration = coder.integer("duration");
  // All three forms are cleared before the WAV is read; a leftover amr_ would otherwise win over
  // the restored audio in encode(). An archive without "wavAudioData" leaves the content with no
  // audio.
  wav_.reset();
  amr_.reset();
  amr_base64_.reset();
  if (auto wav = coder.text("wavAudioData")) wav_ = KSUtilities::dataWithBase64EncodedString(*wav);
  destructDuration = coder.unsignedInteger("burnDuration");
}

const KSMessageContentType& KSHQVoiceMessage::contentType() {
  static const KSMessageContentType type("KSHQVoiceMessage", kObjectName,
                                         KSMessagePersistentPersistedAndCounted,
                                         [] { return std::make_shared<KSHQVoiceMessage>(); });
  return type;
}

std::shared_ptr<KSHQVoiceMessage> KSHQVoiceMessage::messageWithPath(std::optional<std::string> path,
                                                                    int64_t duration) {
  auto message = std::make_shared<KSHQVoiceMessage>();
  message->setLocalPath(std::move(path));
  message->duration = duration;
  // The name comes from the time of this call and not from the file at `path`.
  message->setName(getFileName());
  return message;
}

// Gives fourteen digits from year down to second, so names in this form sort by time as plain
// text. The formatter is built once and reused.
std::string KSHQVoiceMessage::getCurrentTimes() {
  // The calendar year: a week-based year would name the last days of December after the next
  // year.
  static const base::DateFormatter formatter("yyyyMMddHHmmss");
  return formatter.format(base::now_seconds());
}

std::string KSHQVoiceMessage::getFileName(const std::string&) { return getCurrentTimes() + ".aac"; }

std::optional<std::string> KSHQVoiceMessage::encode() const {
  base::Json json = base::Json::object();
  json["duration"] = duration;
  KSCoder::putText(json, "localPath", localPath());
  // Address and name are left out when empty, so a recording not yet uploaded has no "remoteUrl"
  // key.
  if (auto url = remoteUrl(); url && !url->empty()) json["remoteUrl"] = *url;
  if (auto n = name(); n && !n->empty()) json["name"] = *n;
  KSCoder::putText(json, "extra", extra);
  encodeSharedParts(json, /*withMentionedInfo=*/true, /*withBurnDuration=*/true);
  return ks_model::DumpCompact(json);
}

void KSHQVoiceMessage::decodeWithData(const std::optional<std::string>& data,
                                      KSDecodeSource source) {
  auto dict = KSDictionary::initWithDictionary(ks_model::ParseContentObject(data));
  if (!dict) return;
  // The path counts only in local data. From a peer it is set to absent, since it would name a
  // file on the sender's device.
  setLocalPath(source == KSDecodeSource::kLocal ? dict->stringObjectForKey("localPath")
                                                : std::nullopt);
  setRemoteUrl(trustedAddress(dict->stringObjectForKey("remoteUrl"), source));
  setName(dict->stringObjectForKey("name"));
  extra = dict->stringObjectForKey("extra");
  destructDuration = ks_model::UnsignedOf(dict->objectForKey("burnDuration"));
  duration = ks_model::IntegerOf(dict->numberObjectForKey("duration"));
  decodeMentionedInfo(dict->objectForKey("mentionedInfo"));
  decodeUserInfo(dict->objectForKey("user"), source);
}

std::optional<std::string> KSHQVoiceMessage::conversationDigest() const {
  // Uses the object name of KSVoiceMessage, so both kinds of voice content show the same digest.
  return localizedDigest(destructDuration != 0 ? "BurnAfterRead" : KSVoiceMessage::kObjectName);
}

void KSHQVoiceMessage::encodeWithCoder(base::Json& coder) const {
  KSCoder::putText(coder, "localPath", localPath());
  KSCoder::putText(coder, "remoteUrl", remoteUrl());
  KSCoder::putText(coder, "name", name());
  coder["duration"] = duration;
  KSCoder::putText(coder, "extra", extra);
  coder["burnDuration"] = destructDuration;
}

void KSHQVoiceMessage::initWithCoder(const KSCoder& coder) {
  // Unlike decodeWithData(), this takes path and address from the archive as they stand, with no
  // check of a source.
  setLocalPath(coder.text("localPath"));
  setRemoteUrl(coder.text("remoteUrl"));
  setName(coder.text("name"));
  duration = coder.integer("duration");
  extra = coder.text("extra");
  destructDuration = coder.unsignedInteger("burnDuration");
}
