// Gesture recognisers: tap, long press, pan and swipe. The window feeds them the touches that
// land on their view or its descendants; when one recognises, touches to the view are cancelled
// (unless it says otherwise) and rivals that may not run with it fail. Actions and delegates
// are held as given: a delegate weakly, targets weakly through addTarget.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/geometry.h"
#include "platform/ui/touch.h"

namespace ui {

class View;
class Window;
class GestureRecognizer;

class GestureRecognizerDelegate {
 public:
  virtual ~GestureRecognizerDelegate() = default;
  virtual bool gestureRecognizerShouldBegin(GestureRecognizer& /*g*/) { return true; }
  virtual bool gestureRecognizerShouldReceiveTouch(GestureRecognizer& /*g*/, const Touch& /*t*/) {
    return true;
  }
  virtual bool gestureRecognizerShouldRecognizeSimultaneously(GestureRecognizer& /*g*/,
                                                              GestureRecognizer& /*other*/) {
    return false;
  }
};

class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
 public:
  enum class State { Possible, Began, Changed, Ended, Cancelled, Failed };
  static constexpr State Recognized = State::Ended;
  using Action = std::function<void(GestureRecognizer&)>;

  explicit GestureRecognizer(Action action = {});
  virtual ~GestureRecognizer();

  void addAction(Action action);
  // The action runs only while `target` is alive.
  template <class T, class G>
  void addTarget(const std::shared_ptr<T>& target, void (T::*method)(G&)) {
    std::weak_ptr<T> weak = target;
    addAction([weak, method](GestureRecognizer& g) {
      if (auto t = weak.lock()) ((*t).*method)(static_cast<G&>(g));
    });
  }
  template <class T>
  void addTarget(const std::shared_ptr<T>& target, void (T::*method)()) {
    std::weak_ptr<T> weak = target;
    addAction([weak, method](GestureRecognizer&) {
      if (auto t = weak.lock()) ((*t).*method)();
    });
  }

  State state() const { return state_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool e);
  bool cancelsTouchesInView() const { return cancels_touches_; }
  void setCancelsTouchesInView(bool c) { cancels_touches_ = c; }
  std::shared_ptr<View> view() const { return view_.lock(); }
  std::shared_ptr<GestureRecognizerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<GestureRecognizerDelegate> d) { delegate_ = std::move(d); }

  // Centroid of the tracked touches (the last one after they lifted), in `view`'s space.
  Point locationInView(const View* view) const;
  size_t numberOfTouches() const { return touches_.size(); }

 protected:
  virtual void touchesBegan(const Touches& touches) = 0;
  virtual void touchesMoved(const Touches& touches) = 0;
  virtual void touchesEnded(const Touches& touches) = 0;
  virtual void touchesCancelled(const Touches& touches);
  // Back to Possible after a gesture is over.
  virtual void reset() {}
  // Moves the state machine; a transition to Began or Recognized asks the delegate and the
  // touched view first and becomes Failed when either says no.
  void setState(State s);
  const Touches& trackedTouches() const { return touches_; }

 private:
  friend class Window;
  friend class View;
  bool tryBegin();
  void fire();
  void resetIfDone();

  State state_ = State::Possible;
  bool enabled_ = true;
  bool cancels_touches_ = true;
  std::weak_ptr<View> view_;
  std::weak_ptr<GestureRecognizerDelegate> delegate_;
  std::vector<Action> actions_;
  Touches touches_;
  Point last_location_;
  std::weak_ptr<Window> window_;
};

class TapGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  int numberOfTapsRequired = 1;
  int numberOfTouchesRequired = 1;
  // A touch moving further than this from where it went down is no tap.
  double allowableMovement = 10;
  // The longest gap between taps of a multiple tap.
  double maximumTapInterval = 0.35;

 protected:
  void touchesBegan(const Touches& touches) override;
  void touchesMoved(const Touches& touches) override;
  void touchesEnded(const Touches& touches) override;
  void reset() override;

 private:
  Point start_;
  int taps_ = 0;
  uint64_t timer_ = 0;
};

class LongPressGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  ~LongPressGestureRecognizer() override;
  double minimumPressDuration = 0.5;
  double allowableMovement = 10;

 protected:
  void touchesBegan(const Touches& touches) override;
  void touchesMoved(const Touches& touches) override;
  void touchesEnded(const Touches& touches) override;
  void touchesCancelled(const Touches& touches) override;
  void reset() override;

 private:
  Point start_;
  uint64_t timer_ = 0;
};

class PanGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  size_t minimumNumberOfTouches = 1;
  size_t maximumNumberOfTouches = SIZE_MAX;
  // How far a touch moves before the pan begins.
  double hysteresis = 10;

  // From where the touch went down, in `view`'s space (window space for nullptr).
  Point translationInView(const View* view) const;
  void setTranslation(Point t, const View* view);
  // Points per second, from the latest movement.
  Point velocityInView(const View* view) const;

 protected:
  void touchesBegan(const Touches& touches) override;
  void touchesMoved(const Touches& touches) override;
  void touchesEnded(const Touches& touches) override;
  void reset() override;

 private:
  Point origin_;    // window space
  Point current_;   // window space
  Point velocity_;  // window space, points per second
  double last_time_ = 0;
};

enum SwipeDirection : uint32_t {
  kSwipeRight = 1,
  kSwipeLeft = 2,
  kSwipeUp = 4,
  kSwipeDown = 8,
};

class SwipeGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  uint32_t direction = kSwipeRight;
  // Distance along the direction that makes a swipe, and the time it must be covered in.
  double minimumDistance = 50;
  double maximumDuration = 0.5;

 protected:
  void touchesBegan(const Touches& touches) override;
  void touchesMoved(const Touches& touches) override;
  void touchesEnded(const Touches& touches) override;
  void reset() override;

 private:
  Point start_;
  double start_time_ = 0;
};

}  // namespace ui
