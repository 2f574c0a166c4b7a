/*
 * Runs a paged full-screen picture viewer from opening flight to closing flight. show() puts one
 * browser in the window's slot, setDatas() loads its pages, and bind() or animation() then flies a
 * temporary image view to the middle while the real pages stay hidden. Each page loads its picture
 * asynchronously and lays it out in scale(). A tap or long drag calls the page's gone closure,
 * which reaches the window through selectItem and ends in disappearFrom() or
 * removeImagePickerView(). The window keeps the browser, grid, key and return block between these
 * calls, so show() must come before bind() or animation().
 */
#include "app/ui/image_picker_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/foundation/authorize.h"
#include "app/foundation/photo.h"
#include "app/foundation/validation.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_thread.h"
#include "app/ui/image_view.h"
#include "platform/base/log.h"
#include "platform/ui/animation.h"
#include "platform/ui/screen.h"

namespace {

// Not owned and shared by every browser. Whoever sets it must keep the library alive until pending
// saves have run, or set it back to nullptr.
media::PhotoLibrary* save_library = nullptr;

ui::Color black(double alpha) { return VLColorRGBA(0x000000, alpha); }

// The frame of `view` in window coordinates, transform included.
ui::Rect windowFrame(const ui::View& view) {
  // A view without a superview has nothing to convert from, so its frame is returned unchanged.
  auto super = view.superview();
  return super ? super->convertRectTo(view.frame(), nullptr) : view.frame();
}

// Both sides start at 0, so a link for which link() writes nothing yields an empty size, which
// setLink() and computeFrame() can both handle.
ui::Size linkSize(const std::string& link) {
  double w = 0, h = 0;
  VLAlgorithm::shared().link(std::string_view(link), &w, &h);
  return {w, h};
}

}  // namespace

std::optional<std::string> VLBrowserItem::value(const std::string& name) const {
  auto it = record.find(name);
  if (it == record.end()) return std::nullopt;
  return it->second;
}

// ---- a page -----------------------------------------------------------------------------------

void VLImagePickerCell::didBecomeShared() {
  // The page is built here because the weak delegates and the gesture target need self(), which
  // requires a shared owner.
  ui::CollectionViewCell::didBecomeShared();
  auto me = std::static_pointer_cast<VLImagePickerCell>(self());
  scorol_vieu = ui::make<ui::ScrollView>(contentView()->bounds());
  scorol_vieu->setShowsHorizontalScrollIndicator(false);
  scorol_vieu->setShowsVerticalScrollIndicator(false);
  // Only the lower zoom limit is fixed. The upper one depends on the picture and is set by
  // scale().
  scorol_vieu->setMinimumZoomScale(1);
  scorol_vieu->setDelegate(std::weak_ptr<ui::ScrollViewDelegate>(me));
  contentView()->addSubview(scorol_vieu);

  image_vieu = ui::make<ui::ImageView>(scorol_vieu->bounds());
  image_vieu->setUserInteractionEnabled(true);
  VLImageView::setNeed_not_animation(*image_vieu, true);
  scorol_vieu->addSubview(image_vieu);

  ind = ui::make<VLImageIndicator>(ui::Rect{0, 0, 30, 30});
  ind->setHidden(true);
  contentView()->addSubview(ind);

  pan = std::make_shared<ui::PanGestureRecognizer>();
  // One finger only, so a two-finger pinch is not also taken for a drag that closes the page.
  pan->maximumNumberOfTouches = 1;
  pan->addTarget(me, &VLImagePickerCell::vl_pan);
  pan->setDelegate(std::weak_ptr<ui::GestureRecognizerDelegate>(me));
  contentView()->addGestureRecognizer(pan);
  auto tap = std::make_shared<ui::TapGestureRecognizer>();
  // The cell's view holds the recognizer, so a strong capture of the cell here would form a cycle.
  tap->addAction([weak = std::weak_ptr<VLImagePickerCell>(me)](ui::GestureRecognizer& g) {
    if (g.state() != ui::GestureRecognizer::State::Ended) return;
    auto cell = weak.lock();
    if (!cell) return;
    // Measured in the image view's own space, which zooming does not change. toggleZoom() relies
    // on this when it multiplies the point by the zoom factor.
    const ui::Point at = g.locationInView(cell->image_vieu.get());
    // Two taps in quick succession zoom; one alone closes once the second can no longer come.
    if (cell->close_pending_) {
      // This tap is the second of a pair. Clearing the flag and bumping the generation both stop
      // the close that the first tap scheduled.
      cell->close_pending_ = false;
      ++cell->tap_generation_;
      cell->toggleZoom(at);
      return;
    }
    cell->close_pending_ = true;
    // The flag alone would not do. With taps at 0, 0.1 and 0.2 s, the third sets the flag again,
    // and the first tap's timer at 0.3 s finds it true. Its generation 1 no longer matches 3, so
    // it returns, and the third tap's own timer closes the page at 0.5 s.
    const uint64_t generation = ++cell->tap_generation_;
    VLThread::shared().delay_main(kVLBrowserDoubleTapSeconds, [weak, generation] {
      auto cell = weak.lock();
      if (!cell || cell->tap_generation_ != generation || !cell->close_pending_) return;
      cell->close_pending_ = false;
      cell->tapForSelf();
    });
  });
  contentView()->addGestureRecognizer(tap);
}

