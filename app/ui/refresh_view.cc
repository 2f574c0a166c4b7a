// The pull-to-refresh header, the load-more footer and their attachment to scroll views.
#include "app/ui/refresh_view.h"

#include <algorithm>
#include <cmath>

#include "app/foundation/screen_metrics.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "app/foundation/vl_display.h"
#include "app/ui/lable.h"
#include "app/ui/loadings.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/ui/animation.h"
#include "platform/ui/image.h"

namespace {

// The lookups and the setters below share these keys. Each key must keep its one stored type, a
// shared pointer to the header or to the footer.
constexpr char kRefreshSlot[] = "vl_refresh_vieu";
constexpr char kLoadSlot[] = "vl_load_vieu";

// Gives back a copy of the held pointer. A scroll view with nothing attached yields null, so
// callers can test the result directly.
template <class T>
std::shared_ptr<T> slotOf(ui::ScrollView& scroll, const char* key) {
  auto* held = scroll.findSlot<std::shared_ptr<T>>(key);
  return held ? *held : nullptr;
}

// The scroll view must already be owned by a shared pointer, so nothing can be attached from
// inside its constructor. The cast is needed because the shared pointer comes back as a base type.
std::shared_ptr<ui::ScrollView> asScroll(ui::ScrollView& scroll) {
  return std::static_pointer_cast<ui::ScrollView>(scroll.shared_from_this());
}

}  // namespace

// ---- Header ---------------------------------------------------------------------------

VLRefreshView::VLRefreshView() {
  // This picture stays only when there are no loading frames; otherwise setState(0) in configure
  // replaces it with the first frame.
  show_vieu = ui::make<ui::ImageView>(ui::Image::named("fish"));
  show_vieu->setContentMode(ui::ContentMode::ScaleAspectFit);
  covr_vieu = ui::make<ui::View>();
}

VLRefreshView::~VLRefreshView() {
  // The header can go before its scroll view does, so its observer is taken off by id. If the
  // scroll view went first there is nothing left to remove.
  if (auto scroll = scoll_vieu.lock()) scroll->removeObserver(offset_observer_);
  base::log_info("ui", "---VLRefreshView--destoried---");
}

void VLRefreshView::configure(const std::shared_ptr<ui::ScrollView>& scroll,
                              const std::shared_ptr<VLLoadView>& load) {
  // A header on a living scroll view ignores the call, so its observers are never added twice. The
  // return also comes before load_vieu is stored, so the caller has to link a footer that arrives
  // later.
  if (!scroll || !scoll_vieu.expired()) return;
  auto self = std::static_pointer_cast<VLRefreshView>(shared_from_this());
  scroll->addSubview(self);
  if (!show_vieu->superview()) addSubview(show_vieu);
  if (!covr_vieu->superview()) addSubview(covr_vieu);
  scoll_vieu = scroll;
  load_vieu = load;
  covr_vieu->setBackgroundColor(scroll->backgroundColor());
  const ui::EdgeInsets inset = scroll->contentInset();
  // The taller header is for a list that starts at the very top of its parent on a notched screen.
  // The pull needed to refresh stays at kThreshold either way.
  const double h = VLIsNotched() && scroll->frame().y() < 1 ? 85 : kThreshold;
  const double w = scroll->bounds().width();
  // The header ends where the content begins, at y 0. Starting at minus the left inset lines it up
  // with the visible edge of a list at rest: with an inset of 10 it starts at -10.
  setFrame({-inset.left, -h, w, h});
  // Fills the strip just above the header with the list's own background. With a top inset of 20
  // and a height of 65 it covers content from -85 to -65, which is what an open header leaves in
  // view above itself.
  covr_vieu->setFrame({0, -inset.top, w, inset.top});
  show_vieu->setFrame({w / 2 - 51, h - 50, 102, 42});
  // The scroll view keeps these callbacks, so they hold the header weakly and do nothing once it
  // is gone.
  std::weak_ptr<VLRefreshView> weak = self;
  offset_observer_ = scroll->addContentOffsetObserver([weak](ui::Point) {
    if (auto s = weak.lock()) s->offsetChanged();
  });
  scroll->panGestureRecognizer()->addAction([weak](ui::GestureRecognizer& g) {
    if (auto s = weak.lock()) s->panChanged(g.state());
  });
  setState(0);
}

// Adding the top inset makes rest read as 0 whatever the inset: with an inset of 20, an offset of
// -85 is a pull of -65. A lost scroll view also reads as rest, so nothing is triggered.
double VLRefreshView::pull() const {
  auto scroll = scoll_vieu.lock();
  return scroll ? scroll->contentOffset().y + scroll->contentInset().top : 0;
}

