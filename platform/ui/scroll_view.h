// A scroll view: a window onto content larger than itself. The content offset is the bounds'
// origin; dragging (its own pan recogniser) moves it, and on release it decelerates, pages or
// springs back inside the insets frame by frame on the project clock. Observers hear every change
// of offset and content size; the delegate hears dragging, deceleration and zoom.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/ui/animation.h"
#include "platform/ui/gesture.h"
#include "platform/ui/view.h"

namespace ui {

class ScrollView;

class ScrollViewDelegate {
 public:
  virtual ~ScrollViewDelegate() = default;
  virtual void scrollViewDidScroll(ScrollView& /*s*/) {}
  virtual void scrollViewWillBeginDragging(ScrollView& /*s*/) {}
  // `targetContentOffset` may be changed to stop elsewhere.
  virtual void scrollViewWillEndDragging(ScrollView& /*s*/, Point /*velocity*/,
                                         Point* /*targetContentOffset*/) {}
  virtual void scrollViewDidEndDragging(ScrollView& /*s*/, bool /*willDecelerate*/) {}
  virtual void scrollViewDidEndDecelerating(ScrollView& /*s*/) {}
  virtual void scrollViewDidEndScrollingAnimation(ScrollView& /*s*/) {}
  virtual std::shared_ptr<View> viewForZooming(ScrollView& /*s*/) { return nullptr; }
  virtual void scrollViewDidZoom(ScrollView& /*s*/) {}
};

enum class IndicatorStyle { Default, Black, White };

// The pan of a scroll view: it gives way (fails) when the finger moves mostly along an axis the
// view does not scroll, so that a row swipe or an enclosing scroll view can take the touch.
class ScrollPanGestureRecognizer : public PanGestureRecognizer {
 public:
  using PanGestureRecognizer::PanGestureRecognizer;
  std::function<bool(Point delta)> acceptsMovement;
  // The finger stood still for a moment before it lifted: the release throws nothing.
  bool releasedAfterHold() const { return held_; }

 protected:
  void touchesBegan(const Touches& touches) override;
  void touchesMoved(const Touches& touches) override;
  void touchesEnded(const Touches& touches) override;

 private:
  Point start_;
  double last_move_time_ = 0;
  bool held_ = false;
};

class ScrollView : public View {
 public:
  explicit ScrollView(const Rect& frame = {});
  ~ScrollView() override;

  Size contentSize() const { return content_size_; }
  void setContentSize(Size s);
  Point contentOffset() const { return bounds().origin; }
  void setContentOffset(Point p) { setContentOffset(p, false); }
  // Animated: moves there over 0.3 s on the clock, telling didScroll at each frame and
  // didEndScrollingAnimation at the end.
  void setContentOffset(Point p, bool animated);
  EdgeInsets contentInset() const { return content_inset_; }
  void setContentInset(const EdgeInsets& e);
  // The insets the offset is confined by (the content inset; the safe area is not added).
  EdgeInsets adjustedContentInset() const { return content_inset_; }
  // Brings `rect` (content space) into view.
  void scrollRectToVisible(const Rect& rect, bool animated);

  // The reachable offsets: from (-inset.left, -inset.top) to the content's far edge plus the
  // insets, never below the minimum.
  Point minimumContentOffset() const;
  Point maximumContentOffset() const;

  bool isScrollEnabled() const { return scroll_enabled_; }
  void setScrollEnabled(bool e);
  bool isPagingEnabled() const { return paging_; }
  void setPagingEnabled(bool p) { paging_ = p; }
  bool bounces() const { return bounces_; }
  void setBounces(bool b) { bounces_ = b; }
  bool alwaysBounceVertical() const { return always_bounce_vertical_; }
  void setAlwaysBounceVertical(bool b) { always_bounce_vertical_ = b; }
  bool alwaysBounceHorizontal() const { return always_bounce_horizontal_; }
  void setAlwaysBounceHorizontal(bool b) { always_bounce_horizontal_ = b; }
  bool showsVerticalScrollIndicator() const { return shows_vertical_; }
  void setShowsVerticalScrollIndicator(bool s) { shows_vertical_ = s; }
  bool showsHorizontalScrollIndicator() const { return shows_horizontal_; }
  void setShowsHorizontalScrollIndicator(bool s) { shows_horizontal_ = s; }
  IndicatorStyle indicatorStyle() const { return indicator_style_; }
  void setIndicatorStyle(IndicatorStyle s) { indicator_style_ = s; }
  bool scrollsToTop() const { return scrolls_to_top_; }
  void setScrollsToTop(bool s) { scrolls_to_top_ = s; }
  // The fraction of velocity kept per millisecond while decelerating.
  double decelerationRate() const { return deceleration_rate_; }
  void setDecelerationRate(double r) { deceleration_rate_ = r; }