void VLImagePickerCell::layoutSubviews() {
  ui::CollectionViewCell::layoutSubviews();
  const ui::Rect b = contentView()->bounds();
  // The scroll view is left alone unless the size differs, so a repeated layout pass does not
  // touch a zoomed or scrolled page.
  if (scorol_vieu->frame().size != b.size) scorol_vieu->setFrame(b);
  ind->setCenter({b.width() / 2, b.height() / 2});
}

// Drops a close still waiting from the previous page. Otherwise a tap made just before the cell
// was recycled could close the browser from its new page.
void VLImagePickerCell::prepareForReuse() {
  ui::CollectionViewCell::prepareForReuse();
  close_pending_ = false;
  ++tap_generation_;
}

// Loads a remote picture. The thumb field is read here, so a caller that has a thumbnail link must
// set it before calling this.
void VLImagePickerCell::setLink(const std::string& l) {
  link = l;
  ind->setHidden(false);
  VLImageView::setMD5(*image_vieu, std::nullopt);
  image_vieu->setImage(nullptr);
  scorol_vieu->setZoomScale(1);
  std::weak_ptr<VLImagePickerCell> weak = std::static_pointer_cast<VLImagePickerCell>(self());
  VLImageView::thumb(
      image_vieu, thumb, link, "",
      [weak, l](VLImageRef image, std::optional<std::string>, std::optional<base::Error>) {
        auto me = weak.lock();
        // The cell may have been recycled for another link while this one was loading. A late
        // answer for the old link must not hide the new page's indicator or change its layout.
        if (!me || me->link != l) return;
        me->ind->setHidden(true);
        const ui::Size carried = linkSize(l);
        // A size carried by the link wins over the loaded picture's size. A side of 0 or 1 counts
        // as no size, and then the picture's own size is used, or an empty one when loading gave
        // no picture.
        if (carried.width > 1 && carried.height > 1) {
          me->scale(carried);
        } else {
          me->scale(image ? image->size() : ui::Size{});
        }
      });
}

// A null asset leaves an empty page at zoom 1. Otherwise the layout waits for the callback, which
// brings the picture's size.
void VLImagePickerCell::setAsset(const VLAssetRef& a) {
  asset = a;
  image_vieu->setImage(nullptr);
  scorol_vieu->setZoomScale(1);
  if (!a) return;
  std::weak_ptr<VLImagePickerCell> weak = std::static_pointer_cast<VLImagePickerCell>(self());
  VLImageView::asset(image_vieu, a->asset, [weak](VLImageRef image, std::optional<std::string>) {
    if (auto me = weak.lock()) me->scale(image ? image->size() : ui::Size{});
  });
}

