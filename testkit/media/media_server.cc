/*
 * Turns HTTP requests on two peers into reads and writes of one shared OwnedFiles store. Keys from
 * a form, a request path or a test's own call go through stored_name first, so an upload and a
 * later download reach the same decoded name. Both request handlers let the fault hook answer
 * first, then check the token where one is needed, and touch the store last. The mutex guards the
 * fault hook and the upload counter, while running compressions are counted in an atomic.
 */
#include "testkit/media/media_server.h"

#include "messaging/infra/gzip.h"
#include "platform/base/utf16.h"
#include "platform/net/url.h"
#include "testkit/storage/storage_server.h"

namespace testkit {

namespace {

namespace fs = std::filesystem;

PeerReply error_reply(int status, const std::string& message) {
  return PeerReply::json({{"error", message}}, status);
}

HttpPeer::Options peer_options(const MediaServer::Options& o, int port) {
  HttpPeer::Options p;
  p.tls = o.tls ? HttpPeer::Tls::kValid : HttpPeer::Tls::kNone;
  p.port = port;
  p.record_limit = o.record_limit;
  // An upload's body holds the form's boundaries, token and key beside the file, so a file of
  // exactly max_file_bytes needs a body limit somewhat above that.
  p.max_body = o.max_file_bytes + 4096;
  return p;
}

// "bytes=a-b" or "bytes=a-" within `size`; nothing for anything else.
std::optional<std::pair<size_t, size_t>> parse_range(const std::string& header, size_t size) {
  // An empty file has no byte to give, and refusing it here also keeps `size - 1` below from
  // wrapping around.
  if (!header.starts_with("bytes=") || size == 0) return std::nullopt;
  const std::string spec = header.substr(6);
  const size_t dash = spec.find('-');
  // A dash at position 0 is the suffix form ("bytes=-500") and a comma means several ranges;
  // neither is supported.
  if (dash == std::string::npos || dash == 0 || spec.find(',') != std::string::npos) {
    return std::nullopt;
  }
  // stoull throws when it finds no digits or the number does not fit; both end as nothing, which
  // serve() answers with 416.
  try {
    const size_t first = std::stoull(spec.substr(0, dash));
    // The end is inclusive and is clipped to the file: for 100000 bytes, "99990-" gives 99990 to
    // 99999, and "0-999999" gives 0 to 99999.
    size_t last = dash + 1 < spec.size() ? std::stoull(spec.substr(dash + 1)) : size - 1;
    if (first >= size || last < first) return std::nullopt;
    return std::make_pair(first, std::min(last, size - 1));
  } catch (...) {
    return std::nullopt;
  }
}

// A stored name: the key as sent, percent-decoded (a private cloud's keys are escaped file
// names), one path component of UTF-8 that does not start with ".".
std::optional<std::string> stored_name(const std::string& key) {
  auto decoded = net::percent_decode(key);
  // The checks look at the decoded text, so an escaped "%2F" is refused just like a plain slash.
  // The set of refused characters is built with an explicit length of 3, or it would end before
  // its NUL.
  if (!decoded || decoded->empty() || decoded->size() > StorageServer::kMaxKeyLength ||
      !base::is_utf8(*decoded) || (*decoded)[0] == '.' ||
      decoded->find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
    return std::nullopt;
  }
  return decoded;
}

}  // namespace

// options_ is initialised first because the store and both peers are built from it, the parameter
// having been moved from. The handlers capture `this`; the peers are declared last, so they are
// destroyed before the store and mutex the handlers use.
MediaServer::MediaServer(Options options)
    : options_(std::move(options)),
      files_(options_.folder / "media", options_.folder / "media-owners", options_.quotas),
      upload_(peer_options(options_, options_.upload_port)),
      download_(peer_options(options_, options_.download_port)) {
  upload_.on("POST", "/", [this](const RecordedRequest& r) { return upload(r); });
  upload_.set_fallback([this](const RecordedRequest& r) { return serve(r); });
  download_.set_fallback([this](const RecordedRequest& r) { return serve(r); });
}

std::string MediaServer::upload_host() const {
  return "127.0.0.1:" + std::to_string(upload_.port());
}

std::string MediaServer::download_base() const {
  std::string base = download_.url("/");
  base.pop_back();
  return base;
}

// Bypasses tokens and the size limit and leaves upload_count() alone; an unusable key and any
// result but kStored both give false.
bool MediaServer::put(const std::string& key, const std::string& bytes) {
  auto name = stored_name(key);
  return name && files_.put(*name, bytes) == OwnedFiles::Write::kStored;
}

std::optional<std::string> MediaServer::get(const std::string& key) const {
  auto name = stored_name(key);
  if (!name) return std::nullopt;
  return files_.read(*name);
}

std::optional<std::string> MediaServer::owner(const std::string& key) const {
  auto name = stored_name(key);
  if (!name) return std::nullopt;
  return files_.owner(*name);
}

// Keeps "good, but of no member" (an empty string) apart from "refused" (nothing). With neither
// callback set, every token is refused.
std::optional<std::string> MediaServer::uploader(const std::string& token) const {
  if (options_.token_owner) return options_.token_owner(token);
  if (options_.check_token && options_.check_token(token)) return std::string();
  return std::nullopt;
}

size_t MediaServer::upload_count() const {
  std::lock_guard lock(mu_);
  return uploads_;
}

void MediaServer::set_fault(Fault fault) {
  std::lock_guard lock(mu_);
  fault_ = std::move(fault);
}

std::optional<PeerReply> MediaServer::fault(const RecordedRequest& request) const {
  // The hook is copied under the lock and called outside it, so it may itself call set_fault() or
  // upload_count() without deadlock.
  Fault f;
  {
    std::lock_guard lock(mu_);
    f = fault_;
  }
  return f ? f(request) : std::nullopt;
}

PeerReply MediaServer::upload(const RecordedRequest& request) {
  if (auto reply = fault(request)) return *reply;
  const RecordedPart* token = request.part("token");
  const RecordedPart* key = request.part("key");
  const RecordedPart* file = request.part("file");
  const auto member = token ? uploader(token->content) : std::nullopt;
  if (!member) return error_reply(401, "bad token");
  // The answer names the file by its key: one that is not UTF-8 could not be named in it, so it
  // is refused before anything is stored.
  if (key && !base::is_utf8(key->content)) return error_reply(400, "the key is not UTF-8");
  // The check above saw the key as sent; this one sees it decoded. "photo_%FF%FE.jpg" is plain
  // ASCII there and fails only here.
  const auto name = key ? stored_name(key->content) : std::nullopt;
  if (!name) return error_reply(400, "unusable key");
  if (file == nullptr) return error_reply(400, "no file");
  if (file->content.size() > options_.max_file_bytes) return error_reply(413, "file too large");
  switch (files_.upload(*name, file->content, *member, request.remote)) {
    case OwnedFiles::Write::kTaken:
      return error_reply(403, "the key is taken");
    case OwnedFiles::Write::kFull:
      return error_reply(507, member->empty() ? "the share of uploads of no member is full"
                                              : "the member's storage is full");
    case OwnedFiles::Write::kServerFull:
      return error_reply(507, "the server's storage is full");
    case OwnedFiles::Write::kFailed:
      return error_reply(500, "cannot store the file");
    case OwnedFiles::Write::kStored:
      break;
  }
  {
    // Reached only after kStored, so refused uploads are not counted.
    std::lock_guard lock(mu_);
    ++uploads_;
  }
  if (options_.private_cloud) {
    return PeerReply::json({{"ks_url", {{"path", "/" + key->content}, {"type", 0}}}});
  }
  // The key goes back as sent, not decoded: "caf%C3%A9_2.jpg" keeps its escapes in the answer.
  return PeerReply::json({{"name", key->content}});
}

PeerReply MediaServer::serve(const RecordedRequest& request) {
  if (auto reply = fault(request)) return *reply;
  if (request.method != "GET") return error_reply(405, "method not allowed");
  if (options_.private_cloud && !uploader(request.header("authorization"))) {
    return error_reply(401, "no download token");
  }
  const std::string key = request.path.size() > 1 ? request.path.substr(1) : "";
  const auto name = stored_name(key);
  // An unusable name and a file not stored both leave no size, so they get the same 404.
  const auto size = name ? files_.size(*name) : std::nullopt;
  if (!size) return error_reply(404, "no such file");
  PeerReply reply;
  reply.content_type = "application/octet-stream";
  // Answers are read from the file as they go out, so that parallel downloads hold no file
  // whole; only a compressed answer is made in memory.
  reply.file = files_.path(*name);
  reply.file_length = *size;
  if (const std::string range = request.header("range"); !range.empty()) {
    auto span = parse_range(range, *size);
    if (!span) {
      reply.status = 416;
      reply.file.clear();
      reply.headers = {{"Content-Range", "bytes */" + std::to_string(*size)}};
      return reply;
    }
    reply.status = 206;
    reply.headers = {
        {"Content-Range", "bytes " + std::to_string(span->first) + "-" +
                              std::to_string(span->second) + "/" + std::to_string(*size)},
        {"Accept-Ranges", "bytes"}};
    reply.file_offset = span->first;
    // Both ends are inclusive, hence the 1: 99990 to 99999 is 10 bytes. Returning here, before
    // gzip, keeps the offsets counting bytes of the stored file.
    reply.file_length = span->second - span->first + 1;
    return reply;
  }
  const bool accepts_gzip = request.header("accept-encoding").find("gzip") != std::string::npos;
  // A compressed answer holds the file and its compressed copy at once: only so many are made
  // at a time, the others get the file as it is.
  if (options_.gzip && accepts_gzip) {
    // fetch_add gives the count before this request: with a limit of 2, those that see 0 or 1
    // compress and one that sees 2 does not. Requests without room are counted too, so the
    // decrement below must run for them as well.
    const bool room = compressing_.fetch_add(1) < options_.max_gzip_at_once;
    std::optional<std::string> packed;
    if (room) {
      if (auto bytes = get(key)) packed = KSGzipData(*bytes);
    }
    --compressing_;
    if (packed) {
      reply.file.clear();
      reply.file_length = 0;
      reply.headers = {{"Content-Encoding", "gzip"}};
      reply.body = std::move(*packed);
    }
  }
  return reply;
}

}  // namespace testkit
