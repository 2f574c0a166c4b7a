// Media download: KSDownload fetches one URL whole into memory and saves it under a free name
// next to the wanted local path; KSDownloadHelper fetches the download token a private cloud
// requires, which is sent only to the file server's own hosts. Network events and the progress,
// success and failure callbacks run on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "messaging/model/media/media_environment.h"
#include "platform/net/http_session.h"

class KSDownloadHelper : public std::enable_shared_from_this<KSDownloadHelper> {
 public:
  using Completion = std::function<void(std::optional<std::string> token)>;
  explicit KSDownloadHelper(std::shared_ptr<const KSMediaEnvironment> environment);
  bool isPrivateCloud() const;
  void getDownloadFileToken(int32_t fileType, Completion completeBlock);
  void onGetUploadTokenCode(int code, const std::string& description);

 private:
  std::shared_ptr<const KSMediaEnvironment> env_;
  Completion completion_;
};

class KSDownload : public std::enable_shared_from_this<KSDownload> {
 public:
  using Progress = std::function<void(int percent)>;
  using Success = std::function<void(const std::string& path)>;
  using Failure = std::function<void(int code)>;
  using Signal = std::function<void()>;

  static std::shared_ptr<KSDownload> initWithRequestUrl(
      const std::string& requestUrl, const std::string& localPath, Progress progress,
      Success success, Failure failure, Signal cancel, Signal pause,
      std::shared_ptr<const KSMediaEnvironment> environment = nullptr);

  void start();
  // Stops the request, or the one still to start, and calls the cancel callback once.
  void cancel();
  void pause() {}
  void resume() {}

  // The complete length an answer announces: the number after the last "/" of Content-Range,
  // else Content-Length; 0 when neither says.
  static int64_t expectedLength(const net::Response& response);
  // Whether an answer is a server's page rather than the file: HTML for a path that does not
  // want HTML (neither an .html/.htm name nor the "html" media folder).
  static bool looksLikeErrorPage(const net::Response& response, const std::string& localPath);

 private:
  KSDownload() = default;
  void send(std::optional<std::string> token);
  void finished(std::string body, const net::Response& response,
                const std::optional<base::Error>& error);

  std::shared_ptr<const KSMediaEnvironment> env_;
  std::string request_url_;
  std::string local_path_;
  // Where the body is written as it arrives, beside the target; empty when it is kept in memory.
  std::string part_path_;
  Progress progress_;
  Success success_;
  Failure failure_;
  Signal cancel_;
  Signal pause_;
  std::mutex mu_;
  std::shared_ptr<net::DataTask> task_;  // under mu_
  bool cancelled_ = false;               // under mu_
  int64_t content_length_ = 0;
  bool warned_length_ = false;
};
