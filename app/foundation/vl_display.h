// Ticks in step with the screen's refresh, every frame or every n-th frame, for the loading and
// pull-to-refresh animations. Like VLTimer it is owned by one view, runs on the run loop of the
// thread that started it, and ends when its owner releases it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/base/display_link.h"

class VLDisplay : public std::enable_shared_from_this<VLDisplay> {
 public:
  // `display` — a new, idle instance.
  static std::shared_ptr<VLDisplay> display();
  ~VLDisplay();
  VLDisplay(const VLDisplay&) = delete;
  VLDisplay& operator=(const VLDisplay&) = delete;

  // Calls `callback` at once, then on every tick at 60 / n frames per second.
  void display(int64_t n, std::function<void()> callback);
  // 60 / n frames per second in whole numbers; n below 1 counts as 1.
  void setFrame(int64_t n);
  void pause();
  void goOn();
  // The link's paused state.
  bool isPause() const;
  void destory();

  // The tick handler.
  void timeCount();

  bool isRunning() const { return link_ != nullptr; }
  int framesPerSecond() const;

 private:
  VLDisplay() = default;

  std::shared_ptr<base::DisplayLink> link_;
  std::function<void()> countBlock_;
};
