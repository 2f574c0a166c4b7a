/*
 * Takes log calls, cuts secrets and message text out of them, and sends them to the console, the
 * library log, the debug log or the crash log. The static KSFwLog functions find the current
 * KSFwLogImp in a slot guarded by a mutex. Its write_entry redacts values by key, applies the
 * level and type filters, and has formatLog build one JSON entry. Ordinary file writes run on the
 * writer queue and uploads on the uploader queue, while crash entries are written on the calling
 * thread.
 */
#include "messaging/infra/fw_log.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "messaging/infra/log_uploader.h"
#include "messaging/infra/mutable_ordered_dictionary.h"
#include "platform/base/clock.h"
#include "platform/base/json_text.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"

namespace {

using OrderedJson = nlohmann::ordered_json;

constexpr char kConsoleTag[] = "KSFwLog";
constexpr char kRedacted[] = "[redacted]";
// Shorter secrets would cut ordinary words out of lines.
constexpr size_t kShortestSecret = 6;

// Never deleted, so threads that still log during static destruction find a live mutex.
std::mutex& instance_mu() {
  static auto* mu = new std::mutex();
  return *mu;
}
KSFwLogImp*& instance_slot() {
  static KSFwLogImp* slot = nullptr;
  return slot;
}

std::mutex& lookup_mu() {
  static auto* mu = new std::mutex();
  return *mu;
}
std::function<std::vector<std::string>(const std::string&)>& lookup_slot() {
  static auto* f = new std::function<std::vector<std::string>(const std::string&)>();
  return *f;
}

// Keys whose values may hold a secret or a message's text; never written as given. Matched by
// family, case-insensitively, anywhere in the key ("accessToken", "X-Auth", "pushText"). Keys of
// the text families that only name an id, count, type, time, size or status of the text stay.
enum class KeyFamily { kPlain, kSecret, kText };

// Secret words match anywhere and are tried first. A text word counts unless what follows it
// merely describes the text: "messageId" leaves "id" and is plain, while "messageBody" leaves
// "body" and is a text key.
KeyFamily key_family(std::string_view key) {
  std::string k(key);
  std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return std::tolower(c); });
  static constexpr const char* kSecrets[] = {"token",      "secret", "pass",   "pwd",
                                             "credential", "auth",   "cookie", "signature"};
  for (const char* w : kSecrets) {
    if (k.find(w) != std::string::npos) return KeyFamily::kSecret;
  }
  static constexpr const char* kTexts[] = {"message", "msg", "body", "content", "text", "draft"};
  static constexpr const char* kAbout[] = {"id",     "uid", "count",  "type", "time", "size",
                                           "length", "len", "status", "code", "num",  "name"};
  for (const char* w : kTexts) {
    // The match is found in the lower-case copy, but the word start is judged on the original,
    // where capitals survive. In "pushText" the "T" at offset 4 starts a word; in "context" the
    // "t" at offset 3 does not.
    size_t at = k.find(w);
    // At the start of a word only: "context" holds no text.
    while (at != std::string::npos && at > 0 && key[at - 1] != '_' && key[at - 1] != '-' &&
           !std::isupper(static_cast<unsigned char>(key[at]))) {
      at = k.find(w, at + 1);
    }
    if (at == std::string::npos) continue;
    std::string rest = k.substr(at + std::strlen(w));
    // Joins such as '_' are dropped before comparing, so "msg_count" is recognised by "count".
    rest.erase(
        std::remove_if(rest.begin(), rest.end(), [](char c) { return c == '_' || c == '-'; }),
        rest.end());
    bool about = false;
    for (const char* a : kAbout) about = about || rest == a;
    if (!about) return KeyFamily::kText;
  }
  return KeyFamily::kPlain;
}

bool is_sensitive_key(std::string_view key) { return key_family(key) != KeyFamily::kPlain; }

