// velmora-sandbox: the app's API server and messaging server in one process on 127.0.0.1, with
// their state in one folder and seeded members, for running the app by hand and for end-to-end
// tests. Prints (and writes to <state>/sandbox.env) where each service listens.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <tuple>

#include "messaging/infra/local_configuration.h"
#include "platform/base/json_text.h"
#include "testkit/api/api_server.h"
#include "testkit/api/seed.h"
#include "testkit/build_paths.h"
#include "testkit/http/test_certificates.h"
#include "testkit/logs/log_server.h"
#include "testkit/media/media_server.h"
#include "testkit/navigation/http_dns_server.h"
#include "testkit/navigation/navigation_server.h"
#include "testkit/routing/routing_server.h"
#include "testkit/storage/member_photos.h"
#include "testkit/storage/storage_server.h"
#include "testkit/storage/upload_token.h"

namespace fs = std::filesystem;

namespace {

// The navigation server and the log servers take the ports KSConfig.plist names for them.
constexpr int kDefaultApiPort = 18181;
constexpr int kDefaultMessagingPort = 18182;
constexpr int kDefaultStoragePort = 18183;
constexpr int kDefaultLogPort = 18184;
constexpr int kDefaultNavigationPort = 18180;
// Media messages' files: links in messages stored by the app name these ports, so they hold.
constexpr int kDefaultMediaUploadPort = 18185;
constexpr int kDefaultMediaDownloadPort = 18186;
constexpr size_t kSyncBatch = 100;
// Requests the API server keeps in memory; it runs for hours.
constexpr size_t kRecordLimit = 256;

constexpr char kDatabaseFile[] = "api.sqlite";
// The app's system conversation and its notice content.
constexpr int32_t kSystemConversation = 6;
constexpr char kNoticeObjectName[] = "Velmora:pushMsg";
// The messaging server's lists of messages, kept across restarts.
constexpr char kMessagingFile[] = "messaging.sqlite";
// One JSON line per navigation request and per HTTP DNS lookup answered.
constexpr char kNavigationJournal[] = "navigation.jsonl";
constexpr char kHttpDnsJournal[] = "httpdns.jsonl";
// The ports of the HTTPS navigation and of the HTTP DNS service and that service's account,
// kept so that a restart on the same state serves an app that is still running as before.
constexpr char kServicesFile[] = "services.json";
// Uploaded and seeded photos, and the upload-token secret.
constexpr char kStorageFolder[] = "storage";
// The library log setting navigation hands the app: level D with every type but the debug one,
// so that a run leaves an archive for the log server to receive at the next start.
constexpr int64_t kLogMonitor = 1;
// Log archives and real-time batches the log servers accepted.
constexpr char kLogFolder[] = "logs";
// Media messages' files.
constexpr char kMediaFolder[] = "media";
// The test CA and the HTTPS servers' keys and certificates, made once per state: the CA file
// sandbox.env names must still be the one that verifies the servers after a restart.
constexpr char kCertificateFolder[] = "certificates";
constexpr char kEnvFile[] = "sandbox.env";
constexpr char kLockFile[] = "sandbox.lock";
// Written once the seed is in, so that a state folder is seeded exactly once.
constexpr char kSeededMarker[] = "seeded";
// Free space a start needs on the state's disk: the messaging server's WAL index and first
// pages, the journals and, for a new state, the seed, with room to spare. Below it a start says
// so instead of failing halfway.
constexpr uintmax_t kMinFreeBytes = uintmax_t{2} << 20;

struct Options {
  fs::path state;
  fs::path seed = testkit::build_paths::sandbox_seed;
  int api_port = kDefaultApiPort;
  int messaging_port = kDefaultMessagingPort;
  int storage_port = kDefaultStoragePort;
  int log_port = kDefaultLogPort;
  int navigation_port = kDefaultNavigationPort;
  int media_upload_port = kDefaultMediaUploadPort;
  int media_download_port = kDefaultMediaDownloadPort;
  // "approve" or "refuse": decide the reviews waiting in DIR's state and exit.
  std::string decide;
  // --notice MEMBER TEXT: keep a notice for the member in DIR's state and exit.
  std::optional<std::pair<std::string, std::string>> notice;
};

void usage(FILE* to) {
  std::fprintf(to,
               "usage: velmora-sandbox [--state DIR] [--api-port N] [--messaging-port N] "
               "[--storage-port N] [--log-port N] [--navigation-port N]\n"
               "                       [--media-upload-port N] [--media-download-port N] "
               "[--seed FILE]\n"
               "       velmora-sandbox [--state DIR] --decide approve|refuse\n"
               "       velmora-sandbox [--state DIR] --notice MEMBER TEXT\n"
               "  --state DIR         state folder (default $VELMORA_HOME/sandbox, else\n"
               "                      $XDG_DATA_HOME/velmora-sandbox or "
               "~/.local/share/velmora-sandbox)\n"
               "  --api-port N        API server port (default %d; 0 takes any free port)\n"
               "  --messaging-port N  messaging server port (default %d; 0 takes any free port)\n"
               "  --storage-port N    image host and upload endpoint port (default %d)\n"
               "  --log-port N        log upload and real-time log port (default %d)\n"
               "  --navigation-port N navigation server port over HTTP (default %d; HTTPS with\n"
               "                      the test CA on a free port)\n"
               "  --media-upload-port N   media messages' upload port (default %d)\n"
               "  --media-download-port N media messages' download port, HTTPS with the test CA\n"
               "                      (default %d)\n"
               "                      (0 takes any free port for each of the ports above)\n"
               "  --seed FILE         members loaded into a new state (default %s)\n"
               "  --decide VERDICT    approves or refuses every photo verification, new avatar,\n"
               "                      album photo and introduction in review in DIR (also while\n"
               "                      a sandbox runs on it), tells each member concerned in a\n"
               "                      notice, and exits\n"
               "  --notice MEMBER TEXT sends the member (a user id or sign-in e-mail) a notice\n"
               "                      with TEXT: a sandbox running on DIR delivers it within a\n"
               "                      second, else the next start on DIR does; then exits\n"
               "Prints \"api http://127.0.0.1:N/\" and \"messaging 127.0.0.1:M\", writes them to\n"
               "DIR/sandbox.env as VELMORA_API_BASE=... and VELMORA_MESSAGING_ADDRESS=..., and\n"
               "runs until SIGINT or SIGTERM. The test CA and the HTTPS servers' certificates are\n"
               "kept in DIR/certificates and reused by every start on DIR.\n",
               kDefaultApiPort, kDefaultMessagingPort, kDefaultStoragePort, kDefaultLogPort,
               kDefaultNavigationPort, kDefaultMediaUploadPort, kDefaultMediaDownloadPort,
               testkit::build_paths::sandbox_seed);
}

fs::path default_state() {
  if (const char* home = std::getenv("VELMORA_HOME"); home && *home) {
    return fs::path(home) / "sandbox";
  }
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
    return fs::path(data) / "velmora-sandbox";
  }
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : ".") / ".local" / "share" / "velmora-sandbox";
}

