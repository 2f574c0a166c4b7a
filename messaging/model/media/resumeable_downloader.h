// Resumable download: KSResumeableDownloader (one shared instance per signed-in user) fetches
// files in ranged pieces of at most the configured range unit, appends each piece to a partial
// file under tmp/<user>, keeps its unfinished items in an archive so that they resume after a
// restart, and moves a finished file into the user's file folder under a free name (updating a
// file or image message's stored content with the new path). KSDownloadItem is one download.
// Every path an item keeps is relative to the home folder. When the client's security policy is 2,
// every request trusts only the server certificate shipped in the bundle (the configured ".cer"
// resource) and fails without it. Network events run on the downloader's serial queue; delegate
// calls run on the main queue.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "messaging/model/media/media_environment.h"
#include "platform/base/dispatch.h"
#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/base/application_notifications.h"
#include "platform/base/notification_center.h"
#include "platform/net/http_session.h"

class KSDownloadItem;
class KSResumeableDownloader;

enum KSDownloadItemState : int64_t {
  KSDownloadItemStateNew = 0,
  KSDownloadItemStateStarted = 1,
  KSDownloadItemStateDownloading = 2,
  KSDownloadItemStateSuspended = 3,
  KSDownloadItemStateCancelled = 4,
  KSDownloadItemStateFinished = 5,
  KSDownloadItemStateFailed = 6,
};

class KSDownloadItemDelegate {
 public:
  virtual ~KSDownloadItemDelegate() = default;
  virtual void downloadItemState(KSDownloadItem& /*item*/, int64_t /*state*/) {}
  virtual void downloadItemProgress(KSDownloadItem& /*item*/, float /*progress*/) {}
  // `error`: domain "NSURLErrorDomain" or "NSOSStatusErrorDomain" with the platform's codes;
  // `filePath` relative to the home folder.
  virtual void downloadItemDidComplete(KSDownloadItem& /*item*/,
                                       const std::optional<base::Error>& /*error*/,
                                       const std::optional<std::string>& /*filePath*/) {}
};

class KSResumeableDownloaderDelegate {
 public:
  virtual ~KSResumeableDownloaderDelegate() = default;
  virtual void downloadItemFilePath(KSDownloadItem& item, const std::string& filePath) = 0;
};

inline constexpr char KSDownloadItemStateChangedNotification[] =
    "KSDownloadItemStateChangedNotification";

class KSDownloadItem : public std::enable_shared_from_this<KSDownloadItem> {
 public:
  static constexpr int64_t kErrorTimedOut = -1001;
  static constexpr int64_t kErrorCancelled = -999;

  static std::shared_ptr<KSDownloadItem> initWithIdentify(const std::string& identify,
                                                          const std::string& url,
                                                          const std::string& fileName);
  // Nothing unless the message's content is a file message.
  static std::shared_ptr<KSDownloadItem> initWithMessageId(int64_t messageId);

  void downLoad();
  void resume();
  void suspend();
  void cancel();
  void setDelegate(std::weak_ptr<KSDownloadItemDelegate> delegate);

  // Size of the partial file on disk (0 when there is none).
  int64_t downloadedLength() const;
  // The Range header value of the next request.
  std::string nextRange() const;
  // A free name for `name` (percent-decoded, reduced to a safe base name) in `targetDirectory`:
  // "base(n).ext" while the name is taken; at most 255 characters.
  static std::string fileName(const std::string& name, const std::string& targetDirectory);
  // "tmp/<user id>".
  static std::string downloadPath();
  void setSateWithError(const base::Error& error);

  // Fields (read them on the main queue, or after the downloader went quiet).
  std::string identify;
  std::string URL;
  int64_t messageId = 0;
  std::string fileName_;
  int64_t totalLength = 0;
  int64_t currentLength = 0;
  bool resumable = true;
  int64_t state = KSDownloadItemStateNew;
  std::string localPath;
  std::string downloadFileToken;

  base::Json archived() const;
  static std::shared_ptr<KSDownloadItem> fromArchive(const base::Json& entry);

 private:
  friend class KSResumeableDownloader;
  void downLoadStart();
  void resumeStart();
  void getDownloadFileToken(bool resuming);
  // Makes the partial file when it has none; false without a usable name.
  bool prepareOutput();
  void changeState(int64_t state);
  std::shared_ptr<KSDownloadItemDelegate> delegate() const;
  void startTask();

  std::weak_ptr<KSDownloadItemDelegate> delegate_;
  // The downloader that holds the item; none once it is freed.
  KSResumeableDownloader* owner_ = nullptr;
  uint64_t task_generation_ = 0;
  std::shared_ptr<net::DataTask> task_;
};

class KSResumeableDownloader {
 public:
  static constexpr char kArchiveFile[] = "DownloadItems.archive";
  static constexpr char kArchiveClass[] = "KSResumeableDownloaderItems";

  static KSResumeableDownloader& defaultInstance();
  // Archives the items, stops their transfers and drops the instance; the next
  // defaultInstance() is made anew from the archive.
  static void free();
  // The environment instances are made with (none: the process default).
  static void setEnvironment(std::shared_ptr<const KSMediaEnvironment> environment);

  std::shared_ptr<KSDownloadItem> itemWithMessageId(int64_t messageId);
  std::shared_ptr<KSDownloadItem> itemWithIdentify(const std::string& identify,
                                                   const std::string& url,
                                                   const std::string& fileName);
  std::shared_ptr<KSDownloadItem> item(const std::string& identify);
  void archiveItems();
  void createDirectoryIfNeed();
  void updateMessageContentWithMessageId(int64_t messageId, const std::string& localPath);
  void setDelegate(std::weak_ptr<KSResumeableDownloaderDelegate> delegate);

  const std::string& archivePath() const { return archive_path_; }
  std::string archiveFileFullPath() const;
  const KSMediaEnvironment& environment() const { return *env_; }
  // Relative path of the file folder (the configured one, "Documents/MyFile" by default).
  static std::string fileFolder();

  ~KSResumeableDownloader();

 private:
  friend class KSDownloadItem;
  explicit KSResumeableDownloader(std::shared_ptr<const KSMediaEnvironment> environment);
  void completed(const std::shared_ptr<KSDownloadItem>& item, uint64_t generation,
                 std::string body, const net::Response& response,
                 const std::optional<base::Error>& error);
  void finishItem(const std::shared_ptr<KSDownloadItem>& item);
  void failItem(const std::shared_ptr<KSDownloadItem>& item, const base::Error& error);
  void archiveLocked();

  std::shared_ptr<const KSMediaEnvironment> env_;
  std::string archive_path_;
  base::SerialQueue queue_{"KSResumeableDownloader"};
  mutable std::recursive_mutex mu_;  // items and their fields
  std::map<std::string, std::shared_ptr<KSDownloadItem>> items_;
  std::weak_ptr<KSResumeableDownloaderDelegate> delegate_;
  base::ObserverToken state_observer_;
  base::ObserverToken terminate_observer_;
  bool stopped_ = false;
};
