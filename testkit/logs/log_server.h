// The messaging service's log servers on loopback for tests and the sandbox. The offline
// endpoint takes log archives (a multipart POST of one gzip part "fileLog" with the identity and
// time headers), checks that every line inside is a log entry, and keeps each accepted archive
// in its folder; the online endpoint takes real-time batches (a JSON array of entries). Answers
// are {"code":0,"msg":"ok"}, or a 400 with a non-zero code saying what was wrong. Tests script
// refusals ahead of the normal answers.
//   testkit::LogServer logs({.folder = dir});
//   entity.setLogServers([&] { return std::pair{logs.offline_url(), logs.online_url()}; });
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/json.h"
#include "testkit/http/http_peer.h"
#include "testkit/logs/kept_files.h"

namespace testkit {

class LogServer {
 public:
  static constexpr char kOfflinePath[] = "/log/feedback";
  static constexpr char kOnlinePath[] = "/log/online";
  static constexpr char kBoundary[] = "53297e90-eed0-4cec-b18b-92d2574b9331";
  // Largest inflated archive taken.
  static constexpr size_t kMaxLogBytes = 32u << 20;
  // Largest real-time batch taken; the library sends a few hundred entries at a time.
  static constexpr size_t kMaxBatchBytes = 4u << 20;

  struct Options {
    // Where received archives and batches are kept; created when missing.
    std::filesystem::path folder;
    int port = 0;
    size_t record_limit = 64;
    HttpPeer::Tls tls = HttpPeer::Tls::kNone;
    // Bytes of accepted uploads (their text) that archives() and batches() keep in memory;
    // older ones are dropped from there, newest last. The newest upload is always kept.
    size_t kept_bytes = 8u << 20;
    // Bytes the files of accepted uploads (each with its headers) may take in the folder, all
    // of them and those of one member ("KS-User-ID"); past either, the oldest uploads (of that
    // member first) are deleted, from memory too. Each file costs at least `file_floor_bytes`.
    // The newest upload always stays.
    uint64_t folder_bytes = uint64_t{256} << 20;
    uint64_t member_folder_bytes = uint64_t{32} << 20;
    uint64_t file_floor_bytes = 4096;
    // Who may upload: when set, the "KS-App-Key" must be this application's key and the
    // "KS-User-ID" a member `is_member` knows; others are refused (403) before anything is read.
    std::string app_key;
    std::function<bool(const std::string& user_id)> is_member;
  };

  // What an accepted request carried.
  struct Upload {
    std::string kind;  // "library", "crash", "console" (offline) or "online"
    std::map<std::string, std::string> headers;  // the "ks-*" headers, names in lower case
    std::vector<base::Json> entries;             // the archive's lines or the batch's elements
    std::filesystem::path file;                  // where it was kept
  };

  explicit LogServer(Options options);
  ~LogServer();
  LogServer(const LogServer&) = delete;
  LogServer& operator=(const LogServer&) = delete;

  bool running() const { return peer_.running() && folder_ok_; }
  std::string base() const { return peer_.url("/"); }
  std::string offline_url() const { return peer_.url(kOfflinePath); }
  std::string online_url() const { return peer_.url(kOnlinePath); }
  HttpPeer& peer() { return peer_; }

  // The next requests to the offline / online endpoint get these replies, in order, and are
  // not kept; afterwards requests are judged as usual.
  void script_offline(std::vector<PeerReply> replies);
  void script_online(std::vector<PeerReply> replies);

  // The newest accepted uploads, oldest first, as far as Options::kept_bytes holds them.
  std::vector<Upload> archives() const;
  std::vector<Upload> batches() const;
  // Requests each endpoint refused for their form (scripted replies not counted).
  size_t rejected() const;
  // Bytes the kept files are charged in the folder, all of them and one member's.
  uint64_t folder_bytes() const;
  uint64_t member_folder_bytes(const std::string& member) const;

  // Why a request is not an acceptable upload, or "" when it is.
  static std::string check_headers(const RecordedRequest& request, bool online);
  // Whether `value` has the shape of one log entry.
  static bool is_log_entry(const base::Json& value);

 private:
  PeerReply offline(const RecordedRequest& request);
  PeerReply online(const RecordedRequest& request);
  PeerReply refuse(const std::string& why);
  // The refusal of an upload from an unknown application or member, or nothing.
  std::optional<PeerReply> refuse_sender(const RecordedRequest& request);
  // Writes the upload's file and keeps it in memory, counted as `text_bytes` (the inflated
  // archive or the batch).
  bool keep(Upload& upload, const std::string& bytes, const std::string& suffix, size_t text_bytes);
  // Reads what earlier runs kept in the folder.
  void load_files();
  // Deletes the oldest kept files until the folder's bounds hold, sparing `newest`, and forgets
  // their uploads.
  void trim_files_locked(uint64_t newest);

  Options options_;
  bool folder_ok_ = false;
  mutable std::mutex mu_;
  std::deque<PeerReply> offline_script_, online_script_;
  struct Kept {
    Upload upload;
    size_t bytes = 0;
    uint64_t sequence = 0;  // order of acceptance over both lists
  };
  std::deque<Kept> archives_, batches_;
  size_t kept_bytes_ = 0;
  // The uploads whose files are in the folder, by sequence, owned by their member.
  KeptFiles filed_;
  size_t rejected_ = 0;
  uint64_t sequence_ = 0;
  HttpPeer peer_;
};

}  // namespace testkit
