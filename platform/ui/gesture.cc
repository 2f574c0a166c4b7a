// Recogniser state machines and the arbitration between rivals on the same touches.
#include "platform/ui/gesture.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/internal/scheduler.h"
#include "platform/ui/view.h"

namespace ui {
namespace {

// The states in which a recogniser holds its touches and has to report a cancellation.
bool active(GestureRecognizer::State s) {
  return s == GestureRecognizer::State::Began || s == GestureRecognizer::State::Changed;
}
bool terminal(GestureRecognizer::State s) {
  return s == GestureRecognizer::State::Ended || s == GestureRecognizer::State::Cancelled ||
         s == GestureRecognizer::State::Failed;
}

// One consenting delegate is enough, whichever side it is on. Without any consent the two exclude
// each other.
bool simultaneous(GestureRecognizer& a, GestureRecognizer& b) {
  if (auto d = a.delegate(); d && d->gestureRecognizerShouldRecognizeSimultaneously(a, b)) {
    return true;
  }
  if (auto d = b.delegate(); d && d->gestureRecognizerShouldRecognizeSimultaneously(b, a)) {
    return true;
  }
  return false;
}

Point centroid(const Touches& touches) {
  Point sum;
  for (const auto& t : touches) sum = sum + t->locationInWindow();
  // Returns (0, 0) for no touches, which avoids dividing by zero.
  return touches.empty() ? sum : sum * (1.0 / static_cast<double>(touches.size()));
}

// A window-space vector expressed in `view`'s space (rotation and scale only).
Point vectorInView(Point v, const View* view) {
  if (!view) return v;
  // Converting both the zero point and the vector's tip and subtracting cancels the view's
  // position. In a view scaled by 2, a window vector (10, 0) becomes (5, 0).
  Point o = view->convertPointFrom({0, 0}, nullptr);
  Point e = view->convertPointFrom(v, nullptr);
  return e - o;
}

}  // namespace

GestureRecognizer::GestureRecognizer(Action action) {
  if (action) actions_.push_back(std::move(action));
}

GestureRecognizer::~GestureRecognizer() = default;

void GestureRecognizer::addAction(Action action) {
  if (action) actions_.push_back(std::move(action));
}

void GestureRecognizer::setEnabled(bool e) {
  if (enabled_ == e) return;
  enabled_ = e;
  if (!e) {
    // The state changes while the touches are still held, so actions told of the cancellation can
    // still read a location from them. Clearing them afterwards lets resetIfDone() return the
    // recogniser to Possible, ready for when it is enabled again.
    if (active(state_))
      setState(State::Cancelled);
    else if (state_ == State::Possible && !touches_.empty())
      setState(State::Failed);
    touches_.clear();
    resetIfDone();
  }
}

Point GestureRecognizer::locationInView(const View* view) const {
  // Once the touches are gone, the last stored location stands in for their centre.
  Point w = touches_.empty() ? last_location_ : centroid(touches_);
  if (!view) return w;
  return view->convertPointFrom(w, nullptr);
}

void GestureRecognizer::touchesCancelled(const Touches&) {
  if (active(state_)) {
    setState(State::Cancelled);
  } else if (state_ == State::Possible) {
    setState(State::Failed);
  }
}

// Asks in turn the recogniser's own delegate, the view of each touch and the rivals already
// running; one refusal is enough. It changes no state itself: setState() turns a refusal into
// Failed.
bool GestureRecognizer::tryBegin() {
  if (auto d = delegate(); d && !d->gestureRecognizerShouldBegin(*this)) return false;
  for (const auto& t : touches_) {
    if (auto v = t->view(); v && !v->gestureRecognizerShouldBegin(*this)) return false;
    // A rival already running that may not run with this one keeps the touches.
    for (const auto& weak : t->recognizers_) {
      auto other = weak.lock();
      if (!other || other.get() == this) continue;
      if (active(other->state_) && !simultaneous(*this, *other)) return false;
    }
  }
  return true;
}

// All transitions of the recognisers go through here except those forced on rivals and the final
// return to Possible. Leaving Possible for Began or Ended is the point of arbitration: one-shot
// gestures jump straight to Ended and pass the same test as those that begin and continue. Going
// on from Began to Ended skips it.
void GestureRecognizer::setState(State s) {
  if (s == State::Began || s == State::Ended) {
    bool starting = state_ == State::Possible;
    if (starting && !tryBegin()) {
      // A refused start is silent: no action runs, and the recogniser stays Failed until its
      // touches are gone.
      state_ = State::Failed;
      resetIfDone();
      return;
    }
    if (starting) {
      auto keep = shared_from_this();
      for (const auto& t : touches_) {
        for (const auto& weak : t->recognizers_) {
          auto other = weak.lock();
          if (!other || other.get() == this || simultaneous(*this, *other)) continue;
          if (other->state_ == State::Possible) {
            // Waiting rivals lose without a report. Calling reset() at once stops their timers,
            // while the Failed state keeps them out for as long as they hold touches.
            other->state_ = State::Failed;
            other->reset();
          } else if (active(other->state_)) {
            // A running rival has already told its actions that it began, so it must report the
            // cancellation too.
            other->state_ = State::Cancelled;
            other->fire();
          }
        }
        if (cancels_touches_ && t->delivered_to_view_) {
          // The flag is cleared before the call, so the view is told once per touch even if
          // another recogniser starts on it later.
          t->delivered_to_view_ = false;
          if (auto v = t->view()) v->touchesCancelled({t});
        }
      }
    }
  }
  State before = state_;
  state_ = s;
  // The new state is stored first because actions read it from the recogniser. Failed never fires,
  // and Cancelled fires only if the gesture had begun, so an action that saw no start sees no
  // cancellation.
  if (s == State::Began || s == State::Changed || s == State::Ended ||
      (s == State::Cancelled && active(before))) {
    fire();
  }
  resetIfDone();
}

void GestureRecognizer::fire() {
  // An action may drop the last reference to this recogniser or add further actions. The extra
  // pointer and the copied list keep both the object and the loop valid; an action added meanwhile
  // first runs at the next firing.
  auto keep = shared_from_this();
  auto actions = actions_;
  for (auto& a : actions) a(*this);
}

void GestureRecognizer::resetIfDone() {
  // A finished recogniser waits for its last touch to go, so fingers still down cannot start the
  // same gesture again.
  if (terminal(state_) && touches_.empty()) {
    state_ = State::Possible;
    reset();
  }
}

// --- Tap ---

void TapGestureRecognizer::touchesBegan(const Touches& touches) {
  // A new touch within the interval stops the timeout but keeps taps_, which is how a double tap
  // goes on counting.
  if (timer_) {
    internal::cancelRun(timer_);
    timer_ = 0;
  }
  if (trackedTouches().size() > static_cast<size_t>(numberOfTouchesRequired)) {
    setState(State::Failed);
    return;
  }
  if (!touches.empty()) start_ = touches.front()->locationInWindow();
}

void TapGestureRecognizer::touchesMoved(const Touches& touches) {
  for (const auto& t : touches) {
    if ((t->locationInWindow() - start_).length() > allowableMovement) {
      setState(State::Failed);
      return;
    }
  }
}

void TapGestureRecognizer::touchesEnded(const Touches& touches) {
  // After a failure from moving too far or from extra fingers, lifting must not count as a tap.
  if (state() != State::Possible) return;
  for (const auto& t : touches) {
    if ((t->locationInWindow() - start_).length() > allowableMovement) {
      setState(State::Failed);
      return;
    }
  }
  // Count a tap once all its fingers are up.
  if (trackedTouches().size() > touches.size()) return;
  ++taps_;
  if (taps_ >= numberOfTapsRequired) {
    setState(Recognized);
    return;
  }
  std::weak_ptr<GestureRecognizer> weak = weak_from_this();
  // Waits for the next tap. With two taps required, the first sets taps_ to 1 and starts this
  // timer; a second in time makes it 2 and recognises, otherwise the timeout fails the gesture and
  // the reset brings the count back to 0.
  timer_ = internal::runAfter(maximumTapInterval, [weak] {
    auto self = std::static_pointer_cast<TapGestureRecognizer>(weak.lock());
    if (!self) return;
    self->timer_ = 0;
    if (self->state() == State::Possible) {
      self->setState(State::Failed);
    }
  });
}

void TapGestureRecognizer::reset() {
  taps_ = 0;
  if (timer_) {
    internal::cancelRun(timer_);
    timer_ = 0;
  }
}

// --- Long press ---

LongPressGestureRecognizer::~LongPressGestureRecognizer() {
  if (timer_) internal::cancelRun(timer_);
}

void LongPressGestureRecognizer::touchesBegan(const Touches& touches) {
  // Further fingers neither restart the clock nor move the starting point while the timer runs.
  if (touches.empty() || state() != State::Possible || timer_) return;
  start_ = touches.front()->locationInWindow();
  std::weak_ptr<GestureRecognizer> weak = weak_from_this();
  timer_ = internal::runAfter(minimumPressDuration, [weak] {
    auto self = std::static_pointer_cast<LongPressGestureRecognizer>(weak.lock());
    if (!self) return;
    self->timer_ = 0;
    // The press may have failed or been lifted while the timer ran, so both are checked again
    // before it begins.
    if (self->state() == State::Possible && !self->trackedTouches().empty()) {
      self->setState(State::Began);
    }
  });
}

void LongPressGestureRecognizer::touchesMoved(const Touches& touches) {
  if (state() == State::Possible) {
    for (const auto& t : touches) {
      // The movement limit holds only while waiting. Once the press has begun, moves of any length
      // are reported as changes.
      if ((t->locationInWindow() - start_).length() > allowableMovement) {
        setState(State::Failed);
        return;
      }
    }
  } else if (state() == State::Began || state() == State::Changed) {
    setState(State::Changed);
  }
}

void LongPressGestureRecognizer::touchesEnded(const Touches&) {
  if (state() == State::Began || state() == State::Changed) {
    setState(State::Ended);
  } else if (state() == State::Possible) {
    // Lifted before the minimum duration, so the press never began and no action runs.
    setState(State::Failed);
  }
}

void LongPressGestureRecognizer::touchesCancelled(const Touches& t) {
  GestureRecognizer::touchesCancelled(t);
}

void LongPressGestureRecognizer::reset() {
  if (timer_) {
    internal::cancelRun(timer_);
    timer_ = 0;
  }
}

// --- Pan ---

Point PanGestureRecognizer::translationInView(const View* view) const {
  return vectorInView(current_ - origin_, view);
}

void PanGestureRecognizer::setTranslation(Point t, const View* view) {
  // Bring `t` into window space, then move the origin so that the translation reads `t`.
  Point unit_x = vectorInView({1, 0}, view), unit_y = vectorInView({0, 1}, view);
  // The two unit vectors are the columns of the window-to-view mapping, and the equation is solved
  // by determinants. In a view scaled by 2 they are (0.5, 0) and (0, 0.5), det is 0.25, and t =
  // (10, 0) gives w = (20, 0). With a zero determinant t is taken as it stands.
  double det = unit_x.x * unit_y.y - unit_y.x * unit_x.y;
  Point w = t;
  if (det != 0) {
    w = {(t.x * unit_y.y - t.y * unit_y.x) / det, (unit_x.x * t.y - unit_x.y * t.x) / det};
  }
  origin_ = current_ - w;
}

Point PanGestureRecognizer::velocityInView(const View* view) const {
  return vectorInView(velocity_, view);
}

void PanGestureRecognizer::touchesBegan(const Touches& touches) {
  // Too many fingers prevent a pan from starting but don't stop one that is already running.
  if (trackedTouches().size() > maximumNumberOfTouches) {
    if (state() == State::Possible) setState(State::Failed);
    return;
  }
  if (state() == State::Possible && trackedTouches().size() == touches.size()) {
    origin_ = current_ = centroid(trackedTouches());
    velocity_ = {};
    last_time_ = touches.front()->timestamp();
  }
}

void PanGestureRecognizer::touchesMoved(const Touches& touches) {
  Point now = centroid(trackedTouches());
  double t = touches.empty() ? last_time_ : touches.front()->timestamp();
  // Only a later timestamp updates the velocity, which also rules out a division by zero. Moving
  // 10 points in 0.02 time units gives 500.
  if (t > last_time_) {
    velocity_ = (now - current_) * (1.0 / (t - last_time_));
    last_time_ = t;
  }
  current_ = now;
  if (state() == State::Possible) {
    if (trackedTouches().size() < minimumNumberOfTouches) return;
    // The origin stays where the fingers came down, so the translation at the start already
    // includes the hysteresis distance.
    if ((current_ - origin_).length() >= hysteresis) setState(State::Began);
  } else if (state() == State::Began || state() == State::Changed) {
    setState(State::Changed);
  }
}

void PanGestureRecognizer::touchesEnded(const Touches& touches) {
  if (trackedTouches().size() > touches.size()) return;  // fingers still down
  if (state() == State::Began || state() == State::Changed) {
    setState(State::Ended);
  } else if (state() == State::Possible) {
    setState(State::Failed);
  }
}

// Runs after the actions for the end of the pan, so they can still read the release velocity.
void PanGestureRecognizer::reset() { velocity_ = {}; }

// --- Swipe ---

void SwipeGestureRecognizer::touchesBegan(const Touches& touches) {
  // Only the first touches set the start; a finger joining later leaves point and time as they
  // were.
  if (touches.empty() || trackedTouches().size() != touches.size()) return;
  start_ = touches.front()->locationInWindow();
  start_time_ = touches.front()->timestamp();
}

void SwipeGestureRecognizer::touchesMoved(const Touches& touches) {
  if (state() != State::Possible || touches.empty()) return;
  const Touch& t = *touches.front();
  if (t.timestamp() - start_time_ > maximumDuration) {
    setState(State::Failed);
    return;
  }
  Point d = t.locationInWindow() - start_;
  struct Axis {
    uint32_t bit;
    // Each direction is turned so that `along` is positive when moving its way. A move of (60,
    // -20) gives 60 along and 20 across for right, but -60 along for left.
    double along, across;
  } axes[] = {{kSwipeRight, d.x, d.y},
              {kSwipeLeft, -d.x, d.y},
              {kSwipeDown, d.y, d.x},
              {kSwipeUp, -d.y, d.x}};
  for (const Axis& a : axes) {
    // Sideways drift may equal the distance along, which allows up to 45 degrees. On an exact
    // diagonal two directions can match, and the first in the list decides.
    if ((direction & a.bit) && a.along >= minimumDistance && std::fabs(a.across) <= a.along) {
      setState(Recognized);
      return;
    }
  }
}

void SwipeGestureRecognizer::touchesEnded(const Touches& touches) {
  // The lifting position may itself complete the swipe, so it is tested like a move before the
  // gesture is given up.
  touchesMoved(touches);
  if (state() == State::Possible) setState(State::Failed);
}

void SwipeGestureRecognizer::reset() {}

}  // namespace ui
