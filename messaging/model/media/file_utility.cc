/*
 * Builds the folders and names under which media files are stored, saves files, and keeps a
 * persistent list from a remote address to its local path. Media paths hang below a folder per
 * user, and user, target and file names pass through safeBaseName. The list is a property list
 * keyed by the MD5 of the address; setFileLocalPath changes it on one serial queue and returns
 * without waiting for the write. Lookups read the file on the calling thread, so a caller that
 * needs a just-recorded entry must first call waitForRelationWrites, as isRecordedFile does.
 */
#include "messaging/model/media/file_utility.h"

#include <chrono>
#include <filesystem>
#include <random>

#include "messaging/infra/fw_log.h"
#include "messaging/infra/utilities.h"
#include "messaging/model/media/media_environment.h"
#include "platform/base/container.h"
#include "platform/base/date.h"
#include "platform/base/digest.h"
#include "platform/base/dispatch.h"
#include "platform/base/json.h"
#include "platform/base/property_list.h"

namespace fs = std::filesystem;

namespace {

// One queue serves the recorded changes: each reads, edits and rewrites the whole file, and two at
// once would lose an entry.
base::SerialQueue& relation_queue() {
  // Never destroyed: a write may be queued while the process exits.
  static base::SerialQueue* queue = new base::SerialQueue("com.keshcloud.fileRelationWiter");
  return *queue;
}

std::string user_folder(const KSMediaEnvironment* environment) {
  auto shared = environment ? nullptr : KSMediaEnvironment::shared();
  const KSMediaEnvironment* env = environment ? environment : shared.get();
  std::string user = env ? env->userId() : std::string();
  if (user.empty()) {
    KSFwLog::log(KSLogLevelW, KSLogTypeDEB, "KSFileUtility",
                 std::string("CurrentUserInfo is nil, 不能获取正确的文件路径。"));
    return KSFileUtility::kTempUserFolder;
  }
  return KSFileUtility::safeBaseName(user);
}

base::Json read_relations() {
  auto list = base::PropertyList::read_file(KSFileUtility::getFileCacheRelationPath());
  // A missing or unreadable list counts as empty, so the next write starts a new one.
  if (!list.ok() || !list->is_object()) return base::Json::object();
  return *list;
}

// Drops entries beyond the bound: first those whose file is gone, then the first in key order.
void bound_relations(base::Json& list) {
  if (list.size() <= KSFileUtility::kMaxRelations) return;
  // The scan ends as soon as the bound is met, so some entries of missing files can remain; an
  // entry that is not text counts as gone.
  for (auto it = list.begin(); it != list.end() && list.size() > KSFileUtility::kMaxRelations;) {
    if (!it->is_string() || !KSFileUtility::isFileExist(it->get<std::string>())) {
      it = list.erase(it);
    } else {
      ++it;
    }
  }
  while (list.size() > KSFileUtility::kMaxRelations) list.erase(list.begin());
}

}  // namespace

// The underscore stands where a MIME type has a slash; generateKey compares with "image_jpeg"
// exactly, so both must change together.
std::string KSFileUtility::getMimeType(int64_t mediaType) {
  switch (mediaType) {
    case 1: return "image_jpeg";
    case 2: return "audio_amr";
    case 3: return "video_3gpp";
    default: return "application_octet-stream";
  }
}

std::string KSFileUtility::generateKey(const std::string& mime) {
  static thread_local std::mt19937 random{std::random_device{}()};
  const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  const base::DateFormatter day("yyyy'-'MM'-'dd");
  std::string key = mime + "__KS-" + day.format(static_cast<double>(now_ms) / 1000.0);
  // Appended piece by piece: GCC 12 at -O3 misreads `"_" + std::string&&` as an overlapping
  // copy (-Wrestrict).
  key += '_';
  key += std::to_string(static_cast<int32_t>(random() % 10000));
  key += '_';
  key += std::to_string(now_ms);
  if (mime == "image_jpeg") key += ".jpg";
  return key;
}

std::string KSFileUtility::getTypeName(const std::optional<std::string>& fileName) {
  if (!fileName || fileName->empty()) return "";
  const size_t dot = fileName->rfind('.');
  // Without a dot the whole name is returned; "a.tar.gz" gives "gz" and "a." gives an empty
  // string.
  return dot == std::string::npos ? *fileName : fileName->substr(dot + 1);
}

std::string KSFileUtility::getFileName(const std::string& fileName, uint64_t conversationType,
                                       int64_t mediaType, const std::string& targetId,
                                       const KSMediaEnvironment* environment) {
  // Conversation type 3 and media type 1 give, below the cache folder,
  // u1/Cache/group/g7/image/a.jpg for user u1 and target g7.
  return KSUtilities::keshImageCacheDirectory() + "/" + user_folder(environment) + "/Cache/" +
         getCateDir(conversationType) + "/" + safeBaseName(targetId) + "/" +
         getMediaDir(mediaType) + "/" + safeBaseName(fileName);
}

