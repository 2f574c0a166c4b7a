// Window list, root controller and touch routing.
#include "platform/ui/window.h"

#include <algorithm>
#include <set>

#include "platform/base/run_loop.h"
#include "platform/ui/gesture.h"

namespace ui {
namespace {

// Windows that have been made visible, in the order of their first showing. The entries are weak,
// so the list keeps no window alive and may hold expired ones.
std::vector<std::weak_ptr<Window>>& windowList() {
  static std::vector<std::weak_ptr<Window>> list;
  return list;
}
std::weak_ptr<Window>& keyWindowRef() {
  static std::weak_ptr<Window> w;
  return w;
}

}  // namespace

// Seconds on the monotonic clock, used for touches that bring no timestamp. Supplied timestamps
// must be on the same scale if both kinds are mixed, as the multiple-tap check subtracts one from
// the other.
double Window::now() {
  return std::chrono::duration<double>(base::clock().monotonic().time_since_epoch()).count();
}

// A null view gives the location as it was sent to the window.
Point Touch::locationInView(const View* view) const {
  return view ? view->convertPointFrom(location_, nullptr) : location_;
}
Point Touch::previousLocationInView(const View* view) const {
  return view ? view->convertPointFrom(previous_, nullptr) : previous_;
}

Window::Window(const Screen& screen) : View(screen.bounds()), screen_(screen) {}

// The run loop outlives the window, so the layout callback has to be taken off it here.
Window::~Window() {
  if (layout_observer_) base::RunLoop::main().remove_before_waiting(layout_observer_);
}

// May be called repeatedly: a window is listed once and registers one layout callback, while each
// call makes it key and unhides it. Expired entries are pruned here.
void Window::makeKeyAndVisible() {
  auto self_window = std::static_pointer_cast<Window>(self());
  auto& list = windowList();
  list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }),
             list.end());
  bool listed = std::any_of(list.begin(), list.end(),
                            [this](const auto& w) { return w.lock().get() == this; });
  if (!listed) list.push_back(self_window);
  keyWindowRef() = self_window;
  setHidden(false);
  if (!layout_observer_) {
    // Pending layout is done each time the main loop is about to wait, as a screen refresh would.
    std::weak_ptr<Window> weak = self_window;
    // The callback captures a weak pointer, since a strong one held by the run loop would keep the
    // window from ever being destroyed.
    layout_observer_ = base::RunLoop::main().add_before_waiting([weak] {
      if (auto w = weak.lock()) w->layoutIfNeeded();
    });
  }
}

bool Window::isKeyWindow() const { return keyWindowRef().lock().get() == this; }

std::shared_ptr<Window> Window::keyWindow() { return keyWindowRef().lock(); }

std::vector<std::shared_ptr<Window>> Window::windows() {
  std::vector<std::shared_ptr<Window>> out;
  for (const auto& w : windowList()) {
    if (auto s = w.lock()) out.push_back(s);
  }
  return out;
}

// Setting the current controller again does nothing. The old view leaves the window before its
// controller is told, and the new view is in place before didBecomeWindowRoot runs. A null
// controller just clears the root.
void Window::setRootViewController(std::shared_ptr<ViewControllerBase> controller) {
  if (controller == root_) return;
  auto old = root_;
  root_ = std::move(controller);
  if (old) {
    if (auto v = old->view()) v->removeFromSuperview();
    old->didStopBeingWindowRoot();
  }
  if (root_) {
    if (auto v = root_->view()) {
      v->setFrame(bounds());
      // Index 0 puts the root view beneath subviews added directly to the window.
      insertSubview(v, 0);
    }
    root_->didBecomeWindowRoot();
  }
}

void Window::layoutSubviews() {
  if (root_) {
    // Resizes the root view with the window, but only while it is a direct subview; once moved
    // elsewhere, its frame belongs to its new superview.
    if (auto v = root_->view(); v && v->superview().get() == this) v->setFrame(bounds());
  }
}