  bool isDragging() const { return dragging_; }
  bool isDecelerating() const { return decelerating_; }
  bool isTracking() const { return dragging_; }

  // Zoom: scales the delegate's view for zooming; the content size follows its scaled frame.
  double zoomScale() const { return zoom_scale_; }
  void setZoomScale(double scale, bool animated = false);
  double minimumZoomScale() const { return min_zoom_; }
  void setMinimumZoomScale(double s) { min_zoom_ = s; }
  double maximumZoomScale() const { return max_zoom_; }
  void setMaximumZoomScale(double s) { max_zoom_ = s; }
  bool isZooming() const { return zooming_; }

  std::shared_ptr<ScrollViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<ScrollViewDelegate> d) { delegate_ = std::move(d); }
  const std::shared_ptr<ScrollPanGestureRecognizer>& panGestureRecognizer() const { return pan_; }

  // Observers of the offset and of the content size, called after each change with the new
  // value; ids remove them.
  using ObserverId = uint64_t;
  ObserverId addContentOffsetObserver(std::function<void(Point)> observer);
  ObserverId addContentSizeObserver(std::function<void(Size)> observer);
  void removeObserver(ObserverId id);

  void setBounds(const Rect& r) override;
  // Touches are not passed on to the views behind a scroll view unless this is set.
  bool passesTouchesToNextResponder() const { return passes_touches_; }
  void setPassesTouchesToNextResponder(bool p) { passes_touches_ = p; }
  void touchesBegan(const Touches& touches) override;
  void touchesMoved(const Touches& touches) override;
  void touchesEnded(const Touches& touches) override;
  void touchesCancelled(const Touches& touches) override;

 protected:
  void didBecomeShared() override;
  // After the offset changed (bounds moved); subclasses lay out what came into view.
  virtual void contentOffsetDidChange() {}
  // The offset where a release with `velocity` (points per second) comes to rest.
  Point restingOffset(Point from, Point velocity) const;
  bool scrollsVertically() const;
  bool scrollsHorizontally() const;

 private:
  void handlePan(PanGestureRecognizer& pan);
  void startMotion(Point target, double duration, bool deceleration);
  void stopMotion();
  void tick(uint64_t generation);
  Point clamp(Point p) const;
  void notifyOffset();

  Size content_size_;
  EdgeInsets content_inset_;
  bool scroll_enabled_ = true;
  bool paging_ = false;
  bool bounces_ = true;
  bool always_bounce_vertical_ = false;
  bool always_bounce_horizontal_ = false;
  bool shows_vertical_ = true;
  bool shows_horizontal_ = true;
  bool scrolls_to_top_ = true;
  bool passes_touches_ = false;
  IndicatorStyle indicator_style_ = IndicatorStyle::Default;
  double deceleration_rate_ = 0.998;
  bool dragging_ = false;
  bool decelerating_ = false;
  bool animating_ = false;
  double zoom_scale_ = 1, min_zoom_ = 1, max_zoom_ = 1;
  bool zooming_ = false;
  Point drag_start_offset_;
  std::weak_ptr<ScrollViewDelegate> delegate_;
  std::shared_ptr<ScrollPanGestureRecognizer> pan_;
  // The running motion (deceleration, bounce-back or animated offset).
  Point motion_from_, motion_to_;
  double motion_start_ = 0, motion_duration_ = 0;
  uint64_t motion_generation_ = 0;
  uint64_t motion_timer_ = 0;
  std::map<ObserverId, std::function<void(Point)>> offset_observers_;
  std::map<ObserverId, std::function<void(Size)>> size_observers_;
  ObserverId next_observer_ = 1;
};

}  // namespace ui
