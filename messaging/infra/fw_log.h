// KSFwLog: the messaging library's logger. An entry has a level (N F E W I D V), one type bit,
// a three-part tag ("A-connect-T") and named values; admitted entries go to the console, to the
// library log as one JSON line, to the debug log (type DEB) or the crash log (type CRS). The
// engine's own ";;;"-joined lines arrive through KSLogInfoListener and become entries too.
// Tokens, passwords and message texts never reach a line: values under such keys are replaced,
// and every known token is cut out of whatever is written.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messaging/engine/transport/protocol_log.h"
#include "messaging/infra/crash_log_writer.h"
#include "messaging/infra/debug_log_writer.h"
#include "messaging/infra/log_entity.h"
#include "messaging/infra/log_writer.h"
#include "platform/base/dispatch.h"
#include "platform/base/json.h"
#include "platform/base/timer.h"

enum KSLogLevel : int {
  KSLogLevelN = 0,
  KSLogLevelF = 1,
  KSLogLevelE = 2,
  KSLogLevelW = 3,
  KSLogLevelI = 4,
  KSLogLevelD = 5,
  KSLogLevelV = 6,
};

enum KSLogType : uint32_t {
  KSLogTypeAPP = 1,
  KSLogTypePTC = 2,
  KSLogTypeENV = 4,
  KSLogTypeDET = 8,
  KSLogTypeCON = 16,
  KSLogTypeRCO = 32,
  KSLogTypeCRM = 64,
  KSLogTypeMSG = 128,
  KSLogTypeMED = 256,
  KSLogTypeLOG = 512,
  KSLogTypeDEB = 1024,
  KSLogTypeCRS = 2048,
  KSLogTypeRTC = 4096,
};

// The one-letter name of a level 0-6, or nothing.
std::optional<std::string> KSLogLevelName(int level);
// The three-letter name of one of the thirteen bits, or nothing (several bits, unknown bit).
std::optional<std::string> KSLogTypeName(uint32_t type);

// What the log uploader offers the logger: kind 0 library-log archives, 1 real-time log (with
// its map), 2 crash archives, 3 debug archives. The completion, when given, receives 0 or -1.
class KSLogUploading {
 public:
  virtual ~KSLogUploading() = default;
  virtual void uploadLog(int kind, const base::Json& info, std::function<void(int)> completion) = 0;
};

class KSFwLogImp;

class KSFwLog {
 public:
  virtual ~KSFwLog() = default;

  // Starts the process's logger on first call; later calls rotate the previous log under the
  // previous identity and store the new key and version.
  static void init(const std::string& app_key, const std::string& sdk_ver);
  // The logger, or nullptr before init (so earlier entries are dropped).
  static KSFwLog* getInstance();
  // Makes `logger` the process's logger (embedding, tests); nullptr goes back to none. Returns
  // the previous one.
  static KSFwLogImp* setInstance(KSFwLogImp* logger);

  // Writes through the current logger when there is one.
  static void log(int level, uint32_t type, const std::string& tag,
                  std::optional<std::string> keys = std::nullopt,
                  std::vector<base::Json> values = {});

  // The settings below act on the current logger's settings, or on the process's settings
  // when no logger runs yet.
  static void setLogMonitor(int64_t monitor);
  static void setToken(const std::string& token);
  static void setUserId(const std::string& user_id);
  static void setConsoleLogLevel(int level);
  static void setLogListener(std::function<void(const std::string&)> listener);
  static void setKsDebugLogLevel(int level);
  static void setKsDebugLogMaxSize(int64_t kilobytes);

  // The numeric address of the URL's host: a cached HTTP DNS answer when one is installed and
  // has an IPv4 address, else the system resolver's first answer; nothing when it fails.
  static std::optional<std::string> getIpWithHost(const std::string& url);
  // Installs the HTTP DNS cache lookup (cached answers only, no request): host → IPv4 list.
  static void setCachedAddressLookup(std::function<std::vector<std::string>(const std::string&)>);

  virtual void write(int /*level*/, uint32_t /*type*/, const std::string& /*tag*/,
                     std::optional<std::string> /*keys*/, std::vector<base::Json> /*values*/) {}
  virtual void uploadLog(std::function<void(int)> /*completion*/) {}
  virtual void uploadDebugLog() {}
};

class KSFwLogImp;