void VLRefreshView::offsetChanged() {
  // While refreshing, displayCount chooses the frame; the pull must not overwrite it.
  if (state != 0) return;
  const double d = pull();
  if (d >= 0) return;
  const auto& frames = VLLoadings::loadings();
  if (frames.empty()) return;
  // Maps the pull to a frame: 32.5 points give 0.5, halfway through the animation. From 65 points
  // on the ratio is 1, whose index would be one past the end, hence the cap.
  const double ratio = std::min(1.0, std::fabs(d) / kThreshold);
  const size_t index =
      std::min(static_cast<size_t>(ratio * VLLoadings::kFrameCount), VLLoadings::kFrameCount - 1);
  // The second cap covers a loaded list with fewer frames than kFrameCount.
  show_vieu->setImage(frames[std::min(index, frames.size() - 1)]);
}

void VLRefreshView::panChanged(ui::GestureRecognizer::State gesture) {
  if (state != 0) return;
  // The header and the footer never load together by gesture: this waits for the footer, and the
  // footer asks headerRefreshing.
  if (auto load = load_vieu.lock(); load && load->state == 1) return;
  if (!target.answers()) return;
  const double d = pull();
  // The sign is checked as well as the size, because a list scrolled 200 points down also has an
  // absolute value above the threshold. Letting go at -64 does nothing; at -65 it refreshes.
  if (d > 0 || std::fabs(d) < kThreshold) return;
  if (gesture == ui::GestureRecognizer::State::Ended) animationAndRefresh();
}

void VLRefreshView::animationAndRefresh() {
  // Set before the posted work runs, so a second pull cannot start another refresh in between.
  setState(1);
  std::weak_ptr<VLRefreshView> weak = std::static_pointer_cast<VLRefreshView>(shared_from_this());
  // Opening waits for a later turn of the main loop, after the pan callback that led here has
  // returned.
  base::RunLoop::main().post([weak] {
    auto self = weak.lock();
    if (!self) return;
    ui::animate(
        0.35,
        [weak] {
          auto s = weak.lock();
          auto scroll = s ? s->scoll_vieu.lock() : nullptr;
          if (!scroll) return;
          // Keeps the inset from before the opening; hasRefreshDone puts exactly this back.
          s->scroll_edge = scroll->contentInset();
          ui::EdgeInsets open = s->scroll_edge;
          open.top += kThreshold;
          scroll->setContentInset(open);
          // Scrolls to the new top so that the header shows: an inset of 20 becomes 85 and the
          // offset -85.
          scroll->setContentOffset({scroll->contentOffset().x, -open.top});
        },
        [weak](bool) {
          if (auto s = weak.lock()) s->target.send();
        });
  });
}

void VLRefreshView::refresh() {
  setState(1);
  // The inset is not changed here, but it must still be stored before the call is sent, since
  // hasRefreshDone restores scroll_edge even if the target finishes at once.
  if (auto scroll = scoll_vieu.lock()) scroll_edge = scroll->contentInset();
  target.send();
}

// Expects refresh or animationAndRefresh to have run first, as they store the inset restored here.
// The state stays 1 until the animation ends, so no new pull is accepted while the header closes.
void VLRefreshView::hasRefreshDone() {
  std::weak_ptr<VLRefreshView> weak = std::static_pointer_cast<VLRefreshView>(shared_from_this());
  ui::animate(
      0.5,
      [weak] {
        auto s = weak.lock();
        auto scroll = s ? s->scoll_vieu.lock() : nullptr;
        if (!scroll) return;
        scroll->setContentInset(s->scroll_edge);
        // The list goes back up over the header; left where the open header had it, the header
        // would stay in sight until the next touch.
        if (!scroll->isDragging() && scroll->contentOffset().y < -s->scroll_edge.top)
          scroll->setContentOffset({scroll->contentOffset().x, -s->scroll_edge.top});
      },
      [weak](bool) {
        if (auto s = weak.lock()) s->setState(0);
      });
}

void VLRefreshView::setState(int64_t value) {
  state = value;
  if (state == 0) {
    // The display is paused and kept, so the next refresh resumes it instead of making another.
    if (display) display->pause();
    const auto& frames = VLLoadings::loadings();
    if (!frames.empty()) show_vieu->setImage(frames.front());
    return;
  }
  // Each refresh plays from the first frame, wherever the last one stopped.
  current = 0;
  if (display) {
    display->goOn();
  } else {
    startDisplay();
  }
}

