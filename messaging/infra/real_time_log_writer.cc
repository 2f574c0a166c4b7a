/*
 * Buffers the engine's failure records and passes them on in batches, and applies the log commands
 * the engine delivers. A record comes through the listener to didOccurRealTimeLog, which looks up
 * the upload server and, if its address is usable, queues the record; the first one in an empty
 * buffer starts a timer whose expiry formats and sends the batch. The buffer is touched on the
 * serial queue only, while the server address and the started flag are shared between threads
 * under a mutex. The writer must be owned by a shared_ptr before start() is called.
 */
#include "messaging/infra/real_time_log_writer.h"

#include <cstdio>

#include "messaging/infra/fw_log.h"
#include "platform/base/clock.h"
#include "platform/base/json_text.h"
#include "platform/base/log.h"

namespace {

constexpr char kRealTimeConsole[] = "KSRealTimeLogWriter";
// The writer's source unit as the logger trims it.
constexpr char kSourceUnit[] = "KSRealTimeLogWriter.cc";

std::mutex& source_mu() {
  // Allocated and never freed, so it stays usable by threads that still run while the process
  // exits.
  static auto* mu = new std::mutex();
  return *mu;
}
std::function<std::string()>& source_slot() {
  static auto* f = new std::function<std::string()>();
  return *f;
}

// Listeners handed to the engine, which keeps them for the process.
void keep_for_process(std::unique_ptr<KSRealTimeLogListener> listener) {
  static auto* mu = new std::mutex();
  static auto* kept = new std::vector<std::unique_ptr<KSRealTimeLogListener>>();
  std::lock_guard lock(*mu);
  kept->push_back(std::move(listener));
}

std::string time_text(double ms) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", ms);
  std::string t = text;
  while (!t.empty() && t.back() == '0') t.pop_back();
  if (!t.empty() && t.back() == '.') t.pop_back();
  return t;
}

// Accepts the forms a command value may take: 1, 1.9, "1" and true all give 1. Text that does not
// start with a number, null, arrays and objects give 0.
int64_t json_integer(const base::Json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number()) return static_cast<int64_t>(v.get<double>());
  if (v.is_string()) return std::strtoll(v.get<std::string>().c_str(), nullptr, 10);
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  return 0;
}

}  // namespace

std::string KSRealTimeLog::description() const {
  return "[RTLogEntity: code:" + std::to_string(code) +
         " nativeCode:" + std::to_string(nativeCode) + " seqId:" + std::to_string(seqId) +
         " sessionId:" + sessionId + " method:" + method + " type:" + type + " tag:" + tag + "]";
}

void KSRealTimeLogListener::OnRealTimeLog(const KeshCloud::CRealTimeLogRecord& r) {
  // The locked pointer keeps the delegate alive until the call returns, even if its last other
  // owner lets go meanwhile.
  if (auto delegate = delegate_.lock()) {
    delegate->didOccurRealTimeLog(
        {r.code, r.nativeCode, r.seqId, r.sessionId, r.method, r.type, r.tag});
  }
}

void KSRealTimeLogListener::OnLogUpload(const std::string& text) {
  if (auto delegate = delegate_.lock()) delegate->onLogUpload(text);
}

KSRealTimeLogWriter::KSRealTimeLogWriter(Wiring wiring) : wiring_(std::move(wiring)) {}

KSRealTimeLogWriter::~KSRealTimeLogWriter() {
  (wiring_.loop != nullptr ? *wiring_.loop : base::RunLoop::main()).cancel(this);
  // Queued blocks use a raw `this`, so the destructor waits for them to finish before the members
  // go away.
  queue_.sync([] {});
}

std::shared_ptr<KSRealTimeLogWriter> KSRealTimeLogWriter::sharedInstance() {
  static auto* instance =
      new std::shared_ptr<KSRealTimeLogWriter>(std::make_shared<KSRealTimeLogWriter>(Wiring{
          .onlineLogServer =
              [] {
                std::function<std::string()> source;
                {
                  std::lock_guard lock(source_mu());
                  source = source_slot();
                }
                // Called on a copy after the lock is released, so the source may itself call
                // setOnlineLogServerSource without deadlock.
                return source ? source() : std::string();
              },
          .realTimelog =
              [](base::Json map) {
                // The batch upload exists on KSFwLogImp only; with another logger, or none, the
                // batch is dropped.
                if (auto* imp = dynamic_cast<KSFwLogImp*>(KSFwLog::getInstance())) {
                  imp->realTimelog(std::move(map));
                }
              },
          .write = nullptr,
          .setDebugLogLevel = [](int level) { KSFwLog::setKsDebugLogLevel(level); },
          .uploadDebugLog =
              [] {
                if (KSFwLog* log = KSFwLog::getInstance()) log->uploadDebugLog();
              },
      }));
  return *instance;
}

void KSRealTimeLogWriter::setOnlineLogServerSource(std::function<std::string()> source) {
  std::lock_guard lock(source_mu());
  source_slot() = std::move(source);
}

