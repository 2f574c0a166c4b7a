// What the app asks of the system outside itself: remote-notification registration (a device
// token or a failure, asynchronously), the cellular-data restriction notifier, opening URLs
// (with a can-open check and a record of what was opened), the app-settings URL and the store
// review prompt.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/base/executor.h"
#include "platform/media/result.h"

namespace device {

// Remote notifications: the token is 32 random bytes made once per install and kept in a
// file of the container, or a scripted failure.
class RemoteNotifications {
 public:
  explicit RemoteNotifications(std::string preferences_folder);
  static RemoteNotifications& shared();

  // The next `count` registrations fail with `message`.
  void fail_next(int count, std::string message);
  void register_for_remote_notifications(
      base::Executor& on, std::function<void(base::Result<std::vector<uint8_t>>)> done);

 private:
  std::mutex mu_;
  std::string folder_;
  int failures_left_ = 0;
  std::string failure_message_;
};

enum class CellularRestriction { kUnknown = 0, kRestricted = 1, kNotRestricted = 2 };

// Reports the restriction state: once when a handler is set, then at every change.
// VELMORA_CELLULAR ("restricted", "unknown", else not restricted) sets the starting state.
class CellularData {
 public:
  struct Shared;  // state that outlives callbacks in flight

  explicit CellularData(base::Executor& on);
  ~CellularData();
  CellularData(const CellularData&) = delete;
  CellularData& operator=(const CellularData&) = delete;

  // The state for the whole device; every notifier hears a change.
  static void set_state(CellularRestriction state);
  static CellularRestriction state();

  void set_update_handler(std::function<void(CellularRestriction)> handler);

 private:
  base::Executor& on_;
  std::shared_ptr<Shared> self_;
};

class AppServices {
 public:
  AppServices();
  static AppServices& shared();

  // The URL that opens this app's page of the system settings.
  static constexpr const char* kSettingsUrl = "app-settings:";

  // URL schemes some installed program handles (http, https, mailto, tel, telprompt and the
  // settings scheme to begin with).
  void set_handled_schemes(std::set<std::string> schemes);
  bool can_open_url(const std::string& url) const;
  // Records and "opens" a URL that can be opened; `done(opened)` runs on `on` when given.
  void open_url(const std::string& url, base::Executor* on = nullptr,
                std::function<void(bool)> done = nullptr);
  std::vector<std::string> opened_urls() const;

  // Shows the store review prompt (recorded; the app decides how often to ask).
  void request_review();
  int review_prompts_shown() const;

 private:
  mutable std::mutex mu_;
  std::set<std::string> schemes_;
  std::vector<std::string> opened_;
  int reviews_ = 0;
};

// The scheme of a URL text in lower case; empty when it has none.
std::string url_scheme(const std::string& url);

}  // namespace device
