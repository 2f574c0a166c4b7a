// ICommandClient: what a command needs of the engine client it works for — the signed-in user,
// the clock offset, the Protocol Buffers environment, the member's store and the connection to
// send on. The engine
// client implements it; tests use the fake of testkit/fake_channel.
#pragma once

#include <cstdint>
#include <string>

namespace KeshCloud {

class CMessageStore;
class CPbEnv;
class ICommandTransport;

class ICommandClient {
 public:
  virtual ~ICommandClient() = default;

  virtual std::string CurrentUserId() const = 0;
  // Stores (local now - server time) in ms as the client's clock offset.
  virtual void SetDeltaTime(int64_t server_time_ms) = 0;
  // Null when the environment was never created; commands then fail with 33001.
  virtual const CPbEnv* PbEnv() const = 0;
  virtual ICommandTransport* Transport() = 0;
  // The member's message store of this engine (open or not).
  virtual CMessageStore& Store() = 0;
};

}  // namespace KeshCloud
