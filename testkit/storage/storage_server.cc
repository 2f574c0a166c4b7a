/*
 * Answers two kinds of HTTP request over one folder of files: a POST to "/" goes to upload(), and
 * what no route takes falls back to serve(). Uploads pass through a signed token, which
 * check_token() verifies and token_owner() turns into a member, and files_ then decides by owner
 * and quota whether the bytes are kept. serve() reads a stored key, or has the maker produce it
 * and stores the result. The secret must be loaded before tokens can be accepted, and mu_ guards
 * the counts and the maker, while files_ is called without it.
 */
#include "testkit/storage/storage_server.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/base/container.h"
#include "platform/base/digest.h"

namespace testkit {
namespace {

namespace fs = std::filesystem;

constexpr char kSecretFile[] = "upload.secret";
constexpr char kFilesFolder[] = "files";
constexpr char kFilesOwners[] = "owners";
// "v1:<deadline>:<mac>" for no member, "v2:<deadline>:<member>:<mac>" for one.
constexpr char kTokenVersion[] = "v1";
constexpr char kMemberTokenVersion[] = "v2";

// Issuing and reading a token share this one rule, so an owner accepted by issue_token() is also
// accepted by read_claim().
bool valid_owner(const std::string& owner) { return OwnedFiles::valid_member(owner); }

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

PeerReply error_reply(int status, const std::string& message) {
  return PeerReply::json({{"error", message}}, status);
}

// Judges by the leading bytes, because uploads arrive without a recorded type and a key such as
// "4F2A_750x1334_" has no extension to go by.
std::string content_type_of(const std::string& bytes) {
  auto starts = [&](std::string_view prefix) { return bytes.starts_with(prefix); };
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("\x89PNG\r\n\x1A\n")) return "image/png";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  return "application/octet-stream";
}

// The folder's secret, made on first use; "" when it can be neither read nor written.
std::string load_secret(const fs::path& folder) {
  const fs::path file = folder / kSecretFile;
  // 64 characters are 32 random bytes in hex. A file of another length is replaced by a new
  // secret, and tokens signed with the former one then fail as invalid.
  if (auto text = read_all(file); text && text->size() == 64) return *text;
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) return "";
  std::string secret = base::hex_lower(std::string_view(reinterpret_cast<char*>(raw), sizeof raw));
  // Written atomically, so that a reader never meets half a secret, and with mode 0600, so that
  // only the account running the server can read it. A secret that could not be saved is not used,
  // since its tokens would fail after a restart.
  if (!base::Container::write_file_atomically(file, secret, 0600).ok()) return "";
  return secret;
}

}  // namespace

// options_ is declared first in the class and so is initialised first; files_ and peer_ both read
// from it here. Moving it below them in the header would hand them unset values.
StorageServer::StorageServer(Options options)
    : options_(std::move(options)),
      files_(options_.folder / kFilesFolder, options_.folder / kFilesOwners,
             FileQuotas{.total_bytes = options_.quota_bytes,
                        .member_bytes = options_.member_quota_bytes,
                        .reserve_bytes = options_.reserve_bytes,
                        .small_member_bytes = options_.small_member_bytes,
                        .anonymous_bytes = options_.anonymous_quota_bytes,
                        .anonymous_source_bytes = options_.anonymous_source_bytes,
                        .file_floor_bytes = options_.file_floor_bytes,
                        .anonymous_keep_seconds = options_.anonymous_keep_seconds},
             [](const std::string& key) { return drawn_for(key); }),
      peer_(HttpPeer::Options{.port = options_.port, .record_limit = options_.record_limit}) {
  // Without a usable folder the secret stays empty, which makes running() false and check_token()
  // refuse every token.
  if (files_.ok()) secret_ = load_secret(options_.folder);
  peer_.on("POST", "/", [this](const RecordedRequest& r) { return upload(r); });
  peer_.set_fallback([this](const RecordedRequest& r) { return serve(r); });
}

// Members are destroyed in reverse order of declaration, so peer_ goes first, while the files,
// counts and maker that its handlers use through `this` still exist. Keep it last in the class.
StorageServer::~StorageServer() = default;

// HMAC-SHA256 over the whole claim, given as 64 hex digits. Hex contains no ":", which lets
// check_token() find the signature after the last one.
std::string StorageServer::sign(const std::string& text) const {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &length);
  return base::hex_lower(std::string_view(reinterpret_cast<char*>(mac), length));
}

