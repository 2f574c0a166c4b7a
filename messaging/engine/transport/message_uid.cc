/*
 * Builds ids from the current milliseconds and a counter that wraps at 1024, all under one lock.
 * When that value would not exceed the last id, the last id plus one is used.
 */
#include "messaging/engine/transport/message_uid.h"

#include "messaging/engine/transport/engine_util.h"

namespace KeshCloud {

CMessageUid& CMessageUid::Instance() {
  // Never destroyed: the default store may still seed it while static destructors run.
  static CMessageUid* instance = new CMessageUid();
  return *instance;
}

void CMessageUid::SetSeeder(Seeder seeder, const void* owner) {
  CAutoLock hold(lock_);
  seeder_ = std::move(seeder);
  seeder_owner_ = seeder_ ? owner : nullptr;
}

void CMessageUid::RemoveSeeder(const void* owner) {
  CAutoLock hold(lock_);
  // An owner that has since been replaced must not remove its successor's seeder.
  if (seeder_owner_ != owner) return;
  seeder_ = nullptr;
  seeder_owner_ = nullptr;
}

uint64_t CMessageUid::NextLocalId(const std::string& target_id, int category) {
  CAutoLock hold(lock_);
  if (last_uid_ == 0 && seeder_) last_uid_ = seeder_(target_id, category);
  int64_t now = CurrentTimeMillis();
  uint64_t c = counter_;
  counter_ = (counter_ + 1) % 1024;
  uint64_t candidate = (static_cast<uint64_t>(now < 0 ? 0 : now) << 10) | c;
  // At 1000 ms with counter 5 the candidate is 1024005; after a last uid of 1024010 the result is
  // 1024011.
  uint64_t uid = last_uid_ < candidate ? candidate : last_uid_ + 1;
  last_uid_ = uid;
  return uid;
}

void CMessageUid::Reset() {
  CAutoLock hold(lock_);
  last_uid_ = 0;
  counter_ = 0;
}

}  // namespace KeshCloud