bool is_key_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Where a key of the form `word` followed by '=' or ':' (optionally quoted, optionally spaced)
// starts at `at`, the offset just past its separator and the key's family; else npos.
std::pair<size_t, KeyFamily> pair_at(std::string_view text, size_t at) {
  // For the text "msg": "hi" with its quotes, a call at offset 1 finds the key's end at 4, steps
  // over the quote and the colon, skips the blank and returns 7, where the quoted value starts.
  size_t end = at;
  while (end < text.size() && is_key_char(text[end])) ++end;
  if (end == at) return {std::string_view::npos, KeyFamily::kPlain};
  size_t sep = end;
  if (sep < text.size() && text[sep] == '"') ++sep;
  while (sep < text.size() && text[sep] == ' ') ++sep;
  if (sep >= text.size() || (text[sep] != '=' && text[sep] != ':')) {
    return {std::string_view::npos, KeyFamily::kPlain};
  }
  // "https://" is a scheme, not a pair.
  if (text[sep] == ':' && text.substr(sep, 3) == "://") {
    return {std::string_view::npos, KeyFamily::kPlain};
  }
  ++sep;
  while (sep < text.size() && text[sep] == ' ') ++sep;
  return {sep, key_family(text.substr(at, end - at))};
}

// Free text carries pairs too ("password=…", "Authorization: Bearer …", "\"msg\":\"…\"",
// "url?token=…"): the value after a sensitive key is cut out whatever field it stands in. A
// secret ends at a blank or a separator; a text runs to the end of its line, its ';' or '&', or
// the next "key:" of a comma list, since it may hold blanks and commas of its own.
std::string redact_pairs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // A key is tried only at the first character of a word, so the family is always judged on the
    // whole key and not on its tail.
    bool word_start = is_key_char(text[i]) && (i == 0 || !is_key_char(text[i - 1]));
    if (!word_start) {
      out += text[i++];
      continue;
    }
    auto [value, family] = pair_at(text, i);
    if (value == std::string_view::npos || family == KeyFamily::kPlain) {
      while (i < text.size() && is_key_char(text[i])) out += text[i++];
      continue;
    }
    // Key and separator stay readable and only the value goes: "url?token=abc&x=1" becomes
    // "url?token=[redacted]&x=1".
    out.append(text.substr(i, value - i));
    out += kRedacted;
    size_t end = value;
    if (end < text.size() && (text[end] == '"' || text[end] == '\'')) {
      // A backslash skips two characters, so an escaped quote does not end the value. Without a
      // closing quote everything up to the end is cut, and the min below pulls the offset back
      // into the text.
      char quote = text[end++];
      while (end < text.size() && text[end] != quote) end += text[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, text.size());
    } else if (family == KeyFamily::kSecret) {
      auto stop = [](char c) {
        return std::isspace(static_cast<unsigned char>(c)) || c == '&' || c == ';' || c == ',' ||
               c == '"' || c == '\'' || c == ')' || c == ']' || c == '}' || c == '>';
      };
      size_t first = end;
      while (end < text.size() && !stop(text[end])) ++end;
      std::string_view scheme = text.substr(first, end - first);
      // In "Authorization: Bearer abc" the first word is only the scheme; stopping there would
      // leave the credential itself in the line.
      if (iequals(scheme, "bearer") || iequals(scheme, "basic") || iequals(scheme, "token")) {
        while (end < text.size() && text[end] == ' ') ++end;
        while (end < text.size() && !stop(text[end])) ++end;
      }
    } else {
      while (end < text.size() && text[end] != '\n' && text[end] != '\r' && text[end] != '&' &&
             text[end] != ';') {
        // In "text: a, b, code: 5" the first comma is followed by "b", which is no key, so the cut
        // goes on; the second is followed by "code:", so the result is "text: [redacted], code:
        // 5".
        if (text[end] == ',') {
          size_t next = end + 1;
          while (next < text.size() && text[next] == ' ') ++next;
          if (pair_at(text, next).first != std::string_view::npos) break;
        }
        ++end;
      }
    }
    i = end;
  }
  return out;
}

// Replaces the value of every sensitive key inside a structured value.
template <typename J>
void redact_keys(J& value) {
  if (value.is_object()) {
    for (auto& [k, v] : value.items()) {
      if (is_sensitive_key(k)) {
        // The whole value is replaced, even a nested map or list, so nothing below a sensitive key
        // needs a visit.
        v = kRedacted;
      } else {
        redact_keys(v);
      }
    }
  } else if (value.is_array()) {
    for (auto& child : value) redact_keys(child);
  }
}

