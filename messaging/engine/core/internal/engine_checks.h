// The argument checks and refusal log lines shared by the flat interface's files (engine.cc,
// engine_store.cc), and the published client they read. Internal to the engine core.
#pragma once

#include <cstring>
#include <string>

#include "messaging/engine/core/engine.h"
#include "messaging/engine/transport/protocol_log.h"

namespace KeshCloud {

class CClient;

namespace engine_internal {

// `text`, or "" for none.
inline std::string TextOf(const char* text) {
  return text != nullptr ? std::string(text) : std::string();
}

// The client published by init, or null; read under the interface lock, which is not held
// while the caller uses the client.
CClient* Published();

// A text id: present, not empty, at most 64 characters.
inline bool ValidId(const char* id) {
  return id != nullptr && id[0] != '\0' && std::strlen(id) <= kMaxIdLength;
}

// An object name: present, not empty, at most 256 characters.
inline bool ValidObjectName(const char* name) {
  return name != nullptr && name[0] != '\0' && std::strlen(name) <= kMaxObjectNameLength;
}

// A text that may be empty but is present and at most `limit` characters long.
inline bool TextUpTo(const char* text, size_t limit) {
  return text != nullptr && std::strlen(text) <= limit;
}

inline void ListenerNull(const char* tag) { ProtocolLog("P-reason-C;;;%s;;;listener NULL", tag); }
inline void ParameterInvalid(const char* tag) {
  ProtocolLog("P-reason-C;;;%s;;;parameter invalid", tag);
}
inline void Uninitialized(const char* tag) {
  ProtocolLog("P-reason-C;;;%s;;;client uninitialized", tag);
}
inline void DbNotOpen(const char* tag) { ProtocolLogDetail("P-reason-C;;;%s;;;db not open", tag); }

}  // namespace engine_internal
}  // namespace KeshCloud
