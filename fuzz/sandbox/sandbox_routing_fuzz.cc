// Feeds arbitrary frames to the messaging (routing) server's handlers after sign-in, through its
// own frame parser without a socket (RoutingServer::Exchange), with its state kept in SQLite as
// the sandbox keeps it. Groups, a chat room, a discussion, a public account and a customer
// service exist from the start, so that the topics that need one find it.
//
// Input: the first byte picks the member signed in; then frames, each a type byte (low four
// bits: the frame type), a flag byte (bit 0 dup, bits 1-2 qos, bit 7: the body goes on the wire
// as it is, unframed), a big-endian u16 length and that many body bytes. A PUBLISH or QUERY
// body is the client's: 8 check bytes, u16-counted topic and target, a u16 message id and the
// protobuf payload. The harness frames and scrambles each body as a client would.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/sandbox/long_lived.h"
#include "fuzz/scratch.h"
#include "platform/base/json.h"
#include "platform/base/log.h"
#include "testkit/messaging/server_codec.h"
#include "testkit/routing/routing_server.h"

namespace {

namespace fs = std::filesystem;

constexpr testkit::kmtp::Key kKey = {1, 2, 3, 4, 5, 6, 7, 8};
const char* const kMembers[] = {"alice", "bob", "carol"};
constexpr size_t kKeptTotal = 4u << 20;

testkit::RoutingServer* g_server = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  const fs::path& scratch = velmora_fuzz::EnterScratch("sandbox_routing", argc, argv);
  velmora_fuzz::NoLeakCheckPerRun(argc, argv);
  base::set_stderr_log_level(base::LogLevel::kError);
  // Never destroyed: the server's thread runs until the process ends.
  g_server = new testkit::RoutingServer(
      kKey, {{"tok-alice", "alice"}, {"tok-bob", "bob"}, {"tok-carol", "carol"}}, 100);
  testkit::RoutingServer& s = *g_server;
  testkit::RoutingServer::Limits limits;
  limits.max_kept_per_member = 1u << 20;
  limits.max_kept_total = kKeptTotal;
  s.SetLimits(limits);
  if (s.port() == 0 || !s.KeepMessagesIn((scratch / "messaging.sqlite").string())) {
    std::fprintf(stderr, "sandbox_routing_fuzz: the server did not start\n");
    std::abort();
  }
  s.SyncOwnMessages(true);
  s.SetStorage([](const std::string& member) { return "up-" + member; },
               "http://127.0.0.1:1/media");
  s.SetMemberCheck([](const std::string& id) {
    for (const char* m : kMembers) {
      if (id == m) return true;
    }
    return false;
  });
  for (const char* m : kMembers) s.SetProfile(m, std::string("Name of ") + m, "http://p/" + std::string(m));
  s.SetGroup("g1", {"alice", "bob", "carol"});
  s.JoinRoom("r1", "alice");
  s.JoinRoom("r1", "bob");
  s.AddRoomMessage("r1", "bob", "KS:TxtMsg", R"({"content":"hi room"})");
  s.SetRoomEntry("r1", "k", "v", "bob");
  s.AddAccount({.id = "mc1", .name = "News", .type = "mc", .time = 5, .portrait_url = "http://p"});
  s.AddAccount({.id = "mp1", .name = "Shop", .type = "mp", .time = 6});
  s.SetAccountReply("mp1", "menu", "1", "KS:TxtMsg", R"({"content":"menu one"})");
  s.AddCustomerService({.id = "cs1",
                        .robot_name = "Robot",
                        .groups = {{.id = "grp1", .name = "Sales"}},
                        .satisfaction_json = R"({"v":1})",
                        .leave_message_url = "http://lm"});
  s.AllowDevices("carol");
  s.SeedMessage("bob", "alice", "KS:TxtMsg", R"({"content":"seeded"})");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string member = kMembers[data[0] % std::size(kMembers)];
  testkit::kmtp::Bytes wire;
  for (size_t at = 1; at + 4 <= size;) {
    const uint8_t type = data[at] & 0x0F;
    const uint8_t flags = data[at + 1];
    size_t length = static_cast<size_t>(data[at + 2]) << 8 | data[at + 3];
    at += 4;
    length = std::min(length, size - at);
    const testkit::kmtp::Bytes body(data + at, data + at + length);
    at += length;
    if (flags & 0x80) {
      wire.insert(wire.end(), body.begin(), body.end());
    } else {
      const auto frame = testkit::kmtp::BuildFrame(type, (flags >> 1) & 3, (flags & 1) != 0, body, kKey);
      wire.insert(wire.end(), frame.begin(), frame.end());
    }
  }
  const testkit::kmtp::Bytes out = g_server->Exchange(member, wire);
  // The CONNACK of the sign-in comes first, whatever follows; the connection is gone after,
  // and what the server keeps stays within its bound.
  if (out.empty() || out[0] >> 4 != testkit::kmtp::kConnAck) std::abort();
  if (g_server->ConnectionCount() != 0) std::abort();
  if (g_server->KeptTotal() > kKeptTotal) std::abort();
  // The state lives on a disk with room: nothing a member sends may make the server fail to
  // keep it (an acknowledgement of what it could not keep).
  testkit::kmtp::FrameParser answers(kKey);
  answers.Feed(out.data(), out.size());
  while (auto frame = answers.Next()) {
    if (frame->type != testkit::kmtp::kPubAck && frame->type != testkit::kmtp::kQueryAck) continue;
    testkit::kmtp::BodyReader r(frame->body);
    r.uint(2);
    r.uint(4);
    if (r.uint(2) == testkit::RoutingServer::kNotKeptStatus && r.ok()) std::abort();
  }
  return 0;
}
