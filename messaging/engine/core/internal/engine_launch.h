// The checks every launching flat function makes, in their order — listener, arguments, client —
// with each listener kind's failure call, and the launch of a command on the client. Internal to
// the engine core.
#pragma once

#include <string>

#include "messaging/engine/core/client.h"
#include "messaging/engine/core/internal/engine_checks.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/engine_listeners.h"

namespace KeshCloud::engine_internal {

// The failure call of each listener kind.
inline void Refuse(PublishAckListener* l, int32_t code) { l->OnComplete(code, std::string(), 0); }
inline void Refuse(BizAckListener* l, int32_t code) { l->OnComplete(code, 0); }
inline void Refuse(TokenListener* l, int32_t code) { l->OnComplete(code, std::string()); }
template <class L>
void Refuse(L* l, int32_t code) {
  l->OnError(code);
}

// Null listener: logged only. Bad argument: "parameter invalid" and `refuse` with 33003 (or
// `invalid_code`). No client: "client uninitialized" and `refuse` with 33001. The client to
// launch on, or null once the refusal is logged or answered.
template <class L, class R>
CClient* CheckedWith(const char* tag, L* listener, bool valid, R refuse,
                     int32_t invalid_code = kCodeInvalidArgument) {
  if (listener == nullptr) {
    ListenerNull(tag);
    return nullptr;
  }
  if (!valid) {
    ParameterInvalid(tag);
    refuse(listener, invalid_code);
    return nullptr;
  }
  CClient* client = Published();
  if (client == nullptr) {
    Uninitialized(tag);
    refuse(listener, kCodeClientUninitialized);
  }
  return client;
}

// The same with the listener's own failure call.
template <class L>
CClient* Checked(const char* tag, L* listener, bool valid,
                 int32_t invalid_code = kCodeInvalidArgument) {
  return CheckedWith(
      tag, listener, valid, [](L* l, int32_t code) { Refuse(l, code); }, invalid_code);
}

// Attaches the command to the client and sends it; the command owns itself from then on.
template <class C>
void Launch(CClient* client, C* command) {
  command->Attach(client);
  command->Send();
}

}  // namespace KeshCloud::engine_internal
