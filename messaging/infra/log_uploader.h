// KSLogUploader: sends the logger's archives (library, crash and debug logs) and real-time
// batches to the log servers, deletes what a server accepted and drops archives older than
// three days. A failed archive stays in the log folder for the next pass; there is no retry of
// its own. An upload counts as accepted only on a 2xx answer whose JSON "code" is 0.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "messaging/infra/fw_log.h"
#include "messaging/infra/log_entity.h"
#include "platform/base/dispatch.h"
#include "platform/base/json.h"
#include "platform/net/http_session.h"

class KSLogUploader : public KSLogUploading {
 public:
  static constexpr char kBoundary[] = "53297e90-eed0-4cec-b18b-92d2574b9331";
  static constexpr double kTimeoutSeconds = 20;
  static constexpr char kPlatform[] = "iOS";

  enum Kind : int { kLibrary = 0, kRealTime = 1, kCrash = 2, kDebug = 3 };

  // One logger entry: level, type, tag, key format, values.
  using EntryWriter = std::function<void(int, uint32_t, const std::string&, const std::string&,
                                         std::vector<base::Json>)>;

  struct Options {
    // Extra certificate authorities to trust (tests with an HTTPS log server).
    std::optional<std::filesystem::path> extra_ca_file;
    // Where the uploader's own entries go; the process's logger when unset.
    EntryWriter write;
  };

  explicit KSLogUploader(KSLogEntity& entity, Options options = {});
  ~KSLogUploader() override;
  KSLogUploader(const KSLogUploader&) = delete;
  KSLogUploader& operator=(const KSLogUploader&) = delete;

  // The process's uploader, on the process's settings.
  static std::shared_ptr<KSLogUploader> getInstance();

  // 0 the cache pass with `completion`, 1 the real-time batch `info`, 2 crash, 3 debug archives.
  void uploadLog(int kind, const base::Json& info, std::function<void(int)> completion) override;
  // The cache pass, then the age sweep. `completion` runs once, when every archive the pass
  // sent has been answered: 0 when all were accepted (or none was due), else -1.
  void uploadLog(std::function<void(int)> completion);
  void uploadRealTimeLog(const base::Json& map);
  void uploadCrashLog();
  void uploadDebugLog();
  // Sends one archive (or, without a path, the JSON `data`). False when nothing was sent: no
  // user id or token, no start or end text, or an unreadable archive. `completion` gets 0 or -1.
  bool uploadFile(const std::optional<std::filesystem::path>& path, const std::string& start,
                  const std::string& end, int kind, const std::optional<std::string>& data,
                  std::function<void(int)> completion);
  static std::string getBodyData(const std::string& archive_bytes);
  // Deletes every archive of the log folder whose end time is more than three days ago.
  void updateExistZipFile();

  // Start and end texts of an archive name for a kind, or nothing when the name is not one of
  // the archive forms "<start>_<end>.gz", "<start>_<end>_crash.gz", "<start>_<end>debug.gz",
  // "<start>_<end>debugtemp.gz" (decimal milliseconds). Kind 2 ends now.
  static std::optional<std::pair<std::string, std::string>> archiveTimes(int kind,
                                                                         const std::string& name);
  // Whether an answer means the server took the upload.
  static bool accepted(int status, const std::string& body);

  // Blocks until no upload is waiting for its answer (tests, shutdown).
  void waitForAnswers();

 private:
  void write(int level, uint32_t type, const std::string& tag, const std::string& keys,
             std::vector<base::Json> values);
  void answered(const std::optional<std::filesystem::path>& path, const std::string& start,
                const std::string& end, const std::string& body, const net::Response& response,
                const std::optional<base::Error>& error,
                const std::function<void(int)>& completion);
  void drop(const std::filesystem::path& file, const std::string& start, const std::string& end);

  KSLogEntity& entity_;
  EntryWriter write_;
  std::mutex mu_;
  std::condition_variable idle_;
  size_t in_flight_ = 0;
  // Answers run here; declared before the session, so it ends after the session has handed it
  // the last (cancelled) answers.
  base::SerialQueue answers_{"ri.vazozovor.fwLogUploader.answers"};
  net::HttpSession session_;
};