std::string text_form(const base::Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
  return base::json_text(v);
}

// Fills printf-style placeholders (%@, %d, %ld, %s, %u, ...) with the values' text forms in
// order; a missing value gives the empty text and "%%" a "%".
std::string fill(std::string_view format, const std::vector<base::Json>& values) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%' || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    if (format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // Flags, width and length modifiers are skipped and have no effect: "%5.2f" takes the next
    // value in its plain text form.
    size_t j = i + 1;
    while (j < format.size() && std::strchr("0123456789.-+ #'lhqjztL", format[j]) != nullptr) ++j;
    // The format ends before a conversion letter, so the unfinished placeholder is copied as it
    // stands.
    if (j >= format.size()) {
      out.append(format.substr(i));
      break;
    }
    out += next < values.size() ? text_form(values[next]) : std::string();
    ++next;
    i = j;
  }
  return out;
}

// "action:%@, code:%@" → {"action", "code"}.
std::vector<std::string> key_names(const std::string& format) {
  std::string compact;
  for (char c : format) {
    if (c != ',' && c != ' ') compact += c;
  }
  std::vector<std::string> pieces;
  size_t pos = 0;
  while (true) {
    // "action:%@,code:%@" is first compacted to "action:%@code:%@", which splits into "action",
    // "code" and an empty tail. A format without ":%@" gives only the tail, and so no names.
    size_t hit = compact.find(":%@", pos);
    if (hit == std::string::npos) {
      pieces.push_back(compact.substr(pos));
      break;
    }
    pieces.push_back(compact.substr(pos, hit - pos));
    pos = hit + 3;
  }
  pieces.pop_back();  // the text after the last item
  return pieces;
}

std::string ptid() {
  pid_t pid = ::getpid();
  auto tid = static_cast<pid_t>(::syscall(SYS_gettid));
  // On Linux the main thread's id equals the process id, so the star marks the main thread:
  // "812-812*" against "812-830".
  return std::to_string(static_cast<unsigned>(pid)) + "-" +
         std::to_string(static_cast<unsigned>(tid)) + (tid == pid ? "*" : "");
}

int64_t integer_of(const OrderedJson& v) {
  if (v.is_number()) return v.get<int64_t>();
  // Reads the leading digits of a text; text without any gives 0.
  if (v.is_string()) return std::strtoll(v.get<std::string>().c_str(), nullptr, 10);
  return 0;
}

// Removes "KS" (else "Kesh") in front, then everything from the last ".".
std::string source_unit(std::string tag) {
  if (tag.rfind("KS", 0) == 0) {
    tag.erase(0, 2);
  } else if (tag.rfind("Kesh", 0) == 0) {
    tag.erase(0, 4);
  }
  if (auto dot = tag.rfind('.'); dot != std::string::npos) tag.erase(dot);
  return tag;
}

void replace_all(std::string& text, const std::string& what, const std::string& with) {
  if (what.empty()) return;
  // The search resumes behind the inserted text, so a replacement that contains the searched text
  // cannot make the loop endless.
  for (size_t pos = text.find(what); pos != std::string::npos;
       pos = text.find(what, pos + with.size())) {
    text.replace(pos, what.size(), with);
  }
}

// Settings go to the installed logger's entity, or to the shared one while no logger is installed.
KSLogEntity& current_entity() {
  std::lock_guard lock(instance_mu());
  return instance_slot() != nullptr ? instance_slot()->entity() : KSLogEntity::getInstance();
}

}  // namespace

std::optional<std::string> KSLogLevelName(int level) {
  static constexpr const char* kNames[] = {"N", "F", "E", "W", "I", "D", "V"};
  if (level < 0 || level > 6) return std::nullopt;
  return kNames[level];
}

