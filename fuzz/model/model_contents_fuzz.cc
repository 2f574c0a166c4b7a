// Feeds arbitrary bytes to the message model's decoders: the content of one registered wire name
// (chosen by the first byte) decoded as a peer's or as this device's own JSON, store rows built
// from the bytes, read-receipt texts and message archives. Works in memory only; it writes no
// files. What a decoded content encodes must decode to the same encoding again, a peer's content
// never names a file of this device, digests stay whole UTF-8, and archives restore themselves.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/scratch.h"
#include "messaging/model/builtin_contents.h"
#include "messaging/model/combine_message.h"
#include "messaging/model/conversation.h"
#include "messaging/model/internal/json_values.h"
#include "messaging/model/message.h"
#include "messaging/model/message_mapper.h"
#include "messaging/model/rich_content_message.h"
#include "fuzz/archive_frame.h"
#include "platform/base/json.h"
#include "platform/base/log.h"

namespace {

using base::Json;

void Check(bool ok) {
  if (!ok) std::abort();
}

bool IsUtf8(const std::string& s) { return ks_model::Utf8Prefix(s, s.size() + 1) == s; }


void CheckNoLocalFile(const Json& encoded, const char* key) {
  if (auto v = ks_model::Member(encoded, key); v && v->is_string()) {
    Check(!ks_model::IsLocalFileAddress(v->get<std::string>()));
  }
}

void CheckContent(const KSMessageContentType& type, const std::string& json,
                  KSDecodeSource source) {
  KSMessageMapper& mapper = KSMessageMapper::sharedMapper();
  auto content = mapper.messageContentWithTypeIdentifier(type.getObjectName(), json, source);
  Check(content != nullptr && content->messageType().className() == type.className());

  const std::optional<std::string> encoded = content->encode();
  Check(encoded.has_value());
  const Json parsed = Json::parse(*encoded, nullptr, false);
  Check(parsed.is_object());
  if (source == KSDecodeSource::kNetwork) {
    Check(!parsed.contains("localPath"));
    for (const char* key : {"remoteUrl", "imageUri", "url"}) CheckNoLocalFile(parsed, key);
    if (auto user = ks_model::Member(parsed, "user")) CheckNoLocalFile(*user, "portrait");
  }
  auto again = mapper.messageContentWithTypeIdentifier(type.getObjectName(), *encoded, source);
  Check(again != nullptr && again->encode() == encoded);

  if (auto digest = content->conversationDigest()) {
    Check(digest->size() <= KSMaxDigestBytes && IsUtf8(*digest));
  }
  (void)content->getSearchableWords();

  const Json archive = content->archive();
  auto restored = KSMessageContent::unarchive(archive);
  Check(restored != nullptr && restored->archive() == archive);
}

void CheckModels(const std::string& bytes) {
  const Json value = Json::parse(bytes, nullptr, false);
  if (value.is_object()) {
    auto message = KSMessage::messageWithJSON(value);
    auto restored = KSMessage::unarchiveData(message->archivedData());
    Check(restored != nullptr && restored->encodeWithCoder() == message->encodeWithCoder());
    auto conversation = KSConversation::conversationWithProperties(value);
    Check(Json::parse(conversation->description(), nullptr, false).is_object());
    auto back = KSConversation::unarchiveData(conversation->archivedData());
    Check(back != nullptr && back->encodeWithCoder() == conversation->encodeWithCoder());
    (void)KSMessage::initWithCoder(value);
    (void)KSMessageContent::unarchive(value);
  }
  (void)KSReadReceiptInfo::fromJSONText(bytes);
  (void)KSMessage::unarchiveData(bytes);
  (void)KSMessage::unarchiveData(velmora_fuzz::WrapArchive(KSMessage::kArchiveClass, bytes));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  velmora_fuzz::EnterScratch("model_contents", argc, argv);
  base::set_stderr_log_level(base::LogLevel::kError);
  KSRegisterBuiltinMessageContentTypes(KSMessageMapper::sharedMapper());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const auto& types = KSBuiltinMessageContentTypes();
  const KSMessageContentType& type = *types[data[0] % types.size()];
  const KSDecodeSource source = (data[1] & 1) ? KSDecodeSource::kLocal : KSDecodeSource::kNetwork;
  const std::string json(reinterpret_cast<const char*>(data) + 2, size - 2);
  CheckContent(type, json, source);
  CheckModels(json);
  return 0;
}