std::optional<int> parse_port(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 0 || v > 65535) return std::nullopt;
  return static_cast<int>(v);
}

// 0 on success, else the exit status (after printing why).
int parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      std::exit(0);
    }
    const bool takes_value = arg == "--state" || arg == "--api-port" || arg == "--messaging-port" ||
                             arg == "--storage-port" || arg == "--log-port" ||
                             arg == "--navigation-port" || arg == "--media-upload-port" ||
                             arg == "--media-download-port" || arg == "--seed" || arg == "--decide";
    if (arg == "--notice") {
      if (i + 2 >= argc || argv[i + 1][0] == '\0' || argv[i + 2][0] == '\0') {
        std::fprintf(stderr, "velmora-sandbox: --notice needs a member and a text\n");
        return 2;
      }
      o.notice.emplace(argv[i + 1], argv[i + 2]);
      i += 2;
      continue;
    }
    if (!takes_value) {
      std::fprintf(stderr, "velmora-sandbox: unknown option %s\n", arg.c_str());
      usage(stderr);
      return 2;
    }
    if (i + 1 >= argc || argv[i + 1][0] == '\0') {
      std::fprintf(stderr, "velmora-sandbox: %s needs a value\n", arg.c_str());
      return 2;
    }
    const char* value = argv[++i];
    if (arg == "--state") {
      o.state = value;
    } else if (arg == "--seed") {
      o.seed = value;
    } else if (arg == "--decide") {
      if (std::string(value) != "approve" && std::string(value) != "refuse") {
        std::fprintf(stderr, "velmora-sandbox: --decide takes approve or refuse, not \"%s\"\n",
                     value);
        return 2;
      }
      o.decide = value;
    } else {
      auto port = parse_port(value);
      if (!port) {
        std::fprintf(stderr, "velmora-sandbox: %s takes a port from 0 to 65535, not \"%s\"\n",
                     arg.c_str(), value);
        return 2;
      }
      (arg == "--api-port"              ? o.api_port
       : arg == "--storage-port"        ? o.storage_port
       : arg == "--log-port"            ? o.log_port
       : arg == "--navigation-port"     ? o.navigation_port
       : arg == "--media-upload-port"   ? o.media_upload_port
       : arg == "--media-download-port" ? o.media_download_port
                                        : o.messaging_port) = *port;
    }
  }
  if (o.state.empty()) o.state = default_state();
  return 0;
}

