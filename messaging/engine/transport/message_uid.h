// CMessageUid: an engine's generator of local message uids (milliseconds << 10 | counter),
// strictly increasing even when the clock goes back. After a reset the first uid continues above
// the newest sent message of the conversation, read through a seeder that the store installs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "messaging/engine/transport/mutex.h"

namespace KeshCloud {

class CMessageUid {
 public:
  // Returns the msg_cuid of the newest sent message of (target id, category), or 0 for none.
  // Runs with the generator's lock held, so it must not call back into the generator.
  using Seeder = std::function<uint64_t(const std::string& target_id, int category)>;

  // The default engine's generator; an owned engine has its own.
  static CMessageUid& Instance();
  CMessageUid() = default;
  CMessageUid(const CMessageUid&) = delete;
  CMessageUid& operator=(const CMessageUid&) = delete;

  // Installs (or with nullptr removes) the seeder; the store installs it when it opens, naming
  // itself as `owner`.
  void SetSeeder(Seeder seeder, const void* owner = nullptr);
  // Removes the seeder when `owner` installed it last.
  void RemoveSeeder(const void* owner);

  uint64_t NextLocalId(const std::string& target_id, int category);
  // Forgets the last uid and the counter (the signed-in user changed).
  void Reset();

 private:
  Mutex lock_;
  uint64_t last_uid_ = 0;
  uint32_t counter_ = 0;
  Seeder seeder_;
  const void* seeder_owner_ = nullptr;
};

}  // namespace KeshCloud