// Shows the best picture at hand. A full picture in memory is laid out at once and nothing is
// loaded; otherwise the thumbnail stands in while the full one is fetched from imageUrl().
void VLImagePickerCell::setMessage(const std::shared_ptr<VLBrowserImageMessage>& m) {
  message = m;
  VLImageView::setMD5(*image_vieu, std::nullopt);
  image_vieu->setImage(nullptr);
  scorol_vieu->setZoomScale(1);
  image_vieu->setContentMode(ui::ContentMode::ScaleAspectFill);
  if (!m) return;
  if (auto full = m->originalImage()) {
    ind->setHidden(true);
    VLImageView::nowSetImage(*image_vieu, full);
    scale(full->size());
    return;
  }
  ind->setHidden(false);
  auto small = m->thumbnailImage();
  VLImageView::nowSetImage(*image_vieu, small);
  scale(small ? small->size() : ui::Size{});
  const std::string url = m->imageUrl();
  std::weak_ptr<VLImagePickerCell> weak = std::static_pointer_cast<VLImagePickerCell>(self());
  // Held weakly so that a slow download does not keep the chat message alive.
  std::weak_ptr<VLBrowserImageMessage> weak_message = m;
  VLImageView::thumb(image_vieu, "", url, "",
                     [weak, weak_message, url](VLImageRef image, std::optional<std::string> key,
                                               std::optional<base::Error> error) {
                       auto me = weak.lock();
                       auto msg = weak_message.lock();
                       // An answer counts only while both cell and message still exist and the
                       // cell still shows that message. A failed load stores nothing in the
                       // message.
                       if (!me || !msg || error || me->message != msg) return;
                       // Only an answer stored under this link's own cache key is accepted as the
                       // original. A missing key is rejected too.
                       if (key != VLCacheKey(url)) return;
                       me->ind->setHidden(true);
                       // Kept in the message, so the next setMessage() for it takes the early
                       // branch and needs no load.
                       msg->setOriginalImage(image);
                       auto shown = me->image_vieu->image();
                       me->scale(shown ? shown->size() : ui::Size{});
                     });
}

// Fits the picture to the page width, unless it is smaller than the page both ways. On a 400x800
// page, 1200x1600 gives rw 3 and rh 2, so the frame is 400x533 and the zoom limit 3. A 200x300
// picture keeps its size and cannot zoom. A 400x2400 picture stays 400x2400 and scrolls
// vertically. Nothing happens before the page has a size.
void VLImagePickerCell::scale(ui::Size size) {
  const double W = scorol_vieu->bounds().width(), H = scorol_vieu->bounds().height();
  if (W <= 0 || H <= 0) return;
  const double rw = size.width / W, rh = size.height / H;
  scorol_vieu->setZoomScale(1);
  scorol_vieu->setMaximumZoomScale(std::max({rw, rh, 1.0}));
  // A drag or zoom may have left a transform on the view. It must go first, so that the frame set
  // below is the picture's unscaled one.
  image_vieu->setTransform(ui::AffineTransform::identity());
  // The test on rw avoids dividing by zero for a picture with no width.
  ui::Rect frame = rw < 1 && rh < 1 ? ui::Rect{0, 0, size.width, size.height}
                                    : ui::Rect{0, 0, W, rw > 0 ? size.height / rw : 0};
  image_vieu->setFrame(frame);
  scorol_vieu->setContentSize(frame.size);
  scorol_vieu->setContentOffset({0, 0});
  // The frame was set at the top left, and this call moves a picture smaller than the page to the
  // middle.
  scrollViewDidZoom(*scorol_vieu);
}

std::shared_ptr<ui::View> VLImagePickerCell::viewForZooming(ui::ScrollView&) { return image_vieu; }

// Centres the picture along each axis where it is smaller than the page. Content of 200x300 on a
// 400x800 page gets the centre (100+100, 150+250) = (200, 400). Along an axis where the content is
// larger, the centre is simply half the content, so scrolling can reach both edges.
void VLImagePickerCell::scrollViewDidZoom(ui::ScrollView& s) {
  const double W = s.bounds().width(), H = s.bounds().height();
  const ui::Size c = s.contentSize();
  const double x = c.width / 2 + (c.width < W ? (W - c.width) / 2 : 0);
  const double y = c.height / 2 + (c.height < H ? (H - c.height) / 2 : 0);
  image_vieu->setCenter({x, y});
}

// The tolerance keeps rounding in the zoom factor from making a resting page count as zoomed,
// which would block the closing drag.
bool VLImagePickerCell::zoomed() const { return std::abs(scorol_vieu->zoomScale() - 1) >= 0.01; }

