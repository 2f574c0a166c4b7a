/*
 * Plays a scripted track of positions to delegates, gated by an authorization status that the
 * whole process shares. Starting copies the track and schedules one timer per point; each timer
 * leads to report, which filters the point, stores it and tells the delegate. A status change is
 * posted to each live manager, which then stops or starts its track. Where both locks are needed
 * at once, a manager's mutex is taken before the process mutex, so code holding the process mutex
 * must copy what it needs and release it first.
 */
#include "platform/device/location_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace device {

// Callbacks hold this weakly and read manager under mu, so a queued one can tell that its manager
// has been destroyed. Its address also serves as the key under which the timers are cancelled.
struct LocationManager::Shared {
  std::mutex mu;
  LocationManager* manager = nullptr;
  std::weak_ptr<LocationManagerDelegate> delegate;
  double distance_filter = kDistanceFilterNone;
  double desired_accuracy = kAccuracyBest;
  // Records that the caller wants updates, even while access is denied or undecided; track_running
  // says that timers have been scheduled for them.
  bool updating = false;
  bool track_running = false;
  uint64_t generation = 0;
  std::optional<Location> last;
};

namespace {

struct Process {
  std::mutex mu;
  LocationAuthorizationStatus status = LocationAuthorizationStatus::kNotDetermined;
  LocationAuthorizationStatus prompt = LocationAuthorizationStatus::kAuthorizedWhenInUse;
  std::vector<TrackPoint> track;
  std::vector<std::weak_ptr<LocationManager::Shared>> managers;
};

Process& process() {
  // Allocated once and never deleted, so it outlasts static destruction.
  static Process* p = [] {
    auto* p = new Process();
    double lat, lng;
    // Both numbers must parse: "51.5,-0.12" gives a single point due at 0 seconds, while "51.5"
    // alone leaves the track empty.
    if (const char* env = std::getenv("VELMORA_LOCATION");
        env && std::sscanf(env, "%lf,%lf", &lat, &lng) == 2) {
      p->track.push_back(TrackPoint{0, Coordinate{lat, lng}, 65});
    }
    return p;
  }();
  return *p;
}

bool granted(LocationAuthorizationStatus s) {
  return s == LocationAuthorizationStatus::kAuthorizedAlways ||
         s == LocationAuthorizationStatus::kAuthorizedWhenInUse;
}

// Requires s.mu. Cancelling may miss a callback that is already queued, so the generation moves on
// too and report drops points carrying the old one.
void cancel_timers_locked(LocationManager::Shared& s) {
  media::ClockTimer::shared().cancel(&s);
  s.track_running = false;
  ++s.generation;
}

}  // namespace

LocationManager::LocationManager(base::Executor& on) : on_(on), self_(std::make_shared<Shared>()) {
  self_->manager = this;
  auto& p = process();
  std::lock_guard lock(p.mu);
  // Destroyed managers leave expired entries behind; they are swept out here, whenever another
  // manager is created.
  std::erase_if(p.managers, [](auto& w) { return w.expired(); });
  p.managers.push_back(self_);
}

LocationManager::~LocationManager() {
  std::lock_guard lock(self_->mu);
  cancel_timers_locked(*self_);
  self_->manager = nullptr;
}

LocationAuthorizationStatus LocationManager::authorization_status() {
  auto& p = process();
  std::lock_guard lock(p.mu);
  return p.status;
}

void LocationManager::set_authorization_status(LocationAuthorizationStatus status) {
  std::vector<std::shared_ptr<Shared>> managers;
  {
    auto& p = process();
    std::lock_guard lock(p.mu);
    if (p.status == status) return;
    p.status = status;
    // Strong references are collected under the process lock and used after it is released,
    // because the loop below takes each manager's own lock.
    for (auto& w : p.managers) {
      if (auto s = w.lock()) managers.push_back(s);
    }
  }
  for (auto& s : managers) {
    std::lock_guard lock(s->mu);
    if (s->manager) s->manager->notify_authorization();
  }
}

void LocationManager::set_prompt_answer(LocationAuthorizationStatus answer) {
  auto& p = process();
  std::lock_guard lock(p.mu);
  p.prompt = answer;
}

void LocationManager::set_track(std::vector<TrackPoint> track) {
  std::sort(track.begin(), track.end(),
            [](auto& a, auto& b) { return a.after_seconds < b.after_seconds; });
  auto& p = process();
  std::lock_guard lock(p.mu);
  p.track = std::move(track);
}

void LocationManager::set_delegate(std::weak_ptr<LocationManagerDelegate> delegate) {
  std::lock_guard lock(self_->mu);
  self_->delegate = std::move(delegate);
}

void LocationManager::set_distance_filter(double metres) {
  std::lock_guard lock(self_->mu);
  self_->distance_filter = metres;
}

double LocationManager::distance_filter() const {
  std::lock_guard lock(self_->mu);
  return self_->distance_filter;
}

void LocationManager::set_desired_accuracy(double metres) {
  std::lock_guard lock(self_->mu);
  self_->desired_accuracy = metres;
}

double LocationManager::desired_accuracy() const {
  std::lock_guard lock(self_->mu);
  return self_->desired_accuracy;
}

