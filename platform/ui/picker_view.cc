// Picker views: wheels of labels around the selected row, turned by drags and taps.
#include "platform/ui/picker_view.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/gesture.h"

namespace ui {
namespace {
// With 2, a wheel gets up to five labels. Near the first or last row it gets fewer, since rows do
// not wrap around.
constexpr int kRowsAround = 2;  // shown above and below the selection
}  // namespace

// Clipping matters when rows are tall: five rows of 60 need 300 points and would otherwise spill
// out of a 200-point picker.
PickerView::PickerView(const Rect& frame) : View(frame) { setClipsToBounds(true); }

// The indicator and recognizers are made here rather than in the constructor because their
// handlers need a weak pointer to the picker, which exists only once a shared pointer owns it.
// Both handlers end in userSelect, the path that tells the delegate.
void PickerView::didBecomeShared() {
  View::didBecomeShared();
  indicator_ = make<View>();
  indicator_->setBackgroundColor(Color::gray().withAlpha(0.12));
  indicator_->layer().setCornerRadius(8);
  indicator_->setUserInteractionEnabled(false);
  addSubview(indicator_);
  // The handlers hold the picker weakly, so they do not keep it alive, and they return at once
  // when it is gone.
  std::weak_ptr<View> weak = weakSelf();
  auto pan = std::make_shared<PanGestureRecognizer>([weak](GestureRecognizer& g) {
    auto self = std::static_pointer_cast<PickerView>(weak.lock());
    if (!self) return;
    auto& p = static_cast<PanGestureRecognizer&>(g);
    using State = GestureRecognizer::State;
    if (p.state() == State::Began) {
      // Location minus translation is where the finger first went down, so the drag belongs to
      // that column even if it has since moved over another.
      Point start = p.locationInView(self.get()) - p.translationInView(self.get());
      self->drag_component_ = self->componentAt(start);
      if (self->drag_component_ >= 0) {
        // Every later row is computed from this one and the total translation, so rounding errors
        // do not add up during the drag.
        self->drag_start_row_ = self->selectedRow(self->drag_component_);
      }
    }
    int64_t c = self->drag_component_;
    if (c < 0) return;
    double h = self->rowHeight(c);
    // Dragging up gives a negative y and so a higher row: from row 0, -120 points with 40-point
    // rows gives 0 - (-3) = 3. Rounding turns the wheel at half a row.
    int64_t row = self->drag_start_row_ -
                  static_cast<int64_t>(std::lround(p.translationInView(self.get()).y / h));
    // The inner max keeps the upper bound at 0 for an empty component, because std::clamp requires
    // its bounds in order.
    row = std::clamp<int64_t>(row, 0, std::max<int64_t>(0, self->numberOfRows(c) - 1));
    if (p.state() == State::Ended) {
      // Cleared before userSelect, since that calls out to the delegate.
      self->drag_component_ = -1;
      self->userSelect(row, c);
    } else if (p.state() == State::Cancelled) {
      self->drag_component_ = -1;
      // A cancelled drag goes back to its first row, and the delegate is not told.
      self->selectRow(self->drag_start_row_, c);
    } else {
      // While the finger moves the wheel only turns; the delegate hears once, when the drag ends.
      self->selectRow(row, c);
    }
  });
  addGestureRecognizer(pan);
  auto tap = std::make_shared<TapGestureRecognizer>([weak](GestureRecognizer& g) {
    auto self = std::static_pointer_cast<PickerView>(weak.lock());
    if (!self) return;
    Point p = g.locationInView(self.get());
    int64_t c = self->componentAt(p);
    if (c < 0 || self->numberOfRows(c) == 0) return;
    double h = self->rowHeight(c);
    double mid = self->bounds().height() / 2;
    // Floor, not truncation, is needed above the middle. With height 200 and 40-point rows the
    // selected row spans 80 to 120: a tap at 140 gives 1.5, so 1, and one at 70 gives -0.25, so
    // -1.
    int64_t offset = static_cast<int64_t>(std::floor((p.y - (mid - h / 2)) / h));
    int64_t row = std::clamp<int64_t>(self->selectedRow(c) + offset, 0, self->numberOfRows(c) - 1);
    self->userSelect(row, c);
  });
  addGestureRecognizer(tap);
}

void PickerView::setDataSource(std::weak_ptr<PickerViewDataSource> d) {
  data_source_ = std::move(d);
  reloadAllComponents();
}

// Titles, row heights and widths come from the delegate, so a new one means rebuilding the wheels
// just as a new data source does.
void PickerView::setDelegate(std::weak_ptr<PickerViewDelegate> d) {
  delegate_ = std::move(d);
  reloadAllComponents();
}

int64_t PickerView::numberOfRows(int64_t component) const {
  if (component < 0 || component >= numberOfComponents()) return 0;
  return rows_[component];
}

// The minimum of 1 keeps the drag and tap handlers from dividing by zero. The const_cast is there
// because delegate methods take a mutable picker.
double PickerView::rowHeight(int64_t component) const {
  auto d = delegate();
  auto self = const_cast<PickerView*>(this);
  return std::max(
      1.0,
      (d ? d->rowHeightForComponent(*self, component) : std::nullopt).value_or(kDefaultRowHeight));
}

int64_t PickerView::selectedRow(int64_t component) const {
  if (component < 0 || component >= numberOfComponents() || rows_[component] == 0) return -1;
  return selected_[component];
}

void PickerView::selectRow(int64_t row, int64_t component, bool /*animated*/) {
  if (component < 0 || component >= numberOfComponents() || rows_[component] == 0) return;
  selected_[component] = std::clamp<int64_t>(row, 0, rows_[component] - 1);
  showWheel(component);
}

// The delegate gets the stored, clamped row rather than the argument. The selection is already in
// place by then, so the delegate may read it or reload another component from its callback.
void PickerView::userSelect(int64_t row, int64_t component) {
  if (component < 0 || component >= numberOfComponents() || rows_[component] == 0) return;
  selectRow(row, component);
  if (auto d = delegate()) d->didSelectRow(*this, selected_[component], component);
}

// Rows are counted in component order after both vectors have their size, so a data source may ask
// for the selection of an earlier column while counting a later one. Old selections are kept where
// they still fit. Without a data source no components remain.
void PickerView::reloadAllComponents() {
  auto ds = dataSource();
  int64_t n = ds ? std::max<int64_t>(0, ds->numberOfComponents(*this)) : 0;
  rows_.assign(n, 0);
  selected_.resize(n, 0);
  for (int64_t c = 0; c < n; ++c) rows_[c] = std::max<int64_t>(0, ds->numberOfRows(*this, c));
  for (int64_t c = 0; c < n; ++c)
    selected_[c] = std::clamp<int64_t>(selected_[c], 0, std::max<int64_t>(0, rows_[c] - 1));
  rebuild();
}

// Recounts one component and leaves the others alone; a selection past the new end moves to the
// last row.
void PickerView::reloadComponent(int64_t component) {
  auto ds = dataSource();
  if (!ds || component < 0 || component >= numberOfComponents()) return;
  rows_[component] = std::max<int64_t>(0, ds->numberOfRows(*this, component));
  selected_[component] =
      std::clamp<int64_t>(selected_[component], 0, std::max<int64_t>(0, rows_[component] - 1));
  showWheel(component);
}

std::string PickerView::titleFor(int64_t row, int64_t component) const {
  auto d = delegate();
  if (!d || row < 0 || row >= numberOfRows(component)) return {};
  return d->titleForRow(*const_cast<PickerView*>(this), row, component).value_or("");
}

// Components without a width from the delegate share what the fixed ones leave: in 375 points, two
// flexible columns get 187.5 each, while one fixed at 100 leaves 275 for the other. If the fixed
// widths use up everything, the share is 0.
Rect PickerView::rectForComponent(int64_t component) const {
  Rect b = bounds();
  int64_t n = numberOfComponents();
  if (component < 0 || component >= n) return Rect::null();
  auto d = delegate();
  auto self = const_cast<PickerView*>(this);
  std::vector<double> widths(n);
  double fixed = 0;
  int64_t flexible = 0;
  for (int64_t c = 0; c < n; ++c) {
    auto w = d ? d->widthForComponent(*self, c) : std::nullopt;
    // -1 marks a flexible column in the sums below.
    widths[c] = w.value_or(-1);
    if (w)
      fixed += *w;
    else
      ++flexible;
  }
  double share = flexible ? std::max(0.0, b.width() - fixed) / flexible : 0;
  double x = 0;
  for (int64_t c = 0; c < component; ++c) x += widths[c] < 0 ? share : widths[c];
  return {x, 0, widths[component] < 0 ? share : widths[component], b.height()};
}

int64_t PickerView::componentAt(Point p) const {
  for (int64_t c = 0; c < numberOfComponents(); ++c) {
    Rect r = rectForComponent(c);
    // The right edge is excluded, so a point on the border between two columns belongs to the
    // right one.
    if (p.x >= r.minX() && p.x < r.maxX()) return c;
  }
  return -1;
}

void PickerView::rebuild() {
  for (auto& w : wheels_) w.view->removeFromSuperview();
  wheels_.clear();
  for (int64_t c = 0; c < numberOfComponents(); ++c) {
    Wheel w;
    w.view = make<View>();
    w.view->setUserInteractionEnabled(false);
    addSubview(w.view);
    // The wheel must be in the list before showWheel, which ignores an index past its end.
    wheels_.push_back(std::move(w));
    showWheel(c);
  }
  setNeedsLayout();
}

// Replaces a wheel's labels instead of moving them, so titles are asked for again on each call.
// The frame is set even when the component has no rows.
void PickerView::showWheel(int64_t c) {
  if (c < 0 || c >= static_cast<int64_t>(wheels_.size())) return;
  Wheel& w = wheels_[c];
  for (auto& l : w.labels) l->removeFromSuperview();
  w.labels.clear();
  Rect r = rectForComponent(c);
  w.view->setFrame(r);
  if (rows_[c] == 0) return;
  double h = rowHeight(c);
  double mid = r.height() / 2;
  for (int64_t k = -kRowsAround; k <= kRowsAround; ++k) {
    int64_t row = selected_[c] + k;
    if (row < 0 || row >= rows_[c]) continue;
    auto l = make<Label>();
    l->setText(titleFor(row, c));
    l->setTextAlignment(TextAlignment::Center);
    l->setFont(Font::system(k == 0 ? 21 : 19));
    l->setTextColor(k == 0 ? Color::black() : Color::gray());
    // With height 200 and 40-point rows, k = 0 lies at y 80, k = -2 at 0 and k = 2 at 160.
    l->setFrame({0, mid - h / 2 + k * h, r.width(), h});
    w.view->addSubview(l);
    w.labels.push_back(l);
  }
}

std::vector<std::shared_ptr<Label>> PickerView::visibleLabels(int64_t component) const {
  if (component < 0 || component >= static_cast<int64_t>(wheels_.size())) return {};
  return wheels_[component].labels;
}

void PickerView::layoutSubviews() {
  Rect b = bounds();
  // One indicator spans all columns, so its height follows the first one. The 16 below is the
  // margin of 8 on both sides.
  double h = numberOfComponents() ? rowHeight(0) : kDefaultRowHeight;
  indicator_->setFrame({8, b.height() / 2 - h / 2, std::max(0.0, b.width() - 16), h});
  for (int64_t c = 0; c < numberOfComponents(); ++c) showWheel(c);
}

}  // namespace ui
