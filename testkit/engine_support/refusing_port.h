// A port on 127.0.0.1 that refuses every connection while the object lives: the socket is bound
// and never listens, so no other test can take the port in the meantime.
#pragma once

#include <cstdint>

namespace testkit {

class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  // 0 when no port could be bound.
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace testkit