// Takes one batch of touch changes through three stages: update or create the Touch objects, run
// the gesture recognisers, then call the views. Recognisers come first so that they can still
// withhold a touch from its view in the same batch.
void Window::sendTouches(const std::vector<TouchInput>& inputs) {
  // A handler may drop the last outside reference to the window; this one keeps it alive until the
  // batch is done.
  auto keep = self();
  std::vector<std::shared_ptr<Touch>> changed;
  for (const TouchInput& in : inputs) {
    double ts = in.timestamp ? *in.timestamp : now();
    std::shared_ptr<Touch> touch;
    if (in.phase == TouchPhase::Began) {
      // A second Began for a finger already down is ignored, as is any other phase for an unknown
      // id below.
      if (touches_.count(in.id)) continue;
      // The hit test reads frames, so pending layout has to be applied first.
      layoutIfNeeded();
      touch = std::make_shared<Touch>();
      touch->id_ = in.id;
      touch->location_ = touch->previous_ = in.location;
      touch->window_ = std::static_pointer_cast<Window>(self());
      auto hit = hitTest(in.location);
      touch->view_ = hit;
      // A tap close in place and time to the last one continues a multiple tap.
      if (last_tap_time_ >= 0 && ts - last_tap_time_ <= 0.35 &&
          (in.location - last_tap_location_).length() <= 10) {
        // Counted from the end of the last touch, both limits included. A touch ending at 1.0 s at
        // (50, 50) and a new one at 1.3 s at (56, 58) are 0.3 s and 10 units apart, so the count
        // goes up.
        touch->tap_count_ = last_tap_count_ + 1;
      }
      // Collects recognisers from the hit view outwards to the window. The set is fixed when the
      // touch begins, so one added or enabled later does not see this touch.
      for (View* v = hit.get(); v; v = v->superview().get()) {
        for (const auto& g : v->gestureRecognizers()) {
          if (!g->isEnabled()) continue;
          if (auto d = g->delegate(); d && !d->gestureRecognizerShouldReceiveTouch(*g, *touch)) {
            continue;
          }
          touch->recognizers_.push_back(g);
        }
      }
      touches_[in.id] = touch;
    } else {
      auto it = touches_.find(in.id);
      if (it == touches_.end()) continue;
      touch = it->second;
      // The old location must be saved before it is overwritten, or movement since the last change
      // would be lost.
      touch->previous_ = touch->location_;
      touch->location_ = in.location;
    }
    touch->phase_ = in.phase;
    touch->timestamp_ = ts;
    changed.push_back(touch);
  }
  if (changed.empty()) return;

  // Recognisers first, each with the touches it tracks, in the order of the hit view's chain.
  std::vector<std::shared_ptr<GestureRecognizer>> recognizers;
  // A recogniser tracking several of the changed touches is listed once and receives them together
  // in one call.
  for (const auto& t : changed) {
    for (const auto& weak : t->recognizers_) {
      auto g = weak.lock();
      if (g && std::find(recognizers.begin(), recognizers.end(), g) == recognizers.end()) {
        recognizers.push_back(g);
      }
    }
  }
  for (const auto& g : recognizers) {
    Touches mine;
    for (const auto& t : changed) {
      bool tracks = std::any_of(t->recognizers_.begin(), t->recognizers_.end(),
                                [&](const auto& w) { return w.lock() == g; });
      if (tracks) mine.push_back(t);
    }
    if (mine.empty() || !g->isEnabled()) continue;
    TouchPhase phase = mine.front()->phase();
    if (phase == TouchPhase::Began) {
      // Recorded before touchesBegan, and even for a recogniser that has already failed, so that
      // touches_ holds each finger still down.
      for (const auto& t : mine) g->touches_.push_back(t);
    }
    if (!mine.empty()) g->last_location_ = mine.back()->locationInWindow();
    // A failed or cancelled recogniser gets no more callbacks, but its touches are still removed
    // below when the fingers lift.
    bool failed = g->state() == GestureRecognizer::State::Failed ||
                  g->state() == GestureRecognizer::State::Cancelled;
    if (!failed) {
      switch (phase) {
        case TouchPhase::Began:
          g->touchesBegan(mine);
          break;
        case TouchPhase::Moved:
        case TouchPhase::Stationary:
          g->touchesMoved(mine);
          break;
        case TouchPhase::Ended:
          g->touchesEnded(mine);
          break;
        case TouchPhase::Cancelled:
          g->touchesCancelled(mine);
          break;
      }
    }
    if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) {
      auto& tracked = g->touches_;
      for (const auto& t : mine)
        tracked.erase(std::remove(tracked.begin(), tracked.end(), t), tracked.end());
      // Tap recognisers are exempt and may stay Possible with no finger down. Others still
      // undecided when their last touch goes are failed here.
      if (tracked.empty() && g->state() == GestureRecognizer::State::Possible &&
          dynamic_cast<TapGestureRecognizer*>(g.get()) == nullptr) {
        // Nothing recognised by the time the fingers lifted.
        g->setState(GestureRecognizer::State::Failed);
      }
      g->resetIfDone();
    }
  }

  // Then the views the touches landed on, unless a recogniser took the touches.
  std::map<View*, Touches> by_view;
  std::vector<std::shared_ptr<View>> order;
  for (const auto& t : changed) {
    // Read only now, after the recognisers have run, because they may have claimed the touch in
    // this batch.
    if (!t->delivered_to_view_) continue;
    auto v = t->view();
    if (!v) continue;
    // The map is ordered by address, so this list keeps the order in which the views were first
    // met and holds them alive during the calls.
    if (!by_view.count(v.get())) order.push_back(v);
    by_view[v.get()].push_back(t);
  }
  for (const auto& v : order) {
    const Touches& ts = by_view[v.get()];
    switch (ts.front()->phase()) {
      case TouchPhase::Began:
        v->touchesBegan(ts);
        break;
      case TouchPhase::Moved:
      case TouchPhase::Stationary:
        v->touchesMoved(ts);
        break;
      case TouchPhase::Ended:
        v->touchesEnded(ts);
        break;
      case TouchPhase::Cancelled:
        v->touchesCancelled(ts);
        break;
    }
  }

  // Done last, so handlers still find the touch registered. An Ended touch becomes the reference
  // for the next multiple tap; a Cancelled one does not. Erasing the id lets the same finger id
  // begin again.
  for (const auto& t : changed) {
    if (t->phase() == TouchPhase::Ended) {
      last_tap_location_ = t->locationInWindow();
      last_tap_time_ = t->timestamp();
      last_tap_count_ = t->tapCount();
    }
    if (t->phase() == TouchPhase::Ended || t->phase() == TouchPhase::Cancelled) {
      touches_.erase(t->id());
    }
  }
}

}  // namespace ui
