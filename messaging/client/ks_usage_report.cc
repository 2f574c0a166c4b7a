/*
 * Buffers usage records as JSON lines in a file and posts them over HTTP in one JSON body. The
 * record methods build an object and hand it to append, which writes it and may start an upload;
 * an accepted answer then trims the sent lines from the front of the file. One non-recursive mutex
 * guards the fields and the file, so a method leaves the lock before it calls another that takes
 * it. Uploads run one at a time and answer on the serial queue.
 */
#include "messaging/client/ks_usage_report.h"

#include <fstream>

#include "messaging/infra/fw_log.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "platform/base/json_text.h"
#include "platform/net/http_session.h"

namespace fs = std::filesystem;

namespace {

constexpr char kTag[] = "L-usage-S";

void logLine(int level, const std::string& text) {
  KSFwLog::log(level, KSLogTypeDEB, kTag, "\"%@\"", {text});
}

// The time is taken when the record is made, in milliseconds, so a record that waits long for its
// upload still tells when it happened.
base::Json stamped(const char* kind) {
  return base::Json{{"kind", kind}, {"time", base::clock().now_ms()}};
}

}  // namespace

KSUsageReport& KSUsageReport::shared() {
  // Never destroyed: the application's last records may still be written at exit.
  static KSUsageReport* report = new KSUsageReport();
  return *report;
}

KSUsageReport::KSUsageReport(Options options) : options_(std::move(options)) {}

KSUsageReport::~KSUsageReport() {
  // The session's cancelled answers run on the queue, which still sees every field.
  session_.reset();
  queue_.sync([] {});
}

void KSUsageReport::start(const std::string& appKey) {
  const fs::path folder = options_.folder.empty()
                              ? base::Container::application_support() / "KeshCloud" / "Usage"
                              : options_.folder;
  // A failure here does not stop the start: the path is set anyway, and a later append that cannot
  // open the file logs its record as not written.
  if (!base::Container::create_directories(folder).ok()) {
    logLine(KSLogLevelE, "usage folder not created: " + folder.string());
  }
  std::lock_guard<std::mutex> hold(mu_);
  app_key_ = appKey;
  file_ = folder / kFileName;
}

void KSUsageReport::deviceTokenChanged(const std::string& token) {
  std::lock_guard<std::mutex> hold(mu_);
  device_token_ = token;
}

void KSUsageReport::setStatisticsAddress(const std::string& address) {
  {
    std::lock_guard<std::mutex> hold(mu_);
    address_ = address;
  }
  // The lock is released above because pendingRecords and upload each take it again. Lines that do
  // not parse are not counted here, so a file holding nothing else starts no upload.
  if (!pendingRecords().empty()) upload(nullptr);
}

std::string KSUsageReport::statisticsAddress() const {
  std::lock_guard<std::mutex> hold(mu_);
  return address_;
}

fs::path KSUsageReport::recordFile() const {
  std::lock_guard<std::mutex> hold(mu_);
  return file_;
}

void KSUsageReport::recordEvent(const std::string& key,
                                const std::optional<base::Json>& segmentation, int count,
                                std::optional<double> sum) {
  base::Json record = stamped("event");
  record["key"] = key;
  record["count"] = count;
  if (sum) record["sum"] = *sum;
  if (segmentation) record["segmentation"] = *segmentation;
  append(std::move(record));
}

void KSUsageReport::recordLocation(double latitude, double longitude) {
  base::Json record = stamped("location");
  record["latitude"] = latitude;
  record["longitude"] = longitude;
  append(std::move(record));
}

void KSUsageReport::recordUserDetails(const base::Json& details) {
  base::Json record = stamped("userDetails");
  record["details"] = details;
  append(std::move(record));
}

void KSUsageReport::recordLocalNotificationEvent(const base::Json& ks) {
  base::Json record = stamped("localNotification");
  record["ks"] = ks;
  append(std::move(record));
}

void KSUsageReport::recordRemoteNotificationEvent(const base::Json& ks) {
  base::Json record = stamped("remoteNotification");
  record["ks"] = ks;
  append(std::move(record));
}