std::optional<std::string> KSLogTypeName(uint32_t type) {
  static constexpr const char* kNames[] = {"APP", "PTC", "ENV", "DET", "CON", "RCO", "CRM",
                                           "MSG", "MED", "LOG", "DEB", "CRS", "RTC"};
  for (uint32_t bit = 0; bit < 13; ++bit) {
    // Matches exactly one set bit: 4 gives "ENV", while 0 and combinations such as 3 give nothing.
    if (type == (1u << bit)) return kNames[bit];
  }
  return std::nullopt;
}

// ---- KSFwLog ----

void KSFwLog::init(const std::string& app_key, const std::string& sdk_ver) {
  // Built once, even when several threads call init together; a later call starts the same logger
  // again with the new key and version.
  static KSFwLogImp* process_logger = [] {
    auto* imp =
        new KSFwLogImp(KSLogEntity::getInstance(), KSLogWriter::getInstance(),
                       KSDebugLogWriter::sharedInstance(), KSCrashLogWriter::sharedInstance());
    imp->setUploader(KSLogUploader::getInstance());
    return imp;
  }();
  process_logger->start(app_key, sdk_ver);
  // Published only after start() has returned, so static log calls do not reach a half-started
  // logger through the slot.
  std::lock_guard lock(instance_mu());
  instance_slot() = process_logger;
}

KSFwLog* KSFwLog::getInstance() {
  std::lock_guard lock(instance_mu());
  return instance_slot();
}

KSFwLogImp* KSFwLog::setInstance(KSFwLogImp* logger) {
  std::lock_guard lock(instance_mu());
  KSFwLogImp* previous = instance_slot();
  instance_slot() = logger;
  return previous;
}

void KSFwLog::log(int level, uint32_t type, const std::string& tag, std::optional<std::string> keys,
                  std::vector<base::Json> values) {
  // Without an installed logger the entry is dropped, not kept for later.
  if (KSFwLog* logger = getInstance())
    logger->write(level, type, tag, std::move(keys), std::move(values));
}

void KSFwLog::setLogMonitor(int64_t monitor) {
  KSFwLogImp* imp = nullptr;
  {
    std::lock_guard lock(instance_mu());
    imp = instance_slot();
  }
  if (imp != nullptr) {
    imp->setLogMonitor(monitor);
    return;
  }
  // No logger yet: stored the same way for the next start-up.
  KSFwLogImp::storeLogMonitor(KSLogEntity::getInstance(), monitor);
}

void KSFwLog::setToken(const std::string& token) {
  KSFwLogImp* imp = nullptr;
  {
    std::lock_guard lock(instance_mu());
    imp = instance_slot();
  }
  // Going through the logger also adds the token to the texts it cuts out. Without a logger the
  // token waits in the entity, where the KSFwLogImp constructor picks it up.
  if (imp != nullptr) {
    imp->setToken(token);
  } else {
    KSLogEntity::getInstance().setToken(token);
  }
}

void KSFwLog::setUserId(const std::string& user_id) { current_entity().setUserId(user_id); }
void KSFwLog::setConsoleLogLevel(int level) { current_entity().setLogConsoleLevel(level); }
void KSFwLog::setLogListener(std::function<void(const std::string&)> listener) {
  current_entity().setLogListenerBlock(std::move(listener));
}
void KSFwLog::setKsDebugLogLevel(int level) { current_entity().setKsDebugLogLevel(level); }
void KSFwLog::setKsDebugLogMaxSize(int64_t kilobytes) {
  current_entity().setKsDebugLogMaxSize(kilobytes);
}

void KSFwLog::setCachedAddressLookup(
    std::function<std::vector<std::string>(const std::string&)> lookup) {
  std::lock_guard lock(lookup_mu());
  lookup_slot() = std::move(lookup);
}

