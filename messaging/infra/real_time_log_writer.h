// KSRealTimeLogWriter: takes the engine's real-time failure records, collects them for five
// seconds from the first one after a quiet spell, and hands each batch (pretty-printed JSON of
// formatted records) to the logger's real-time upload. It also obeys the server's log command:
// a new debug log threshold, and a request for the debug log.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/engine/transport/engine_listeners.h"
#include "platform/base/dispatch.h"
#include "platform/base/json.h"
#include "platform/base/run_loop.h"

struct KSRealTimeLog {
  int32_t code = 0;
  int32_t nativeCode = 0;
  int32_t seqId = 0;
  std::string sessionId;
  std::string method;
  std::string type;
  std::string tag;

  std::string description() const;
};

class KSRealTimeLogDelegate {
 public:
  virtual ~KSRealTimeLogDelegate() = default;
  virtual void didOccurRealTimeLog(const KSRealTimeLog& log) = 0;
  virtual void onLogUpload(const std::string& command) = 0;
};

// The engine's real-time log listener: turns each record into a KSRealTimeLog for its delegate,
// on the engine thread that calls it. The engine keeps it for the process, so it holds its
// delegate weakly and does nothing once the delegate is gone.
class KSRealTimeLogListener : public KeshCloud::RealTimeLogListener {
 public:
  explicit KSRealTimeLogListener(std::weak_ptr<KSRealTimeLogDelegate> delegate)
      : delegate_(std::move(delegate)) {}
  void OnRealTimeLog(const KeshCloud::CRealTimeLogRecord& record) override;
  void OnLogUpload(const std::string& text) override;

 private:
  std::weak_ptr<KSRealTimeLogDelegate> delegate_;
};

class KSRealTimeLogWriter : public KSRealTimeLogDelegate,
                            public std::enable_shared_from_this<KSRealTimeLogWriter> {
 public:
  static constexpr char kQueue[] = "zo.rovavurid.arudeDezad";
  static constexpr double kWindowSeconds = 5;

  // What the writer reaches outside itself; each defaults to the process's own.
  struct Wiring {
    // The navigation data's online log server ("" when none is known).
    std::function<std::string()> onlineLogServer;
    // The logger's real-time upload of a batch map.
    std::function<void(base::Json)> realTimelog;
    // One logger entry: level, type, tag, key format, values.
    std::function<void(int, uint32_t, const std::string&, const std::string&,
                       std::vector<base::Json>)>
        write;
    std::function<void(int)> setDebugLogLevel;
    std::function<void()> uploadDebugLog;
    // Where the window's timer runs; the main loop when null.
    base::RunLoop* loop = nullptr;
  };

  explicit KSRealTimeLogWriter(Wiring wiring);
  ~KSRealTimeLogWriter() override;

  static std::shared_ptr<KSRealTimeLogWriter> sharedInstance();
  // Sets where the process's writer reads the navigation data's online log server.
  static void setOnlineLogServerSource(std::function<std::string()> source);

  // Makes the engine listener and hands it to `install` (the engine's set_rtlog_listener). The
  // listener lives for the process; later calls do nothing.
  void start(const std::function<void(KeshCloud::RealTimeLogListener*)>& install);

  void didOccurRealTimeLog(const KSRealTimeLog& log) override;
  void onLogUpload(const std::string& command) override;

  static bool urlEffectived(const std::string& address);
  void pushLog(const KSRealTimeLog& log);
  void clearAndTransportLog();
  static base::Json formatLog(const KSRealTimeLog& log);

  // Returns once everything queued before on the writer's queue has run (tests).
  void waitForQueue();
  size_t buffered();

 private:
  void write(int level, uint32_t type, const std::string& tag, const std::string& keys,
             std::vector<base::Json> values);

  Wiring wiring_;
  std::mutex mu_;
  std::string online_log_server_;
  std::vector<KSRealTimeLog> rt_log_array_;  // touched on the queue only
  bool started_ = false;
  base::SerialQueue queue_{kQueue};
};