void VLImagePickerCell::toggleZoom(ui::Point at) {
  if (zoomed()) {
    scorol_vieu->setZoomScale(1, true);
    scorol_vieu->setContentOffset({0, 0});
    return;
  }
  const double k = scorol_vieu->maximumZoomScale();
  // A picture that already shows all its pixels at zoom 1 has nothing to gain, so the double tap
  // does nothing.
  if (k <= 1) return;
  // `at` is in the picture's own (unzoomed) space; keep it under the finger's place.
  scorol_vieu->setZoomScale(k, true);
  const ui::Rect b = scorol_vieu->bounds();
  const ui::Point hi = scorol_vieu->maximumContentOffset();
  const ui::Point lo = scorol_vieu->minimumContentOffset();
  // Aims to put the tapped point in the middle of the page. With k = 3 on a 400x800 page, a tap at
  // (300, 200) asks for the offset (900-200, 600-400) = (700, 200). A tap at (10, 10) would ask
  // for (-170, -370), and the clamp holds it at the lowest valid offset.
  scorol_vieu->setContentOffset({std::clamp(at.x * k - b.width() / 2, lo.x, hi.x),
                                 std::clamp(at.y * k - b.height() / 2, lo.y, hi.y)});
}

void VLImagePickerCell::tapForSelf() {
  if (gone) gone();
}

// Lets the closing drag start only when the movement is at least as vertical as horizontal and the
// page is not zoomed. A velocity of (100, 300) starts it, while (300, 100) is left to paging.
// Other recognizers are not restricted here.
bool VLImagePickerCell::gestureRecognizerShouldBegin(ui::GestureRecognizer& g) {
  if (&g != pan.get()) return true;
  const ui::Point v = pan->velocityInView(contentView().get());
  return std::abs(v.x) <= std::abs(v.y) && !zoomed();
}

// At zoom 1 the drag may run beside the scroll views' own gestures. On a zoomed page it may not.
bool VLImagePickerCell::gestureRecognizerShouldRecognizeSimultaneously(ui::GestureRecognizer&,
                                                                       ui::GestureRecognizer&) {
  return !zoomed();
}

// Follows the finger, shrinking the picture and fading the backdrop. Distance is measured in the
// content view, while the picture is placed in scroll view coordinates because that is its parent.
void VLImagePickerCell::vl_pan(ui::PanGestureRecognizer& recognizer) {
  using State = ui::GestureRecognizer::State;
  const double H = scorol_vieu->bounds().height();
  const ui::Point p = recognizer.locationInView(contentView().get());
  const ui::Point inScroll = recognizer.locationInView(scorol_vieu.get());
  switch (recognizer.state()) {
    case State::Began: {
      begin = p;
      const ui::Rect f = image_vieu->frame();
      // Moves the anchor to the touched spot, so the picture shrinks around the finger. A touch at
      // (100, 400) on a 400x533 frame starting at y = 133 gives about (0.25, 0.5). The floor of 1
      // avoids dividing by zero when the frame is empty.
      image_vieu->setAnchorPoint({(inScroll.x - f.x()) / std::max(f.width(), 1.0),
                                  (inScroll.y - f.y()) / std::max(f.height(), 1.0)});
      // Changing the anchor alone would shift the picture. Placing that anchor at the finger puts
      // it back where it was.
      image_vieu->setCenter(inScroll);
      break;
    }
    case State::Changed: {
      image_vieu->setCenter(inScroll);
      // On a page 800 high, a drag of 200 up or down gives 0.75. The same number scales the
      // picture and, through change, sets the backdrop's opacity.
      const double s = 1 - std::abs(p.y - begin.y) / H;
      image_vieu->setTransform(ui::AffineTransform::scale(s, s));
      if (change) change(s);
      break;
    }
    // Covers a cancelled or failed drag as well as a finished one, so the picture is never left
    // hanging in mid-drag.
    default: {
      // On a page 800 high, the drag must exceed 240. The shrunken picture is left where it is,
      // because disappearFrom() starts its flight from that frame.
      if (std::abs(p.y - begin.y) > 0.3 * H) {
        if (gone) gone();
        return;
      }
      // Back to the centre anchor without a jump, then spring home.
      const ui::Rect f = image_vieu->frame();
      // The frame was read before this change, and its centre is where the picture is seen now.
      // The anchor must be central again because scrollViewDidZoom() positions the picture by its
      // middle.
      image_vieu->setAnchorPoint({0.5, 0.5});
      image_vieu->setCenter(f.center());
      std::weak_ptr<VLImagePickerCell> weak = std::static_pointer_cast<VLImagePickerCell>(self());
      ui::animate(0.25, [weak] {
        auto me = weak.lock();
        if (!me) return;
        me->scorol_vieu->setZoomScale(1);
        me->image_vieu->setTransform(ui::AffineTransform::identity());
        me->scrollViewDidZoom(*me->scorol_vieu);
        if (me->change) me->change(1);
      });
      break;
    }
  }
}

