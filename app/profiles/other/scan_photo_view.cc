// The profile's photo strip.
#include "app/profiles/other/scan_photo_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/foundation/screen_metrics.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "app/foundation/vl_thread.h"
#include "app/ui/image_view.h"
#include "platform/ui/image.h"

namespace {

// With no spacing, page k begins exactly at k times the page width. timeCount() and
// scrollViewDidScroll() convert between index and offset on that basis, so the strip's width must
// stay equal to the item width set here.
std::shared_ptr<ui::CollectionViewFlowLayout> pageLayout(ui::Size size) {
  auto layout = std::make_shared<ui::CollectionViewFlowLayout>();
  layout->scrollDirection = ui::ScrollDirection::Horizontal;
  layout->itemSize = size;
  layout->minimumLineSpacing = 0;
  layout->minimumInteritemSpacing = 0;
  return layout;
}

}  // namespace

// ---- cell ----

void VLScanPhotoCell::didBecomeShared() {
  ui::CollectionViewCell::didBecomeShared();
  iv = ui::make<ui::ImageView>();
  iv->setClipsToBounds(true);
  contentView()->addSubview(iv);
  state_imgV = ui::make<ui::ImageView>(ui::Image::named(VLLocalized("reject_p")));
  state_imgV->setContentMode(ui::ContentMode::ScaleAspectFit);
  state_imgV->setHidden(true);
  contentView()->addSubview(state_imgV);
}

void VLScanPhotoCell::layoutSubviews() {
  ui::CollectionViewCell::layoutSubviews();
  const ui::Rect b = contentView()->bounds();
  iv->setFrame(b);
  // 81 and 74 are half of 162 and 148, which centres the badge. In a cell of 375 by 400 it starts
  // at 106.5, 126.
  state_imgV->setFrame({b.width() / 2 - 81, b.height() / 2 - 74, 162, 148});
}

void VLScanPhotoCell::setModel(const std::shared_ptr<VLCenterPhotoModel>& photo) {
  model = photo;
  // A reused cell may still fill from its previous photo, so it goes back to fitting while the
  // placeholder shows. Filling is set again only when an image arrives, and a failed load stays
  // fitted. The callback holds the view weakly, so a slow load does not keep it alive.
  iv->setContentMode(ui::ContentMode::ScaleAspectFit);
  std::weak_ptr<ui::ImageView> weak = iv;
  VLImageView::link(iv, photo ? photo->photo : std::string(), "large",
                    [weak](VLImageRef image, std::optional<std::string>, std::optional<base::Error>) {
                      if (auto v = weak.lock(); v && image) {
                        v->setContentMode(ui::ContentMode::ScaleAspectFill);
                      }
                    });
  state_imgV->setHidden(!photo || photo->status != 2);
}

// The browser opened in didSelectItem() is bound with the name "iv", which is how it finds the
// photo's view in a cell.
std::shared_ptr<ui::ImageView> VLScanPhotoCell::imageViewNamed(const std::string& key) {
  return key == "iv" ? iv : nullptr;
}

// ---- strip ----

VLScanPhotoView::VLScanPhotoView(const ui::Rect& frame)
    : ui::CollectionView(frame, pageLayout(frame.size)) {}

void VLScanPhotoView::didBecomeShared() {
  ui::CollectionView::didBecomeShared();
  setBackgroundColor(VLColorRGB(0x161934));
  setPagingEnabled(true);
  setShowsHorizontalScrollIndicator(false);
  setShowsVerticalScrollIndicator(false);
  registerClass<VLScanPhotoCell>(kCellIdentifier);
  // self() needs a shared owner, which does not exist yet in the constructor. The strip is its own
  // data source and delegate, handed over as weak pointers so that it does not keep itself alive.
  auto me = std::static_pointer_cast<VLScanPhotoView>(self());
  setDataSource(std::weak_ptr<ui::CollectionViewDataSource>(me));
  setDelegate(std::weak_ptr<ui::CollectionViewDelegate>(me));
  std::weak_ptr<VLScanPhotoView> weak = me;
  timer = VLTimer::timer();
  // The strip owns the timer, so a strong reference in this closure would be a cycle and the strip
  // would never be freed.
  timer->count(kStepSeconds, [weak] {
    if (auto s = weak.lock()) s->timeCount();
  });
}

