// Captures the engine's protocol log lines for a test: installed at level 2 (every line) while
// the object lives.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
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
  // Waits up to `real_ms` of real time for a line containing `part`, written by another thread.
  bool WaitFor(const std::string& part, int real_ms = 30000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_ms);
    while (!Contains(part)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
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