std::optional<std::string> KSFwLog::getIpWithHost(const std::string& url) {
  // scheme://[user@]host[:port][/path]; an IPv6 host is written in brackets.
  std::string_view rest = url;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos)
    rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string host, port;
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = std::string(rest.substr(1, close - 1));
    if (close + 1 < rest.size() && rest[close + 1] == ':')
      port = std::string(rest.substr(close + 2));
  } else {
    auto colon = rest.find(':');
    host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) port = std::string(rest.substr(colon + 1));
  }
  if (host.empty()) return std::nullopt;

  std::function<std::vector<std::string>(const std::string&)> lookup;
  {
    std::lock_guard lock(lookup_mu());
    // Copied so that the callback runs without the lock and may itself replace the lookup.
    lookup = lookup_slot();
  }
  if (lookup) {
    for (const std::string& ip : lookup(host)) {
      in_addr v4{};
      // Only a dotted IPv4 address is accepted from the lookup; with none in its answer, the
      // system resolver is asked.
      if (::inet_pton(AF_INET, ip.c_str(), &v4) == 1) return ip;
    }
  }

  addrinfo hints{};
  hints.ai_flags = AI_V4MAPPED | AI_ADDRCONFIG;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.empty() ? nullptr : port.c_str(), &hints, &found) != 0 ||
      found == nullptr) {
    // AI_ADDRCONFIG hides literals of a family the machine has no address of; ask plainly.
    hints.ai_flags = AI_NUMERICHOST;
    // AI_NUMERICHOST parses literals without a name query, so a host name that failed above fails
    // here as well.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
      return std::nullopt;
    }
  }
  char text[INET6_ADDRSTRLEN] = {};
  std::optional<std::string> out;
  // Only the first address of the list is used, in numeric form.
  if (::getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0,
                    NI_NUMERICHOST) == 0) {
    out = text;
  }
  ::freeaddrinfo(found);
  return out;
}

// ---- KSLogInfoListener ----

void KSLogInfoListener::OnLogInfo(const char* text, int high_level) {
  if (text == nullptr || logger_ == nullptr) return;
  logger_->onProtocolLog(text, high_level != 0);
}

// ---- KSFwLogImp ----

KSFwLogImp::KSFwLogImp(KSLogEntity& entity, KSLogWriter& log_writer, KSDebugLogWriter& debug_writer,
                       KSCrashLogWriter& crash_writer, Hooks hooks)
    : entity_(entity),
      log_writer_(log_writer),
      debug_writer_(debug_writer),
      crash_writer_(crash_writer),
      hooks_(hooks) {
  // Covers a token that was stored in the entity before this logger existed.
  add_secret(entity_.token());
  entity_.setReporter(
      [this](int level, uint32_t type, const std::string& tag, const std::string& keys,
             std::vector<base::Json> values) { write(level, type, tag, keys, std::move(values)); });
}

KSFwLogImp::~KSFwLogImp() {
  // Everything that can call into this object is detached first: engine, timer, crash hook, entity
  // and slot. Only then are the queues drained, since their tasks capture this. The writer queue
  // goes first because the task posted by start() adds work to the uploader queue.
  if (engine_listener_) KeshCloud::set_protocol_log_listener(0, nullptr);
  if (upload_timer_) upload_timer_->invalidate();
  if (hooks_.crash_hook && started_) KSCrashLogWriter::startCrash(nullptr);
  entity_.setReporter(nullptr);
  {
    std::lock_guard lock(instance_mu());
    if (instance_slot() == this) instance_slot() = nullptr;
  }
  writer_queue_.sync([] {});
  uploader_queue_.sync([] {});
}

