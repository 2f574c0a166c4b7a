#include "platform/base/dispatch.h"

#include <pthread.h>

#include <cassert>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace base {
namespace {

// Linux keeps at most 15 bytes of a thread's name.
void name_current_thread(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

// A one-time signal whose owner may destroy it as soon as wait() returns: set() notifies under
// the lock, so it no longer touches the object once the waiter can see the flag.
class OneShot {
 public:
  void set() {
    std::lock_guard lock(mu_);
    set_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return set_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

Thread& delay_thread() {
  static Thread* instance = new Thread("base.delay");  // lives as long as the process
  return *instance;
}

}  // namespace

// ---- Thread -------------------------------------------------------------------------------------

Thread::Thread(std::string name) : name_(std::move(name)) {
  OneShot bound;
  thread_ = std::thread([this, &bound] {
    name_current_thread(name_);
    loop_.bind_to_current_thread();
    bound.set();
    loop_.run();
  });
  bound.wait();  // so that is_current() and the loop's binding hold from the first post on
}

Thread::~Thread() { stop(); }

void Thread::stop() {
  if (!thread_.joinable()) return;
  assert(!is_current() && "a thread cannot stop itself");
  loop_.post([this] { loop_.quit(); });
  thread_.join();
}

// ---- SerialQueue --------------------------------------------------------------------------------

void SerialQueue::sync(Task task) {
  if (is_current()) {
    task();
    return;
  }
  OneShot done;
  post([&] {
    task();
    done.set();
  });
  done.wait();
}

// ---- ConcurrentQueue ----------------------------------------------------------------------------

class ConcurrentQueue::Pool {
 public:
  Pool(std::string name, size_t max_threads)
      : name_(std::move(name)), max_threads_(max_threads == 0 ? 1 : max_threads) {}

  ~Pool() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

  const std::string& name() const { return name_; }

  void post(Task task) {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
    // Each queued task needs a waiting thread of its own; a woken thread stays counted as idle
    // until it takes the lock, so this never undercounts.
    if (tasks_.size() > idle_ && threads_.size() < max_threads_) {
      threads_.emplace_back([this] { work(); });
    } else {
      cv_.notify_one();
    }
  }

 private:
  void work() {
    name_current_thread(name_);
    std::unique_lock lock(mu_);
    while (true) {
      while (tasks_.empty() && !stopping_) {
        ++idle_;
        cv_.wait(lock);
        --idle_;
      }
      if (tasks_.empty()) return;  // stopping, and everything posted has run
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      if (task) task();
      task = nullptr;
      lock.lock();
    }
  }

  const std::string name_;
  const size_t max_threads_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

ConcurrentQueue::ConcurrentQueue(std::string name, size_t max_threads)
    : pool_(std::make_shared<Pool>(std::move(name), max_threads)) {}

ConcurrentQueue::~ConcurrentQueue() = default;

const std::string& ConcurrentQueue::name() const { return pool_->name(); }

void ConcurrentQueue::post(Task task) { pool_->post(std::move(task)); }

void ConcurrentQueue::post_after(Nanos delay, Task task) {
  std::weak_ptr<Pool> weak = pool_;
  delay_thread().post_after(delay, [weak, task = std::move(task)]() mutable {
    if (auto pool = weak.lock()) pool->post(std::move(task));
  });
}

ConcurrentQueue& global_queue(int64_t priority) {
  // Never destroyed: work may still be posted to them while the process exits.
  static ConcurrentQueue* high = new ConcurrentQueue("base.global.high");
  static ConcurrentQueue* normal = new ConcurrentQueue("base.global.default");
  static ConcurrentQueue* low = new ConcurrentQueue("base.global.low");
  static ConcurrentQueue* background = new ConcurrentQueue("base.global.bg");
  if (priority > 0) return *high;
  if (priority == 0) return *normal;
  if (priority > kPriorityBackground) return *low;
  return *background;
}

// ---- Semaphore ----------------------------------------------------------------------------------

struct Semaphore::State {
  std::mutex mu;
  std::condition_variable cv;
  int64_t count = 0;
  int waiters = 0;
  uint64_t clock_moves = 0;
};

Semaphore::Semaphore(int64_t permits) : state_(std::make_shared<State>()) {
  state_->count = permits;
}

void Semaphore::signal() {
  // Notified under the lock: a waiter may destroy the semaphore as soon as it has its permit.
  std::lock_guard lock(state_->mu);
  ++state_->count;
  state_->cv.notify_one();
}

void Semaphore::wait() {
  std::unique_lock lock(state_->mu);
  ++state_->waiters;
  state_->cv.wait(lock, [this] { return state_->count > 0; });
  --state_->count;
  --state_->waiters;
}

bool Semaphore::wait_for(Nanos timeout) {
  std::weak_ptr<State> weak = state_;
  ScopedClockObserver moved([weak] {
    if (auto st = weak.lock()) {
      {
        std::lock_guard lock(st->mu);
        ++st->clock_moves;
      }
      st->cv.notify_all();
    }
  });
  State& st = *state_;
  std::unique_lock lock(st.mu);
  // The process clock is looked up afresh on every round and never held across a wait: a test
  // may replace and destroy its clock meanwhile. A deadline measured on a clock that is no longer
  // installed cannot be met any more, so the wait then ends as timed out.
  const Clock* measured_on = &clock();
  const MonoTime deadline = clock().monotonic() + std::max(timeout, Nanos::zero());
  ++st.waiters;
  while (st.count <= 0) {
    Clock& c = clock();
    const Nanos wait = &c == measured_on ? c.real_wait_for(deadline) : Nanos::zero();
    if (wait <= Nanos::zero()) {
      --st.waiters;
      return false;
    }
    const uint64_t moves = st.clock_moves;
    st.cv.wait_for(lock, wait, [&] { return st.count > 0 || st.clock_moves != moves; });
  }
  --st.count;
  --st.waiters;
  return true;
}

bool Semaphore::try_wait() {
  std::lock_guard lock(state_->mu);
  if (state_->count <= 0) return false;
  --state_->count;
  return true;
}

int64_t Semaphore::available() const {
  std::lock_guard lock(state_->mu);
  return state_->count;
}

int Semaphore::waiters() const {
  std::lock_guard lock(state_->mu);
  return state_->waiters;
}

}  // namespace base
