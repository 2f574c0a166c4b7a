// Feeds arbitrary bytes to velmora-sandbox's HTTP servers as one connection's requests, through
// the HTTP peer's own parser and routes without a socket (HttpPeer::exchange): the API, the
// storage and image host, media upload and download, navigation (plain and TLS), HTTP DNS and
// the log servers, composed as the sandbox composes them. The first byte picks the server.
//
// Seeds hold placeholders the harness fills in before each run, so that mutated requests still
// get past sign-in: "@A@" and "@B@" the access tokens of two members, "@M@" a messaging token,
// "@S@" a member's storage token, "@N@" a storage token of nobody, "@D@" the HTTP DNS account
// and "@H@" the signature of the lookup's host and expiry.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/sandbox/long_lived.h"
#include "fuzz/scratch.h"
#include "platform/base/json.h"
#include "platform/base/log.h"
#include "testkit/api/api_server.h"
#include "testkit/http/http_peer.h"
#include "testkit/http/test_certificates.h"
#include "testkit/logs/log_server.h"
#include "testkit/media/media_server.h"
#include "testkit/navigation/http_dns_server.h"
#include "testkit/navigation/navigation_server.h"
#include "testkit/storage/storage_server.h"
#include "testkit/storage/upload_token.h"

namespace {

namespace fs = std::filesystem;

constexpr char kAppKey[] = "fuzzappkey";
constexpr char kDnsAccount[] = "123456";
constexpr char kDnsSecret[] = "fuzzsecretfuzzsecret";
// Journals grow by a line a request: emptied now and then, so that a long run stays small.
constexpr size_t kJournalRuns = 5000;

struct Sandbox {
  fs::path state;
  testkit::StorageServer storage;
  testkit::ApiServer api;
  testkit::LogServer logs;
  testkit::MediaServer media;
  testkit::NavigationServer navigation;
  testkit::HttpDnsServer dns;
  std::string token_a, token_b, storage_token, anonymous_token;

  explicit Sandbox(const fs::path& dir)
      : state(dir),
        storage({.folder = dir / "storage",
                 .record_limit = 8,
                 .quota_bytes = 4u << 20,
                 .member_quota_bytes = 1u << 20,
                 .anonymous_quota_bytes = 1u << 20}),
        api({.database = dir / "api.sqlite", .record = false}),
        logs({.folder = dir / "logs",
              .record_limit = 8,
              .kept_bytes = 1u << 20,
              .folder_bytes = 4u << 20,
              .member_folder_bytes = 1u << 20,
              .app_key = kAppKey,
              .is_member = [this](const std::string& id) { return api.member(id).has_value(); }}),
        media({.folder = dir / "media",
               .token_owner = [this](const std::string& t) { return storage.token_owner(t); },
               .max_file_bytes = 1u << 20,
               .quotas = {.total_bytes = 4u << 20,
                          .member_bytes = 1u << 20,
                          .anonymous_bytes = 1u << 20},
               .record_limit = 8}),
        navigation({.app_key = kAppKey,
                    .check_token = [this](const std::string& t) { return api.messaging_user(t); },
                    .messaging = "127.0.0.1:1",
                    .upload_server = media.upload_host(),
                    .offline_log_server = logs.offline_url(),
                    .online_log_server = logs.online_url(),
                    .monitor = 1,
                    .record_limit = 8,
                    .journal = dir / "navigation.jsonl"}),
        dns({.account_id = kDnsAccount,
             .secret = kDnsSecret,
             .hosts = {{"localhost", {.ipv4 = {"127.0.0.1"}}}},
             .check_expiry = false,
             .record_limit = 8,
             .journal = dir / "httpdns.jsonl"}) {
    for (const auto& [id, name] : {std::pair{"2", "Ann"}, {"3", "Bo"}}) {
      api.add_member({.userId = id, .userName = name, .age = 30, .gender = 1});
    }
    api.add_sign_in("2", {.email = "ann@example.com", .password = "secret1"});
    testkit::install_upload_token_endpoint(api, storage);
    token_a = api.sign_in("2");
    token_b = api.sign_in("3");
    // The messaging token comes as the app gets it, through the API.
    api.peer().exchange("GET /api/open/getNewToken HTTP/1.1\r\nx-access-token: " + token_a +
                        "\r\nConnection: close\r\n\r\n");
    storage_token = storage.issue_token(testkit::kUploadTokenLifetime, "2");
    anonymous_token = storage.issue_token(testkit::kUploadTokenLifetime);
  }

