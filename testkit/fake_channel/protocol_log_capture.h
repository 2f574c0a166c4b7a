// Captures the engine's protocol log lines for a test: installed at level 2 (every line) while
// the object lives.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "messaging/engine/transport/protocol_log.h"

namespace testkit {

// Collects every protocol log line while installed.
class ProtocolLogCapture : public KeshCloud::LogInfoListener {
 public:
  ProtocolLogCapture() { KeshCloud::set_protocol_log_listener(2, this); }
  ~ProtocolLogCapture() override { KeshCloud::set_protocol_log_listener(0, nullptr); }

  void OnLogInfo(const char* text, int) override {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.emplace_back(text);
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  bool Contains(const std::string& part) {
    for (const std::string& line : lines()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace testkit