void KSFwLogImp::start(const std::string& app_key, const std::string& sdk_ver) {
  bool first = false;
  {
    std::lock_guard lock(mu_);
    // Decided under the lock, so that of two concurrent calls only one sets up the listener and
    // the timer.
    first = !started_;
    started_ = true;
  }
  if (first) {
    if (hooks_.engine_listener) setProtocolLogListener();
    if (hooks_.upload_timer) {
      base::RunLoop* loop = base::RunLoop::current();
      upload_timer_ = base::RepeatingTimer::schedule(
          base::seconds(entity_.uploadTimeInterval()), [this] { fireUpload(); },
          loop != nullptr ? *loop : base::RunLoop::main());
    }
  }
  base::log_info(kConsoleTag,
                 "KSFwLog, LogMode = 0, monitorLevel = " + std::to_string(entity_.monitorLevel()) +
                     ", monitorType = " + std::to_string(entity_.monitorType()));
  // Read before the new key and version are set at the end. The flush runs later on the queue, so
  // it gets copies and the earlier log is archived under the identity it was written with.
  std::string previous_key = entity_.appKey();
  std::string previous_user = entity_.userId();
  std::string previous_ver = entity_.sdkVer();
  if (hooks_.crash_hook) {
    KSCrashLogWriter::startCrash([this](std::vector<base::Json> values) {
      write(KSLogLevelI, KSLogTypeCRS, "P-crash-F", "env:%@,reason:%@,stack:%@", std::move(values));
    });
  }
  // The order matters: the earlier log is flushed before "Log-Opened" begins the new one, and the
  // crash log is archived before the upload is queued, so the upload pass can find both archives.
  writer_queue_.post([this, previous_key, previous_user, previous_ver] {
    log_writer_.flush(previous_ver, previous_key, previous_user);
    write(KSLogLevelI, KSLogTypeLOG, "Log-Opened", std::nullopt, {});
    crash_writer_.flushCrashLog();
    uploader_queue_.post([this] {
      if (auto up = uploader()) {
        up->uploadLog(0, base::Json::object(), nullptr);
        up->uploadLog(2, base::Json::object(), nullptr);
      }
    });
  });
  entity_.setAppKey(app_key);
  entity_.setSdkVer(sdk_ver);
}

void KSFwLogImp::setUploader(std::shared_ptr<KSLogUploading> uploader) {
  std::lock_guard lock(mu_);
  uploader_ = std::move(uploader);
}

std::shared_ptr<KSLogUploading> KSFwLogImp::uploader() const {
  std::lock_guard lock(mu_);
  return uploader_;
}

void KSFwLogImp::uploadLog(std::function<void(int)> completion) {
  uploader_queue_.post([this, completion = std::move(completion)]() mutable {
    // Flushed first, so that the entries written so far are part of this upload.
    log_writer_.flush();
    if (auto up = uploader()) {
      up->uploadLog(0, base::Json::object(), std::move(completion));
    } else if (completion) {
      completion(-1);  // nothing could be sent; the archive waits for the next pass
    }
  });
}

void KSFwLogImp::uploadDebugLog() {
  uploader_queue_.post([this] {
    debug_writer_.flushDebugLog(false);
    if (auto up = uploader()) up->uploadLog(3, base::Json::object(), nullptr);
  });
}

void KSFwLogImp::realTimelog(base::Json map) {
  // Scrubbed before it is queued, so the task never holds the raw map. scrub_json works on ordered
  // JSON, hence the conversion there and back.
  OrderedJson scrubbed = map;
  scrub_json(scrubbed);
  map = scrubbed;
  uploader_queue_.post([this, map = std::move(map)] {
    if (auto up = uploader()) up->uploadLog(1, map, nullptr);
  });
}

void KSFwLogImp::setProtocolLogListener() {
  int64_t level = entity_.monitorLevel();
  // The engine gets three steps: monitor level 6 gives 2, levels 1 to 5 give 1, and anything else
  // gives 0.
  engine_level_ = level == 6 ? 2 : (level >= 1 && level <= 5) ? 1 : 0;
  auto listener = std::make_unique<KSLogInfoListener>(this);
  KeshCloud::set_protocol_log_listener(engine_level_, listener.get());
  // The engine no longer calls the old one once the call above has returned.
  engine_listener_ = std::move(listener);
}

void KSFwLogImp::setLogMonitor(int64_t monitor) { storeLogMonitor(entity_, monitor); }

void KSFwLogImp::storeLogMonitor(KSLogEntity& entity, int64_t monitor) {
  // 1 and 2 are short forms: level D with every type but DEB, and level V with every type.
  uint32_t m = monitor == 1   ? 0x5FFFFBFFu
               : monitor == 2 ? 0x6FFFFFFFu
                              : static_cast<uint32_t>(monitor);
  // The top four bits are the level and the lower 28 the type mask. 0x5FFFFBFF gives level 5 and
  // the mask 0x0FFFFBFF, in which only bit 10, DEB, is clear.
  entity.setMonitorLevel(m >> 28);
  entity.setMonitorType(m & 0x0FFFFFFFu);
}

