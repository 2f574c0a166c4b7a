/*
 * Turns archive names into upload requests and settles the files by the answers. The passes take
 * names from the cache list or the folder, read the times out of each name with archiveTimes, and
 * hand the file to uploadFile, which builds the request and returns at once. The answer arrives
 * later on the answers_ queue, where answered deletes the file or leaves it in place. The folder
 * is thus the real record of what is still to be sent. The count in_flight_, guarded by mu_, links
 * the sending threads with waitForAnswers.
 */
#include "messaging/infra/log_uploader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>

#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "platform/base/log.h"

namespace {

namespace fs = std::filesystem;

constexpr char kUploaderConsole[] = "KSLogUploader";

// The largest int64_t has 19 digits, so longer texts cannot fit. A 19-digit text can still be too
// large, which to_int64 finds out.
bool all_digits(std::string_view t) {
  return !t.empty() && t.size() <= 19 &&
         std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The whole text must be a number that fits: "12a" stops before the end and gives nothing, as does
// an overflow.
std::optional<int64_t> to_int64(std::string_view t) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

// For log entries only, so a missing or unreadable file counts as 0 and does not throw.
int64_t size_of(const std::optional<fs::path>& path) {
  if (!path) return 0;
  std::error_code ec;
  auto n = fs::file_size(*path, ec);
  return ec ? 0 : static_cast<int64_t>(n);
}

}  // namespace

KSLogUploader::KSLogUploader(KSLogEntity& entity, Options options)
    : entity_(entity),
      write_(std::move(options.write)),
      session_(net::HttpSession::Options{.extra_ca_file = options.extra_ca_file}) {}

KSLogUploader::~KSLogUploader() = default;

std::shared_ptr<KSLogUploader> KSLogUploader::getInstance() {
  // The pointer is never deleted, so the uploader is not torn down at process exit while answers
  // may still be running.
  static auto* instance = new std::shared_ptr<KSLogUploader>(
      std::make_shared<KSLogUploader>(KSLogEntity::getInstance()));
  return *instance;
}

void KSLogUploader::write(int level, uint32_t type, const std::string& tag, const std::string& keys,
                          std::vector<base::Json> values) {
  if (write_) {
    write_(level, type, tag, keys, std::move(values));
  } else {
    KSFwLog::log(level, type, tag, keys, std::move(values));
  }
}

std::optional<std::pair<std::string, std::string>> KSLogUploader::archiveTimes(
    int kind, const std::string& name) {
  // The first underscore splits the name. In "10_20_crash.gz" the second one therefore stays with
  // the suffix: start "10", end "20", suffix "_crash.gz".
  size_t under = name.find('_');
  if (under == std::string::npos) return std::nullopt;
  std::string start = name.substr(0, under);
  std::string rest = name.substr(under + 1);
  size_t digits = 0;
  while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
  std::string end = rest.substr(0, digits);
  std::string suffix = rest.substr(digits);
  static const std::vector<std::string> kSuffixes = {".gz", "_crash.gz", "debug.gz",
                                                     "debugtemp.gz"};
  // Both times are checked for every kind before one is chosen. Callers rely on this when they
  // dereference to_int64 of the end time without a test.
  if (!all_digits(start) || !all_digits(end) || !to_int64(start) || !to_int64(end) ||
      std::find(kSuffixes.begin(), kSuffixes.end(), suffix) == kSuffixes.end()) {
    return std::nullopt;
  }
  switch (kind) {
    case kLibrary:
      if (suffix != ".gz") return std::nullopt;
      break;
    case kCrash:
      if (suffix != "_crash.gz") return std::nullopt;
      // The end in the name is replaced by the present time, so the result for this kind says
      // nothing about the archive's age.
      end = std::to_string(base::clock().now_ms());
      break;
    case kDebug:
      if (suffix != "debug.gz" && suffix != "debugtemp.gz") return std::nullopt;
      break;
    default:
      break;  // any archive form (the age sweep)
  }
  return std::pair{start, end};
}

bool KSLogUploader::accepted(int status, const std::string& body) {
  if (status < 200 || status > 299) return false;
  base::Json answer = base::parse_json(body);
  if (answer.is_discarded() || !answer.is_object()) return false;
  auto code = answer.find("code");
  // The type test comes before the read and is strict: the text "0" and the number 0.0 are both
  // refused.
  return code != answer.end() && code->is_number_integer() && code->get<int64_t>() == 0;
}

std::string KSLogUploader::getBodyData(const std::string& archive_bytes) {
  std::string body;
  // The text around the archive takes 197 bytes, so 256 spare bytes let the appends run without a
  // reallocation.
  body.reserve(archive_bytes.size() + 256);
  body += std::string("--") + kBoundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"fileLog\"; filename=\"fileLog.gz\"\r\n";
  body += "Content-Type: application/octet-stream\r\n\r\n";
  body += archive_bytes;
  // The line break before the closing boundary belongs to the boundary, not to the archive, so the
  // bytes arrive unchanged.
  body += std::string("\r\n--") + kBoundary + "--\r\n";
  return body;
}

void KSLogUploader::uploadLog(int kind, const base::Json& info,
                              std::function<void(int)> completion) {
  switch (kind) {
    case kLibrary:
      uploadLog(std::move(completion));
      break;
    case kRealTime:
      uploadRealTimeLog(info);
      break;
    case kCrash:
      uploadCrashLog();
      break;
    case kDebug:
      uploadDebugLog();
      break;
    default:
      break;
  }
}

// The return value tells who settles the completion. After false it has not been called and never
// will be, so the caller must act; after true it is called here or from answered.
bool KSLogUploader::uploadFile(const std::optional<fs::path>& path, const std::string& start,
                               const std::string& end, int kind,
                               const std::optional<std::string>& data,
                               std::function<void(int)> completion) {
  // The token is only required to be there; it is not put into the request.
  if (entity_.userId().empty() || entity_.token().empty() || start.empty() || end.empty()) {
    return false;
  }
  std::string body;
  if (path && !path->empty()) {
    auto bytes = base::Container::read_file(*path);
    if (!bytes.ok()) return false;
    body = getBodyData(bytes.value());
  } else if (data) {
    body = *data;
  } else {
    return false;
  }
  const std::string address =
      kind == kRealTime ? entity_.onlineUploadServer() : entity_.uploadUrl();
  auto url = net::Url::parse(address);
  // The failure is already reported through the completion, so the result must be true. With
  // false, uploadLog would settle the same archive twice and its count would reach zero too early.
  if (!url) {
    write(KSLogLevelF, KSLogTypeLOG, "G-upload_log-F", "start:%@,end:%@,size:%@,error:%@,info:%@",
          {start, end, size_of(path), static_cast<int64_t>(net::kErrorBadRequest),
           "unusable log server address"});
    if (completion) completion(-1);
    return true;
  }
  net::Request request{.url = *url, .method = "POST"};
  if (kind == kCrash) request.headers.emplace_back("KS-Type", "crash");
  if (kind == kDebug) request.headers.emplace_back("KS-Type", "console");
  request.headers.emplace_back("Content-Type",
                               kind == kRealTime
                                   ? std::string("application/json")
                                   : std::string("multipart/form-data; boundary=") + kBoundary);
  request.headers.emplace_back("KS-App-Key", entity_.appKey());
  request.headers.emplace_back("KS-User-ID", entity_.userId());
  request.headers.emplace_back("KS-SDK-Version", entity_.sdkVer());
  request.headers.emplace_back("KS-Platform", kPlatform);
  request.headers.emplace_back("KS-Start-Time", start);
  request.headers.emplace_back("KS-End-Time", end);
  request.body = std::move(body);
  request.timeout_seconds = kTimeoutSeconds;
  request.cache_policy = net::CachePolicy::kUseProtocolCachePolicy;
  {
    // Counted before the request starts, because the answer may come on another thread first and
    // would then take the unsigned count below zero.
    std::lock_guard lock(mu_);
    ++in_flight_;
  }
  std::optional<fs::path> file = path && !path->empty() ? path : std::nullopt;
  session_.data_task(
      std::move(request), answers_,
      [this, file, start, end, completion = std::move(completion)](
          std::string answer, net::Response response, std::optional<base::Error> error) {
        // Runs before the count goes down, so waitForAnswers returns only after the file, the log
        // entry and the completion are dealt with. It also runs without mu_, which lets a
        // completion start another upload.
        answered(file, start, end, answer, response, error, completion);
        std::lock_guard lock(mu_);
        if (--in_flight_ == 0) idle_.notify_all();
      });
  return true;
}

void KSLogUploader::answered(const std::optional<fs::path>& path, const std::string& start,
                             const std::string& end, const std::string& body,
                             const net::Response& response, const std::optional<base::Error>& error,
                             const std::function<void(int)>& completion) {
  base::log_info(kUploaderConsole, "upload response code = " + std::to_string(response.status) +
                                       ",filepath = " + (path ? path->string() : std::string()));
  // Taken before the file is removed, since afterwards it would read as 0.
  const int64_t size = size_of(path);
  if (error) {
    write(KSLogLevelF, KSLogTypeLOG, "G-upload_log-F", "start:%@,end:%@,size:%@,error:%@,info:%@",
          {start, end, size, error->code, error->message});
    if (completion) completion(-1);
    return;
  }
  if (!accepted(response.status, body)) {
    write(KSLogLevelE, KSLogTypeLOG, "G-upload_log-E", "code:%@,body:%@,start:%@,end:%@,size:%@",
          {response.status, body, start, end, size});
    if (completion) completion(-1);
    return;
  }
  // The file goes before the completion runs, so a caller told 0 no longer finds it. Real-time
  // batches have no file.
  if (path) {
    std::error_code ec;
    fs::remove(*path, ec);
  }
  write(KSLogLevelI, KSLogTypeLOG, "G-upload_log-S", "start:%@,end:%@,size:%@", {start, end, size});
  if (completion) completion(0);
}

void KSLogUploader::drop(const fs::path& file, const std::string& start, const std::string& end) {
  const int64_t size = size_of(file);
  std::error_code ec;
  fs::remove(file, ec);
  write(KSLogLevelE, KSLogTypeLOG, "G-drop_log-E", "start:%@,end:%@,size:%@", {start, end, size});
}

void KSLogUploader::uploadLog(std::function<void(int)> completion) {
  // One result for the whole pass, given once every archive it sent has been answered.
  struct Pass {
    std::mutex mu;
    // With two archives the count goes 1, 2, 3, the answers bring it to 1, and the last done(0) to
    // 0. Starting at 0 would let a quick first answer end the pass before the second upload began.
    size_t waiting = 1;  // the pass itself, until it has started every upload
    int result = 0;
    std::function<void(int)> completion;
    void done(int code) {
      std::function<void(int)> call;
      int result_now = 0;
      {
        std::lock_guard lock(mu);
        // The first failure stays; later codes do not replace it.
        if (code != 0 && result == 0) result = code;
        if (--waiting != 0) return;
        // Moved out under the lock and called after it, so the completion runs without holding the
        // mutex.
        call = std::move(completion);
        result_now = result;
      }
      if (call) call(result_now);
    }
  };
  auto pass = std::make_shared<Pass>();
  pass->completion = std::move(completion);
  const fs::path dir = entity_.logDir();
  // The handler borrows local variables by reference, so it must have run by the time this call
  // returns.
  entity_.handleUploadCacheList([&](base::Json list) {
    base::Json kept = base::Json::array();
    for (const base::Json& record : list) {
      const std::string name =
          record.is_object() && record.contains("filename") && record["filename"].is_string()
              ? record["filename"].get<std::string>()
              : std::string();
      if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        continue;  // names no archive of the folder
      }
      const fs::path path = dir / name;
      // This is how delivered archives leave the list: the answer deletes the file, and the next
      // pass finds it gone and does not keep the record.
      if (!base::Container::exists(path)) continue;
      // Kept before the outcome is known, because the answer may come after the list is stored.
      kept.push_back(record);
      auto times = archiveTimes(kLibrary, name);
      if (!times) continue;
      // An archive exactly as old as the limit is still sent; one millisecond more and it is
      // dropped.
      if (base::clock().now_ms() - *to_int64(times->second) > entity_.outDateTime()) {
        drop(path, times->first, times->second);
        continue;
      }
      {
        std::lock_guard lock(pass->mu);
        ++pass->waiting;
      }
      bool sent =
          uploadFile(path, times->first, times->second, kLibrary, std::nullopt, [pass](int code) {
            if (code != 0) {
              base::log_info(kUploaderConsole, "upload file code: " + std::to_string(code));
            }
            pass->done(code);
          });
      // The completion will not run after false, so this place in the count is given back here.
      if (!sent) pass->done(-1);  // waits for a user id and token
    }
    return kept;
  });
  // Gives back the pass's own place. When nothing was due, this calls the completion with 0 on the
  // calling thread.
  pass->done(0);
  updateExistZipFile();
}

