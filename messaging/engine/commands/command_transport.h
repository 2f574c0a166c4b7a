// ICommandTransport: how a command hands its frame to the connection. The channel implements
// it; a test uses the fake channel of testkit/fake_channel. Both calls answer the callback later
// (acknowledgement or time-out) or at once (no channel, not connected, qos-0 publish), possibly
// before they return, so the caller must not touch the callback's object after the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "messaging/engine/transport/engine_listeners.h"

namespace KeshCloud {

class ICommandTransport {
 public:
  virtual ~ICommandTransport() = default;

  // A PUBLISH frame; with qos 0 the answer is the write result, otherwise the PUBACK.
  virtual void send_publish(const std::string& topic, const std::string& target_id, int32_t qos,
                            const uint8_t* body, size_t length, ICallback* callback) = 0;
  // A QUERY frame; always answered by its QUERYACK or a time-out.
  virtual void send_query(const std::string& topic, const std::string& target_id, int32_t qos,
                          const uint8_t* body, size_t length, ICallback* callback) = 0;
};

}  // namespace KeshCloud