// At second 1000, a lifetime of 60 for member "101" gives the claim "v2:1060:101", and the token
// is that claim, ":" and its signature. Without an owner the claim is "v1:1060".
std::string StorageServer::issue_token(int64_t lifetime_seconds, const std::string& owner) const {
  const std::string deadline = std::to_string(now_seconds() + lifetime_seconds);
  // An owner that could not be read back gets no token at all rather than an unscoped one.
  if (!owner.empty() && !valid_owner(owner)) return "";
  const std::string claim = owner.empty()
                                ? std::string(kTokenVersion) + ":" + deadline
                                : std::string(kMemberTokenVersion) + ":" + deadline + ":" + owner;
  return claim + ":" + sign(claim);
}

namespace {

// The default is kInvalid, so each `return {}` in read_claim() is a refusal with no owner.
struct TokenClaim {
  UploadTokenCheck check = UploadTokenCheck::kInvalid;
  std::string owner;
};

// Splits "v2:1060:101" at its first two colons into version, deadline and owner; "v1:1060" has
// only the first. Nothing is parsed until the signature has been confirmed.
TokenClaim read_claim(const std::string& claim, bool signed_ok) {
  if (!signed_ok) return {};
  const size_t first = claim.find(':');
  if (first == std::string::npos) return {};
  const std::string version = claim.substr(0, first);
  std::string rest = claim.substr(first + 1), owner;
  if (version == kMemberTokenVersion) {
    const size_t second = rest.find(':');
    if (second == std::string::npos) return {};
    owner = rest.substr(second + 1);
    rest = rest.substr(0, second);
    if (!valid_owner(owner)) return {};
  } else if (version != kTokenVersion) {
    return {};
  }
  // At most 18 characters always fit in an int64_t. The minus sign is let through because a large
  // negative lifetime can put the deadline before 1970.
  if (rest.empty() || rest.size() > 18 ||
      rest.find_first_not_of("-0123456789") != std::string::npos) {
    return {};
  }
  int64_t deadline = 0;
  try {
    deadline = std::stoll(rest);
  } catch (...) {
    return {};
  }
  // A token is already expired in the second that equals its deadline. The owner is returned for
  // expired tokens too, so callers must look at the check first.
  return {deadline > now_seconds() ? UploadTokenCheck::kValid : UploadTokenCheck::kExpired, owner};
}

}  // namespace

UploadTokenCheck StorageServer::check_token(const std::string& token) const {
  const size_t cut = token.rfind(':');
  if (secret_.empty() || cut == std::string::npos) return UploadTokenCheck::kInvalid;
  const std::string claim = token.substr(0, cut), mac = token.substr(cut + 1);
  const std::string expected = sign(claim);
  // Sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both sides.
  // Its running time does not depend on where they differ, so it tells nothing about how much of a
  // guess was right.
  const bool signed_ok = mac.size() == expected.size() &&
                         CRYPTO_memcmp(mac.data(), expected.data(), expected.size()) == 0;
  return read_claim(claim, signed_ok).check;
}

std::optional<std::string> StorageServer::token_owner(const std::string& token) const {
  if (check_token(token) != UploadTokenCheck::kValid) return std::nullopt;
  // The signature was confirmed just above, so the claim is read again with `true` only to get its
  // owner.
  return read_claim(token.substr(0, token.rfind(':')), true).owner;
}

// The key must begin with digits running right up to its first "_". "10001_avatar.jpg" has its "_"
// and its first non-digit both at 5 and gives "10001"; "4F2A_750x1334_" has them at 4 and 1 and
// gives "".
std::string StorageServer::drawn_for(const std::string& key) {
  const size_t cut = key.find('_');
  if (cut == 0 || cut == std::string::npos || key.find_first_not_of("0123456789") != cut) {
    return "";
  }
  return key.substr(0, cut);
}

std::optional<std::string> StorageServer::owner(const std::string& key) const {
  if (!valid_key(key)) return std::nullopt;
  return files_.owner(key);
}

bool StorageServer::claim(const std::string& key, const std::string& member) {
  return valid_key(key) && files_.claim(key, member);
}