// Walks the folder and not the cache list, so it also reaches crash and debug archives and those
// without a record.
void KSLogUploader::updateExistZipFile() {
  const fs::path dir = entity_.logDir();
  for (const std::string& name : base::Container::list(dir)) {
    if (fs::path(name).extension() != ".gz") continue;
    // Kind -1 keeps the end time written in a crash name; kCrash would put in the present time,
    // and the age would be about 0.
    auto times = archiveTimes(-1, name);
    if (!times) continue;
    if (base::clock().now_ms() - *to_int64(times->second) > entity_.outDateTime()) {
      drop(dir / name, times->first, times->second);
    }
  }
}

void KSLogUploader::uploadCrashLog() {
  const fs::path dir = entity_.logDir();
  for (const std::string& name : entity_.handleAllCrashCacheList()) {
    auto times = archiveTimes(kCrash, name);
    if (!times || !base::Container::exists(dir / name)) continue;
    uploadFile(dir / name, times->first, times->second, kCrash, std::nullopt, nullptr);
  }
}

void KSLogUploader::uploadDebugLog() {
  const fs::path dir = entity_.logDir();
  for (const std::string& name : entity_.getAllDebugLogCacheList()) {
    auto times = archiveTimes(kDebug, name);
    if (!times || !base::Container::exists(dir / name)) continue;
    uploadFile(dir / name, times->first, times->second, kDebug, std::nullopt, nullptr);
  }
}

// A time that is missing or not text becomes empty, and uploadFile then refuses the batch. No file
// stands behind it, so a failed batch is not kept for later.
void KSLogUploader::uploadRealTimeLog(const base::Json& map) {
  if (!map.is_object() || !map.contains("KS-JsonData")) return;
  auto text = [&](const char* key) {
    auto it = map.find(key);
    return it != map.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  uploadFile(std::nullopt, text("KS-Start-Time"), text("KS-End-Time"), kRealTime,
             text("KS-JsonData"), nullptr);
}

// Must not be called from a completion: that upload is still counted while its completion runs, so
// the wait would never end.
void KSLogUploader::waitForAnswers() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return in_flight_ == 0; });
}
