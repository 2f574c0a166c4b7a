// Scroll view: dragging, deceleration, paging, bounce-back and zoom on the project clock.
#include "platform/ui/scroll_view.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/internal/scheduler.h"
#include "platform/ui/window.h"

namespace ui {
namespace {

constexpr double kFrame = 1.0 / 60;
constexpr double kAnimatedOffsetSeconds = 0.3;
constexpr double kBounceSeconds = 0.4;
// Below this speed (points per second) a release does not coast.
constexpr double kRestingSpeed = 5;
// A finger that stood this long before lifting throws nothing.
constexpr double kHoldSeconds = 0.1;

double easeOut(double t) { return 1 - std::pow(1 - t, 3); }

}  // namespace

void ScrollPanGestureRecognizer::touchesBegan(const Touches& touches) {
  // The start point is retaken only when the tracked touches are as many as those arriving;
  // touchesMoved measures its direction check from it.
  if (!touches.empty() && trackedTouches().size() == touches.size()) {
    start_ = touches.front()->locationInWindow();
  }
  last_move_time_ = touches.empty() ? 0 : touches.front()->timestamp();
  PanGestureRecognizer::touchesBegan(touches);
}

// Vetoes a drag along an axis that cannot scroll. The check waits until the finger has travelled
// the hysteresis distance, and it fails the recognizer before the base class sees the move. Once
// the state has left Possible, the direction is no longer questioned.
void ScrollPanGestureRecognizer::touchesMoved(const Touches& touches) {
  if (!touches.empty()) {
    const Touch& t = *touches.front();
    // Reports without movement leave the time alone, so a resting finger's last move grows old.
    if (t.locationInWindow() != t.previousLocationInWindow()) last_move_time_ = t.timestamp();
    if (state() == State::Possible && acceptsMovement) {
      Point delta = t.locationInWindow() - start_;
      if (delta.length() >= hysteresis && !acceptsMovement(delta)) {
        setState(State::Failed);
        return;
      }
    }
  }
  PanGestureRecognizer::touchesMoved(touches);
}

void ScrollPanGestureRecognizer::touchesEnded(const Touches& touches) {
  // Set before the base class handles the end, because handlePan reads it when the pan ends. A
  // last move at 2.00 s and a lift at 2.15 s count as held.
  held_ = !touches.empty() && touches.front()->timestamp() - last_move_time_ >= kHoldSeconds;
  PanGestureRecognizer::touchesEnded(touches);
}

ScrollView::ScrollView(const Rect& frame) : View(frame) { setClipsToBounds(true); }

ScrollView::~ScrollView() {
  if (motion_timer_) internal::cancelRun(motion_timer_);
}

// The recognizer is built here and not in the constructor because its callbacks need a weak
// pointer to this view, which requires a shared owner. A strong one would form a cycle, as the
// view owns the recognizer.
void ScrollView::didBecomeShared() {
  View::didBecomeShared();
  pan_ = std::make_shared<ScrollPanGestureRecognizer>();
  pan_->setCancelsTouchesInView(true);
  std::weak_ptr<View> weak = weakSelf();
  pan_->acceptsMovement = [weak](Point d) {
    auto self = std::static_pointer_cast<ScrollView>(weak.lock());
    if (!self) return false;
    // The larger component picks the axis; a tie such as (10, 10) counts as vertical.
    if (std::fabs(d.x) > std::fabs(d.y)) return self->scrollsHorizontally();
    return self->scrollsVertically();
  };
  pan_->addAction([weak](GestureRecognizer& g) {
    if (auto self = std::static_pointer_cast<ScrollView>(weak.lock())) {
      self->handlePan(static_cast<PanGestureRecognizer&>(g));
    }
  });
  // setScrollEnabled may have run before the recognizer existed, when it could only store the
  // flag.
  pan_->setEnabled(scroll_enabled_);
  addGestureRecognizer(pan_);
}

void ScrollView::setContentSize(Size s) {
  if (s == content_size_) return;
  content_size_ = s;
  // Iterates over a copy so observers may add or remove entries. The lookup skips one removed
  // during the loop; one added waits for the next change.
  auto observers = size_observers_;
  for (auto& [id, f] : observers) {
    if (size_observers_.count(id)) f(s);
  }
}

void ScrollView::setContentInset(const EdgeInsets& e) {
  if (e == content_inset_) return;
  content_inset_ = e;
  // Motion under way was aimed using the old insets, so it stops where it is; the offset itself is
  // not adjusted here.
  if (!dragging_) stopMotion();
}

Point ScrollView::minimumContentOffset() const {
  return {-content_inset_.left, -content_inset_.top};
}

Point ScrollView::maximumContentOffset() const {
  Rect b = bounds();
  Point min = minimumContentOffset();
  double x = content_size_.width + content_inset_.right - b.width();
  double y = content_size_.height + content_inset_.bottom - b.height();
  // Content 1000 high with a bottom inset of 34 in a 600 high view gives 434. Content that fits
  // falls back to the minimum, which keeps the range valid for clamp().
  return {std::max(min.x, x), std::max(min.y, y)};
}

Point ScrollView::clamp(Point p) const {
  Point lo = minimumContentOffset(), hi = maximumContentOffset();
  return {std::clamp(p.x, lo.x, hi.x), std::clamp(p.y, lo.y, hi.y)};
}

bool ScrollView::scrollsVertically() const {
  if (!scroll_enabled_) return false;
  // Content that fits still scrolls when both bounce flags are on.
  return maximumContentOffset().y > minimumContentOffset().y ||
         (bounces_ && always_bounce_vertical_);
}

bool ScrollView::scrollsHorizontally() const {
  if (!scroll_enabled_) return false;
  return maximumContentOffset().x > minimumContentOffset().x ||
         (bounces_ && always_bounce_horizontal_);
}

void ScrollView::setScrollEnabled(bool e) {
  scroll_enabled_ = e;
  if (pan_) pan_->setEnabled(e);
}

// The content offset is the bounds origin, so any change of it through here notifies observers and
// the delegate.
void ScrollView::setBounds(const Rect& r) {
  Rect old = bounds();
  View::setBounds(r);
  if (old.origin != r.origin) notifyOffset();
  if (old.size != r.size) setNeedsLayout();
}

void ScrollView::notifyOffset() {
  setNeedsLayout();
  contentOffsetDidChange();
  // Read after the subclass hook and once for the loop, so each observer gets the same point even
  // if one of them scrolls again.
  Point p = contentOffset();
  auto observers = offset_observers_;
  for (auto& [id, f] : observers) {
    if (offset_observers_.count(id)) f(p);
  }
  if (auto d = delegate()) d->scrollViewDidScroll(*this);
}

// The point is not clamped, so callers may place the content outside its range. Motion in progress
// is dropped first, or its next tick would overwrite the new offset.
void ScrollView::setContentOffset(Point p, bool animated) {
  stopMotion();
  if (!animated) {
    Rect b = bounds();
    b.origin = p;
    setBounds(b);
    return;
  }
  // No motion is needed, but the delegate is still told of the end, before this call returns.
  if (p == contentOffset()) {
    if (auto d = delegate()) d->scrollViewDidEndScrollingAnimation(*this);
    return;
  }
  startMotion(p, kAnimatedOffsetSeconds, false);
}

// Scrolls by the least distance that shows the rect. With bounds from 0 to 600, a rect from 650 to
// 700 gives an offset of 100. A rect already inside leaves the offset as it is, apart from the
// clamp.
void ScrollView::scrollRectToVisible(const Rect& rect, bool animated) {
  Rect b = bounds();
  Point p = b.origin;
  if (rect.minX() < b.minX())
    p.x = rect.minX();
  else if (rect.maxX() > b.maxX())
    p.x = rect.maxX() - b.width();
  if (rect.minY() < b.minY())
    p.y = rect.minY();
  else if (rect.maxY() > b.maxY())
    p.y = rect.maxY() - b.height();
  setContentOffset(clamp(p), animated);
}

ScrollView::ObserverId ScrollView::addContentOffsetObserver(std::function<void(Point)> observer) {
  // Both maps draw ids from one counter, so removeObserver can erase from both without hitting
  // another observer.
  ObserverId id = next_observer_++;
  offset_observers_[id] = std::move(observer);
  return id;
}

ScrollView::ObserverId ScrollView::addContentSizeObserver(std::function<void(Size)> observer) {
  ObserverId id = next_observer_++;
  size_observers_[id] = std::move(observer);
  return id;
}

void ScrollView::removeObserver(ObserverId id) {
  offset_observers_.erase(id);
  size_observers_.erase(id);
}

Point ScrollView::restingOffset(Point from, Point velocity) const {
  // Where the content coasts to when its speed decays by the rate every millisecond.
  double coast = deceleration_rate_ / (1 - deceleration_rate_) / 1000;
  // With a rate of 0.998 the factor is 0.998 / 0.002 / 1000 = 0.499, so 1000 points per second
  // coast 499 points. The rate must stay below 1.
  Point target = from + velocity * coast;
  if (paging_) {
    Rect b = bounds();
    Point start = drag_start_offset_;
    // Moves at most one page from where the drag began. With pages of 375 and a start at 375, a
    // slow release at 500 has moved 0.33 and returns to page 1, while 400 points per second from
    // there goes on to page 2.
    auto page = [](double at, double start_at, double v, double size) {
      if (size <= 0) return at;
      double current = std::round(start_at / size);
      double moved = (at - start_at) / size;
      if (v > 300 || moved > 0.5)
        current += 1;
      else if (v < -300 || moved < -0.5)
        current -= 1;
      return current * size;
    };
    target = {page(from.x, start.x, velocity.x, b.width()),
              page(from.y, start.y, velocity.y, b.height())};
  }
  return clamp(target);
}

void ScrollView::handlePan(PanGestureRecognizer& pan) {
  using State = GestureRecognizer::State;
  switch (pan.state()) {
    case State::Began: {
      // A touch catches content that is still moving, and the drag then starts from the offset
      // where it stopped.
      stopMotion();
      dragging_ = true;
      drag_start_offset_ = contentOffset();
      if (auto d = delegate()) d->scrollViewWillBeginDragging(*this);
      [[fallthrough]];
    }
    case State::Changed: {
      Point t = pan.translationInView(nullptr);
      // The translation is applied to the offset at the drag's start, not to the current one, so
      // clamped or altered offsets do not add up. A finger moved up by 50 raises the offset by 50.
      Point p = drag_start_offset_;
      if (scrollsHorizontally()) p.x -= t.x;
      if (scrollsVertically()) p.y -= t.y;
      if (!bounces_) p = clamp(p);
      Rect b = bounds();
      b.origin = p;
      setBounds(b);
      break;
    }
    case State::Ended:
    case State::Cancelled: {
      if (!dragging_) return;
      dragging_ = false;
      // Negated because the content offset runs against the finger.
      Point v = pan.velocityInView(nullptr) * -1;
      if (pan_->releasedAfterHold() || pan.state() == State::Cancelled) v = {};
      if (!scrollsHorizontally()) v.x = 0;
      if (!scrollsVertically()) v.y = 0;
      if (v.length() < kRestingSpeed) v = {};
      Point from = contentOffset();
      Point target = restingOffset(from, v);
      // The delegate may rewrite the target, and its value is used without another clamp.
      if (auto d = delegate()) d->scrollViewWillEndDragging(*this, v, &target);
      bool outside = clamp(from) != from;
      bool moves = target != from;
      if (auto d = delegate()) d->scrollViewDidEndDragging(*this, moves);
      if (!moves) return;
      double duration = kBounceSeconds;
      // Content released outside its range returns in the fixed bounce time. Otherwise, 1000
      // points per second at a rate of 0.998 take about 2650 ms to fall to 5, giving 2.65 s,
      // within the limits of 0.4 and 3.
      if (!outside && v.length() > 0) {
        // The time the decaying speed takes to fall to the resting speed.
        double ms = std::log(kRestingSpeed / v.length()) / std::log(deceleration_rate_);
        duration = std::clamp(ms / 1000, kBounceSeconds, 3.0);
      }
      startMotion(target, duration, true);
      break;
    }
    default:
      break;
  }
}

void ScrollView::startMotion(Point target, double duration, bool deceleration) {
  stopMotion();
  motion_from_ = contentOffset();
  motion_to_ = target;
  motion_start_ = Window::now();
  motion_duration_ = duration;
  decelerating_ = deceleration;
  animating_ = !deceleration;
  // The number identifies this motion; a tick carrying an older one does nothing.
  uint64_t generation = ++motion_generation_;
  std::weak_ptr<View> weak = weakSelf();
  motion_timer_ = internal::runAfter(kFrame, [weak, generation] {
    if (auto self = std::static_pointer_cast<ScrollView>(weak.lock())) self->tick(generation);
  });
}

// Cancelling the timer covers a waiting tick, and the new generation covers one that is running
// now and would otherwise reschedule itself. The delegate is not told.
void ScrollView::stopMotion() {
  if (motion_timer_) internal::cancelRun(motion_timer_);
  motion_timer_ = 0;
  ++motion_generation_;
  decelerating_ = animating_ = false;
}

void ScrollView::tick(uint64_t generation) {
  if (generation != motion_generation_) return;
  motion_timer_ = 0;
  // Progress comes from the clock and not from counting ticks, so a late tick catches up instead
  // of lengthening the motion.
  double t = motion_duration_ > 0 ? (Window::now() - motion_start_) / motion_duration_ : 1;
  t = std::clamp(t, 0.0, 1.0);
  Point p = motion_from_ + (motion_to_ - motion_from_) * easeOut(t);
  // Lands on the exact target, free of rounding.
  if (t >= 1) p = motion_to_;
  Rect b = bounds();
  b.origin = p;
  // Goes past the override and notifies by hand, so a tick that leaves the origin unchanged still
  // reports, and one that changes it reports once.
  View::setBounds(b);
  notifyOffset();
  if (generation != motion_generation_) return;  // a delegate started something else
  if (t < 1) {
    std::weak_ptr<View> weak = weakSelf();
    motion_timer_ = internal::runAfter(kFrame, [weak, generation] {
      if (auto self = std::static_pointer_cast<ScrollView>(weak.lock())) self->tick(generation);
    });
    return;
  }
  bool was_decelerating = decelerating_;
  // Cleared before the delegate is called, so it sees the view at rest and may start another
  // motion without having its flags wiped afterwards.
  decelerating_ = animating_ = false;
  if (auto d = delegate()) {
    if (was_decelerating) {
      d->scrollViewDidEndDecelerating(*this);
    } else {
      d->scrollViewDidEndScrollingAnimation(*this);
    }
  }
}

void ScrollView::setZoomScale(double scale, bool animated) {
  // The inner max covers a maximum below the minimum, a range std::clamp does not allow; the
  // minimum then wins.
  scale = std::clamp(scale, min_zoom_, std::max(min_zoom_, max_zoom_));
  auto d = delegate();
  auto target = d ? d->viewForZooming(*this) : nullptr;
  // Without a delegate or a view to zoom, the stored scale stays unchanged.
  if (!target) return;
  zoom_scale_ = scale;
  zooming_ = true;
  Size base = target->bounds().size;
  auto apply = [&] {
    target->setTransform(AffineTransform::scale(scale, scale));
    Rect f = target->frame();
    // The zoomed view sits at the content's origin.
    target->setCenter({f.width() / 2, f.height() / 2});
  };
  if (animated) {
    animate(0.3, apply);
  } else {
    apply();
  }
  // Computed from the size in the view's own bounds: 200 by 100 at scale 2 gives 400 by 200. Size
  // observers run while zooming_ is still set, and the delegate hears of the zoom after it is
  // cleared.
  setContentSize({base.width * scale, base.height * scale});
  zooming_ = false;
  d->scrollViewDidZoom(*this);
}

// With passes_touches_ off, this and the three handlers below drop the touches here instead of
// handing them to the base class.
void ScrollView::touchesBegan(const Touches& touches) {
  if (passes_touches_) View::touchesBegan(touches);
}
void ScrollView::touchesMoved(const Touches& touches) {
  if (passes_touches_) View::touchesMoved(touches);
}
void ScrollView::touchesEnded(const Touches& touches) {
  if (passes_touches_) View::touchesEnded(touches);
}
void ScrollView::touchesCancelled(const Touches& touches) {
  if (passes_touches_) View::touchesCancelled(touches);
}

}  // namespace ui