void VLRefreshView::startDisplay() {
  // The header owns the display, so a strong pointer in the callback would keep both alive in a
  // cycle.
  std::weak_ptr<VLRefreshView> weak = std::static_pointer_cast<VLRefreshView>(shared_from_this());
  display = VLDisplay::display();
  display->display(1, [weak] {
    if (auto s = weak.lock()) s->displayCount();
  });
}

void VLRefreshView::displayCount() {
  const auto& frames = VLLoadings::loadings();
  if (frames.empty()) return;
  // Steps through the frames and wraps: three frames give 0, 1, 2, 0.
  show_vieu->setImage(frames[static_cast<size_t>(current) % frames.size()]);
  current = (current + 1) % static_cast<int64_t>(frames.size());
}

// ---- Footer ---------------------------------------------------------------------------

VLLoadView::VLLoadView() = default;

VLLoadView::~VLLoadView() {
  if (auto scroll = scroll_vieu.lock()) {
    scroll->removeObserver(offset_observer_);
    scroll->removeObserver(size_observer_);
  }
  base::log_info("ui", "---VLLoadView--destoried---");
}

// The set-up waits for this call because the tap target needs shared_from_this, which cannot work
// in the constructor.
void VLLoadView::didBecomeShared() {
  ui::View::didBecomeShared();
  title_wrte = VLLable::font(14, ui::FontWeight::Regular, VLColorRGB(0x8C8C8C), "");
  title_wrte->setTextAlignment(ui::TextAlignment::Center);
  title_wrte->setAdjustsFontSizeToFitWidth(true);
  addSubview(title_wrte);
  ind = ui::make<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::Medium);
  ind->setColor(ui::Color::rgb(0x8C8C8C));
  ind->setHidden(true);
  addSubview(ind);
  // Comes after both subviews exist, since setState uses them. In state 3 neither scrolling nor a
  // tap loads anything until the screen sets another state.
  setState(3);
  auto tap = std::make_shared<ui::TapGestureRecognizer>();
  tap->addTarget(std::static_pointer_cast<VLLoadView>(shared_from_this()),
                 &VLLoadView::clickToGetMore);
  addGestureRecognizer(tap);
}

void VLLoadView::configure(const std::shared_ptr<ui::ScrollView>& scroll,
                           const std::shared_ptr<VLRefreshView>& refresh) {
  if (!scroll || !scroll_vieu.expired()) return;
  auto self = std::static_pointer_cast<VLLoadView>(shared_from_this());
  scroll->insertSubview(self, 0);
  scroll_vieu = scroll;
  refresh_vieu = refresh;
  ui::EdgeInsets inset = scroll->contentInset();
  // The bottom inset is replaced, not added to, and makes room for the footer past the last row.
  inset.bottom = kHeight;
  scroll->setContentInset(inset);
  // Places the footer for the content already there; the size observer moves it from then on.
  sizeChanged();
  std::weak_ptr<VLLoadView> weak = self;
  offset_observer_ = scroll->addContentOffsetObserver([weak](ui::Point) {
    if (auto s = weak.lock()) s->offsetChanged();
  });
  size_observer_ = scroll->addContentSizeObserver([weak](ui::Size) {
    if (auto s = weak.lock()) s->sizeChanged();
  });
}

void VLLoadView::sizeChanged() {
  if (auto scroll = scroll_vieu.lock())
    setFrame({0, scroll->contentSize().height, scroll->bounds().width(), kHeight});
}

bool VLLoadView::headerRefreshing() const {
  auto header = refresh_vieu.lock();
  return header && header->state == 1;
}

void VLLoadView::offsetChanged() {
  auto scroll = scroll_vieu.lock();
  if (!scroll) return;
  const double h = scroll->frame().height(), c = scroll->contentSize().height;
  const double y = scroll->contentOffset().y;
  // Loads once the bottom of the view is within kHeight of the content's end: with a view of 600
  // and content of 1000, from an offset of 340. Content that fits in the view never triggers it,
  // nor does a list still at its top.
  if (h >= c || state != 0 || headerRefreshing() || y < 1 || y + h + kHeight < c) return;
  if (!target.answers()) return;
  // Goes before the send: further offset changes are then ignored, and a state the target sets
  // during the call is not overwritten.
  setState(1);
  target.send();
}

void VLLoadView::clickToGetMore() {
  // A tap only retries a failed load; in the idle state loading is left to scrolling.
  if (state != 2 || headerRefreshing() || !target.answers()) return;
  setState(1);
  target.send();
}

