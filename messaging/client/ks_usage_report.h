// KSUsageReport: the messaging client's usage-report client. It is started with the application
// key, told of device-token changes and given the statistics address; it records the
// application's events, locations, user details and notification events one JSON line each in
// a file of the library's folder, and posts the pending records to the statistics address in
// batches. Records leave the file only once the server has taken them (a 2xx answer), so a
// failed upload, a missing address or a process that ends early loses nothing. Record contents
// are the member's and never go to a log.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/dispatch.h"
#include "platform/base/json.h"

namespace net {
class HttpSession;
}

class KSUsageReport {
 public:
  struct Options {
    // The folder of the record file; empty: "<Application Support>/KeshCloud/Usage" of the
    // container at the time of start.
    std::filesystem::path folder;
    // Pending records that start an upload by themselves (when an address is set).
    size_t batchSize = 20;
    // Extra certificate authorities to trust (tests with an HTTPS statistics server).
    std::optional<std::filesystem::path> extraCaFile;
  };
  static constexpr char kFileName[] = "usage_records.jsonl";
  static constexpr double kTimeoutSeconds = 20;

  // The process's usage-report client.
  static KSUsageReport& shared();
  explicit KSUsageReport(Options options);
  KSUsageReport() : KSUsageReport(Options{}) {}
  ~KSUsageReport();
  KSUsageReport(const KSUsageReport&) = delete;
  KSUsageReport& operator=(const KSUsageReport&) = delete;

  void start(const std::string& appKey);
  void deviceTokenChanged(const std::string& token);
  // Records pending from before go out once an address is known.
  void setStatisticsAddress(const std::string& address);

  void recordEvent(const std::string& key, const std::optional<base::Json>& segmentation,
                   int count, std::optional<double> sum);
  void recordLocation(double latitude, double longitude);
  void recordUserDetails(const base::Json& details);
  void recordLocalNotificationEvent(const base::Json& ks);
  void recordRemoteNotificationEvent(const base::Json& ks);

  // Posts the pending records; `done` (on the report's queue) hears whether the server took
  // them. Nothing pending succeeds at once; no address, an upload already running or a refused
  // answer keep the records and answer false.
  void upload(std::function<void(bool accepted)> done);

  // The records waiting in the file, oldest first (lines that do not read are left out).
  std::vector<base::Json> pendingRecords() const;
  // The record file; empty before start.
  std::filesystem::path recordFile() const;
  std::string statisticsAddress() const;

 private:
  void append(base::Json record);
  std::vector<std::string> readLinesLocked() const;
  void finishUpload(size_t sent, bool accepted, const std::function<void(bool)>& done);

  Options options_;
  mutable std::mutex mu_;  // the fields below and the file
  std::filesystem::path file_;
  std::string app_key_;
  std::string device_token_;
  std::string address_;
  bool uploading_ = false;
  // Last: its answers run on the queue, whose tasks still see the fields above.
  base::SerialQueue queue_{"com.keshcloud.usageReportQueue"};
  std::unique_ptr<net::HttpSession> session_;
};
