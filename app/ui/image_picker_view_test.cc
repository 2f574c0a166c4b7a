// The full-screen photo browser driven by touch: five library photos paged by swipes under the
// page label, zoom by a double tap, closing by a tap or a long enough drag, the flights out of
// and back into the picker's grid, saving to the library, chat images and the layout sizes.
#include "app/ui/image_picker_view.h"

#include <gtest/gtest.h>

#include "app/foundation/vl_color.h"
#include "app/ui/album.h"
#include "app/ui/image_picker.h"
#include "app/ui/picking_test_env.h"

namespace {

using picking_test::PickingTest;

// A chat message kept in memory. It answers with whatever the test put into its fields, and a
// picture handed to setOriginalImage lands in full, so a test can see afterwards whether the
// browser stored one.
class FakeMessage : public VLBrowserImageMessage {
 public:
  std::string url;
  VLImageRef thumb, full;
  std::string imageUrl() override { return url; }
  VLImageRef thumbnailImage() override { return thumb; }
  VLImageRef originalImage() const override { return full; }
  void setOriginalImage(VLImageRef image) override { full = std::move(image); }
};

// A one-colour picture at scale 1, so a point is a pixel: 300 by 200 pixels are expected to lie on
// the page as 300 by 200 points.
VLImageRef plain(int w, int h, media::Color c) {
  media::Bitmap b(w, h);
  b.fill(c);
  return VLImageFromBitmap(b, 1);
}

class Browser : public PickingTest {
 protected:
  // The save library is a static pointer that the save test aims at a local library; clearing it
  // here keeps one test's library out of the next.
  ~Browser() override { VLImagePickerView::setSaveLibrary(nullptr); }
  // One page for each asset in fetch order, so a page index is also the asset's index in the
  // library.
  std::vector<VLBrowserItem> photos() {
    std::vector<VLBrowserItem> pages;
    for (const auto& a : library_.fetch_assets())
      pages.push_back(VLBrowserItem::ofAsset(VLMakeAsset(a)));
    return pages;
  }
  // Returns null when no browser came up. The immediate layout lets page() look up a cell without
  // running the clock first.
  std::shared_ptr<VLImagePickerView> open(int64_t index) {
    show(*window_, std::nullopt, std::nullopt, kVLBrowserAssets, index, photos());
    auto b = VLOpenBrowser(*window_);
    if (b) b->layoutIfNeeded();
    return b;
  }
  // The cell of the page shown now. It has to be asked for again after paging, and it can be null
  // while that page has no cell, which is why loaded() checks it first.
  std::shared_ptr<VLImagePickerCell> page(const std::shared_ptr<VLImagePickerView>& b) {
    return std::static_pointer_cast<VLImagePickerCell>(
        b->collections_vieu->cellForItem(ui::IndexPath::forItem(b->currentPage(), 0)));
  }
  // The page's picture has arrived and is laid out.
  bool loaded(const std::shared_ptr<VLImagePickerView>& b) {
    // The cell is looked up afresh on every try. A picture alone is not enough, because tests that
    // read its frame or zoom limit need the layout that follows it.
    return until([&] {
      auto p = page(b);
      return p && p->image_vieu->image() && p->image_vieu->frame().width() > 0;
    });
  }
  std::string label(const std::shared_ptr<VLImagePickerView>& b) { return b->index_wrte->text(); }
};

TEST_F(Browser, OpensOnTheGivenPageWithItsLabel) {
  auto b = open(3);
  ASSERT_TRUE(b);
  EXPECT_EQ(label(b), "4/5");
  EXPECT_EQ(b->currentPage(), 3);
  // Pages lie 395 points apart, the 375 of the screen plus a gap of 20, so index 3 rests at offset
  // 1185.
  EXPECT_DOUBLE_EQ(b->collections_vieu->contentOffset().x, 3 * (375 + 20));
  // A second open while one shows keeps the first.
  show(*window_, std::nullopt, std::nullopt, kVLBrowserAssets, 0, photos());
  EXPECT_EQ(VLOpenBrowser(*window_), b);
  removeImagePickerView(*window_);
  EXPECT_FALSE(VLOpenBrowser(*window_));
  auto first = open(0);
  EXPECT_EQ(label(first), "1/5");
}

TEST_F(Browser, FivePhotosPageBySwipeAndTheLabelFollows) {
  auto b = open(0);
  ASSERT_TRUE(loaded(b));
  for (int n = 2; n <= 5; ++n) {
    ASSERT_TRUE(driver_->swipe(*b->collections_vieu, ui::kSwipeLeft, 150));
    // The wait lets the scrolling come to rest; the offset below is compared exactly and would
    // differ in mid-scroll.
    advance(3.5);
    EXPECT_EQ(label(b), std::to_string(n) + "/5");
    EXPECT_DOUBLE_EQ(b->collections_vieu->contentOffset().x, (n - 1) * 395.0);
  }
  // Without a throw, less than half a page springs back and more than half moves one page.
  ASSERT_TRUE(driver_->drag(*b->collections_vieu, {150, 0}, 600, true));
  advance(3.5);
  EXPECT_EQ(label(b), "5/5");
  // Half of the 395 pitch is 197.5. The drag of 150 stayed below it and sprang back to offset
  // 1580, while 230 passes it and settles one page earlier, at 1185.
  ASSERT_TRUE(driver_->drag(*b->collections_vieu, {230, 0}, 600, true));
  advance(3.5);
  EXPECT_EQ(label(b), "4/5");
  EXPECT_DOUBLE_EQ(std::fmod(b->collections_vieu->contentOffset().x, 395.0), 0);
  // Horizontal swipes never start the drag-to-close.
  EXPECT_EQ(VLOpenBrowser(*window_), b);
}

TEST_F(Browser, DoubleTapZoomsAndZoomsBackAndASingleTapCloses) {
  auto b = open(1);
  ASSERT_TRUE(loaded(b));
  auto p = page(b);
  // The limit depends on the picture's size, so it is read from the page. It must exceed 1, or
  // zooming in and zooming back could not be told apart.
  const double most = p->scorol_vieu->maximumZoomScale();
  ASSERT_GT(most, 1);
  const ui::Point centre = p->convertPointTo(p->bounds().center(), nullptr);
  driver_->tapAt(centre);
  // The second tap must follow soon enough to count as a double tap; the full second after it lets
  // the zoom finish before the scale is read.
  advance(0.1);
  driver_->tapAt(centre);
  advance(1);
  EXPECT_DOUBLE_EQ(p->scorol_vieu->zoomScale(), most);
  EXPECT_EQ(VLOpenBrowser(*window_), b);
  // A vertical drag on a zoomed page pans the picture and does not close.
  driver_->pan({centre, {centre.x, centre.y + 150}, {centre.x, centre.y + 300}}, 600);
  advance(1);
  EXPECT_EQ(VLOpenBrowser(*window_), b);
  driver_->tapAt(centre);
  advance(0.1);
  driver_->tapAt(centre);
  advance(1);
  EXPECT_DOUBLE_EQ(p->scorol_vieu->zoomScale(), 1);
  // One tap alone closes once no second one can follow; no opener: at once.
  driver_->tapAt(centre);
  // After 0.1 s a second tap could still follow, so the browser has to be there. By 0.6 s the wait
  // is over and the single tap has closed it.
  advance(0.1);
  EXPECT_EQ(VLOpenBrowser(*window_), b);
  advance(0.5);
  EXPECT_FALSE(VLOpenBrowser(*window_));
  EXPECT_FALSE(b->superview());
}

TEST_F(Browser, AShortDragSnapsBackAndALongOneCloses) {
  auto b = open(0);
  ASSERT_TRUE(loaded(b));
  auto p = page(b);
  // The resting frame is taken before any touch, so the snap back can be compared with it.
  const ui::Rect rest = p->image_vieu->frame();
  const double H = p->scorol_vieu->bounds().height();
  const ui::Point c = p->convertPointTo(p->bounds().center(), nullptr);
  std::vector<ui::Point> path;
  // Eleven points going down from the centre, the last at a fifth of the page's height. Distances
  // are fractions of H, so the test does not depend on the screen.
  for (int i = 0; i <= 10; ++i) path.push_back({c.x, c.y + 0.2 * H * i / 10});
  driver_->pan(path, 400);
  advance(1);
  EXPECT_EQ(VLOpenBrowser(*window_), b);
  EXPECT_TRUE(p->image_vieu->transform().isIdentity());
  EXPECT_NEAR(p->image_vieu->frame().x(), rest.x(), 0.01);
  EXPECT_NEAR(p->image_vieu->frame().y(), rest.y(), 0.01);
  // The background must be fully opaque again as well, not just the picture back in its place.
  EXPECT_EQ(b->backgroundColor(), VLColorRGBA(0, 1));

  path.clear();
  // The same path upwards and up to 0.45 H, which shows that an upward drag closes too.
  for (int i = 0; i <= 10; ++i) path.push_back({c.x, c.y - 0.45 * H * i / 10});
  driver_->pan(path, 400);
  advance(1);
  EXPECT_FALSE(VLOpenBrowser(*window_));
}

TEST_F(Browser, FliesOutOfThePickersCellAndBackIntoIt) {
  auto album = std::make_shared<VLAlbumController>();
  album->max_assets = 3;
  nav->pushViewController(album, false);
  ASSERT_TRUE(until([&] { return album->data_sources.size() == 4; }));
  advance(0.5);
  auto cell = std::static_pointer_cast<VLAlbumCell>(
      album->collections_vieu->cellForItem(ui::IndexPath::forItem(2, 0)));
  ASSERT_TRUE(until([&] { return cell->image_vieu->image() != nullptr; }));
  // The count of window subviews tells the stages apart: two more while a picture flies beside the
  // browser, one more at rest, two again on the way home, and the old count at the end.
  const size_t before = window_->subviews().size();
  // No time passes between this tap and the checks up to the next advance, so they see the flight
  // at its start.
  ASSERT_TRUE(driver_->tap(cell->image_vieu));
  auto b = VLOpenBrowser(*window_);
  ASSERT_TRUE(b);
  EXPECT_EQ(label(b), "3/4");
  // During the flight: the pages hide, a picture flies above the browser, touches are off.
  EXPECT_TRUE(b->collections_vieu->isHidden());
  EXPECT_FALSE(b->isUserInteractionEnabled());
  EXPECT_EQ(window_->subviews().size(), before + 2);
  advance(0.3);
  EXPECT_FALSE(b->collections_vieu->isHidden());
  EXPECT_EQ(window_->subviews().size(), before + 1);
  EXPECT_EQ(b->backgroundColor(), VLColorRGBA(0, 1));
  ASSERT_TRUE(loaded(b));

  driver_->tapAt({187, 300});
  // Closing waits until no second tap can follow. Going 0.05 s past that limit lands inside the
  // flight home, before it can end and remove the views.
  advance(kVLBrowserDoubleTapSeconds + 0.05);
  // Flying home into the cell: the flight ends on the cell's picture, then all is removed.
  ASSERT_EQ(window_->subviews().size(), before + 2);
  auto flying = std::dynamic_pointer_cast<ui::ImageView>(window_->subviews().back());
  ASSERT_TRUE(flying);
  // The frame already holds the destination while the animation runs, so the landing place can be
  // checked in mid-flight.
  EXPECT_EQ(flying->frame(), cell->image_vieu->convertRectTo(cell->image_vieu->bounds(), nullptr));
  advance(0.3);
  EXPECT_FALSE(VLOpenBrowser(*window_));
  EXPECT_EQ(window_->subviews().size(), before);
}

TEST_F(Browser, ClosingWithoutACellGrowsAndFades) {
  auto b = open(0);
  auto target = ui::make<ui::View>();
  bool asked = false;
  // The browser asks this block for the view to fly back into. Answering with none selects the
  // other way of closing.
  disappear(*window_, [&](const ui::IndexPath&) {
    asked = true;
    return std::shared_ptr<ui::View>();
  });
  ASSERT_TRUE(loaded(b));
  // Calling the tap's handler directly skips the wait for a second tap, so the closing animation
  // has begun when the next lines look at it.
  page(b)->tapForSelf();
  EXPECT_TRUE(asked);
  auto flying = std::dynamic_pointer_cast<ui::ImageView>(window_->subviews().back());
  ASSERT_TRUE(flying);
  EXPECT_EQ(flying->transform(), ui::AffineTransform::scale(2, 2));
  EXPECT_DOUBLE_EQ(flying->alpha(), 0);
  // This closing lasts longer than the flight into a cell: the browser is still there after 0.3 s
  // and gone after 0.6 s.
  advance(0.3);
  EXPECT_TRUE(VLOpenBrowser(*window_));
  advance(0.3);
  EXPECT_FALSE(VLOpenBrowser(*window_));
}

TEST_F(Browser, SaveWritesTheShownPhotoToTheLibrary) {
  base::TempDir saved;
  media::PhotoLibrary into(saved.path().string());
  into.set_authorization_status(media::PhotoAuthorizationStatus::kAuthorized);
  // The browser receives a pointer to a local library, separate from the one the pages come from,
  // so any asset found in it was written by the save button.
  VLImagePickerView::setSaveLibrary(&into);
  auto b = open(2);
  ASSERT_TRUE(loaded(b));
  ASSERT_TRUE(driver_->tap(b->save_butn));
  ASSERT_TRUE(until([&] { return driver_->findByText(kVLBrowserSaved) != nullptr; }));
  auto stored = into.fetch_assets();
  ASSERT_EQ(stored.size(), 1u);
  // The expected size comes from the picture on the page and not from the source asset, which pins
  // that the shown picture is what gets written.
  const ui::Size shown = page(b)->image_vieu->image()->size();
  EXPECT_EQ(stored[0].pixel_width, shown.width);
  EXPECT_EQ(stored[0].pixel_height, shown.height);

  // Refused access: the prompt, nothing written.
  setAccess(media::PhotoAuthorizationStatus::kDenied);
  advance(3);
  ASSERT_TRUE(driver_->tap(b->save_butn));
  advance(0.5);
  ASSERT_TRUE(driver_->visibleAlert());
  // The one asset is from the first save; a second would mean that the refused save wrote anyway.
  EXPECT_EQ(into.fetch_assets().size(), 1u);
  ASSERT_TRUE(driver_->answerAlert("Cancel"));
  advance(0.5);
}

TEST_F(Browser, ChatImagesShowTheirFullPictureOrTheirThumbnail) {
  auto with_full = std::make_shared<FakeMessage>();
  // No thumbnail is set here, so the picture on the first page can have come from the original
  // alone.
  with_full->full = plain(300, 200, {200, 40, 40, 255});
  auto thumb_only = std::make_shared<FakeMessage>();
  thumb_only->thumb = plain(30, 20, {40, 40, 200, 255});
  thumb_only->url = "";  // nothing to download: the thumbnail stays with the indicator
  show(*window_, std::nullopt, std::nullopt, kVLBrowserMessages, 0,
       {VLBrowserItem::ofMessage(with_full), VLBrowserItem::ofMessage(thumb_only)});
  auto b = VLOpenBrowser(*window_);
  ASSERT_TRUE(b);
  b->layoutIfNeeded();
  auto p = page(b);
  EXPECT_EQ(p->image_vieu->image(), with_full->full);
  EXPECT_TRUE(p->ind->isHidden());
  EXPECT_EQ(p->image_vieu->frame().size, (ui::Size{300, 200}));
  // One pitch of 395 moves to the second page without a gesture, and the layout after it creates
  // that page's cell.
  b->collections_vieu->setContentOffset({395, 0});
  b->layoutIfNeeded();
  advance(0.1);
  auto second = page(b);
  EXPECT_EQ(second->image_vieu->image(), thumb_only->thumb);
  EXPECT_FALSE(second->ind->isHidden());
  // The thumbnail must not be stored in the message as if it were the full picture.
  EXPECT_FALSE(thumb_only->full);
}

TEST_F(Browser, RecordWithoutTheFullSizeFieldShowsNothingAndStopsTheIndicator) {
  show(*window_, std::string("url"), std::string("thumb"), kVLBrowserRecords, 0,
       {VLBrowserItem::ofRecord({{"other", "x"}})});
  auto b = VLOpenBrowser(*window_);
  ASSERT_TRUE(b);
  b->layoutIfNeeded();
  auto p = page(b);
  // The indicator is waited for because it need not have stopped by the first layout. The record
  // has neither of the two field names passed to show, yet it still counts as a page.
  ASSERT_TRUE(until([&] { return p->ind->isHidden(); }));
  EXPECT_FALSE(p->image_vieu->image());
  EXPECT_EQ(label(b), "1/1");
}

TEST_F(Browser, PicturesAreLaidOutForTheScreen) {
  useScreen(ui::Screen::notched375());
  const struct {
    ui::Size in, middle;
  } frames[] = {{{1125, 2436}, {375, 812}},
                {{300, 2000}, {300, 2000}},
                {{200, 100}, {200, 100}},
                {{3000, 1000}, {375, 125}}};
  // Width alone limits the size: 3000 by 1000 is divided by 8 to 375 by 125, while 300 by 2000
  // keeps its size although it is taller than the 812-point screen.
  for (const auto& f : frames) {
    const ui::Size got = computeFrame(*window_, f.in);
    EXPECT_NEAR(got.width, f.middle.width, 1e-9) << f.in.width;
    EXPECT_NEAR(got.height, f.middle.height, 1e-9) << f.in.width;
  }
  show(*window_, std::nullopt, std::nullopt, kVLBrowserAssets, 0, photos());
  auto b = VLOpenBrowser(*window_);
  ASSERT_TRUE(b);
  b->layoutIfNeeded();
  auto p = page(b);
  p->scale({200, 100});
  EXPECT_EQ(p->image_vieu->frame().size, (ui::Size{200, 100}));
  EXPECT_DOUBLE_EQ(p->scorol_vieu->maximumZoomScale(), 1);
  // Halved to the screen's width, the picture is 375 by 1500. The zoom limit is its original
  // height over the screen's, 3000 / 812 or about 3.69, whereas the small picture above stays at 1
  // and cannot be enlarged.
  p->scale({750, 3000});
  EXPECT_EQ(p->image_vieu->frame().size, (ui::Size{375, 1500}));
  EXPECT_NEAR(p->scorol_vieu->maximumZoomScale(), 3000 / 812.0, 1e-9);
  removeImagePickerView(*window_);
}

}  // namespace
