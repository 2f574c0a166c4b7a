// Page controls: dots and taps that turn one page.
#include "platform/ui/page_control.h"

#include <algorithm>

namespace ui {

// Keeps one small round view per page and recolours or rebuilds the row as the settings change. A
// new page count or single-page setting goes through rebuild(), while a new page or colour only
// needs paint(). The current page is held within the page range, and 0 when there are no pages.
// Value-changed is sent for taps, not for setCurrentPage() calls from code.
PageControl::PageControl(const Rect& frame) : Control(frame) {}

Size PageControl::sizeForNumberOfPages(int64_t n) const {
  if (n <= 0) return {0, 0};
  // Gaps lie only between dots: three pages take 3 * 7 + 2 * 9 = 39 points.
  return {n * kDot + (n - 1) * kSpacing, 37};
}

void PageControl::setNumberOfPages(int64_t n) {
  pages_ = std::max<int64_t>(0, n);
  current_ = std::clamp<int64_t>(current_, 0, std::max<int64_t>(0, pages_ - 1));
  rebuild();
}

void PageControl::setCurrentPage(int64_t p) {
  current_ = std::clamp<int64_t>(p, 0, std::max<int64_t>(0, pages_ - 1));
  paint();
}

void PageControl::setHidesForSinglePage(bool h) {
  hides_single_ = h;
  rebuild();
}

void PageControl::setPageIndicatorTintColor(std::optional<Color> c) {
  tint_ = c;
  paint();
}

void PageControl::setCurrentPageIndicatorTintColor(std::optional<Color> c) {
  current_tint_ = c;
  paint();
}

void PageControl::rebuild() {
  for (auto& d : dots_) d->removeFromSuperview();
  dots_.clear();
  for (int64_t i = 0; i < pages_; ++i) {
    auto d = make<View>(Rect{0, 0, kDot, kDot});
    d->layer().setCornerRadius(kDot / 2);
    // Touches have to reach the control itself, not a dot.
    d->setUserInteractionEnabled(false);
    addSubview(d);
    dots_.push_back(d);
  }
  setHidden(hides_single_ && pages_ <= 1);
  paint();
  setNeedsLayout();
}

void PageControl::paint() {
  for (int64_t i = 0; i < static_cast<int64_t>(dots_.size()); ++i) {
    dots_[i]->setBackgroundColor(i == current_ ? currentPageIndicatorTintColor()
                                               : pageIndicatorTintColor());
  }
}

void PageControl::layoutSubviews() {
  Rect b = bounds();
  Size s = sizeForNumberOfPages(pages_);
  double x = (b.width() - s.width) / 2;
  for (auto& d : dots_) {
    d->setFrame({x, (b.height() - kDot) / 2, kDot, kDot});
    x += kDot + kSpacing;
  }
}

void PageControl::touchesEnded(const Touches& touches) {
  // Read before the base class handles the end of the touch, as tracking may be over afterwards.
  bool tracking = isTracking();
  Control::touchesEnded(touches);
  if (!tracking || touches.empty() || pages_ == 0) return;
  Point p = touches.front()->locationInView(this);
  if (!bounds().contains(p)) return;
  double current_x = current_ < static_cast<int64_t>(dots_.size()) ? dots_[current_]->frame().midX()
                                                                   : bounds().midX();
  int64_t next = p.x > current_x ? current_ + 1 : current_ - 1;
  // A tap beyond either end clamps back to the current page, so no event is sent.
  next = std::clamp<int64_t>(next, 0, pages_ - 1);
  if (next == current_) return;
  setCurrentPage(next);
  sendActionsForControlEvents(kValueChanged);
}

}  // namespace ui
