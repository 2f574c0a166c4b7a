/*
 * Plays the outside party to a sandbox process: HTTP calls made to look synchronous, raw loopback
 * sockets, /proc readings, and a messaging member that speaks framed packets. The usual path is
 * sandbox_sign_in, whose access token goes to sandbox_messaging_token, whose token goes to
 * WireMember::connect_status. After that, each WireMember request writes one frame and blocks in
 * next() until the matching answer type arrives, and next() files away server pushes met on the
 * way. Failures come back as null, an empty string, false or -1.
 */
#include "testkit/sandbox/sandbox_client.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/infra/local_configuration.h"
#include "platform/base/executor.h"
#include "platform/base/json_text.h"
#include "testkit/api/api_server.h"

namespace testkit {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

namespace {

// Runs completions where the session finishes them.
class InlineExecutor : public base::Executor {
 public:
  // The task runs on the posting thread before post returns. sandbox_call depends on this: its own
  // thread is blocked waiting, so a completion queued for that thread would never run.
  void post(base::Task task) override { task(); }
};

}  // namespace

base::Json sandbox_call(const std::string& method, const std::string& url,
                        const net::Headers& headers, const std::string& body) {
  static net::HttpSession session;
  static InlineExecutor executor;
  auto parsed = net::Url::parse(url);
  if (!parsed) return nullptr;
  net::Request request{.url = *parsed, .method = method, .headers = headers, .body = body};
  request.timeout_seconds = 10;
  // A repeated GET, such as a second request for a messaging token, must reach the server and not
  // be answered from a cache.
  request.cache_policy = net::CachePolicy::kReloadIgnoringLocalCacheData;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<base::Json> answer;
  session.data_task(request, executor,
                    [&](std::string text, net::Response response, std::optional<base::Error> e) {
                      // Null stands for a transport error, a status other than 200 and unparsable
                      // text alike, so callers have one failure value to test.
                      base::Json json = nullptr;
                      if (!e && response.status == 200) {
                        json = base::parse_json(text);
                        if (json.is_discarded()) json = nullptr;
                      }
                      // The optional is filled even when the JSON is null, so a failed request
                      // ends the wait at once. Notifying under the lock keeps the waiter from
                      // returning, and destroying cv, before notify_all is done.
                      std::lock_guard lock(mu);
                      answer = std::move(json);
                      cv.notify_all();
                    });
  std::unique_lock lock(mu);
  if (!cv.wait_for(lock, kSandboxCallLimit, [&] { return answer.has_value(); })) return nullptr;
  return *answer;
}

// The path is appended directly, so api_base must end with a slash. E-mail wins when the seed has
// both an address and a phone number.
std::string sandbox_sign_in(const std::string& api_base, const ApiSeedMember& seed) {
  base::Json body = {{"password", seed.sign_in.password}};
  if (!seed.sign_in.email.empty()) {
    body["email"] = seed.sign_in.email;
    body["loginType"] = 2;
  } else {
    body["phoneNum"] = seed.sign_in.phoneNum;
    body["areaCode"] = seed.sign_in.areaCode;
    body["loginType"] = 1;
  }
  base::Json answer = sandbox_call("POST", api_base + "api/v6/Qvlogin/qvIndex",
                                   {{"Content-Type", "application/json"}}, base::json_text(body));
  if (!answer.is_object() || answer["code"] != ApiServer::kCodeSuccess) return "";
  const base::Json& result = answer["result"];
  if (!result.is_object() || result.value("userId", "") != seed.member.userId) return "";
  return result["token"].is_string() ? result["token"].get<std::string>() : "";
}

std::string sandbox_messaging_token(const std::string& api_base, const std::string& access_token) {
  base::Json answer =
      sandbox_call("GET", api_base + "api/open/getNewToken", {{"x-access-token", access_token}});
  if (!answer.is_object() || answer["code"] != ApiServer::kCodeSuccess) return "";
  return answer["result"]["token"].is_string() ? answer["result"]["token"].get<std::string>() : "";
}

int64_t status_mib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The colon keeps a field from matching a longer name that begins with it. atoll skips the
    // padding and stops at the unit: "VmRSS:   20480 kB" gives 20480 / 1024 = 20, and fractions of
    // a MiB are dropped.
    if (line.starts_with(field + ":")) return std::atoll(line.c_str() + field.size() + 1) / 1024;
  }
  return -1;
}

void reset_peak(pid_t pid) {
  std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
  out << "5";
}