// ---- the browser ------------------------------------------------------------------------------

VLImagePickerView::VLImagePickerView(const ui::Rect&) : ui::View(ui::Screen::main().bounds()) {}

VLImagePickerView::~VLImagePickerView() {
  base::log_debug("ui", "----VLImagePickerView---destoried---");
}

void VLImagePickerView::didBecomeShared() {
  ui::View::didBecomeShared();
  const ui::Rect screen = ui::Screen::main().bounds();
  setClipsToBounds(true);
  setBackgroundColor(black(0));
  // These numbers must change together. On a screen 400 wide the collection is 420 wide and starts
  // at -10, and the left inset of 10 puts the first picture at the screen's edge. Each page then
  // takes 400 plus a gap of 20, which equals the paging step of 420, so every page stops exactly
  // on the screen with the gaps out of sight.
  auto layout = std::make_shared<ui::CollectionViewFlowLayout>();
  layout->scrollDirection = ui::ScrollDirection::Horizontal;
  layout->minimumLineSpacing = 20;
  layout->minimumInteritemSpacing = 20;
  layout->itemSize = screen.size;
  layout->sectionInset = {0, 10, 0, 10};
  collections_vieu = ui::make<ui::CollectionView>(
      ui::Rect{-10, screen.y(), screen.width() + 20, screen.height()}, layout);
  collections_vieu->registerClass<VLImagePickerCell>(kCellIdentifier);
  collections_vieu->setBackgroundColor(ui::Color::clear());
  collections_vieu->setShowsHorizontalScrollIndicator(false);
  collections_vieu->setAlwaysBounceHorizontal(true);
  collections_vieu->setPagingEnabled(true);
  auto me = std::static_pointer_cast<VLImagePickerView>(self());
  // Both references are weak because this view owns the collection.
  collections_vieu->setDataSource(std::weak_ptr<ui::CollectionViewDataSource>(me));
  collections_vieu->setDelegate(std::weak_ptr<ui::CollectionViewDelegate>(me));
  addSubview(collections_vieu);

  const ui::Rect b = bounds();
  // The label and the button are added after the collection so that they lie above the pages.
  index_wrte = VLLable::font(16, ui::FontWeight::Bold, ui::Color::white(), "");
  index_wrte->setFrame({0, b.height() - 60, b.width(), 25});
  index_wrte->setTextAlignment(ui::TextAlignment::Center);
  addSubview(index_wrte);

  save_butn = VLButton::font(14, ui::FontWeight::Medium, "Save", ui::Color::white(),
                             VLColorRGBA(0xFFFFFF, 0.18));
  save_butn->setFrame({b.width() - 76, b.height() - 64, 60, 32});
  save_butn->layer().setCornerRadius(16);
  save_butn->addTarget(me, &VLImagePickerView::savePhoto, ui::kTouchUpInside);
  addSubview(save_butn);
}

// Replaces the pages and jumps to index without animation. The offset is index times the
// collection's width, so index 2 at a width of 420 gives 840. The caller must pass an index within
// items, since it is not checked here.
void VLImagePickerView::setDatas(std::vector<VLBrowserItem> items, std::optional<std::string> name,
                                 std::optional<std::string> thumb, int64_t type, int64_t index) {
  data_sources_ = std::move(items);
  name_ = std::move(name);
  thumb_ = std::move(thumb);
  type_ = type;
  collections_vieu->reloadData();
  collections_vieu->setContentOffset(
      {collections_vieu->bounds().width() * static_cast<double>(index), 0});
  // Called directly because an offset that does not change, as for index 0, need not report a
  // scroll.
  updateLabel();
}

