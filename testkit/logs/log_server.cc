/*
 * Judges uploads on two endpoints and files the accepted ones. offline() and online() run the same
 * course: a queued scripted reply if there is one, then check_headers(), refuse_sender(), the
 * checks of the body and last keep(), which writes the files, charges them to filed_ and lists the
 * upload in memory. mu_ guards the scripts, the lists and the counts; it is not recursive, and
 * refuse(), refuse_sender() and keep() each lock it, so the handlers must not hold it when they
 * call them. One sequence number ties an upload's file names, its group in filed_ and its entry in
 * memory together.
 */
#include "testkit/logs/log_server.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/base/container.h"
#include "platform/base/json_text.h"

namespace testkit {
namespace {

namespace fs = std::filesystem;

constexpr char kKeptFolder[] = "received";

// The inflated bytes of a gzip stream, or nothing when damaged or larger than `limit`.
std::optional<std::string> gunzip(const std::string& in, size_t limit) {
  // The two bytes that open every gzip stream are checked before zlib sets up any state.
  if (in.size() < 2 || static_cast<unsigned char>(in[0]) != 0x1F ||
      static_cast<unsigned char>(in[1]) != 0x8B) {
    return std::nullopt;
  }
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect the gzip wrapper, so the checksum and length at
  // its end are verified too.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char chunk[16384];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(chunk, sizeof chunk - z.avail_out);
    // Checking after each chunk means `out` passes the limit by at most 16 KiB, however far the
    // stream would inflate.
    if (out.size() > limit) break;
    // Input used up with room left in the chunk means the stream stopped early. A full chunk may
    // still have output pending, so that case goes round again.
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;  // truncated
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END || out.size() > limit) return std::nullopt;
  return out;
}

// Decimal milliseconds, a fraction allowed (real-time batches stamp fractional times).
bool is_time_text(const std::string& t) {
  // "300.5" passes; "5.", ".5", "1.2.3" and "-1" do not.
  if (t.empty() || t.size() > 32 || !std::isdigit(static_cast<unsigned char>(t[0]))) return false;
  int dots = 0;
  for (char c : t) {
    if (c == '.') {
      ++dots;
    } else if (!std::isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return dots <= 1 && t.back() != '.';
}

// Takes the number at the front of each name, so "7-library.gz" and "12-online.json" give 13 and
// an empty folder gives 1. A name without leading digits counts as 0.
uint64_t next_sequence(const fs::path& folder) {
  uint64_t most = 0;
  for (const std::string& name : base::Container::list(folder)) {
    most = std::max<uint64_t>(most, std::strtoull(name.c_str(), nullptr, 10));
  }
  return most + 1;
}

constexpr char kHeadersSuffix[] = ".headers.json";

}  // namespace

// filed_ and peer_ are built from options_, which is declared before them, because `options` has
// been moved from by then.
LogServer::LogServer(Options options)
    : options_(std::move(options)),
      filed_({.total_bytes = options_.folder_bytes,
              .owner_bytes = options_.member_folder_bytes,
              .file_floor_bytes = options_.file_floor_bytes}),
      peer_(HttpPeer::Options{.tls = options_.tls,
                              .port = options_.port,
                              .record_limit = options_.record_limit,
                              .record_bytes = options_.kept_bytes,
                              .max_body = kMaxLogBytes}) {
  std::error_code ec;
  fs::create_directories(options_.folder / kKeptFolder, ec);
  folder_ok_ = !ec && fs::is_directory(options_.folder / kKeptFolder);
  if (folder_ok_) {
    // Numbering goes on from what the folder holds, so a new upload can't write over the files of
    // an earlier run.
    sequence_ = next_sequence(options_.folder / kKeptFolder);
    load_files();
  }
  peer_.on("POST", kOfflinePath, [this](const RecordedRequest& r) { return offline(r); });
  peer_.on("POST", kOnlinePath, [this](const RecordedRequest& r) { return online(r); });
}

// Members are destroyed in reverse order of declaration, so peer_ goes before the lists, counts
// and mutex that its handlers reach through `this`.
LogServer::~LogServer() = default;

void LogServer::script_offline(std::vector<PeerReply> replies) {
  std::lock_guard lock(mu_);
  offline_script_.insert(offline_script_.end(), replies.begin(), replies.end());
}

void LogServer::script_online(std::vector<PeerReply> replies) {
  std::lock_guard lock(mu_);
  online_script_.insert(online_script_.end(), replies.begin(), replies.end());
}

// Returns copies made under the lock, so the caller can read them while further uploads change the
// lists.
std::vector<LogServer::Upload> LogServer::archives() const {
  std::lock_guard lock(mu_);
  std::vector<Upload> out;
  for (const Kept& k : archives_) out.push_back(k.upload);
  return out;
}

std::vector<LogServer::Upload> LogServer::batches() const {
  std::lock_guard lock(mu_);
  std::vector<Upload> out;
  for (const Kept& k : batches_) out.push_back(k.upload);
  return out;
}

size_t LogServer::rejected() const {
  std::lock_guard lock(mu_);
  return rejected_;
}

uint64_t LogServer::folder_bytes() const {
  std::lock_guard lock(mu_);
  return filed_.bytes();
}

uint64_t LogServer::member_folder_bytes(const std::string& member) const {
  std::lock_guard lock(mu_);
  return filed_.owner_bytes(member);
}

void LogServer::load_files() {
  const fs::path folder = options_.folder / kKeptFolder;
  struct Found {
    std::string member;
    std::vector<fs::path> files;
  };
  // The number before the dash brings an upload's two files together. The map's order also makes
  // the last key the newest upload.
  std::map<uint64_t, Found> found;
  for (const std::string& name : base::Container::list(folder)) {
    const char* digits = name.c_str();
    char* end = nullptr;
    const uint64_t sequence = std::strtoull(digits, &end, 10);
    if (end == digits || *end != '-') continue;
    Found& upload = found[sequence];
    upload.files.push_back(folder / name);
    if (name.ends_with(kHeadersSuffix)) {
      auto text = base::Container::read_file(folder / name);
      base::Json headers = text ? base::parse_json(*text) : base::Json();
      if (headers.is_object() && headers.contains("ks-user-id") &&
          headers["ks-user-id"].is_string()) {
        // An upload whose headers file is absent or names no user keeps an empty member, and is
        // counted under that empty owner.
        upload.member = headers["ks-user-id"].get<std::string>();
      }
    }
  }
  std::lock_guard lock(mu_);
  for (auto& [sequence, upload] : found) filed_.add(sequence, upload.member, upload.files);
  // Trimming waits until every group is counted, since this run's bounds may be tighter than those
  // the files were kept under. The archives and batches themselves are not read back into memory.
  if (!found.empty()) trim_files_locked(found.rbegin()->first);
}

// The caller holds mu_. A trimmed sequence may be in neither list, either because kept_bytes
// already pushed it out of memory or because it came from an earlier run.
void LogServer::trim_files_locked(uint64_t newest) {
  for (const uint64_t sequence : filed_.trim(newest)) {
    for (auto* list : {&archives_, &batches_}) {
      for (auto k = list->begin(); k != list->end(); ++k) {
        if (k->sequence != sequence) continue;
        kept_bytes_ -= k->bytes;
        // The erase invalidates `k`, so the loop must stop here; a sequence occurs at most once in
        // a list.
        list->erase(k);
        break;
      }
    }
  }
}

// Gives the first reason found, so the order of the checks decides which message a request with
// several faults gets. An empty identity header counts as missing.
std::string LogServer::check_headers(const RecordedRequest& r, bool online) {
  for (const char* name : {"ks-app-key", "ks-user-id", "ks-sdk-version", "ks-platform"}) {
    if (r.header(name).empty()) return std::string("missing header ") + name;
  }
  for (const char* name : {"ks-start-time", "ks-end-time"}) {
    if (!is_time_text(r.header(name))) return std::string("header ") + name + " is not a time";
  }
  const std::string type = r.header("ks-type");
  const std::string content_type = r.header("content-type");
  if (online) {
    // Presence is what counts: even an empty KS-Type is refused here, and the offline check below
    // refuses an empty one too.
    if (r.has_header("ks-type")) return "a real-time batch has no KS-Type";
    if (content_type != "application/json") return "a real-time batch is application/json";
    return "";
  }
  if (r.has_header("ks-type") && type != "crash" && type != "console") {
    return "unknown KS-Type " + type;
  }
  if (content_type != std::string("multipart/form-data; boundary=") + kBoundary) {
    return "an archive is multipart/form-data with the fixed boundary";
  }
  return "";
}

bool LogServer::is_log_entry(const base::Json& v) {
  if (!v.is_object()) return false;
  // contains() comes first, so `test` only sees members that are there. Members not named below,
  // such as "type", are neither required nor checked.
  auto has = [&](const char* key, auto test) { return v.contains(key) && test(v[key]); };
  static const std::vector<std::string> kLevels = {"N", "F", "E", "W", "I", "D", "V"};
  return has("time", [](const base::Json& t) { return t.is_number() && t.get<double>() > 0; }) &&
         has("level",
             [](const base::Json& l) {
               return l.is_string() && std::find(kLevels.begin(), kLevels.end(),
                                                 l.get<std::string>()) != kLevels.end();
             }) &&
         has("tag", [](const base::Json& t) { return t.is_string() && !t.empty(); }) &&
         has("meta", [](const base::Json& m) { return m.is_object(); });
}

// Locks mu_ itself, so it must be called without the lock.
PeerReply LogServer::refuse(const std::string& why) {
  std::lock_guard lock(mu_);
  ++rejected_;
  return PeerReply::json({{"code", 1}, {"msg", why}}, 400);
}

std::optional<PeerReply> LogServer::refuse_sender(const RecordedRequest& r) {
  // An empty app_key or an unset is_member turns that check off. is_member runs before mu_ is
  // taken, so it may itself call the accessors that lock. When both checks fail, the answer names
  // the application key.
  const bool app_ok = options_.app_key.empty() || r.header("ks-app-key") == options_.app_key;
  const bool member_ok = !options_.is_member || options_.is_member(r.header("ks-user-id"));
  if (app_ok && member_ok) return std::nullopt;
  std::lock_guard lock(mu_);
  ++rejected_;
  return PeerReply::json(
      {{"code", 403}, {"msg", app_ok ? "unknown member" : "unknown application key"}}, 403);
}

bool LogServer::keep(Upload& upload, const std::string& bytes, const std::string& suffix,
                     size_t text_bytes) {
  // Held through the disk writes, so uploads enter the lists in the order of their sequence
  // numbers; the eviction below depends on that.
  std::lock_guard lock(mu_);
  const fs::path folder = options_.folder / kKeptFolder;
  const uint64_t sequence = sequence_++;
  const std::string stem = std::to_string(sequence) + "-" + upload.kind;
  const std::string text = base::json_text(base::Json(upload.headers), 2);
  const fs::path headers = folder / (stem + kHeadersSuffix);
  upload.file = folder / (stem + suffix);
  // If either write fails, the headers file is removed, so that the next start doesn't count a
  // group without its upload. The number is used up, but neither filed_ nor the lists change.
  if (!base::Container::write_file_atomically(headers, text, 0600).ok() ||
      !base::Container::write_file_atomically(upload.file, bytes, 0600).ok()) {
    std::error_code ec;
    fs::remove(headers, ec);
    return false;
  }
  const auto member_it = upload.headers.find("ks-user-id");
  // Must follow the writes, because add() reads the sizes from disk.
  filed_.add(sequence, member_it == upload.headers.end() ? "" : member_it->second,
             {headers, upload.file});
  (upload.kind == "online" ? batches_ : archives_).push_back({upload, text_bytes, sequence});
  kept_bytes_ += text_bytes;
  // The folder is trimmed first; uploads it forgets also lower kept_bytes_, so the loop below may
  // have less to drop.
  trim_files_locked(sequence);
  // The oldest of either list goes first; the one just kept stays.
  while (kept_bytes_ > options_.kept_bytes && archives_.size() + batches_.size() > 1) {
    std::deque<Kept>* older = &archives_;
    // Each list ascends by sequence, so comparing the two fronts finds the oldest upload: with
    // archives 4 and 7 and batches 5 and 6, archive 4 goes first, then batch 5.
    if (archives_.empty() ||
        (!batches_.empty() && batches_.front().sequence < archives_.front().sequence)) {
      older = &batches_;
    }
    kept_bytes_ -= older->front().bytes;
    // Only the copy in memory goes; the files stay until the folder's own bounds remove them.
    older->pop_front();
  }
  return true;
}

PeerReply LogServer::offline(const RecordedRequest& r) {
  {
    // The block ends the lock before the checks below, which may lock again through refuse(). A
    // scripted reply is given whatever the request looks like.
    std::lock_guard lock(mu_);
    if (!offline_script_.empty()) {
      PeerReply next = offline_script_.front();
      offline_script_.pop_front();
      return next;
    }
  }
  if (std::string why = check_headers(r, false); !why.empty()) return refuse(why);
  if (auto refused = refuse_sender(r)) return *refused;
  if (r.parts.size() != 1) return refuse("an archive is one part");
  const RecordedPart& part = r.parts.front();
  if (part.name != "fileLog" || part.filename != "fileLog.gz" ||
      part.content_type != "application/octet-stream") {
    return refuse("the part is fileLog, fileLog.gz, application/octet-stream");
  }
  auto text = gunzip(part.content, kMaxLogBytes);
  if (!text) return refuse("the archive is not gzip");
  Upload upload;
  const std::string type = r.header("ks-type");
  // check_headers() let through only "crash", "console" or no KS-Type at all, so "library" stands
  // for the absent header.
  upload.kind = type == "crash" ? "crash" : type == "console" ? "console" : "library";
  for (const auto& [name, value] : r.headers) {
    if (name.rfind("ks-", 0) == 0) upload.headers[name] = value;
  }
  size_t pos = 0;
  while (pos < text->size()) {
    size_t end = text->find('\n', pos);
    // A last line without a newline runs to the end of the text: for "a\nb" the second round has
    // end 3 and pos 4, which ends the loop.
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    base::Json entry = base::parse_json(line);
    // One bad line refuses the whole archive; nothing has been written yet, as keep() comes after
    // the loop.
    if (!is_log_entry(entry)) return refuse("a line of the archive is not a log entry");
    upload.entries.push_back(std::move(entry));
  }
  if (upload.entries.empty()) return refuse("the archive holds no entry");
  // The file holds the compressed bytes as they came, while memory is charged for the inflated
  // text that the entries were parsed from.
  if (!keep(upload, part.content, ".gz", text->size())) {
    return PeerReply::json({{"code", 2}, {"msg", "cannot keep the archive"}}, 500);
  }
  return PeerReply::json({{"code", 0}, {"msg", "ok"}});
}

PeerReply LogServer::online(const RecordedRequest& r) {
  {
    std::lock_guard lock(mu_);
    if (!online_script_.empty()) {
      PeerReply next = online_script_.front();
      online_script_.pop_front();
      return next;
    }
  }
  if (std::string why = check_headers(r, true); !why.empty()) return refuse(why);
  if (auto refused = refuse_sender(r)) return *refused;
  // Checked before r.json(), so an oversized body costs no parsing.
  if (r.body.size() > kMaxBatchBytes) return refuse("a batch is at most 4 MiB");
  base::Json batch = r.json();
  if (!batch.is_array() || batch.empty()) return refuse("a batch is a non-empty JSON array");
  Upload upload;
  upload.kind = "online";
  for (const auto& [name, value] : r.headers) {
    if (name.rfind("ks-", 0) == 0) upload.headers[name] = value;
  }
  for (const base::Json& entry : batch) {
    if (!is_log_entry(entry)) return refuse("an element of the batch is not a log entry");
    upload.entries.push_back(entry);
  }
  // The body is written as received, not serialised again from the entries.
  if (!keep(upload, r.body, ".json", r.body.size())) {
    return PeerReply::json({{"code", 2}, {"msg", "cannot keep the batch"}}, 500);
  }
  return PeerReply::json({{"code", 0}, {"msg", "ok"}});
}

}  // namespace testkit