  bool running() const {
    return storage.running() && api.running() && logs.running() && media.running() &&
           navigation.running() && dns.running() && !api.messaging_token("2").empty();
  }
};

Sandbox* g_sandbox = nullptr;

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query parameter of the request line, percent-decoded as the peer decodes it.
std::string query_param(const std::string& request, const std::string& name) {
  const size_t line_end = request.find("\r\n");
  const std::string line = request.substr(0, line_end);
  const size_t q = line.find('?');
  if (q == std::string::npos) return "";
  const size_t stop = line.find(' ', q);
  const std::string query = line.substr(q + 1, stop == std::string::npos ? stop : stop - q - 1);
  for (size_t start = 0; start <= query.size();) {
    const size_t amp = query.find('&', start);
    const std::string pair = query.substr(start, amp == std::string::npos ? amp : amp - start);
    if (pair.starts_with(name + "=")) {
      std::string out;
      const std::string v = pair.substr(name.size() + 1);
      for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '%' && i + 2 < v.size() && hex(v[i + 1]) >= 0 && hex(v[i + 2]) >= 0) {
          out.push_back(static_cast<char>(hex(v[i + 1]) * 16 + hex(v[i + 2])));
          i += 2;
        } else {
          out.push_back(v[i] == '+' ? ' ' : v[i]);
        }
      }
      return out;
    }
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return "";
}

// What a client that holds the account's secret signs for a lookup.
std::string dns_signature(const std::string& request) {
  const std::string message = query_param(request, "host") + "\n" + query_param(request, "expires");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), kDnsSecret, sizeof kDnsSecret - 1,
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &size);
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back("0123456789abcdef"[digest[i] >> 4]);
    out.push_back("0123456789abcdef"[digest[i] & 15]);
  }
  return out;
}

// Fills in the placeholders. The first request's Content-Length (as the seed gave it) grows or
// shrinks with what was filled into its body, so that a seed's body stays whole.
std::string fill_in(const std::string& in, const std::map<std::string, std::string>& values) {
  const size_t head_end = in.find("\r\n\r\n");
  std::string out;
  out.reserve(in.size() + 256);
  int64_t body_delta = 0;
  for (size_t i = 0; i < in.size();) {
    bool filled = false;
    if (in[i] == '@') {
      for (const auto& [name, value] : values) {
        if (in.compare(i, name.size(), name) != 0) continue;
        out += value;
        if (head_end != std::string::npos && i > head_end) {
          body_delta += static_cast<int64_t>(value.size()) - static_cast<int64_t>(name.size());
        }
        i += name.size();
        filled = true;
        break;
      }
    }
    if (!filled) out.push_back(in[i++]);
  }
  const std::string field = "\r\nContent-Length: ";
  const size_t at = in.find(field);
  if (body_delta == 0 || at == std::string::npos || at > head_end) return out;
  // The head came through unchanged up to the field: only the body's placeholders moved.
  const size_t digits = at + field.size();
  size_t stop = digits;
  while (stop < out.size() && out[stop] >= '0' && out[stop] <= '9') ++stop;
  if (stop == digits || stop - digits > 9) return out;
  const int64_t length = std::stoll(out.substr(digits, stop - digits)) + body_delta;
  if (length < 0) return out;
  return out.substr(0, digits) + std::to_string(length) + out.substr(stop);
}