int64_t VLImagePickerView::currentPage() const {
  const double w = collections_vieu->bounds().width();
  if (w <= 0) return 0;
  // Adding 0.5 rounds to the nearest page, so the number changes halfway through a swipe. At a
  // width of 420, an offset of 600 is still page 1 and 650 is page 2.
  return static_cast<int64_t>(collections_vieu->contentOffset().x / w + 0.5);
}

void VLImagePickerView::updateLabel() {
  // Two 64-bit numbers with signs, the slash and the end mark need at most 42 characters, so 48 is
  // enough.
  char text[48];
  std::snprintf(text, sizeof text, "%ld/%ld", static_cast<long>(currentPage() + 1),
                static_cast<long>(data_sources_.size()));
  index_wrte->setText(text);
}

void VLImagePickerView::scrollViewDidScroll(ui::ScrollView&) { updateLabel(); }

int64_t VLImagePickerView::numberOfItems(ui::CollectionView&, int64_t) {
  return static_cast<int64_t>(data_sources_.size());
}

std::shared_ptr<ui::CollectionViewCell> VLImagePickerView::cellForItem(ui::CollectionView& c,
                                                                       const ui::IndexPath& path) {
  auto cell =
      std::static_pointer_cast<VLImagePickerCell>(c.dequeueReusableCell(kCellIdentifier, path));
  // A path beyond the list gets its cell back without a picture or closures.
  if (!cell || path.item() >= static_cast<int64_t>(data_sources_.size())) return cell;
  // Pages lay their picture out for their size at once, so they take it before loading.
  if (auto attributes = c.layoutAttributesForItem(path)) cell->setFrame(attributes->frame);
  // Passes the new size on to the scroll view, whose bounds scale() reads. setMessage() may call
  // scale() straight away, and on a page without a size that call would lay out nothing.
  cell->layoutIfNeeded();
  const VLBrowserItem& item = data_sources_[path.item()];
  switch (type_) {
    case kVLBrowserLinks:
      cell->setLink(item.link);
      break;
    case kVLBrowserRecords:
      // Set before setLink(), which passes it on to the loader. A field missing from the record
      // becomes an empty string.
      if (thumb_) cell->thumb = item.value(*thumb_).value_or("");
      if (name_) cell->setLink(item.value(*name_).value_or(""));
      break;
    case kVLBrowserAssets:
      cell->setAsset(item.asset);
      break;
    case kVLBrowserMessages:
      cell->setMessage(item.message);
      break;
    default:
      break;
  }
  std::weak_ptr<VLImagePickerView> weak = std::static_pointer_cast<VLImagePickerView>(self());
  std::weak_ptr<VLImagePickerCell> weak_cell = cell;
  // Set anew each time a cell is filled, so a recycled cell reports its current path. The cell is
  // captured weakly because it holds this closure itself.
  cell->gone = [weak, weak_cell, path] {
    auto me = weak.lock();
    auto page = weak_cell.lock();
    if (me && page && me->selectItem) me->selectItem(path, page->image_vieu);
  };
  cell->change = [weak](double s) {
    if (auto me = weak.lock()) me->setBackgroundColor(black(s));
  };
  return cell;
}

void VLImagePickerView::setSaveLibrary(media::PhotoLibrary* library) { save_library = library; }

void VLImagePickerView::savePhoto() {
  std::weak_ptr<VLImagePickerView> weak = std::static_pointer_cast<VLImagePickerView>(self());
  // The page is looked up when the callback runs, not when the button was pressed, so a swipe in
  // between changes which picture is saved. The browser may also have closed by then, hence the
  // weak reference.
  VLAuthorize::shared().album([weak] {
    auto me = weak.lock();
    if (!me) return;
    auto page = std::static_pointer_cast<VLImagePickerCell>(
        me->collections_vieu->cellForItem(ui::IndexPath::forItem(me->currentPage(), 0)));
    VLImageRef picture = page ? page->image_vieu->image() : nullptr;
    // Covers both a page with no cell at present and one whose picture has not arrived yet.
    if (!picture) {
      vl_showText(*me, kVLBrowserSaveFailed);
      return;
    }
    media::PhotoLibrary& library = save_library ? *save_library : media::PhotoLibrary::shared();
    auto saved = library.save_image(VLMediaBitmap(*VLPhoto::getRealImage(picture)));
    if (!saved.ok()) base::log_warning("browser", "save failed: " + saved.error().message);
    vl_showText(*me, saved.ok() ? kVLBrowserSaved : kVLBrowserSaveFailed);
  });
}