void KSFwLogImp::setToken(const std::string& token) {
  add_secret(token);
  entity_.setToken(token);
}

void KSFwLogImp::add_secret(const std::string& secret) {
  // Covers the empty token too, which would otherwise be listed as a secret.
  if (secret.size() < kShortestSecret) return;
  // As it stands and as it appears inside a URL.
  std::string encoded;
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Percent-encodes every byte outside the URL's unreserved set: "ab+c/d" becomes "ab%2Bc%2Fd".
  for (unsigned char c : secret) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0xF];
    }
  }
  std::lock_guard lock(mu_);
  // When nothing needed encoding the two forms are equal and the second is skipped. Earlier
  // secrets stay listed after a token change, so late lines that still carry them are covered.
  for (const std::string& form : {secret, encoded}) {
    if (std::find(secrets_.begin(), secrets_.end(), form) == secrets_.end()) {
      secrets_.push_back(form);
    }
  }
}

std::string KSFwLogImp::scrub(std::string text) const {
  std::lock_guard lock(mu_);
  // Known secrets are removed wherever they stand, even without a key beside them; redact_pairs
  // then handles values recognisable only by their key.
  for (const std::string& s : secrets_) replace_all(text, s, kRedacted);
  return redact_pairs(text);
}

void KSFwLogImp::scrub_json(OrderedJson& value) const {
  // Each text is scrubbed on its own, without the key it is stored under; values under sensitive
  // keys have to be replaced beforehand, as write_entry does.
  if (value.is_string()) {
    value = scrub(value.get<std::string>());
  } else if (value.is_structured()) {
    for (auto& child : value) scrub_json(child);
  }
}

void KSFwLogImp::onProtocolLog(const std::string& line, bool is_high_level) {
  std::vector<std::string> fields;
  // "P-code-C;;;connect;;;0" gives three fields. Even an empty line gives one, so fields[0] below
  // always exists.
  for (size_t pos = 0;;) {
    size_t hit = line.find(";;;", pos);
    fields.push_back(line.substr(pos, hit == std::string::npos ? std::string::npos : hit - pos));
    if (hit == std::string::npos) break;
    pos = hit + 3;
  }
  int level = is_high_level ? KSLogLevelI : KSLogLevelD;
  const std::string& kind = fields[0];
  // Fields beyond the expected ones are dropped, while too few send the line to the parse error
  // branch.
  if (kind == "P-code-C" && fields.size() >= 3) {
    write(level, KSLogTypePTC, kind, "action:%@,code:%@", {fields[1], fields[2]});
  } else if (kind == "P-reason-C" && fields.size() >= 3) {
    write(level, KSLogTypePTC, kind, "action:%@,reason:%@", {fields[1], fields[2]});
  } else if (kind == "P-more-C" && fields.size() >= 4) {
    write(level, KSLogTypePTC, kind, "action:%@,code:%@,reason:%@",
          {fields[1], fields[2], fields[3]});
  } else {
    // The logger's own key: the whole line is kept (known tokens are still cut out).
    write_entry(KSLogLevelF, KSLogTypeLOG, "P-parse_error-S", "content:%@", {line},
                /*trusted_keys=*/true);
  }
}

void KSFwLogImp::write(int level, uint32_t type, const std::string& tag,
                       std::optional<std::string> keys, std::vector<base::Json> values) {
  write_entry(level, type, tag, keys, std::move(values), /*trusted_keys=*/false);
}

