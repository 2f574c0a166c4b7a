// Media upload: KSMediaUploader runs the flow of one media message's file: a storage token from
// the engine, the storage key, one KSUpload (a fixed multipart POST to the file server), then,
// unless the storage server answered with the complete address, the engine's download address of
// the stored key. Uploads run one at a time on the client's upload queue; the network events of
// every KSUpload arrive on KSUploadQueue's one serial queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "messaging/model/media/media_environment.h"
#include "platform/base/dispatch.h"
#include "platform/net/http_session.h"

class KSUploadQueue {
 public:
  static KSUploadQueue& sharedInstance();
  base::SerialQueue& uploadOperationQueue() { return queue_; }

 private:
  KSUploadQueue() : queue_("KSUploadQueue") {}
  base::SerialQueue queue_;
};

class KSUpload : public std::enable_shared_from_this<KSUpload> {
 public:
  static constexpr char kBoundary[] = "--4b657368436c6f7564";
  using Progress = std::function<void(int percent)>;
  using Success = std::function<void(bool complete, const std::string& urlOrName)>;
  using Failure = std::function<void(int code)>;
  using Signal = std::function<void()>;

  KSUpload(std::shared_ptr<const KSMediaEnvironment> environment, const std::string& uploadToken,
           const std::string& fileName, const std::string& originalFileName,
           const std::string& mimeType, const std::string& data, Progress progress,
           Success success, Failure failure, Signal cancel, Signal pause);

  // The multipart body; the key part is the key, or on a private cloud the original name
  // escaped for a URL.
  static std::string generateQiniuContentData(const std::string& data,
                                              const std::string& uploadToken,
                                              const std::string& keyPart,
                                              const std::string& mimeType);
  // The key part of the form for `key` and `originalFileName`.
  static std::string keyPartFor(const std::string& key, const std::string& originalFileName,
                                bool privateCloud);
  // What a 200 answer says: (complete, url or name), read as the JSON it is.
  static std::pair<bool, std::string> readAnswer(const std::string& text,
                                                 const std::string& uploadUrl,
                                                 const std::string& originalFileName);

  void start();
  void cancel();
  void pause() {}
  void resume() {}
  std::string getUploadUrl() const;
  const std::string& contentData() const { return content_data_; }

 private:
  void finished(const std::string& body, const net::Response& response,
                const std::optional<base::Error>& error);

  std::shared_ptr<const KSMediaEnvironment> env_;
  std::string content_data_;
  std::string original_file_name_;
  Progress progress_;
  Success success_;
  Failure failure_;
  Signal cancel_;
  Signal pause_;
  std::mutex mu_;
  std::shared_ptr<net::DataTask> task_;
  bool cancelled_ = false;  // under mu_
};

class KSMediaUploader : public std::enable_shared_from_this<KSMediaUploader> {
 public:
  using Progress = std::function<void(int percent)>;
  using Success = std::function<void(const std::string& url)>;
  using Error = std::function<void(int code)>;
  using Signal = std::function<void()>;

  // `uploadContent` nothing: no content (33003 on start); an empty one is an empty file.
  static std::shared_ptr<KSMediaUploader> initWithMediaType(
      int64_t mediaType, std::optional<std::string> uploadContent,
      const std::string& fileName, Progress progress, Success success, Error error,
      Signal cancel, Signal pause,
      std::shared_ptr<const KSMediaEnvironment> environment = nullptr);

  void start();
  void cancel();
  void pause() {}
  void resume() {}
  void onGetUploadTokenCode(int code, const std::string& description);
  void getDownloadUrl(const std::string& key);
  void onGetDownloadURLCode(int code, const std::string& description);

  int64_t mediaType() const { return media_type_; }

 private:
  KSMediaUploader() = default;
  void run(const std::string& token, const std::string& key, const std::string& mime);

  std::shared_ptr<const KSMediaEnvironment> env_;
  Progress progress_;
  Success success_;
  Error error_;
  Signal cancel_;
  Signal pause_;
  std::optional<std::string> upload_content_;
  int64_t media_type_ = 0;
  std::mutex mu_;                      // the fields below
  std::string original_file_name_;
  std::shared_ptr<KSUpload> uploader_;
  std::shared_ptr<base::Semaphore> semaphore_;
  std::atomic<bool> user_canceled_{false};
};
