// Reading and writing message bodies in the routing server's topic handlers.
#pragma once

#include <cstdint>
#include <string>

#include <google/protobuf/message.h>

#include "testkit/messaging/server_codec.h"

namespace testkit::routing_wire {

// The status word of an answer that refuses the request.
inline constexpr uint16_t kRefused = 1;
// The conversation category of a chat room.
inline constexpr int32_t kRoomCategory = 4;
// The "s_cmd" type of a chat-room key/value change.
inline constexpr int32_t kRoomEntryCommand = 2;

inline kmtp::Bytes BodyOf(const google::protobuf::Message& m) {
  std::string s;
  m.SerializePartialToString(&s);
  return kmtp::Bytes(s.begin(), s.end());
}

// Reads a frame's payload as M; false when it does not read.
template <class M>
bool Read(const kmtp::PublishFields& frame, M* out) {
  return out->ParsePartialFromArray(frame.payload.data(), static_cast<int>(frame.payload.size()));
}

}  // namespace testkit::routing_wire
