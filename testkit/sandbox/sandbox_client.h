// What talks to a running velmora-sandbox from outside, as a member's device or a hostile client
// would: the app's first calls over real HTTP (sign-in of a seeded member, the messaging token), a
// messaging member on a raw socket speaking the wire protocol with the engine's own packets, and
// the resident memory of a process read from /proc. Shared by the end-to-end tests and the
// figures program.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <google/protobuf/message.h>

#include "messaging/engine/transport/kmtp_package.h"
#include "platform/base/json.h"
#include "platform/net/http_session.h"
#include "testkit/api/seed.h"
#include "testkit/messaging/server_codec.h"

namespace testkit {

inline constexpr std::chrono::milliseconds kSandboxCallLimit{15000};

// One HTTP exchange through the platform's client; the envelope, or null on any failure.
base::Json sandbox_call(const std::string& method, const std::string& url,
                        const net::Headers& headers, const std::string& body = "");

// The seeded member signing in by e-mail or phone: the access token, or "" when refused or when
// the answer names another member than the seed's.
std::string sandbox_sign_in(const std::string& api_base, const ApiSeedMember& seed);
// The messaging token the API server issues for an access token, or "".
std::string sandbox_messaging_token(const std::string& api_base, const std::string& access_token);

// A field of /proc/<pid>/status in MiB ("VmHWM": peak resident, "VmRSS": resident now); -1 when
// the process or the field is not there.
int64_t status_mib(pid_t pid, const std::string& field);
// Starts a new peak for VmHWM.
void reset_peak(pid_t pid);

// A TCP connection to 127.0.0.1:port, or -1.
int connect_to(uint16_t port);
bool send_all(int fd, const void* data, size_t n);
// Reads until the peer closes or `limit_ms` passes; true when it closed. What came is appended to
// `seen` when given.
bool drain_until_closed(int fd, int limit_ms, std::string* seen = nullptr);

// A messaging member on a raw socket: CONNECT with the engine's own packet, then frames built
// with the server codec (messages of any object name, pings). Every wait for an answer is bounded
// by `guard`.
class WireMember {
 public:
  WireMember(uint16_t port, const KeshCloud::KmtpKey& key,
             std::chrono::milliseconds guard = std::chrono::milliseconds(30000));
  ~WireMember();
  WireMember(const WireMember&) = delete;
  WireMember& operator=(const WireMember&) = delete;

  bool connected() const { return fd_ >= 0; }
  void shrink_receive_buffer();
  // The CONNACK status for `token` (0: signed in), or -1 when the connection closed or no answer
  // came.
  int connect_status(const std::string& token);
  bool sign_in(const std::string& token) { return connect_status(token) == 0; }
  // The status of the PUBACK a private message to `target` (or, on `topic` "chatMsg", a chat
  // room) gets, or -1 when none came.
  int send_status(const std::string& target, const std::string& content,
                  const std::string& object_name = "KS:TxtMsg", const std::string& topic = "pMsg");
  // The status of the QUERYACK a query of `topic` to `target` with `request` as its body gets
  // (-1 when none came); its body in `answer`.
  int query_status(const std::string& topic, const std::string& target,
                   const google::protobuf::Message& request, std::string* answer = nullptr);
  bool send_text(const std::string& target, const std::string& content) {
    return send_status(target, content) >= 0;
  }
  bool ping();
  // The content of each message the server pushed to this member ("s_msg") while it waited for
  // its own answers, in order, with the sender's id.
  struct Pushed {
    std::string from;
    std::string content;
  };
  const std::vector<Pushed>& pushed() const { return pushed_; }
  // The chat-room notices ("s_ntf" naming a room) pushed meanwhile.
  size_t room_notices() const { return room_notices_; }

 private:
  std::optional<kmtp::Frame> next(uint8_t type);

  KeshCloud::KmtpKey key_;
  kmtp::FrameParser parser_;
  std::chrono::milliseconds guard_;
  int fd_ = -1;
  uint16_t id_ = 0;
  std::vector<Pushed> pushed_;
  size_t room_notices_ = 0;
};

}  // namespace testkit