// The statuses of the answers in `out`, in order, as far as their lengths can be followed (an
// answer to HEAD declares a length it does not carry).
std::vector<int> statuses(const std::string& out) {
  std::vector<int> found;
  for (size_t at = 0; at < out.size() && out.compare(at, 9, "HTTP/1.1 ") == 0;) {
    found.push_back(std::atoi(out.c_str() + at + 9));
    const size_t head_end = out.find("\r\n\r\n", at);
    if (head_end == std::string::npos) break;
    const std::string head = out.substr(at, head_end - at);
    const size_t field = head.find("\r\nContent-Length: ");
    const size_t length = field == std::string::npos ? 0 : std::strtoull(head.c_str() + field + 18, nullptr, 10);
    at = head_end + 4 + length;
  }
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  const fs::path& scratch = velmora_fuzz::EnterScratch("sandbox_http", argc, argv);
  velmora_fuzz::NoLeakCheckPerRun(argc, argv);
  base::set_stderr_log_level(base::LogLevel::kError);
  // The HTTPS servers' certificates in the scratch folder too, as the sandbox keeps them in its
  // state folder.
  std::string remade;
  auto certificates = testkit::TestCertificates::keep(scratch / "certificates", &remade);
  if (!certificates || !testkit::TestCertificates::use_as_shared(std::move(*certificates))) {
    std::fprintf(stderr, "sandbox_http_fuzz: no test certificates\n");
    std::abort();
  }
  // Never destroyed: the servers' threads run until the process ends.
  g_sandbox = new Sandbox(scratch / "sandbox");
  if (!g_sandbox->running()) {
    std::fprintf(stderr, "sandbox_http_fuzz: the servers did not start\n");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Sandbox& s = *g_sandbox;
  testkit::HttpPeer* const peers[] = {&s.api.peer(),          &s.storage.peer(),
                                      &s.media.upload_peer(), &s.media.download_peer(),
                                      &s.navigation.plain(),  &s.navigation.tls(),
                                      &s.dns.peer(),          &s.logs.peer()};
  testkit::HttpPeer& peer = *peers[data[0] % std::size(peers)];
  const std::string raw(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Only the latest messaging token is good, and the API's routes hand out new ones.
  const std::string messaging = s.api.messaging_token("2");
  std::string request = fill_in(raw, {{"@A@", s.token_a},
                                      {"@B@", s.token_b},
                                      {"@M@", messaging},
                                      {"@S@", s.storage_token},
                                      {"@N@", s.anonymous_token},
                                      {"@D@", kDnsAccount}});
  if (request.find("@H@") != std::string::npos) {
    request = fill_in(request, {{"@H@", dns_signature(request)}});
  }

  const size_t charged = peer.body_bytes();
  const std::string answer = peer.exchange(std::move(request));
  // Whatever came in, what goes out is HTTP, and no byte of the connection's bodies stays
  // charged to the budget all connections share once it has ended.
  if (!answer.empty() && !answer.starts_with("HTTP/1.1 ")) std::abort();
  if (peer.body_bytes() != charged) std::abort();
  // The state lives on a disk with room: no request may make a server fail to keep it (an
  // HTTP 500, or the API's envelope of a state failure), whatever it holds.
  for (const int status : statuses(answer)) {
    if (status != 500) continue;
    std::fprintf(stderr, "sandbox_http_fuzz: answered 500: %s\n", answer.c_str());
    std::abort();
  }
  if (answer.find("\"code\":" + std::to_string(testkit::ApiServer::kCodeStateFailure)) !=
      std::string::npos) {
    std::fprintf(stderr, "sandbox_http_fuzz: the API's state failed: %s\n", answer.c_str());
    std::abort();
  }

  static size_t runs = 0;
  if (++runs % kJournalRuns == 0) {
    std::error_code ignored;
    fs::remove(s.state / "navigation.jsonl", ignored);
    fs::remove(s.state / "httpdns.jsonl", ignored);
  }
  return 0;
}