void LocationManager::request_when_in_use_authorization() {
  request(LocationAuthorizationStatus::kAuthorizedWhenInUse);
}

void LocationManager::request_always_authorization() {
  request(LocationAuthorizationStatus::kAuthorizedAlways);
}

void LocationManager::request(LocationAuthorizationStatus wanted) {
  LocationAuthorizationStatus answer;
  {
    auto& p = process();
    std::lock_guard lock(p.mu);
    // Once a decision exists, asking again changes nothing and sends no notification.
    if (p.status != LocationAuthorizationStatus::kNotDetermined) return;
    answer = p.prompt;
    // A person asked for "when in use" cannot grant "always" at that prompt.
    if (wanted == LocationAuthorizationStatus::kAuthorizedWhenInUse &&
        answer == LocationAuthorizationStatus::kAuthorizedAlways) {
      answer = LocationAuthorizationStatus::kAuthorizedWhenInUse;
    }
  }
  set_authorization_status(answer);
}

// Called with self_->mu held.
void LocationManager::notify_authorization() {
  std::weak_ptr<Shared> weak = self_;
  on_.post([weak] {
    auto s = weak.lock();
    if (!s) return;
    LocationManager* m;
    std::shared_ptr<LocationManagerDelegate> d;
    bool start_track = false;
    {
      std::lock_guard lock(s->mu);
      m = s->manager;
      d = s->delegate.lock();
      if (!m) return;
      // Reads the status when the callback runs, not when it was posted, so after several quick
      // changes the latest one decides.
      bool ok = granted(authorization_status());
      if (!ok && s->track_running) cancel_timers_locked(*s);
      start_track = ok && s->updating && !s->track_running;
    }
    if (d) d->did_change_authorization(*m);
    // start_updating_location takes the same mutex, so it can only be called once the block above
    // has released it.
    if (start_track) m->start_updating_location();
  });
}

void LocationManager::start_updating_location() {
  std::vector<TrackPoint> track;
  // Fetched before the block below, since authorization_status locks the same non-recursive
  // process mutex.
  auto status = authorization_status();
  {
    auto& p = process();
    std::lock_guard lock(p.mu);
    track = p.track;
  }
  std::lock_guard lock(self_->mu);
  // Set before the status checks so that a refused or undecided start is remembered, and
  // notify_authorization can begin the track after a later grant.
  self_->updating = true;
  // The flag stays set after the last point has played, so replaying the track takes a stop first.
  if (self_->track_running) return;
  if (status == LocationAuthorizationStatus::kDenied ||
      status == LocationAuthorizationStatus::kRestricted) {
    std::weak_ptr<Shared> weak = self_;
    on_.post([weak] {
      auto s = weak.lock();
      if (!s) return;
      LocationManager* m;
      std::shared_ptr<LocationManagerDelegate> d;
      {
        std::lock_guard lock(s->mu);
        m = s->manager;
        d = s->delegate.lock();
      }
      if (m && d)
        d->did_fail(*m, LocationError{LocationErrorCode::kDenied, "location access denied"});
    });
    return;
  }
  if (!granted(status)) return;  // starts once the person decides
  self_->track_running = true;
  // Ties the timers to this run. If the first run captures 0, stopping makes the generation 1, and
  // a late point from that run no longer matches after a restart.
  uint64_t gen = self_->generation;
  for (const auto& point : track) {
    std::weak_ptr<Shared> weak = self_;
    media::ClockTimer::shared().schedule(
        base::seconds(point.after_seconds), on_,
        [weak, point, gen] {
          auto s = weak.lock();
          if (!s) return;
          LocationManager* m;
          {
            std::lock_guard lock(s->mu);
            m = s->manager;
          }
          if (m) m->report(point, gen);
        },
        self_.get());
  }
}

void LocationManager::stop_updating_location() {
  std::lock_guard lock(self_->mu);
  self_->updating = false;
  cancel_timers_locked(*self_);
}

bool LocationManager::is_updating() const {
  std::lock_guard lock(self_->mu);
  return self_->updating;
}

const Location* LocationManager::location() const {
  std::lock_guard lock(self_->mu);
  return self_->last ? &*self_->last : nullptr;
}

void LocationManager::report(const TrackPoint& point, uint64_t generation) {
  Location loc;
  std::shared_ptr<LocationManagerDelegate> d;
  {
    std::lock_guard lock(self_->mu);
    if (generation != self_->generation || !self_->updating) return;
    // Distance is measured from the last reported point, not the last one seen. With a 100 metre
    // filter, a point 60 metres away is dropped and leaves last alone, so the next, 120 metres
    // away, passes. Stopping doesn't clear last, so the filter also spans restarts.
    if (self_->last && self_->distance_filter > 0 &&
        distance_between(self_->last->coordinate, point.coordinate) < self_->distance_filter) {
      return;
    }
    loc.coordinate = point.coordinate;
    loc.horizontal_accuracy = point.horizontal_accuracy;
    loc.vertical_accuracy = -1;
    loc.timestamp = base::clock().now();
    self_->last = loc;
    d = self_->delegate.lock();
  }
  // Called with the mutex released, so the delegate can call back into the manager, for instance
  // to stop updates.
  if (d) d->did_update_locations(*this, {loc});
}

}  // namespace device