// A key becomes a file name in the folder. With no "/" allowed and no leading ".", it can name
// neither a subfolder nor "..".
bool StorageServer::valid_key(const std::string& key) {
  if (key.empty() || key.size() > kMaxKeyLength || key[0] == '.') return false;
  for (char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool StorageServer::put(const std::string& key, const std::string& bytes) {
  return valid_key(key) && files_.put(key, bytes) == OwnedFiles::Write::kStored;
}

bool StorageServer::has(const std::string& key) const { return valid_key(key) && files_.has(key); }

std::optional<std::string> StorageServer::get(const std::string& key) const {
  if (!valid_key(key)) return std::nullopt;
  return files_.read(key);
}

std::vector<std::string> StorageServer::keys(const std::string& prefix) const {
  std::vector<std::string> out;
  std::error_code ec;
  // With `ec`, a folder that cannot be opened gives an empty list instead of an exception.
  for (const auto& entry : fs::directory_iterator(files_.folder(), ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && valid_key(name) && name.starts_with(prefix)) {
      out.push_back(name);
    }
  }
  // Directory order is unspecified, so the sort is what makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

void StorageServer::set_maker(Maker maker) {
  std::lock_guard lock(mu_);
  maker_ = std::move(maker);
}

size_t StorageServer::hits(const std::string& key) const {
  std::lock_guard lock(mu_);
  // Uses find, since operator[] would add an entry for a key merely asked about and take up one of
  // the max_counted_keys places.
  auto it = hits_.find(key);
  return it == hits_.end() ? 0 : it->second;
}

size_t StorageServer::upload_count() const {
  std::lock_guard lock(mu_);
  return uploads_;
}

void StorageServer::reset_counts() {
  std::lock_guard lock(mu_);
  hits_.clear();
  uploads_ = 0;
}

PeerReply StorageServer::serve(const RecordedRequest& request) {
  if (request.method != "GET") return error_reply(405, "method not allowed");
  const std::string key = request.path.size() > 1 ? request.path.substr(1) : "";
  if (!valid_key(key)) return error_reply(404, "no such file");
  {
    std::lock_guard lock(mu_);
    // Counted before the lookup, so a 404 for a valid key counts as well. Once the map is full,
    // known keys still go up: with a limit of 3 and requests for a, b, c, d, a, the counts are a
    // 2, b 1, c 1 and d 0.
    if (auto it = hits_.find(key); it != hits_.end()) {
      ++it->second;
    } else if (hits_.size() < options_.max_counted_keys) {
      hits_.emplace(key, 1);
    }
  }
  auto bytes = get(key);
  if (!bytes) {
    Maker maker;
    {
      std::lock_guard lock(mu_);
      // Copied under the lock but called outside it, so that slow drawing does not hold up the
      // counts and a maker may itself call hits() or set_maker() without deadlock.
      maker = maker_;
    }
    if (maker) bytes = maker(key);
    if (!bytes) return error_reply(404, "no such file");
    // The result is ignored on purpose of serving: when the bytes cannot be stored they are still
    // sent, and the next request makes them again.
    put(key, *bytes);
  }
  PeerReply reply;
  reply.content_type = content_type_of(*bytes);
  reply.body = std::move(*bytes);
  reply.headers = {{"Cache-Control", "public, max-age=31536000"}};
  return reply;
}

PeerReply StorageServer::upload(const RecordedRequest& request) {
  const RecordedPart* token = request.part("token");
  const RecordedPart* key = request.part("key");
  const RecordedPart* file = request.part("file");
  // The token is judged before the key and the file, so a request without a valid one gets 401
  // whatever else it carries.
  if (token == nullptr || token->content.empty()) return error_reply(401, "no upload token");
  switch (check_token(token->content)) {
    case UploadTokenCheck::kExpired:
      return error_reply(401, "expired token");
    case UploadTokenCheck::kInvalid:
      return error_reply(401, "bad token");
    case UploadTokenCheck::kValid:
      break;
  }
  const std::string uploader = token_owner(token->content).value_or("");
  if (key == nullptr || !valid_key(key->content)) return error_reply(400, "unusable key");
  if (file == nullptr || file->content.empty()) return error_reply(400, "no file");
  if (file->content.size() > kMaxFileBytes) return error_reply(413, "file too large");
  // A taken key is replaced only by its own member's token: nobody overwrites another member's
  // pictures (the drawn ones included), and a token of no member only adds new files, within
  // the share of nobody's files.
  switch (files_.upload(key->content, file->content, uploader, request.remote)) {
    case OwnedFiles::Write::kTaken:
      return error_reply(403, "the key is taken");
    case OwnedFiles::Write::kFull:
      return error_reply(507, uploader.empty() ? "the share of uploads before sign-in is full"
                                               : "the member's storage is full");
    case OwnedFiles::Write::kServerFull:
      return error_reply(507, "the server's storage is full");
    case OwnedFiles::Write::kFailed:
      return error_reply(500, "cannot store the file");
    case OwnedFiles::Write::kStored:
      break;
  }
  {
    std::lock_guard lock(mu_);
    // Reached only after kStored, so refused uploads leave the count alone.
    ++uploads_;
  }
  return PeerReply::json({{"key", key->content},
                          {"hash", base::sha1_hex(file->content)},
                          {"fsize", file->content.size()}});
}

}  // namespace testkit