// ---- the window's operations ------------------------------------------------------------------

std::shared_ptr<VLImagePickerView> VLOpenBrowser(ui::Window& window) {
  // Gives null when the slot is empty or holds some other kind of view.
  return std::dynamic_pointer_cast<VLImagePickerView>(IPV(window));
}

void show(ui::Window& window, std::optional<std::string> name, std::optional<std::string> thumb,
          int64_t type, int64_t index, std::vector<VLBrowserItem> source) {
  // Tests the slot itself, so whatever occupies it blocks a new browser.
  if (IPV(window)) return;
  auto browser = ui::make<VLImagePickerView>();
  setIPV(window, browser);
  window.addSubview(browser);
  std::weak_ptr<ui::Window> weak_window = std::static_pointer_cast<ui::Window>(window.self());
  // Decides how a closing page leaves. A block set through disappear() comes first, then the grid
  // and key from bind(), and with neither the browser goes without a flight. The window is held
  // weakly because it holds the browser and so this closure.
  browser->selectItem = [weak_window](const ui::IndexPath& path,
                                      const std::shared_ptr<ui::ImageView>& page) {
    auto w = weak_window.lock();
    if (!w) return;
    if (auto back = gone(*w)) {
      disappearFrom(*w, page, back(path));
      return;
    }
    auto col = std::dynamic_pointer_cast<ui::CollectionView>(collections_vieu(*w));
    auto key = keys_name(*w);
    if (col && key) {
      // The grid may have fewer items than the browser has pages. A page without a counterpart is
      // removed at once, with no flight.
      if (path.item() < col->numberOfItems(0)) {
        std::shared_ptr<ui::View> target;
        // If the cell is not available or does not expose its image view, target stays null and
        // disappearFrom() grows and fades the picture instead.
        if (auto owner = std::dynamic_pointer_cast<VLImageViewOwner>(col->cellForItem(path)))
          target = owner->imageViewNamed(*key);
        disappearFrom(*w, page, target);
      } else {
        removeImagePickerView(*w);
      }
      return;
    }
    removeImagePickerView(*w);
  };
  browser->setDatas(std::move(source), std::move(name), std::move(thumb), type, index);
}

void bind(ui::Window& window, const std::string& key,
          const std::shared_ptr<ui::CollectionView>& col, const ui::IndexPath& indexPath) {
  auto browser = VLOpenBrowser(window);
  // Stored even when no browser is open. Only the opening flight below depends on one.
  setCollections_vieu(window, col);
  setKeys_name(window, key);
  if (!browser || !col) return;
  std::shared_ptr<ui::View> source;
  if (auto owner = std::dynamic_pointer_cast<VLImageViewOwner>(col->cellForItem(indexPath)))
    source = owner->imageViewNamed(key);
  // Stays empty when the index is out of range or no size can be found. The flight then shrinks to
  // a point in the middle of the window before the page appears.
  ui::Size size;
  const auto& items = browser->data_sources();
  if (indexPath.item() >= 0 && indexPath.item() < static_cast<int64_t>(items.size())) {
    const VLBrowserItem& item = items[indexPath.item()];
    if (browser->type() == kVLBrowserAssets) {
      if (item.asset)
        size = {double(item.asset->asset.pixel_width), double(item.asset->asset.pixel_height)};
    } else if (browser->type() == kVLBrowserLinks) {
      size = linkSize(item.link);
    } else if (browser->name()) {
      size = linkSize(item.value(*browser->name()).value_or(""));
    }
  }
  animation(window, source, size);
}