// Writes `text` to `file` through a temporary beside it, so a reader never sees half of it.
bool write_atomically(const fs::path& file, const std::string& text) {
  const fs::path temp = file.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(temp, file, ec);
  return !ec;
}

struct Services {
  int navigation_tls_port = 0;
  int http_dns_port = 0;
  std::string dns_account, dns_secret;
};

// What an earlier run on this state kept; an unreadable file gives fresh credentials and free
// ports.
Services read_services(const fs::path& file) {
  Services kept;
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const base::Json root = base::parse_json(text.str());
  const auto port = [&](const char* key) {
    auto it = root.is_object() ? root.find(key) : root.end();
    return it != root.end() && it->is_number_integer() && *it > 0 && *it <= 65535 ? it->get<int>()
                                                                                  : 0;
  };
  const auto word = [&](const char* key) {
    auto it = root.is_object() ? root.find(key) : root.end();
    return it != root.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  kept.navigation_tls_port = port("navigation_tls_port");
  kept.http_dns_port = port("httpdns_port");
  kept.dns_account = word("httpdns_account");
  kept.dns_secret = word("httpdns_secret");
  if (kept.dns_account.empty() || kept.dns_secret.empty()) {
    std::tie(kept.dns_account, kept.dns_secret) = testkit::HttpDnsServer::make_credentials();
  }
  return kept;
}

// Accounts one client address may make in an hour: the process setting when it is a whole number
// from 1 on, else the API server's default.
int64_t sign_ups_per_source() {
  const char* v = std::getenv(testkit::ApiServer::kSignUpsSetting);
  if (v == nullptr || *v == '\0') return testkit::ApiServer::kSignUpsPerSource;
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(v, &end, 10);
  if (errno != 0 || end == v || *end != '\0' || n < 1) {
    std::fprintf(stderr, "velmora-sandbox: ignoring %s=\"%s\" (a whole number from 1 on)\n",
                 testkit::ApiServer::kSignUpsSetting, v);
    return testkit::ApiServer::kSignUpsPerSource;
  }
  return n;
}

// The messaging server's bounds from the process settings (each ignored with a line when it does
// not read), set before its state loads so that a lowered bound trims what an earlier run left;
// then the state. False when the state cannot be used.
bool keep_messages(testkit::RoutingServer& messaging, const fs::path& file) {
  std::vector<std::string> ignored;
  messaging.SetLimits(testkit::RoutingServer::LimitsFromSettings(
      [](const char* name) { return std::getenv(name); }, &ignored));
  for (const std::string& setting : ignored) {
    std::fprintf(stderr, "velmora-sandbox: ignoring %s (a whole number of MiB from 1 on)\n",
                 setting.c_str());
  }
  return messaging.KeepMessagesIn(file.string());
}

// The seed's conversations ("messages": [{"from", "to", "text"}] between seeded members, oldest
// first), checked whole, then kept as text messages sent while both were away: the recipient's
// next connection syncs each as received, the sender's as sent.
bool preload_seed_messages(testkit::RoutingServer& messaging, const fs::path& seed,
                           const std::vector<testkit::ApiSeedMember>& members) {
  std::ifstream in(seed, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const base::Json root = base::parse_json(text.str());
  auto list = root.is_object() ? root.find("messages") : root.end();
  if (list == root.end()) return true;
  auto refuse = [](const std::string& why) {
    std::fprintf(stderr, "velmora-sandbox: cannot load the seed's messages: %s\n", why.c_str());
    return false;
  };
  if (!list->is_array()) return refuse("\"messages\" must be an array");
  std::set<std::string> ids;
  for (const testkit::ApiSeedMember& m : members) ids.insert(m.member.userId);
  struct Message {
    std::string from, to, content;
  };
  std::vector<Message> messages;
  for (size_t i = 0; i < list->size(); ++i) {
    const base::Json& item = (*list)[i];
    const std::string where = "message " + std::to_string(i + 1);
    Message m;
    for (auto [key, field] : {std::pair{"from", &m.from}, {"to", &m.to}, {"text", &m.content}}) {
      auto it = item.is_object() ? item.find(key) : item.end();
      if (it == item.end() || !it->is_string() || it->get<std::string>().empty())
        return refuse(where + ": \"" + key + "\" must be a non-empty text");
      *field = it->get<std::string>();
    }
    if (!ids.count(m.from) || !ids.count(m.to))
      return refuse(where + ": \"from\" and \"to\" must be seeded members");
    if (m.from == m.to) return refuse(where + ": a member does not write to itself");
    m.content = base::json_text(base::Json{{"content", m.content}});
    messages.push_back(std::move(m));
  }
  for (const Message& m : messages) {
    if (messaging.SeedMessage(m.from, m.to, "KS:TxtMsg", m.content).empty()) {
      return refuse("the messaging state cannot keep them");
    }
  }
  return true;
}

// Loads the seed into a state that has not had it yet. Its messages go to the messaging server
// only then, which keeps them in the state: a later start must not add them again.
bool seed_once(testkit::ApiServer& api, testkit::RoutingServer& messaging, const Options& o) {
  const fs::path marker = o.state / kSeededMarker;
  if (fs::exists(marker)) return true;
  auto members = testkit::read_seed(o.seed);
  if (!members.ok()) {
    std::fprintf(stderr, "velmora-sandbox: cannot read the seed: %s\n",
                 members.error().message.c_str());
    return false;
  }
  if (auto loaded = testkit::load_seed(api, *members); !loaded.ok()) {
    std::fprintf(stderr, "velmora-sandbox: cannot load the seed: %s\n",
                 loaded.error().message.c_str());
    return false;
  }
  if (!preload_seed_messages(messaging, o.seed, *members)) return false;
  // The drawn albums come with the seed only: what a member deletes later stays deleted.
  testkit::seed_member_albums(api);
  // Loading again after a failure here only updates the same members.
  if (!write_atomically(
          marker, std::to_string(members->size()) + " members from " + o.seed.string() + "\n")) {
    std::fprintf(stderr, "velmora-sandbox: cannot write %s\n", marker.c_str());
    return false;
  }
  return true;
}

// The running sandbox keeps the state folder locked; the decision goes through SQLite's own
// locking instead, so it is taken while the sandbox serves.
int decide(const Options& o) {
  const bool approve = o.decide == "approve";
  const auto decided = testkit::ApiServer::decide_reviews(o.state / kDatabaseFile, approve);
  if (!decided) {
    std::fprintf(stderr, "velmora-sandbox: cannot open the state in %s\n", o.state.c_str());
    return 1;
  }
  std::printf("%zu %s\n", *decided, approve ? "approved" : "refused");
  return 0;
}

// Kept in the state's database, which a running sandbox looks at every second (and each
// start does), so that the notice reaches the member live or at the next sync.
constexpr int kNoticeLookSeconds = 1;
constexpr char kNoticeTitle[] = "Velmora";

int notice(const Options& o) {
  testkit::ApiNotice notice;
  notice.title = kNoticeTitle;
  notice.value = o.notice->second;
  auto member = testkit::ApiServer::queue_notice(o.state / kDatabaseFile, o.notice->first, notice);
  if (!member.ok()) {
    std::fprintf(stderr, "velmora-sandbox: %s (state %s)\n", member.error().message.c_str(),
                 o.state.c_str());
    return 1;
  }
  std::printf("notice kept for member %s\n", member->c_str());
  return 0;
}

// Says so and answers true when the state's disk has less than a start needs.
bool report_full_disk(const fs::path& state) {
  std::error_code ec;
  const fs::space_info space = fs::space(state, ec);
  if (ec || space.available >= kMinFreeBytes) return false;
  std::fprintf(stderr,
               "velmora-sandbox: the disk of the state folder %s is full (%ju KiB free, a start "
               "needs %ju KiB); free some space and start again\n",
               state.c_str(), space.available / 1024, kMinFreeBytes / 1024);
  return true;
}

int run(const Options& o) {
  std::error_code ec;
  fs::create_directories(o.state, ec);
  if (ec || !fs::is_directory(o.state)) {
    std::fprintf(stderr, "velmora-sandbox: cannot create the state folder %s: %s\n",
                 o.state.c_str(), ec.message().c_str());
    return 1;
  }
  // Tokens and password hashes live here.
  fs::permissions(o.state, fs::perms::owner_all, fs::perm_options::replace, ec);

  const fs::path lock_path = o.state / kLockFile;
  const int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0 || flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    std::fprintf(stderr, "velmora-sandbox: another sandbox is using %s\n", o.state.c_str());
    if (lock_fd >= 0) close(lock_fd);
    return 1;
  }
  const fs::path env_path = o.state / kEnvFile;
  fs::remove(env_path, ec);
  if (report_full_disk(o.state)) {
    close(lock_fd);
    return 1;
  }

  const KSLocalConfiguration& config = KSLocalConfiguration::sharedInstance();
  if (!config.scrambleKey0()) {
    std::fprintf(stderr,
                 "velmora-sandbox: KSConfig.plist (group \"Server\") has no usable "
                 "\"ScrambleKey0\"; set VELMORA_RESOURCES to the resources folder\n");
    close(lock_fd);
    return 1;
  }

  std::string remade;
  auto certificates = testkit::TestCertificates::keep(o.state / kCertificateFolder, &remade);
  if (!certificates) {
    std::fprintf(stderr, "velmora-sandbox: cannot make the test certificates in %s: %s\n",
                 (o.state / kCertificateFolder).c_str(), certificates.error().message.c_str());
    close(lock_fd);
    return 1;
  }
  if (!remade.empty()) {
    std::fprintf(stderr,
                 "velmora-sandbox: %s in %s, so a new test CA was made there; an app that was "
                 "given the old one must be started again\n",
                 remade.c_str(), (o.state / kCertificateFolder).c_str());
  }
  // Before any HTTPS server starts.
  if (!testkit::TestCertificates::use_as_shared(*certificates)) {
    std::fprintf(stderr,
                 "velmora-sandbox: the HTTPS servers' certificates were chosen too early\n");
    close(lock_fd);
    return 1;
  }

  int status = 0;
  {
    // Before the API server, whose token endpoint signs with it, so that it stops last.
    testkit::StorageServer storage(
        {.folder = o.state / kStorageFolder, .port = o.storage_port, .record_limit = kRecordLimit});
    testkit::ApiServer api({.database = o.state / kDatabaseFile,
                            .port = o.api_port,
                            .record = false,
                            .log = true,
                            .sign_ups_per_source = sign_ups_per_source()});
    // Only the app's members upload logs; the uploads carry no secret to check beyond that.
    testkit::LogServer logs(
        {.folder = o.state / kLogFolder,
         .port = o.log_port,
         .app_key = config.appKey(),
         .is_member = [&api](const std::string& id) { return api.member(id).has_value(); }});
    testkit::RoutingServer messaging(
        *config.scrambleKey0(),
        [&api](const std::string& token) { return api.messaging_user(token); }, kSyncBatch,
        static_cast<uint16_t>(o.messaging_port));
    // Media messages go up to and down from servers of their own, with the storage token the
    // messaging server hands each member (signed by the storage's secret): it writes that
    // member's files, and one of no member only new ones, within the storage's quotas.
    testkit::MediaServer media(
        {.folder = o.state / kMediaFolder,
         .token_owner = [&storage](const std::string& token) { return storage.token_owner(token); },
         .upload_port = o.media_upload_port,
         .download_port = o.media_download_port,
         .record_limit = kRecordLimit});
    messaging.SetStorage(
        [&storage](const std::string& member) {
          return storage.issue_token(testkit::kUploadTokenLifetime, member);
        },
        media.download_base());
    // A member's own sends come back in its syncs, so that an app killed before an
    // acknowledgement finds them sent.
    messaging.SyncOwnMessages(true);
    // Messages reach members only: one to an id the API does not know is refused, not kept.
    messaging.SetMemberCheck(
        [&api](const std::string& user_id) { return api.member(user_id).has_value(); });
    // A block made through the API parts the two members on the messaging server as well,
    // both ways, as its own black list would; unblocking lifts it.
    messaging.SetRefusalCheck([&api](const std::string& member, const std::string& sender) {
      return api.is_blocked(member, sender) || api.is_blocked(sender, member);
    });
    // The messaging server is found through navigation, as an app finds it.
    // The HTTPS navigation and the HTTP DNS service take the ports of the previous run on this
    // state when they are free, and the service its account, so that an app still running
    // reaches them again after a restart.
    const fs::path services_path = o.state / kServicesFile;
    const Services kept = read_services(services_path);
    const auto dns_account = kept.dns_account;
    const auto dns_secret = kept.dns_secret;
    std::optional<testkit::NavigationServer> navigation_slot;
    for (const int tls_port : {kept.navigation_tls_port, 0}) {
      navigation_slot.reset();
      // The messaging server is found through navigation, as an app finds it.
      navigation_slot.emplace(testkit::NavigationServer::Options{
          .app_key = config.appKey(),
          .check_token = [&api](const std::string& token) { return api.messaging_user(token); },
          .messaging = "127.0.0.1:" + std::to_string(messaging.port()),
          .upload_server = media.upload_host(),
          .offline_log_server = logs.offline_url(),
          .online_log_server = logs.online_url(),
          .monitor = kLogMonitor,
          .port = o.navigation_port,
          .tls_port = tls_port,
          .record_limit = kRecordLimit,
          .journal = o.state / kNavigationJournal});
      if (navigation_slot->running() || tls_port == 0) break;
    }
    testkit::NavigationServer& navigation = *navigation_slot;
    // The HTTP DNS service answers the name "localhost", which the test certificate names, so
    // that an engine reaches the navigation server's HTTPS side as an app reaches the service's
    // own navigation host.
    std::optional<testkit::HttpDnsServer> dns_slot;
    for (const int dns_port : {kept.http_dns_port, 0}) {
      dns_slot.reset();
      dns_slot.emplace(
          testkit::HttpDnsServer::Options{.account_id = dns_account,
                                          .secret = dns_secret,
                                          .hosts = {{"localhost", {.ipv4 = {"127.0.0.1"}}}},
                                          .check_expiry = true,
                                          .port = dns_port,
                                          .record_limit = kRecordLimit,
                                          .journal = o.state / kHttpDnsJournal});
      if (dns_slot->running() || dns_port == 0) break;
    }
    testkit::HttpDnsServer& http_dns = *dns_slot;
    if (!http_dns.running()) {
      std::fprintf(stderr, "velmora-sandbox: the HTTP DNS service cannot listen on 127.0.0.1\n");
      status = 1;
    } else if (!navigation.running()) {
      std::fprintf(stderr, "velmora-sandbox: the navigation server cannot listen on 127.0.0.1:%d\n",
                   o.navigation_port);
      status = 1;
    } else if (!api.running()) {
      std::fprintf(stderr, "velmora-sandbox: the API server cannot listen on 127.0.0.1:%d\n",
                   o.api_port);
      status = 1;
    } else if (messaging.port() == 0) {
      std::fprintf(stderr, "velmora-sandbox: the messaging server cannot listen on 127.0.0.1:%d\n",
                   o.messaging_port);
      status = 1;
    } else if (!storage.running()) {
      std::fprintf(stderr, "velmora-sandbox: the storage cannot listen on 127.0.0.1:%d\n",
                   o.storage_port);
      status = 1;
    } else if (!media.running()) {
      std::fprintf(stderr,
                   "velmora-sandbox: the media servers cannot listen on 127.0.0.1:%d and %d\n",
                   o.media_upload_port, o.media_download_port);
      status = 1;
    } else if (!logs.running()) {
      std::fprintf(stderr, "velmora-sandbox: the log server cannot listen on 127.0.0.1:%d\n",
                   o.log_port);
      status = 1;
    } else if (!keep_messages(messaging, o.state / kMessagingFile)) {
      std::fprintf(stderr, "velmora-sandbox: cannot keep the messages in %s\n",
                   (o.state / kMessagingFile).c_str());
      report_full_disk(o.state);
      status = 1;
    } else if (!seed_once(api, messaging, o)) {
      report_full_disk(o.state);
      status = 1;
    } else {
      if (const char* v = std::getenv(testkit::ApiServer::kVersionSetting); v && *v) {
        if (auto newest = testkit::ApiServer::version_setting(v)) {
          api.set_newest_version(*newest);
        } else {
          std::fprintf(stderr, "velmora-sandbox: ignoring %s=\"%s\"\n",
                       testkit::ApiServer::kVersionSetting, v);
        }
      }
      // Stored pictures are keys on the image host; their links are made as they are read.
      testkit::seed_member_photos(api, storage);
      testkit::install_upload_token_endpoint(api, storage);
      // Notices go into the member's system conversation, kept by the messaging server so that
      // an offline member syncs them; what waited while the sandbox was stopped goes out now.
      api.set_notice_sink([&messaging](const std::string& member, const testkit::ApiNotice& n) {
        return !messaging
                    .PostMessage(member, testkit::ApiServer::kNoticeSender, kSystemConversation,
                                 kNoticeObjectName, n.json())
                    .empty();
      });
      api.deliver_notices();
      // Chat shows the members' names and portraits from the messaging server's profiles.
      for (const testkit::ApiMember& m : api.members()) {
        messaging.SetProfile(m.userId, m.userName,
                             m.avatarImgThumb.empty() ? m.avatarImg : m.avatarImgThumb);
      }
      const std::string api_base = api.base();
      const std::string address = "127.0.0.1:" + std::to_string(messaging.port());
      const std::string env =
          "VELMORA_API_BASE=" + api_base + "\nVELMORA_MESSAGING_ADDRESS=" + address +
          "\nVELMORA_STORAGE_BASE=" + storage.base() + "\nVELMORA_LOG_BASE=" + logs.base() +
          "\nVELMORA_MEDIA_UPLOAD_BASE=" + media.upload_base() +
          "\nVELMORA_MEDIA_DOWNLOAD_BASE=" + media.download_base() +
          "\nVELMORA_NAVIGATION_URL=" + navigation.url() +
          "\nVELMORA_NAVIGATION_TLS_URL=" + navigation.tls_url() +
          "\nVELMORA_NAVIGATION_NAMED_URL=" + navigation.named_tls_url() +
          "\nVELMORA_NAVI_DNS_HOSTS=localhost" +
          "\nVELMORA_NAVI_CA_FILE=" + certificates->ca_file.string() +
          "\nVELMORA_NAVI_PLAIN_HTTP=1" + "\nVELMORA_HTTPDNS_URL=" + http_dns.base() +
          "\nVELMORA_HTTPDNS_ACCOUNT=" + dns_account + "\nVELMORA_HTTPDNS_SECRET=" + dns_secret +
          "\n";
      const base::Json services = {{"navigation_tls_port", navigation.tls().port()},
                                   {"httpdns_port", http_dns.peer().port()},
                                   {"httpdns_account", dns_account},
                                   {"httpdns_secret", dns_secret}};
      if (!write_atomically(services_path, base::json_text(services) + "\n")) {
        std::fprintf(stderr, "velmora-sandbox: cannot write %s\n", services_path.c_str());
        report_full_disk(o.state);
        status = 1;
      } else if (!write_atomically(env_path, env)) {
        std::fprintf(stderr, "velmora-sandbox: cannot write %s\n", env_path.c_str());
        report_full_disk(o.state);
        status = 1;
      } else {
        std::printf("api %s\nmessaging %s\nstorage %s\n", api_base.c_str(), address.c_str(),
                    storage.base().c_str());
        std::fflush(stdout);
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGINT);
        sigaddset(&stop, SIGTERM);
        // Between signals, notices queued by --notice go out.
        const timespec look{.tv_sec = kNoticeLookSeconds, .tv_nsec = 0};
        while (sigtimedwait(&stop, nullptr, &look) < 0) api.deliver_notices();
        fs::remove(env_path, ec);
      }
    }
  }
  close(lock_fd);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (int status = parse(argc, argv, options); status != 0) return status;
  if (!options.decide.empty()) return decide(options);
  if (options.notice) return notice(options);
  // A parent that ignored the signals (a shell's background job) must not keep them from sigwait;
  // every thread the servers start inherits the mask, so the signals wait for sigwait.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  return run(options);
}