void KSFwLogImp::write_entry(int level, uint32_t type, const std::string& given_tag,
                             const std::optional<std::string>& keys, std::vector<base::Json> values,
                             bool trusted_keys) {
  std::string tag = type == KSLogTypeDEB ? source_unit(given_tag) : given_tag;
  // Names and values pair up by position: with "user:%@,token:%@" the second value is replaced.
  // DEB formats are free text without reliable names, so they depend on the scrubbing of the
  // finished text.
  if (keys && type != KSLogTypeDEB && !trusted_keys) {
    std::vector<std::string> names = key_names(*keys);
    for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
      if (is_sensitive_key(names[i])) values[i] = kRedacted;
    }
  }
  for (base::Json& v : values) redact_keys(v);

  // Lower numbers are more severe, so a limit of 3 lets F, E and W through. The console has its
  // own limit, independent of the two file filters below.
  if (level <= entity_.logConsoleLevel()) {
    // Scrubbed after filling, because a pair such as "password=" and its value may only come
    // together in the finished line.
    std::string line = scrub("[KS:" + tag + "]" + (keys ? fill(*keys, values) : std::string()));
    base::log_info(kConsoleTag, line);
    if (auto listener = entity_.logListenerBlock()) listener(line);
  }

  // The type is a single bit tested against the mask, so an entry must pass both the level and the
  // type filter.
  bool to_library =
      level <= entity_.monitorLevel() && (static_cast<int64_t>(type) & entity_.monitorType()) != 0;
  bool to_debug = type == KSLogTypeDEB && level <= entity_.ksDebugLogLevel();
  if (!to_library && !to_debug) return;

  // Formatted on the calling thread, so the time and the thread id describe the caller and not the
  // writer queue.
  std::string entry = formatLog(level, type, tag, keys, values);
  if (to_library) {
    if (type == KSLogTypeCRS) {
      // The process may be ending: written here and now.
      crash_writer_.writeCrashLog(entry);
    } else if (writer_queue_.is_current()) {
      // Already on the queue, for instance for "Log-Opened": writing directly keeps the entry
      // ahead of the rest of the running task, whereas posting would put it behind.
      log_writer_.write(entry);
    } else {
      writer_queue_.post([this, entry] { log_writer_.write(entry); });
    }
  }
  if (to_debug) {
    writer_queue_.post([this, entry] { debug_writer_.writeDebugLog(entry); });
  }
}

std::string KSFwLogImp::formatLog(int level, uint32_t type, const std::string& tag,
                                  const std::optional<std::string>& keys,
                                  const std::vector<base::Json>& values) {
  KSMutableOrderedDictionary meta;
  meta.setObject(OrderedJson(ptid()), "ptid");
  if (keys && type == KSLogTypeDEB) {
    meta.setObject(OrderedJson(fill(*keys, values)), "content");
  } else if (keys) {
    std::vector<std::string> names = key_names(*keys);
    for (size_t i = 0; i < names.size(); ++i) {
      // A missing or null value becomes empty text, so each named key appears in the entry.
      bool present = i < values.size() && !values[i].is_null();
      meta.setObject(present ? OrderedJson(values[i]) : OrderedJson(""), names[i]);
    }
    apply_tag_rules(tag, meta);
  }
  OrderedJson entry = OrderedJson::object();
  entry["time"] = base::clock().now_ms();
  entry["level"] = KSLogLevelName(level).value_or("");
  if (auto name = KSLogTypeName(type)) entry["type"] = *name;
  entry["tag"] = tag;
  entry["meta"] = meta.toOrderedJson();
  // Runs after the tag rules, once meta is complete, so added values pass through it too.
  scrub_json(entry["meta"]);
  entry["tag"] = scrub(tag);
  return base::json_text(entry);
}

void KSFwLogImp::apply_tag_rules(const std::string& tag, KSMutableOrderedDictionary& meta) {
  if (tag == "P-connect-T") {
    // Remembers the time and sequence number of a connect attempt for the matching "P-connect-R".
    // A start at 1000 and a result at 1250 give a duration of 250; a missing "sequences" counts as
    // 0.
    entity_.setStartTimePconnectT(base::clock().now_ms());
    auto sequences = meta.objectForKey("sequences");
    connect_sequences_ = sequences ? integer_of(*sequences) : 0;
  } else if (tag == "P-connect-R") {
    meta.setObject(OrderedJson(base::clock().now_ms() - entity_.startTimePconnectT()), "duration");
    meta.setObject(OrderedJson(connect_sequences_.load()), "sequences");
  }
}

void KSFwLogImp::waitForWriter() {
  // The empty task returns once the work queued before it has run.
  writer_queue_.sync([] {});
}
void KSFwLogImp::waitForUploader() {
  uploader_queue_.sync([] {});
}