void VLLoadView::setState(int64_t value) {
  // Indexed by state, so the order must follow the state numbers. A value outside 0 to 3 shows an
  // empty title.
  static const char* const texts[] = {"Swipe up to load more", "Loading for more data",
                                      "Loading failed, tap to retry", "No more data"};
  state = value;
  ind->stopAnimating();
  ind->setHidden(true);
  if (state == 1) {
    ind->setHidden(false);
    ind->startAnimating();
  }
  title_wrte->setText(state >= 0 && state <= 3 ? VLLocalized(texts[state]) : std::string());
  // The title's place depends on whether the spinner shows, so the layout is redone at once.
  setNeedsLayout();
  layoutIfNeeded();
}

void VLLoadView::layoutSubviews() {
  const double w = bounds().width(), h = bounds().height();
  auto scroll = scroll_vieu.lock();
  // The footer starts at content x 0, while the visible edge of an inset list is at -l. Shifting
  // by l centres the title in the view.
  const double l = scroll ? scroll->contentInset().left : 0;
  if (ind->isHidden()) {
    title_wrte->setFrame({-l, 0, w, h});
    return;
  }
  const ui::Size fit = title_wrte->sizeThatFits({w, h});
  // Centres the text, then moves it 20 right to make room for the spinner. With a width of 320,
  // text of 100 and no inset, the spinner's centre is at 110 and the text runs from 130 to 230.
  const double x = w / 2 - fit.width / 2 - l;
  ind->setCenter({x, h / 2});
  title_wrte->setFrame({x + 20, h / 2 - 10, fit.width, 20});
}

// ---- Attachment -----------------------------------------------------------------------

std::shared_ptr<VLRefreshView> vl_refresh_vieu(ui::ScrollView& scroll) {
  return slotOf<VLRefreshView>(scroll, kRefreshSlot);
}

std::shared_ptr<VLLoadView> vl_load_vieu(ui::ScrollView& scroll) {
  return slotOf<VLLoadView>(scroll, kLoadSlot);
}

// Only stores or drops the pointer; placing the view and observing the scroll view is configure's
// work.
void setVl_refresh_vieu(ui::ScrollView& scroll, std::shared_ptr<VLRefreshView> header) {
  if (header) {
    scroll.slot<std::shared_ptr<VLRefreshView>>(kRefreshSlot) = std::move(header);
  } else {
    scroll.clearSlot(kRefreshSlot);
  }
}

void setVl_load_vieu(ui::ScrollView& scroll, std::shared_ptr<VLLoadView> footer) {
  if (footer) {
    scroll.slot<std::shared_ptr<VLLoadView>>(kLoadSlot) = std::move(footer);
  } else {
    scroll.clearSlot(kLoadSlot);
  }
}

void vl_addRefreshView(ui::ScrollView& scroll) {
  if (vl_refresh_vieu(scroll)) return;
  auto header = ui::make<VLRefreshView>();
  // Stored before configure, so a lookup made during the attachment already finds the header.
  setVl_refresh_vieu(scroll, header);
  header->configure(asScroll(scroll), nullptr);
}

void vl_addLoadView(ui::ScrollView& scroll) {
  if (vl_load_vieu(scroll)) return;
  auto footer = ui::make<VLLoadView>();
  setVl_load_vieu(scroll, footer);
  footer->configure(asScroll(scroll), nullptr);
}

void vl_refreshAndLoadView(ui::ScrollView& scroll) {
  auto header = vl_refresh_vieu(scroll);
  auto footer = vl_load_vieu(scroll);
  if (header && footer) return;
  // A view already there stays (with its observations); only the missing one is made, and the
  // two are linked.
  if (!header) {
    header = ui::make<VLRefreshView>();
    setVl_refresh_vieu(scroll, header);
  }
  if (!footer) {
    footer = ui::make<VLLoadView>();
    setVl_load_vieu(scroll, footer);
  }
  footer->configure(asScroll(scroll), header);
  // Set here as well because configure returns early for a view already attached, without storing
  // the link. The same holds for the header below.
  footer->refresh_vieu = header;
  header->configure(asScroll(scroll), footer);
  header->load_vieu = footer;
}

bool vl_goNext(const ui::ScrollView& scroll) { return scroll.passesTouchesToNextResponder(); }

void setVl_goNext(ui::ScrollView& scroll, bool pass) {
  scroll.setPassesTouchesToNextResponder(pass);
}
