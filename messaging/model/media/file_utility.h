// KSFileUtility: names and places media files: the mime word and storage key of an upload, the
// per-user cache path of a downloaded file, free file names, atomic saving with the folders, the
// file-relation list (which local file was saved for a remote URL) and the short-video cache
// path. Names that come from peers or servers are reduced to a safe base name first, so no path
// built here leaves its folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct KSMediaEnvironment;

class KSFileUtility {
 public:
  // The list keeps at most this many URLs; past it, entries whose file is gone go first.
  static constexpr size_t kMaxRelations = 4096;
  static constexpr char kRelationFileName[] = "KSFileRelation.plist";
  static constexpr char kTempUserFolder[] = "ks_temp";

  static std::string getMimeType(int64_t mediaType);
  static std::string generateKey(const std::string& mime);
  static std::string getTypeName(const std::optional<std::string>& fileName);
  // C/<user>/Cache/<conversation folder>/<target id>/<media folder>/<file name>; the target id
  // and file name are reduced to safe base names.
  // The user folder is the one of `environment` (none: the process default).
  static std::string getFileName(const std::string& fileName, uint64_t conversationType,
                                 int64_t mediaType, const std::string& targetId,
                                 const KSMediaEnvironment* environment = nullptr);
  static std::string getFileKey(const std::optional<std::string>& text);
  static std::string getMediaDir(int64_t mediaType);
  static std::string getCateDir(uint64_t conversationType);
  static bool isFileExist(const std::string& path);
  static bool saveFile(const std::string& path, std::string_view content);
  static std::string getUniqueFileName(const std::string& path);
  static std::optional<std::string> getFileLocalPath(const std::string& fileUri);
  // Queued on the relation list's writer; waitForRelationWrites() lets a reader see it.
  static void setFileLocalPath(const std::string& localPath, const std::string& fileUri);
  // Whether the relation list, with every queued write in, records `localPath` for `fileUri`.
  static bool isRecordedFile(const std::string& fileUri, const std::string& localPath);
  static std::string getFileCacheRelationPath();
  static std::string getSightCachePath(const std::string& sourceUrl,
                                       const KSMediaEnvironment* environment = nullptr);

  // The last component of a name from outside, without "/", "\" or NUL; "", "." and ".." (and
  // anything that is only dots) become "_", and a longer name keeps its last 255 bytes.
  static std::string safeBaseName(std::string_view name);
  // Waits until every queued relation write has reached the file.
  static void waitForRelationWrites();
};
