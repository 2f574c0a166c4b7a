// Reading and writing message bodies in the routing server's topic handlers.
#pragma once

#include <string>

#include <google/protobuf/message.h>

#include "testkit/messaging/server_codec.h"

namespace testkit::routing_wire {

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