std::string KSFileUtility::getFileKey(const std::optional<std::string>& text) {
  return base::md5_hex(text.value_or(""));
}

std::string KSFileUtility::getMediaDir(int64_t mediaType) {
  // These names are part of stored paths, so renaming one hides files already saved;
  // KSDownload::looksLikeErrorPage also relies on "html".
  switch (mediaType) {
    case 2: return "audio";
    case 3: return "video";
    case 4: return "file";
    case 6: return "html";
    default: return "image";
  }
}

std::string KSFileUtility::getCateDir(uint64_t conversationType) {
  switch (conversationType) {
    case 2: return "discussion";
    case 3: return "group";
    case 4: return "chatroom";
    case 5: return "reception";
    default: return "private";
  }
}

bool KSFileUtility::isFileExist(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link still counts as a file and its name
  // as taken.
  return !path.empty() && fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

bool KSFileUtility::saveFile(const std::string& path, std::string_view content) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  if (slash > 0 && !base::Container::create_directories(path.substr(0, slash)).ok()) return false;
  return base::Container::write_file_atomically(path, content).ok();
}

std::string KSFileUtility::getUniqueFileName(const std::string& path) {
  if (!isFileExist(path)) return path;
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // The dot must follow the last slash and have text after it: a taken "/a.b/photo" becomes
  // "/a.b/photo_1", while "/d/a.jpg" becomes "/d/a_1.jpg" and then "/d/a_2.jpg".
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
                       dot + 1 < path.size();
  const std::string base = has_ext ? path.substr(0, dot) : path;
  const std::string ext = has_ext ? path.substr(dot + 1) : "";
  for (int n = 1;; ++n) {
    std::string candidate =
        has_ext ? base + "_" + std::to_string(n) + "." + ext : path + "_" + std::to_string(n);
    if (!isFileExist(candidate)) return candidate;
  }
}

std::optional<std::string> KSFileUtility::getFileLocalPath(const std::string& fileUri) {
  if (fileUri.empty()) return std::nullopt;
  base::Json list = read_relations();
  auto it = list.find(getFileKey(fileUri));
  if (it == list.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void KSFileUtility::setFileLocalPath(const std::string& localPath, const std::string& fileUri) {
  if (localPath.empty() || fileUri.empty()) return;
  relation_queue().post([localPath, key = getFileKey(fileUri)] {
    base::Json list = read_relations();
    list[key] = localPath;
    bound_relations(list);
    // PropertyList::write_file replaces the file atomically.
    if (!base::PropertyList::write_file(getFileCacheRelationPath(), list).ok()) {
      KSFwLog::log(KSLogLevelW, KSLogTypeDEB, "KSFileUtility",
                   std::string("file relation list not written"));
    }
  });
}

// The queue runs tasks in order, so an empty synchronous one returns only after the writes queued
// earlier.
void KSFileUtility::waitForRelationWrites() { relation_queue().sync([] {}); }

bool KSFileUtility::isRecordedFile(const std::string& fileUri, const std::string& localPath) {
  if (localPath.empty()) return false;
  waitForRelationWrites();
  const std::optional<std::string> recorded = getFileLocalPath(fileUri);
  return recorded && *recorded == localPath;
}

std::string KSFileUtility::getFileCacheRelationPath() {
  const std::string path = (base::Container::documents() / kRelationFileName).string();
  if (!isFileExist(path)) {
    (void)base::PropertyList::write_file(path, base::Json::object());
  }
  return path;
}

// The same URL and user give the same path in each run, so a cached file can be found again;
// altering the hash or the name pattern would orphan existing files.
std::string KSFileUtility::getSightCachePath(const std::string& sourceUrl,
                                             const KSMediaEnvironment* environment) {
  // FNV-1a: stable across runs, unlike std::hash.
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : sourceUrl) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return KSUtilities::keshImageCacheDirectory() + "/" + user_folder(environment) +
         "/KSSightCache/Sight_" +
         std::to_string(hash) + ".mp4";
}

std::string KSFileUtility::safeBaseName(std::string_view name) {
  // Both separators count, so "a/b\c.jpg" gives "c.jpg", and "dir/" gives an empty name that is
  // handled below.
  const size_t cut = name.find_last_of("/\\");
  std::string base(cut == std::string_view::npos ? name : name.substr(cut + 1));
  std::erase(base, '\0');
  // Catches an empty name as well as "." and "..", which would name a folder.
  if (base.find_first_not_of('.') == std::string::npos) return "_";
  // Keeps the end rather than the start so that the extension survives; 255 bytes is the usual
  // limit for a file name.
  if (base.size() > 255) base = base.substr(base.size() - 255);
  return base;
}
