// The weak forwarder that timers and display links are given instead of their owner: the
// platform holds the proxy, the proxy holds its target only weakly, so a running timer never
// keeps the object that started it alive. A call after the target is gone does nothing.
#pragma once

#include <functional>
#include <memory>

template <class T>
class VLProxy {
 public:
  // `proxy:`.
  static VLProxy proxy(const std::shared_ptr<T>& target) { return VLProxy(target); }

  std::shared_ptr<T> target() const { return target_.lock(); }

  // A block that calls `action` on the target while it lives.
  std::function<void()> forward(void (T::*action)()) const {
    return [weak = target_, action] {
      if (auto target = weak.lock()) ((*target).*action)();
    };
  }

 private:
  explicit VLProxy(const std::shared_ptr<T>& target) : target_(target) {}
  std::weak_ptr<T> target_;
};
