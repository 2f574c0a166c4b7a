/*
 * Stands in for system services with state kept in the process: push registration, cellular
 * restriction, URL opening and review prompts. Registration results, restriction reports and URL
 * outcomes are posted to an executor the caller names, not called directly. Each service guards
 * its data with a mutex. Cellular state is shared by the whole process, while the other two
 * services keep theirs per object and also offer a shared instance.
 */
#include "platform/device/app_services.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "platform/base/container.h"
#include "platform/media/image_codec.h"

namespace device {
namespace {
constexpr char kTokenFile[] = "remote_notification_token";
constexpr size_t kTokenBytes = 32;
}  // namespace

std::string url_scheme(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  std::string scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return {};
  for (char& c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return scheme;
}

// ---- RemoteNotifications

RemoteNotifications::RemoteNotifications(std::string preferences_folder)
    : folder_(std::move(preferences_folder)) {}

RemoteNotifications& RemoteNotifications::shared() {
  // Allocated and not deleted, so the instance stays usable by code that still runs while the
  // process exits.
  static RemoteNotifications* instance =
      new RemoteNotifications(base::Container::preferences().string());
  return *instance;
}

// Replaces any count still outstanding, so 0 ends scripted failures.
void RemoteNotifications::fail_next(int count, std::string message) {
  std::lock_guard lock(mu_);
  failures_left_ = count;
  failure_message_ = std::move(message);
}

// Works out the answer on the calling thread, file access included, and posts only the callback.
// Holding the lock throughout keeps two first registrations on one object from making different
// tokens.
void RemoteNotifications::register_for_remote_notifications(
    base::Executor& on, std::function<void(base::Result<std::vector<uint8_t>>)> done) {
  using Answer = base::Result<std::vector<uint8_t>>;
  std::optional<Answer> answer;
  {
    std::lock_guard lock(mu_);
    if (failures_left_ > 0) {
      --failures_left_;
      answer = Answer(media::media_error(media::kMediaFailed, failure_message_));
    } else {
      std::string path = folder_ + "/" + kTokenFile;
      auto stored = media::read_file_bytes(path);
      // An unreadable file or one of another length counts as no token, and a new one is written
      // over it.
      if (stored && stored->size() == kTokenBytes) {
        answer = Answer(std::move(*stored));
      } else {
        std::random_device rd;
        std::vector<uint8_t> token(kTokenBytes);
        for (auto& b : token) b = static_cast<uint8_t>(rd());
        if (auto st = media::write_file_atomic(path, token); !st) {
          // A token that could not be stored is not handed out, since the next registration would
          // give a different one.
          answer = Answer(media::with_context("cannot keep the device token", st.error()));
        } else {
          answer = Answer(std::move(token));
        }
      }
    }
  }
  // Every branch above has filled the answer, so dereferencing it is valid here.
  if (done) on.post([done = std::move(done), a = std::move(*answer)] { done(a); });
}

// ---- CellularData

struct CellularData::Shared {
  std::mutex mu;
  std::function<void(CellularRestriction)> handler;
};

namespace {
struct CellularProcess {
  std::mutex mu;
  CellularRestriction state = CellularRestriction::kNotRestricted;
  std::vector<std::pair<base::Executor*, std::weak_ptr<CellularData::Shared>>> notifiers;
};

CellularProcess& cellular() {
  // The environment is read once, at first use; later changes to the variable have no effect, and
  // set_state() takes over from there.
  static CellularProcess* p = [] {
    auto* p = new CellularProcess();
    if (const char* env = std::getenv("VELMORA_CELLULAR")) {
      if (std::strcmp(env, "restricted") == 0) p->state = CellularRestriction::kRestricted;
      if (std::strcmp(env, "unknown") == 0) p->state = CellularRestriction::kUnknown;
    }
    return p;
  }();
  return *p;
}

void deliver(base::Executor& on, std::weak_ptr<CellularData::Shared> weak, CellularRestriction s) {
  // Captures the state as it was at posting, so several changes in a row are each reported with
  // their own value. The weak pointer turns the call into a no-op once the notifier is gone.
  on.post([weak, s] {
    auto self = weak.lock();
    if (!self) return;
    std::function<void(CellularRestriction)> h;
    {
      std::lock_guard lock(self->mu);
      // The handler is copied out and called without the lock, so it may itself call
      // set_update_handler().
      h = self->handler;
    }
    if (h) h(s);
  });
}
}  // namespace

CellularData::CellularData(base::Executor& on) : on_(on), self_(std::make_shared<Shared>()) {
  auto& p = cellular();
  std::lock_guard lock(p.mu);
  std::erase_if(p.notifiers, [](auto& n) { return n.second.expired(); });
  // Only the executor's address is kept, so the executor must outlive this object.
  p.notifiers.emplace_back(&on_, self_);
}

CellularData::~CellularData() {
  auto& p = cellular();
  std::lock_guard lock(p.mu);
  std::erase_if(p.notifiers, [this](auto& n) { return n.second.lock() == self_; });
}

void CellularData::set_state(CellularRestriction state) {
  auto& p = cellular();
  std::lock_guard lock(p.mu);
  if (p.state == state) return;
  p.state = state;
  // Posting under the process lock keeps reports in the order of the changes.
  for (auto& [on, weak] : p.notifiers) {
    if (!weak.expired()) deliver(*on, weak, state);
  }
}

CellularRestriction CellularData::state() {
  auto& p = cellular();
  std::lock_guard lock(p.mu);
  return p.state;
}

void CellularData::set_update_handler(std::function<void(CellularRestriction)> handler) {
  {
    std::lock_guard lock(self_->mu);
    self_->handler = std::move(handler);
  }
  deliver(on_, self_, state());
}

// ---- AppServices

AppServices::AppServices()
    : schemes_{"http", "https", "mailto", "tel", "telprompt", "app-settings"} {}

AppServices& AppServices::shared() {
  static AppServices* instance = new AppServices();
  return *instance;
}

// Replaces the whole set, built-in schemes included. Names must be in lower case, because
// url_scheme() lowers the URL's scheme before the lookup.
void AppServices::set_handled_schemes(std::set<std::string> schemes) {
  std::lock_guard lock(mu_);
  schemes_ = std::move(schemes);
}

bool AppServices::can_open_url(const std::string& url) const {
  std::string scheme = url_scheme(url);
  std::lock_guard lock(mu_);
  return !scheme.empty() && schemes_.count(scheme) != 0;
}

void AppServices::open_url(const std::string& url, base::Executor* on,
                           std::function<void(bool)> done) {
  // Asked before taking mu_, because can_open_url() locks the same non-recursive mutex.
  bool opened = can_open_url(url);
  if (opened) {
    std::lock_guard lock(mu_);
    opened_.push_back(url);
  }
  if (on && done) on->post([done = std::move(done), opened] { done(opened); });
}

std::vector<std::string> AppServices::opened_urls() const {
  std::lock_guard lock(mu_);
  return opened_;
}

void AppServices::request_review() {
  std::lock_guard lock(mu_);
  ++reviews_;
}

int AppServices::review_prompts_shown() const {
  std::lock_guard lock(mu_);
  return reviews_;
}

}  // namespace device