void KSRealTimeLogWriter::start(
    const std::function<void(KeshCloud::RealTimeLogListener*)>& install) {
  {
    std::lock_guard lock(mu_);
    if (started_) return;
    // Set before the listener is made, so of two simultaneous calls only one installs a listener.
    // It stays set even when `install` is empty.
    started_ = true;
  }
  auto listener = std::make_unique<KSRealTimeLogListener>(
      std::weak_ptr<KSRealTimeLogDelegate>(shared_from_this()));
  if (install) install(listener.get());
  // The engine received a raw pointer, so ownership moves to a list that is never cleared.
  keep_for_process(std::move(listener));
}

void KSRealTimeLogWriter::write(int level, uint32_t type, const std::string& tag,
                                const std::string& keys, std::vector<base::Json> values) {
  if (wiring_.write) {
    wiring_.write(level, type, tag, keys, std::move(values));
  } else {
    KSFwLog::log(level, type, tag, keys, std::move(values));
  }
}

// Looks for the scheme anywhere in the address and is case-sensitive. Both searches are needed
// because "https:" does not contain "http:"; an empty address fails.
bool KSRealTimeLogWriter::urlEffectived(const std::string& address) {
  return address.find("http:") != std::string::npos || address.find("https:") != std::string::npos;
}

void KSRealTimeLogWriter::didOccurRealTimeLog(const KSRealTimeLog& log) {
  std::string server = wiring_.onlineLogServer ? wiring_.onlineLogServer() : std::string();
  {
    std::lock_guard lock(mu_);
    // Stored even when it is unusable. A batch goes to the address known when it is sent, not to
    // the one each record arrived with.
    online_log_server_ = server;
  }
  if (!urlEffectived(server)) {
    write(KSLogLevelE, KSLogTypeDEB, kSourceUnit, "Navi onlineLogServer field is unavailable.", {});
    return;
  }
  pushLog(log);
}

void KSRealTimeLogWriter::pushLog(const KSRealTimeLog& log) {
  std::weak_ptr<KSRealTimeLogWriter> weak = weak_from_this();
  queue_.post([this, log, weak] {
    base::log_info(kRealTimeConsole, "rtlog " + log.description());
    rt_log_array_.push_back(log);
    // Only the record that makes the buffer non-empty starts the timer. Records at 0, 2 and 4
    // seconds leave together at 5; one at 7 opens a window that ends at 12.
    if (rt_log_array_.size() != 1) return;
    base::RunLoop& loop = wiring_.loop != nullptr ? *wiring_.loop : base::RunLoop::main();
    // The timer holds the writer weakly, and the `this` tag lets the destructor cancel it.
    loop.post_after(
        base::seconds(kWindowSeconds),
        [weak] {
          if (auto self = weak.lock()) self->clearAndTransportLog();
        },
        this);
  });
}

base::Json KSRealTimeLogWriter::formatLog(const KSRealTimeLog& log) {
  // Taken when the record is formatted, in milliseconds since the clock's epoch.
  const double ms =
      std::chrono::duration<double, std::milli>(base::clock().now().time_since_epoch()).count();
  return {{"time", ms},
          {"level", "E"},
          {"type", log.type},
          {"tag", log.tag},
          {"meta",
           {{"code", log.code},
            {"nativeCode", log.nativeCode},
            {"seqId", log.seqId},
            {"sessionId", log.sessionId},
            {"method", log.method}}}};
}

void KSRealTimeLogWriter::clearAndTransportLog() {
  queue_.post([this] {
    // A direct call may already have emptied the buffer before the timer's call runs, and front()
    // and back() below need at least one record.
    if (rt_log_array_.empty()) return;
    base::Json records = base::Json::array();
    for (const KSRealTimeLog& log : rt_log_array_) records.push_back(formatLog(log));
    std::string server;
    {
      std::lock_guard lock(mu_);
      server = online_log_server_;
    }
    base::Json map = {
        {"KS-Start-Time", time_text(records.front()["time"].get<double>())},
        {"KS-End-Time", time_text(records.back()["time"].get<double>())},
        {"KS-JsonData", base::json_text(records, 2)},
        {"KS-OnlineLogServer", server},
    };
    // Emptied on the same queue that fills it, so the next record finds size 1 and opens a new
    // window.
    rt_log_array_.clear();
    if (wiring_.realTimelog) wiring_.realTimelog(std::move(map));
  });
}

void KSRealTimeLogWriter::onLogUpload(const std::string& command) {
  base::Json parsed = base::parse_json(command);
  // Anything that is not a JSON object becomes an empty one: the command is still logged but
  // changes nothing.
  base::Json map = parsed.is_object() ? parsed : base::Json::object();
  write(KSLogLevelF, KSLogTypeDEB, "onLogUpload", "onLogUpload:%@", {map});
  if (map.contains("level") && wiring_.setDebugLogLevel) {
    wiring_.setDebugLogLevel(static_cast<int>(json_integer(map["level"])));
  }
  // The threshold is applied before the upload is requested. Only a value that converts to 1 asks
  // for it, so "1" and true work and 2 does not.
  if (map.contains("upload") && json_integer(map["upload"]) == 1 && wiring_.uploadDebugLog) {
    wiring_.uploadDebugLog();
  }
}

void KSRealTimeLogWriter::waitForQueue() {
  queue_.sync([] {});
}

size_t KSRealTimeLogWriter::buffered() {
  size_t n = 0;
  // Counting on the queue means that records pushed earlier are included and the buffer is not
  // read while it changes.
  queue_.sync([&] { n = rt_log_array_.size(); });
  return n;
}
