// The media storage on loopback for tests and the sandbox: an upload server that takes the
// messaging library's multipart form ("token", "key", "file" posted to "/") with a storage token
// the messaging server issued, and a download server that serves each stored key at "/<key>"
// with ranges (206 and Content-Range) and gzip for clients that accept it. On a private cloud
// the upload answer carries the file's path ("ks_url") on the upload server, which then serves
// downloads too, and every download must carry a valid token in "authorization". Files live in
// a folder so that they outlive the process. A test may answer any request itself (faults).
//   testkit::MediaServer media({.folder = dir, .check_token = [](auto& t) { return t == "tk"; }});
//   routing.SetStorage("tk", media.download_base());   // navigation names media.upload_host()
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "testkit/http/http_peer.h"

namespace testkit {

class MediaServer {
 public:
  struct Options {
    std::filesystem::path folder;
    // Whether a storage token (upload) or download token is good.
    std::function<bool(const std::string& token)> check_token;
    bool private_cloud = false;
    // HTTPS with the test CA (the client reaches its file server as "https://").
    bool tls = true;
    // Bodies sent gzip-compressed to clients that accept it (whole-file answers only).
    bool gzip = true;
    size_t max_file_bytes = 64u << 20;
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

  bool put(const std::string& key, const std::string& bytes);
  std::optional<std::string> get(const std::string& key) const;
  size_t upload_count() const;
  void set_fault(Fault fault);

 private:
  PeerReply upload(const RecordedRequest& request);
  PeerReply serve(const RecordedRequest& request);
  std::optional<PeerReply> fault(const RecordedRequest& request) const;

  Options options_;
  std::filesystem::path files_;
  mutable std::mutex mu_;
  Fault fault_;
  size_t uploads_ = 0;
  HttpPeer upload_;
  HttpPeer download_;
};

}  // namespace testkit