// Handed to the engine: turns each engine line into an entry of its logger.
class KSLogInfoListener : public KeshCloud::LogInfoListener {
 public:
  explicit KSLogInfoListener(KSFwLogImp* logger) : logger_(logger) {}
  void OnLogInfo(const char* text, int high_level) override;

 private:
  KSFwLogImp* logger_;
};

class KSFwLogImp : public KSFwLog {
 public:
  static constexpr char kWriterQueue[] = "ri.vazozovor.fwLogWriter";
  static constexpr char kUploaderQueue[] = "ri.vazozovor.fwLogUploader";

  struct Hooks {
    bool engine_listener = true;  // install KSLogInfoListener in the engine at first start
    bool upload_timer = true;     // the repeating upload timer on the starting thread's loop
    bool crash_hook = true;       // the uncaught-exception hook
  };

  KSFwLogImp(KSLogEntity& entity, KSLogWriter& log_writer, KSDebugLogWriter& debug_writer,
             KSCrashLogWriter& crash_writer, Hooks hooks);
  KSFwLogImp(KSLogEntity& entity, KSLogWriter& log_writer, KSDebugLogWriter& debug_writer,
             KSCrashLogWriter& crash_writer)
      : KSFwLogImp(entity, log_writer, debug_writer, crash_writer, Hooks{}) {}
  ~KSFwLogImp() override;
  KSFwLogImp(const KSFwLogImp&) = delete;
  KSFwLogImp& operator=(const KSFwLogImp&) = delete;

  // The start-up with application key and library version.
  void start(const std::string& app_key, const std::string& sdk_ver);

  void write(int level, uint32_t type, const std::string& tag, std::optional<std::string> keys,
             std::vector<base::Json> values) override;
  void uploadLog(std::function<void(int)> completion) override;
  void uploadDebugLog() override;
  // Hands a real-time batch map to the uploader (kind 1).
  void realTimelog(base::Json map);
  void onProtocolLog(const std::string& line, bool is_high_level);
  void fireUpload() { uploadLog(nullptr); }
  // Chooses the engine level from the stored monitor level and installs a new listener.
  void setProtocolLogListener();
  void setUploader(std::shared_ptr<KSLogUploading> uploader);

  void setLogMonitor(int64_t monitor);
  // The monitor value's level (top four bits) and type mask (low 28 bits) into `entity`.
  static void storeLogMonitor(KSLogEntity& entity, int64_t monitor);
  void setToken(const std::string& token);

  // The file form of an entry (compact JSON, keys in their fixed order).
  std::string formatLog(int level, uint32_t type, const std::string& tag,
                        const std::optional<std::string>& keys,
                        const std::vector<base::Json>& values);

  // Returns once everything queued before on the writer / uploader queue has run.
  void waitForWriter();
  void waitForUploader();

  KSLogEntity& entity() { return entity_; }
  KSLogWriter& logWriter() { return log_writer_; }
  KSDebugLogWriter& debugWriter() { return debug_writer_; }
  KSCrashLogWriter& crashWriter() { return crash_writer_; }
  // The engine level chosen at the last setProtocolLogListener (0, 1 or 2).
  int engineLogLevel() const { return engine_level_; }

 private:
  void write_entry(int level, uint32_t type, const std::string& tag,
                   const std::optional<std::string>& keys, std::vector<base::Json> values,
                   bool trusted_keys);
  void apply_tag_rules(const std::string& tag, class KSMutableOrderedDictionary& meta);
  std::string scrub(std::string text) const;
  void scrub_json(nlohmann::ordered_json& value) const;
  void add_secret(const std::string& secret);
  std::shared_ptr<KSLogUploading> uploader() const;

  KSLogEntity& entity_;
  KSLogWriter& log_writer_;
  KSDebugLogWriter& debug_writer_;
  KSCrashLogWriter& crash_writer_;
  const Hooks hooks_;

  mutable std::mutex mu_;
  std::vector<std::string> secrets_;
  std::shared_ptr<KSLogUploading> uploader_;
  bool started_ = false;
  std::atomic<int64_t> connect_sequences_{0};
  int engine_level_ = 0;
  std::unique_ptr<KSLogInfoListener> engine_listener_;
  std::shared_ptr<base::RepeatingTimer> upload_timer_;

  // Last, so that they finish their queued work while everything above is alive.
  base::SerialQueue writer_queue_{kWriterQueue};
  base::SerialQueue uploader_queue_{kUploaderQueue};
};
