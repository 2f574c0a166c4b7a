/*
 * Maps wire names to content descriptors and uses them to turn JSON into content objects. Decoding
 * looks up the name, runs the factory, then hands the data to the new object; stored rows of
 * received media get a further step that may restore their local path. One mutex guards both the
 * table and the recorded-file check, held exclusively for changes and shared for reads.
 * Descriptors and the check are copied out under it, so factories, decoders and the check run
 * unlocked. A type must be registered before its messages are decoded, or they get no content.
 */
#include "messaging/model/message_mapper.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "messaging/infra/local_configuration.h"
#include "messaging/infra/utilities.h"
#include "messaging/model/internal/json_values.h"
#include "platform/base/container.h"

namespace {

namespace fs = std::filesystem;

// Compares whole path components: root /a/b accepts /a/b/c but refuses /a/bc and /a/b itself. Both
// paths must be resolved first, since ".." would be compared as an ordinary name.
bool Inside(const fs::path& root, const fs::path& file) {
  auto [r, f] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  return r == root.end() && f != file.end();
}

// `path` when it names a regular file inside a folder the library downloads into (its cache
// folder, or the file messages' folder), after resolving "..", "." and links; nothing otherwise.
std::optional<std::string> DownloadedFile(const std::string& path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::error_code ec;
  const fs::path file = fs::weakly_canonical(path, ec);
  // weakly_canonical also accepts a path whose tail does not exist, so this test is what requires
  // a real file.
  if (ec || !fs::is_regular_file(file, ec)) return std::nullopt;
  std::string files = KSLocalConfiguration::sharedInstance().fileMessageRelativePath();
  if (files.empty()) files = "Documents/MyFile";
  for (const fs::path& folder : {fs::path(KSUtilities::keshImageCacheDirectory()),
                                 base::Container::root() / files}) {
    const fs::path root = fs::weakly_canonical(folder, ec);
    // A folder that cannot be resolved is skipped and the next one tried. The resolved form serves
    // the test alone; the caller gets back the text it passed in.
    if (!ec && Inside(root, file)) return path;
  }
  return std::nullopt;
}

}  // namespace

KSMessageMapper& KSMessageMapper::sharedMapper() {
  // Never destroyed: contents may be decoded from other threads while statics are torn down.
  static KSMessageMapper* const mapper = new KSMessageMapper();
  return *mapper;
}

bool KSMessageMapper::registerMessageType(const KSMessageContentType& type,
                                          std::string_view identifier) {
  // The search and the insertion share one exclusive lock, so two threads cannot both claim a
  // name. The first registration stays and a later one gets false.
  std::unique_lock lock(mu_);
  if (messageTypeIdentifierMapping.find(identifier) != messageTypeIdentifierMapping.end()) {
    return false;
  }
  messageTypeIdentifierMapping.emplace(std::string(identifier),
                                       std::make_shared<const KSMessageContentType>(type));
  return true;
}

std::optional<std::string> KSMessageMapper::messageTypeIdentifierForClass(
    const KSMessageContentType& type) const {
  std::shared_lock lock(mu_);
  // Matches by class name, not by object identity. A class registered under several names yields
  // the first in the table's order.
  for (const auto& [identifier, registered] : messageTypeIdentifierMapping) {
    if (registered->className() == type.className()) return identifier;
  }
  return std::nullopt;
}

std::optional<KSMessageContentType> KSMessageMapper::messageClassWithTypeIdenfifier(
    std::string_view identifier) const {
  std::shared_lock lock(mu_);
  auto it = messageTypeIdentifierMapping.find(identifier);
  if (it == messageTypeIdentifierMapping.end()) return std::nullopt;
  return *it->second;
}

std::shared_ptr<KSMessageContent> KSMessageMapper::messageContentWithTypeIdentifier(
    std::string_view identifier, const std::optional<std::string>& data,
    KSDecodeSource source) const {
  auto type = messageClassWithTypeIdenfifier(identifier);
  if (!type) return nullptr;
  return messageContentWithClass(&*type, data, source);
}

std::shared_ptr<KSMessageContent> KSMessageMapper::storedMessageContent(
    std::string_view identifier, const std::optional<std::string>& data, bool incoming) const {
  auto content = messageContentWithTypeIdentifier(
      identifier, data, incoming ? KSDecodeSource::kNetwork : KSDecodeSource::kLocal);
  auto* media = dynamic_cast<KSMediaMessageContent*>(content.get());
  // Content sent by this device returns here as decoded, and so does a null content, for which the
  // cast gives null. Received media was decoded as network data, so the path in its row is put
  // back only if it passes the tests below.
  if (!media || !incoming || !data) return content;
  const auto json = ks_model::ParseContentObject(data);
  if (!json) return content;
  const auto path = ks_model::Member(*json, "localPath");
  if (!path || !path->is_string()) return content;
  // A peer can name any file of the caches: another conversation's, or this device's own.
  const std::optional<std::string> url = media->remoteUrl();
  // Copied so that the call below runs without the lock; a check that itself registers a type
  // would otherwise deadlock.
  RecordedFileCheck recorded;
  {
    std::shared_lock lock(mu_);
    recorded = recorded_file_check_;
  }
  if (!url || url->empty() || !recorded) return content;
  auto file = DownloadedFile(path->get<std::string>());
  // The file must lie in a download folder before the check is asked, and the check must then
  // accept it for this remote URL. If either refuses, the content is still returned, just without
  // this path.
  if (file && recorded(*url, *file)) media->setLocalPath(std::move(file));
  return content;
}

void KSMessageMapper::setRecordedFileCheck(RecordedFileCheck check) {
  // Setting an empty function turns off path restoring for received media.
  std::unique_lock lock(mu_);
  recorded_file_check_ = std::move(check);
}

std::shared_ptr<KSMessageContent> KSMessageMapper::messageContentWithClass(
    const KSMessageContentType* type, const std::optional<std::string>& data,
    KSDecodeSource source) {
  if (type == nullptr) return nullptr;
  auto content = type->create();
  if (!content) return nullptr;
  // A type without a decoder yields its default object, and the data is ignored.
  if (type->hasDecoder()) content->decodeWithData(data, source);
  return content;
}