void KSUsageReport::append(base::Json record) {
  // Numbers that JSON cannot hold (NaN, infinities) are written as null rather than lost.
  const std::string line = base::json_text(record);
  bool full = false;
  {
    std::lock_guard<std::mutex> hold(mu_);
    if (file_.empty()) {
      logLine(KSLogLevelE, "usage record before start, not kept");
      return;
    }
    // Opened and closed for each record, so no stream of this object is still open when
    // finishUpload replaces the file.
    std::ofstream out(file_, std::ios::app | std::ios::binary);
    out << line << '\n';
    out.flush();
    if (!out) {
      logLine(KSLogLevelE, "usage record not written: " + file_.string());
      return;
    }
    // The lines are counted in the file, so records left from an earlier run count too. With a
    // batch size of 20 the twentieth line starts the upload; while one runs, records only gather,
    // and after a refused one the next append tries again.
    full = !address_.empty() && !uploading_ && readLinesLocked().size() >= options_.batchSize;
  }
  if (full) upload(nullptr);
}

// The caller must hold mu_. Blank lines are skipped on every read, which keeps the line counts of
// upload and finishUpload in step.
std::vector<std::string> KSUsageReport::readLinesLocked() const {
  std::vector<std::string> lines;
  if (file_.empty()) return lines;
  std::ifstream in(file_, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<base::Json> KSUsageReport::pendingRecords() const {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> hold(mu_);
    lines = readLinesLocked();
  }
  std::vector<base::Json> records;
  for (const std::string& line : lines) {
    base::Json record = base::parse_json(line);
    if (record.is_object()) records.push_back(std::move(record));
  }
  return records;
}

void KSUsageReport::upload(std::function<void(bool)> done) {
  const auto answer = [this, &done](bool accepted) {
    if (done) queue_.post([done, accepted] { done(accepted); });
  };
  std::unique_lock<std::mutex> hold(mu_);
  const std::vector<std::string> lines = readLinesLocked();
  if (lines.empty()) {
    hold.unlock();
    answer(true);
    return;
  }
  const std::optional<net::Url> url = net::Url::parse(address_);
  // A second upload at the same time would post the same lines twice, and its count would then
  // remove lines that were never sent.
  if (uploading_ || !url) {
    hold.unlock();
    answer(false);
    return;
  }
  base::Json records = base::Json::array();
  for (const std::string& line : lines) {
    base::Json record = base::parse_json(line);
    // A line cut short (the process ended while writing) goes with the batch, unsent.
    if (record.is_object()) records.push_back(std::move(record));
  }
  base::Json body{{"appKey", app_key_}, {"deviceToken", device_token_}, {"records", records}};
  net::Request request{.url = *url};
  request.method = "POST";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = base::json_text(body);
  request.timeout_seconds = kTimeoutSeconds;
  request.cache_policy = net::CachePolicy::kReloadIgnoringLocalCacheData;
  if (!session_) {
    net::HttpSession::Options session_options;
    session_options.extra_ca_file = options_.extraCaFile;
    session_ = std::make_unique<net::HttpSession>(session_options);
  }
  uploading_ = true;
  // Counts lines and not parsed records, because finishUpload removes lines. With 5 lines of which
  // one is cut short, the body holds 4 records and sent is 5.
  const size_t sent = lines.size();
  session_->data_task(std::move(request), queue_,
                      [this, sent, done](std::string, net::Response response,
                                         std::optional<base::Error> error) {
                        const bool accepted =
                            !error && response.status >= 200 && response.status < 300;
                        finishUpload(sent, accepted, done);
                      });
}

void KSUsageReport::finishUpload(size_t sent, bool accepted,
                                 const std::function<void(bool)>& done) {
  {
    std::lock_guard<std::mutex> hold(mu_);
    uploading_ = false;
    if (accepted) {
      // Records written while the upload ran stay for the next one.
      std::vector<std::string> lines = readLinesLocked();
      std::string rest;
      // Appends add at the end, so the posted lines are the first ones. With 20 sent and 23 in the
      // file, indexes 20 to 22 are kept; the min covers a file that has become shorter.
      for (size_t i = std::min(sent, lines.size()); i < lines.size(); ++i) rest += lines[i] + "\n";
      if (!base::Container::write_file_atomically(file_, rest).ok()) {
        logLine(KSLogLevelE, "usage records sent but not removed: " + file_.string());
      }
    } else {
      logLine(KSLogLevelW, "usage upload refused, records kept");
    }
  }
  // Called after the lock is released, so the callback may itself use the report, for example to
  // start the next upload.
  if (done) done(accepted);
}
