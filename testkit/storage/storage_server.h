// The cloud storage on loopback for tests and the sandbox: takes uploads (a multipart POST of
// "token", "key" and "file" to "/", with an upload token it issued), keeps every file in a
// folder so that it outlives the process, and serves each stored key at "/<key>" as the image
// host. Tokens are signed with a secret kept in the folder and carry their deadline.
//   testkit::StorageServer storage({.folder = dir});
//   std::string token = storage.issue_token(3600);
//   ... upload client posts to storage.base() ... storage.url(key) serves the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testkit/http/http_peer.h"
#include "testkit/storage/owned_files.h"

namespace testkit {

enum class UploadTokenCheck { kValid, kExpired, kInvalid };

class StorageServer {
 public:
  // The largest file an upload may carry.
  static constexpr size_t kMaxFileBytes = 8 * 1024 * 1024;
  static constexpr size_t kMaxKeyLength = 200;

  struct Options {
    // Where files and the token secret live; created when missing.
    std::filesystem::path folder;
    // 0 takes any free port; running() is false when a fixed port is taken.
    int port = 0;
    // Requests kept for requests() (0: all).
    size_t record_limit = 64;
    // Bytes the members' files may take together, one member's files, and the files of nobody
    // (tokens of no member) together; an upload past its quota is refused (507). The reserve,
    // the small holdings and the share of one source are those of FileQuotas.
    uint64_t quota_bytes = FileQuotas{}.total_bytes;
    uint64_t member_quota_bytes = FileQuotas{}.member_bytes;
    uint64_t anonymous_quota_bytes = FileQuotas{}.anonymous_bytes;
    uint64_t reserve_bytes = FileQuotas{}.reserve_bytes;
    uint64_t small_member_bytes = FileQuotas{}.small_member_bytes;
    uint64_t anonymous_source_bytes = FileQuotas{}.anonymous_source_bytes;
    // What a file costs at least against those quotas.
    uint64_t file_floor_bytes = FileQuotas{}.file_floor_bytes;
    // How long a file of nobody waits to be taken up before it may make room for another.
    int64_t anonymous_keep_seconds = FileQuotas{}.anonymous_keep_seconds;
    // Keys whose hits are counted at most; requests for further keys are not counted.
    size_t max_counted_keys = 10000;
  };

  explicit StorageServer(Options options);
  ~StorageServer();
  StorageServer(const StorageServer&) = delete;
  StorageServer& operator=(const StorageServer&) = delete;

  // False when the peer could not listen or the folder or secret could not be made.
  bool running() const { return peer_.running() && !secret_.empty(); }
  // "http://127.0.0.1:<port>/": the upload endpoint and the image host's root.
  std::string base() const { return peer_.url("/"); }
  // The link that serves `key`.
  std::string url(const std::string& key) const { return peer_.url("/" + key); }
  HttpPeer& peer() { return peer_; }
  const std::filesystem::path& folder() const { return options_.folder; }

  // A token valid for `lifetime_seconds` from now (a negative lifetime gives an expired one).
  // With `owner` (a member id: letters, digits and "-"), what it uploads is that member's, and
  // it may replace that member's files; without, it only adds files under keys not yet taken
  // (the sign-up avatar comes before the member exists).
  std::string issue_token(int64_t lifetime_seconds, const std::string& owner = "") const;
  UploadTokenCheck check_token(const std::string& token) const;
  // The member a valid token uploads for ("" for none), or nothing for a token not valid now.
  std::optional<std::string> token_owner(const std::string& token) const;

  // Whose file a key is: the member that uploaded it or took it up (claim), the member a
  // "<member id>_..." key is drawn for, "" for a stored file nobody has taken up yet, or nothing
  // for a key neither stored nor drawn.
  std::optional<std::string> owner(const std::string& key) const;
  // Makes a stored file nobody has taken up the member's. True when the key is (now) the
  // member's; false for another member's key or one not stored.
  bool claim(const std::string& key, const std::string& member);

  // Keys are 1 to 200 letters, digits, "-", "_" and "."; they never start with ".".
  static bool valid_key(const std::string& key);
  // Stores (or replaces) a file as the host makes it, whoever owns it. False for an unusable key,
  // a write failure or a file that would take its owner past their quota.
  bool put(const std::string& key, const std::string& bytes);
  bool has(const std::string& key) const;
  std::optional<std::string> get(const std::string& key) const;
  // Stored keys beginning with `prefix`, sorted.
  std::vector<std::string> keys(const std::string& prefix = "") const;

  // Makes the bytes of a key that is not stored yet, or nothing when it knows no such key. The
  // host stores what it makes, so each picture is made once, on its first request.
  using Maker = std::function<std::optional<std::string>(const std::string& key)>;
  void set_maker(Maker maker);

  // GET requests the image host has answered for `key` (any status; keys that are no key are
  // not counted), and uploads accepted.
  size_t hits(const std::string& key) const;
  size_t upload_count() const;
  void reset_counts();

 private:
  PeerReply serve(const RecordedRequest& request);
  PeerReply upload(const RecordedRequest& request);
  // The member a drawn picture key names ("10001_avatar.jpg"), or "".
  static std::string drawn_for(const std::string& key);
  std::string sign(const std::string& text) const;

  Options options_;
  OwnedFiles files_;
  std::string secret_;
  mutable std::mutex mu_;  // the counts
  std::map<std::string, size_t> hits_;
  size_t uploads_ = 0;
  Maker maker_;
  HttpPeer peer_;
};

}  // namespace testkit
