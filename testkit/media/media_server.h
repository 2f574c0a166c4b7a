// The media storage on loopback for tests and the sandbox: an upload server that takes the
// messaging library's multipart form ("token", "key", "file" posted to "/") with a storage token
// the messaging server issued, and a download server that serves each stored key at "/<key>"
// with ranges (206 and Content-Range) and gzip for clients that accept it. Uploads keep the
// storage's rules: a member's token writes that member's keys and new ones, a token of no member
// only new keys, each within its quota (see OwnedFiles). On a private cloud
// the upload answer carries the file's path ("ks_url") on the upload server, which then serves
// downloads too, and every download must carry a valid token in "authorization". Files live in
// a folder so that they outlive the process. A test may answer any request itself (faults).
//   testkit::MediaServer media({.folder = dir, .check_token = [](auto& t) { return t == "tk"; }});
//   routing.SetStorage("tk", media.download_base());   // navigation names media.upload_host()
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "testkit/http/http_peer.h"
#include "testkit/storage/owned_files.h"

namespace testkit {

class MediaServer {
 public:
  struct Options {
    std::filesystem::path folder;
    // Whether a storage token (upload) or download token is good; a good one uploads for no
    // member unless `token_owner` says whose it is.
    std::function<bool(const std::string& token)> check_token;
    // The member a storage token uploads for ("" for none), or nothing for a token not good
    // now; when set, it decides in place of `check_token`.
    std::function<std::optional<std::string>(const std::string& token)> token_owner;
    bool private_cloud = false;
    // HTTPS with the test CA (the client reaches its file server as "https://").
    bool tls = true;
    // Bodies sent gzip-compressed to clients that accept it (whole-file answers only).
    bool gzip = true;
    size_t max_file_bytes = 64u << 20;
    // What the stored files may take (OwnedFiles): per member, all members', nobody's.
    FileQuotas quotas;
    // Compressed answers made at once; past it whole files go out as they are, so that
    // parallel downloads hold no more than so many compressed copies.
    size_t max_gzip_at_once = 2;
    int upload_port = 0;
    int download_port = 0;
    size_t record_limit = 64;
  };
  // Answers a request in place of the server, or nothing to let it serve as usual.
  using Fault = std::function<std::optional<PeerReply>(const RecordedRequest& request)>;

  explicit MediaServer(Options options);
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  bool running() const { return upload_.running() && download_.running(); }
  // "127.0.0.1:<port>", as the navigation document names the upload server.
  std::string upload_host() const;
  std::string upload_base() const { return upload_.url("/"); }
  // The root the messaging server's download addresses start from (no trailing "/").
  std::string download_base() const;
  std::string download_url(const std::string& key) const { return download_.url("/" + key); }
  HttpPeer& upload_peer() { return upload_; }
  HttpPeer& download_peer() { return download_; }

  // Stores (or replaces) a file as the server itself would, whoever owns it.
  bool put(const std::string& key, const std::string& bytes);
  // The member a stored key is ("" for nobody), or nothing for a key not stored.
  std::optional<std::string> owner(const std::string& key) const;
  const OwnedFiles& files() const { return files_; }
  std::optional<std::string> get(const std::string& key) const;
  size_t upload_count() const;
  void set_fault(Fault fault);

 private:
  PeerReply upload(const RecordedRequest& request);
  PeerReply serve(const RecordedRequest& request);
  std::optional<PeerReply> fault(const RecordedRequest& request) const;
  // The uploader of a token, "" for no member, or nothing for a token not good.
  std::optional<std::string> uploader(const std::string& token) const;

  Options options_;
  OwnedFiles files_;
  mutable std::mutex mu_;
  Fault fault_;
  size_t uploads_ = 0;
  std::atomic<size_t> compressing_{0};
  HttpPeer upload_;
  HttpPeer download_;
};

}  // namespace testkit