void animation(ui::Window& window, const std::shared_ptr<ui::View>& source, ui::Size size) {
  auto browser = VLOpenBrowser(window);
  // The pages stay hidden until the flight ends, so this also ignores a second call during a
  // flight.
  if (!browser || browser->collections_vieu->isHidden()) return;
  browser->collections_vieu->setHidden(true);
  browser->setUserInteractionEnabled(false);
  const ui::Rect w = window.bounds();
  // Without a source the picture grows out of a point in the middle of the window.
  auto flying =
      ui::make<ui::ImageView>(source ? windowFrame(*source) : ui::Rect{w.midX(), w.midY(), 0, 0});
  if (auto iv = std::dynamic_pointer_cast<ui::ImageView>(source);
      iv && iv->contentMode() == ui::ContentMode::ScaleAspectFill) {
    flying->setImage(iv->image());
  }
  flying->setContentMode(ui::ContentMode::ScaleAspectFill);
  flying->setClipsToBounds(true);
  window.addSubview(flying);
  const ui::Size fit = computeFrame(window, size);
  std::weak_ptr<VLImagePickerView> weak = browser;
  // The first block captures locals by reference, so animate() has to run it before this function
  // returns. The completion runs later and therefore holds the flying view itself and the browser
  // weakly.
  ui::animate(
      kVLBrowserFlightSeconds,
      [&] {
        browser->setBackgroundColor(black(1));
        flying->setFrame(
            {w.midX() - fit.width / 2, w.midY() - fit.height / 2, fit.width, fit.height});
      },
      [weak, flying](bool) {
        flying->removeFromSuperview();
        if (auto b = weak.lock()) {
          b->setUserInteractionEnabled(true);
          b->collections_vieu->setHidden(false);
        }
      });
}

// Only stores the block, which runs when a page closes. removeImagePickerView() clears it, so it
// must be set again for each opening.
void disappear(ui::Window& window, VLGoneBlock block) { setGone(window, std::move(block)); }

void disappearFrom(ui::Window& window, const std::shared_ptr<ui::ImageView>& from,
                   const std::shared_ptr<ui::View>& to) {
  auto browser = VLOpenBrowser(window);
  // Includes the drag's transform, so after a drag the flight starts from the shrunken picture's
  // place. It is read before the pages are hidden.
  auto flying = ui::make<ui::ImageView>(from ? windowFrame(*from) : ui::Rect{});
  flying->setContentMode(ui::ContentMode::ScaleAspectFill);
  flying->setClipsToBounds(true);
  if (from && from->contentMode() == ui::ContentMode::ScaleAspectFill)
    flying->setImage(from->image());
  window.addSubview(flying);
  if (browser) browser->collections_vieu->setHidden(true);
  std::weak_ptr<ui::Window> weak_window = std::static_pointer_cast<ui::Window>(window.self());
  // The browser stays in the window until the flight ends, because its backdrop is still fading.
  auto done = [weak_window, flying](bool) {
    flying->removeFromSuperview();
    if (auto w = weak_window.lock()) removeImagePickerView(*w);
  };
  if (to) {
    const ui::Rect target = windowFrame(*to);
    ui::animate(
        kVLBrowserFlightSeconds,
        [&] {
          if (browser) browser->setBackgroundColor(black(0));
          flying->setFrame(target);
        },
        done);
  } else {
    ui::animate(
        kVLBrowserFadeSeconds,
        [&] {
          if (browser) browser->setBackgroundColor(black(0));
          flying->setTransform(ui::AffineTransform::scale(2, 2));
          flying->setAlpha(0);
        },
        done);
  }
}

// Shrinks a picture to the window's width when needed and never enlarges it. For a 400x800 window,
// 200x300 is unchanged and 1200x1600 becomes 400x533. An 800x2400 picture becomes 400x1200, taller
// than the window, just as its page shows it.
ui::Size computeFrame(ui::Window& window, ui::Size size) {
  const double W = window.bounds().width(), H = window.bounds().height();
  const double rw = size.width / W, rh = size.height / H;
  if (rw < 1 && rh < 1) return size;
  if (rw > rh) return {W, size.height / rw};
  // The floor of 1 keeps a tall picture narrower than the window at its own size instead of
  // stretching it.
  const double m = std::max(rw, 1.0);
  return {size.width / m, size.height / m};
}

// Also works when no browser is open. The grid set by bind() is not cleared, but without the key
// selectItem no longer uses it, so a later opening cannot fly back to an old grid by mistake.
void removeImagePickerView(ui::Window& window) {
  if (auto browser = IPV(window)) browser->removeFromSuperview();
  setIPV(window, nullptr);
  setKeys_name(window, std::nullopt);
  setGone(window, nullptr);
}