void VLScanPhotoView::setData_sources(std::vector<std::shared_ptr<VLCenterPhotoModel>> photos) {
  data_ = std::move(photos);
  // A shorter list must not leave the counter past its end ("4/2").
  const auto n = static_cast<int64_t>(data_.size());
  // Index 3 with two photos left becomes 1, and an empty list gives 0. Cells are not reloaded
  // here; the caller does that.
  if (current >= n) current = std::max<int64_t>(0, n - 1);
  if (auto label = des()) {
    if (auto box = label->superview()) box->setHidden(n < 2);
  }
  showDesText();
}

void VLScanPhotoView::showDesText() {
  auto label = des();
  if (!label) return;
  char text[48];
  std::snprintf(text, sizeof text, "%lld/%lld", static_cast<long long>(current + 1),
                static_cast<long long>(data_.size()));
  label->setText(text);
}

void VLScanPhotoView::timeCount() {
  // Also keeps the remainder below from dividing by zero.
  if (data_.empty()) return;
  current = (current + 1) % static_cast<int64_t>(data_.size());
  setContentOffset({static_cast<double>(current) * bounds().width(), 0}, true);
  showDesText();
}

int64_t VLScanPhotoView::numberOfItems(ui::CollectionView&, int64_t) {
  return static_cast<int64_t>(data_.size());
}

std::shared_ptr<ui::CollectionViewCell> VLScanPhotoView::cellForItem(ui::CollectionView& c,
                                                                     const ui::IndexPath& path) {
  auto cell = std::static_pointer_cast<VLScanPhotoCell>(c.dequeueReusableCell(kCellIdentifier, path));
  const auto i = static_cast<size_t>(path.item());
  if (cell && i < data_.size()) cell->setModel(data_[i]);
  return cell;
}

void VLScanPhotoView::didSelectItem(ui::CollectionView&, const ui::IndexPath& path) {
  auto window = VLFirstWindow();
  if (!window || data_.empty()) return;
  std::vector<VLBrowserItem> pages;
  for (const auto& p : data_) {
    pages.push_back(VLBrowserItem::ofRecord({{"photo", p->photo}, {"photoThumb", p->photoThumb}}));
  }
  show(*window, "photo", "photoThumb", kVLBrowserRecords, path.item(), std::move(pages));
  ::bind(*window, "iv", std::static_pointer_cast<ui::CollectionView>(self()), path);
}

void VLScanPhotoView::scrollViewDidScroll(ui::ScrollView&) {
  // The automatic step scrolls with animation while the timer runs, and its in-between offsets
  // must not overwrite the index that timeCount() has set. Only scrolling during a pause, which a
  // drag starts, is read back.
  if (!timer || !timer->isPause()) return;
  const double width = bounds().width();
  if (width <= 0) return;
  // Rounds to the nearest page: at a width of 375, offset 200 gives 0.53 + 0.5 and so page 1,
  // offset 180 gives page 0. The clamp below catches offsets beyond either end.
  current = static_cast<int64_t>(contentOffset().x / width + 0.5);
  const auto n = static_cast<int64_t>(data_.size());
  current = std::clamp<int64_t>(current, 0, std::max<int64_t>(0, n - 1));
  showDesText();
}

void VLScanPhotoView::scrollViewWillBeginDragging(ui::ScrollView&) {
  if (timer) timer->pause();
  // Counts drags whose pause has not run out. If a second drag starts 2 s after the first ended,
  // the first one's delayed call lowers 2 to 1 and the timer stays paused; the second one's call
  // reaches 0 and resumes it.
  ++drag_count;
}

void VLScanPhotoView::scrollViewDidEndDragging(ui::ScrollView&, bool) {
  std::weak_ptr<VLScanPhotoView> weak = std::static_pointer_cast<VLScanPhotoView>(self());
  VLThread::shared().delay_main(kGraceSeconds, [weak] {
    auto s = weak.lock();
    if (!s) return;
    if (--s->drag_count <= 0) {
      s->drag_count = 0;
      if (s->timer) s->timer->goOn();
    }
  });
}