int connect_to(uint16_t port) {
  // Close-on-exec keeps the connection out of programs started later, which would otherwise hold
  // it open after this side closes it. The caller owns the returned descriptor.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return where SIGPIPE would end the process.
    ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool drain_until_closed(int fd, int limit_ms, std::string* seen) {
  const auto end = Clock::now() + milliseconds(limit_ms);
  while (Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    // Short polls let the deadline be checked while the peer is silent.
    if (poll(&p, 1, 20) <= 0) continue;
    char buffer[8192];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    // A reset connection counts as closed too, not just an orderly end.
    if (n <= 0) return true;
    if (seen) seen->append(buffer, static_cast<size_t>(n));
  }
  return false;
}

// A failed connection leaves fd_ at -1 and does not throw; the request methods then return their
// failure value.
WireMember::WireMember(uint16_t port, const KeshCloud::KmtpKey& key, milliseconds guard)
    : key_(key), parser_(key), guard_(guard) {
  fd_ = connect_to(port);
}

WireMember::~WireMember() {
  if (fd_ >= 0) close(fd_);
}

// With little room on this side, a member that stops reading soon makes the server's sends back
// up.
void WireMember::shrink_receive_buffer() {
  int bytes = 4096;
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

int WireMember::connect_status(const std::string& token) {
  KeshCloud::CKmtpConnect packet("", "2.9.1", "sandbox-client",
                                 KSLocalConfiguration::sharedInstance().appKey(), token, 1, false,
                                 false, "", key_);
  if (fd_ < 0 || !send_all(fd_, packet.Data(), packet.Length())) return -1;
  auto ack = next(kmtp::kConnAck);
  if (!ack || ack->body.size() < 2) return -1;
  // The status is big-endian: bytes 0x01 0x02 give 258.
  return (ack->body[0] << 8) | ack->body[1];
}

int WireMember::send_status(const std::string& target, const std::string& content,
                            const std::string& object_name, const std::string& topic) {
  UpStreamMessage up;
  up.set_sessionid(1);
  up.set_classname(object_name);
  up.set_content(content);
  std::string payload;
  up.SerializePartialToString(&payload);
  kmtp::BodyWriter w;
  // The body is eight zero bytes, topic, target, a 16-bit id, then the serialized message without
  // a length, so it must come last. Queries draw ids from the same counter.
  w.raw(kmtp::Bytes(8, 0)).text(topic).text(target).u16(++id_);
  w.raw(kmtp::Bytes(payload.begin(), payload.end()));
  const kmtp::Bytes frame = kmtp::BuildFrame(kmtp::kPublish, 1, false, w.bytes(), key_);
  if (fd_ < 0 || !send_all(fd_, frame.data(), frame.size())) return -1;
  auto ack = next(kmtp::kPubAck);
  if (!ack || ack->body.size() < 8) return -1;
  // The status sits after six other bytes. The id is not compared, so this relies on one message
  // being in flight at a time.
  return (ack->body[6] << 8) | ack->body[7];
}

int WireMember::query_status(const std::string& topic, const std::string& target,
                             const google::protobuf::Message& request, std::string* answer) {
  std::string payload;
  request.SerializePartialToString(&payload);
  kmtp::BodyWriter w;
  const uint16_t id = ++id_;
  w.raw(kmtp::Bytes(8, 0)).text(topic).text(target).u16(id);
  w.raw(kmtp::Bytes(payload.begin(), payload.end()));
  const kmtp::Bytes frame = kmtp::BuildFrame(kmtp::kQuery, 1, false, w.bytes(), key_);
  if (fd_ < 0 || !send_all(fd_, frame.data(), frame.size())) return -1;
  auto ack = next(kmtp::kQueryAck);
  if (!ack) return -1;
  kmtp::BodyReader r(ack->body);
  // An answer to a different query fails this one; it is not skipped.
  if (r.uint(2) != id) return -1;
  r.uint(4);
  const int status = static_cast<int>(r.uint(2));
  const kmtp::Bytes rest = r.rest();
  if (answer) answer->assign(rest.begin(), rest.end());
  // One check at the end covers every read above, so a body too short gives -1, though `answer`
  // has been assigned by then.
  return r.ok() ? status : -1;
}

bool WireMember::ping() {
  const kmtp::Bytes req = kmtp::BuildFrame(kmtp::kPingReq, 0, false, {}, key_);
  return fd_ >= 0 && send_all(fd_, req.data(), req.size()) && next(kmtp::kPingResp).has_value();
}

// Returns the first frame of `type`, recording pushed messages and room notices met before it and
// dropping other frames. Pushes are therefore collected only while some request, such as a ping,
// is waiting.
std::optional<kmtp::Frame> WireMember::next(uint8_t type) {
  const auto end = Clock::now() + guard_;
  while (Clock::now() < end) {
    // Parsed frames are used up before the socket is read, since one recv can bring several; those
    // behind the returned frame stay in the parser for the next call.
    while (auto frame = parser_.Next()) {
      if (frame->type == type) return frame;
      if (frame->type != kmtp::kPublish) continue;
      kmtp::BodyReader r(frame->body);
      r.take(8);
      r.uint(4);
      const std::string topic = r.text();
      r.text();
      r.uint(2);
      const kmtp::Bytes payload = r.rest();
      DownStreamMessage down;
      NotifyMsg notice;
      if (r.ok() && topic == "s_ntf" &&
          notice.ParsePartialFromArray(payload.data(), static_cast<int>(payload.size())) &&
          notice.has_chrmid()) {
        ++room_notices_;
      }
      if (r.ok() && topic == "s_msg" &&
          down.ParsePartialFromArray(payload.data(), static_cast<int>(payload.size()))) {
        pushed_.push_back({down.fromuserid(), down.content()});
      }
    }
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    uint8_t buffer[65536];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    parser_.Feed(buffer, static_cast<size_t>(n));
  }
  return std::nullopt;
}

}  // namespace testkit
