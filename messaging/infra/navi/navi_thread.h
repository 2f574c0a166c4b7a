// KSNaviThread: asks the navigation servers, in turn, for the navigation document with one POST
// each (token, version and platform in the body; the application key in "appId"), until one
// answers with a usable document, which goes to the cache. Requests start on one long-lived
// network thread; answers and the caller's callbacks run on the environment's main executor.
// Failure codes: -1000 no address, 30007 transfer failed, 30008 unusable document, 31004
// refused, otherwise the HTTP status.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "messaging/infra/navi/dns_manager.h"
#include "messaging/infra/navi/navi_data_manager.h"
#include "messaging/infra/navi/resolved_http_transport.h"
#include "platform/base/dispatch.h"

// One failed navigation answer, for the real-time log.
struct KSNaviFailureRecord {
  int64_t code = 0;
  std::string url;
  std::string detail;
  // The real-time entry's fields.
  std::string type = "CON";
  std::string tag = "P-rtcon-E";
  std::string session_id = "0";
  std::string method = "navi";
  int64_t sequence_id = 0;
  int64_t native_code = 0;
};

struct KSNaviEnvironment {
  KSNaviDataManager* cache = nullptr;
  KSDNSManager* dns = nullptr;
  KSResolvedHttpTransport* transport = nullptr;
  base::Executor* main = nullptr;
  // Told about every failed answer of a server; the real-time log takes the records.
  std::function<void(const KSNaviFailureRecord&)> record_failure;

  // The shared cache, resolver, transport and the main loop.
  static KSNaviEnvironment shared();
};

class KSNaviThread {
 public:
  static constexpr int64_t kErrorNoUrl = -1000;
  static constexpr int64_t kErrorTransfer = 30007;
  static constexpr int64_t kErrorDocument = 30008;
  static constexpr int64_t kErrorRefused = 31004;

  using Success = std::function<void(bool changed)>;
  using Failure = std::function<void(int64_t code, std::optional<std::string> response_text,
                                     std::string detail)>;

  static void requestNavis(const KSNaviEnvironment& env, std::vector<std::string> urls,
                           const std::string& app_key, const std::string& token,
                           const std::string& version, double timeout, Success success,
                           Failure failure);
  static void requestNavi(const KSNaviEnvironment& env, const std::string& url,
                          const std::string& app_key, const std::string& token,
                          const std::string& version, double timeout, Success success,
                          Failure failure);
  static base::Thread& networkThread();

  // "token=<percent-encoded token>&v=<version>&p=iOS".
  static std::string requestBody(const std::string& token, const std::string& version);
};
