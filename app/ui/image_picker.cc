/*
 * Runs a full-screen picker that yields one image, either from the camera or from a grid of
 * library photos. The source type is read once while the view loads, so it has to be set before
 * that. The shutter starts a capture and a tap on a grid cell requests that photo; both results
 * reach the delegate through the same delivery method. Cancelling, and a capture that fails, go to
 * the delegate's cancel call instead. The picker does not close itself, so that is left to the
 * delegate.
 */
#include "app/ui/image_picker.h"

#include "app/foundation/photo.h"
#include "app/foundation/screen_metrics.h"
#include "app/ui/image_view.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/media/camera.h"
#include "platform/ui/font.h"
#include "platform/ui/label.h"

namespace {

constexpr char kCell[] = "picker";
// The strip below the camera preview; the shutter and the cancel button are centred in it.
constexpr double kBarHeight = 120;

class PickerCell : public ui::CollectionViewCell {
 public:
  using ui::CollectionViewCell::CollectionViewCell;
  std::shared_ptr<ui::ImageView> image_vieu;

 protected:
  void didBecomeShared() override {
    ui::CollectionViewCell::didBecomeShared();
    image_vieu = ui::make<ui::ImageView>();
    image_vieu->setContentMode(ui::ContentMode::ScaleAspectFill);
    // Aspect fill lets a photo that is not square reach past the cell's edges, so the overflow is
    // cut off.
    image_vieu->setClipsToBounds(true);
    contentView()->addSubview(image_vieu);
  }
  void layoutSubviews() override {
    ui::CollectionViewCell::layoutSubviews();
    image_vieu->setFrame(contentView()->bounds());
  }
};

}  // namespace

VLImageRef VLImageFromBitmap(const media::Bitmap& b, double scale) {
  // Callers get null for an empty bitmap and have to allow for it.
  if (b.empty()) return nullptr;
  ui::Bitmap bitmap{b.width(), b.height(), {}};
  // The cast comes first so that the whole product is computed as size_t and not as int.
  bitmap.rgba.resize(static_cast<size_t>(b.width()) * b.height() * 4);
  // Going through row() copies only the pixels, four bytes each, whatever the source's row spacing
  // is. The target is tightly packed: in an image 3 pixels wide, row 2 starts at byte 24.
  for (int y = 0; y < b.height(); ++y) {
    std::copy(b.row(y), b.row(y) + b.width() * 4,
              bitmap.rgba.begin() + static_cast<ptrdiff_t>(y) * b.width() * 4);
  }
  return ui::Image::fromBitmap(std::move(bitmap), scale);
}

bool VLDeviceImagePicker::isSourceTypeAvailable(VLImagePickerSource source) {
  if (source == VLImagePickerSource::kCamera) return media::Camera::shared().is_source_available();
  return true;
}

void VLDeviceImagePicker::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  const double w = VLScreenWidth(), h = VLScreenHeight();
  view()->setBackgroundColor(ui::Color::black());
  title_wrte = ui::make<ui::Label>(ui::Rect{0, VLIsNotched() ? 44.0 : 20.0, w, 44});
  title_wrte->setTextAlignment(ui::TextAlignment::Center);
  title_wrte->setFont(ui::Font::system(17, ui::FontWeight::Semibold));
  title_wrte->setTextColor(navigationBarTitleColor);
  cancel_butn = ui::make<ui::Button>();
  cancel_butn->setTitle("Cancel", ui::kStateNormal);
  cancel_butn->setTitleColor(ui::Color::white(), ui::kStateNormal);
  cancel_butn->addAction(
      [weak = weakSelf()](ui::Control&) {
        if (auto me = std::static_pointer_cast<VLDeviceImagePicker>(weak.lock())) me->cancel();
      },
      ui::kTouchUpInside);

  if (sourceType == VLImagePickerSource::kCamera) {
    title_wrte->setText("Photo");
    preview = ui::make<ui::ImageView>(ui::Rect{0, 0, w, h - kBarHeight});
    preview->setContentMode(ui::ContentMode::ScaleAspectFill);
    preview->setClipsToBounds(true);
    // The preview is one still frame made when the view loads, not a running picture; the photo
    // itself comes from takePicture.
    preview->setImage(VLImageFromBitmap(
        media::Camera::generated_frame(static_cast<int>(w), static_cast<int>(h - kBarHeight))));
    view()->addSubview(preview);
    // Half the size is taken off to centre the button. On a screen 812 high the strip's middle is
    // at 752, so the shutter spans 717 to 787 and the cancel button 730 to 774.
    shutter = ui::make<ui::Button>(ui::Rect{w / 2 - 35, h - kBarHeight / 2 - 35, 70, 70});
    shutter->setBackgroundColor(ui::Color::white());
    shutter->layer().setCornerRadius(35);
    shutter->layer().setBorderWidth(5);
    shutter->layer().setBorderColor(ui::Color::rgb(0x9A9A9A));
    shutter->setAccessibilityIdentifier("shutter");
    shutter->addAction(
        [weak = weakSelf()](ui::Control&) {
          if (auto me = std::static_pointer_cast<VLDeviceImagePicker>(weak.lock()))
            me->takePicture();
        },
        ui::kTouchUpInside);
    view()->addSubview(shutter);
    cancel_butn->setFrame({16, h - kBarHeight / 2 - 22, 80, 44});
  } else {
    title_wrte->setText("Photos");
    auto layout = std::make_shared<ui::CollectionViewFlowLayout>();
    // Four columns with three gaps of 1 between them: a width of 375 gives cells of 93, and 4 × 93
    // + 3 is 375 again.
    const double side = (w - 3) / 4;
    layout->itemSize = {side, side};
    layout->minimumLineSpacing = 1;
    layout->minimumInteritemSpacing = 1;
    const double top = VLNavigationHeight();
    grid = ui::make<ui::CollectionView>(ui::Rect{0, top, w, h - top}, layout);
    grid->registerClass<PickerCell>(kCell);
    grid->setDataSource(std::static_pointer_cast<VLDeviceImagePicker>(self()));
    grid->setDelegate(std::static_pointer_cast<VLDeviceImagePicker>(self()));
    view()->addSubview(grid);
    cancel_butn->setFrame({w - 86, title_wrte->frame().y(), 80, 44});
    VLPhoto::shared().assets([weak = weakSelf()](std::vector<media::Asset> assets) {
      // Posting to the main loop keeps the list and the reload there, whichever thread the library
      // answers on. The picker is locked only inside the posted task, since it may have gone by
      // then.
      base::RunLoop::main().post([weak, assets = std::move(assets)]() mutable {
        auto me = std::static_pointer_cast<VLDeviceImagePicker>(weak.lock());
        if (!me) return;
        // Newest first, as the device's library shows them.
        me->assets_.assign(assets.rbegin(), assets.rend());
        me->grid->reloadData();
      });
    });
  }
  // Added last so that the title and the cancel button lie above the preview, which starts at the
  // top edge of the screen.
  view()->addSubview(title_wrte);
  view()->addSubview(cancel_butn);
}

void VLDeviceImagePicker::takePicture() {
  // Further shutter taps are ignored until the running capture reports back.
  if (capturing_) return;
  capturing_ = true;
  media::Camera::shared().capture(
      base::RunLoop::main(), [weak = weakSelf()](media::CaptureResult result) {
        auto me = std::static_pointer_cast<VLDeviceImagePicker>(weak.lock());
        if (!me) return;
        // Cleared before the result is examined, so that every outcome leaves the shutter usable
        // again.
        me->capturing_ = false;
        // Tested before the error, so a cancelled capture is not logged as a failure.
        if (result.cancelled) {
          me->cancel();
          return;
        }
        if (!result.image.ok()) {
          base::log_warning("picker", "capture failed: " + result.image.error().message);
          // For the delegate a failed capture looks the same as a cancelled one; only the log
          // tells them apart.
          me->cancel();
          return;
        }
        me->deliver(VLImageFromBitmap(*result.image));
      });
}

void VLDeviceImagePicker::cancel() {
  // Without a delegate nothing happens and the picker stays on screen.
  if (auto d = delegate) d->imagePickerControllerDidCancel(*this);
}

// The image is passed on unchecked and can be null, as it is for an empty bitmap, so the delegate
// must cope with that.
void VLDeviceImagePicker::deliver(VLImageRef image) {
  if (auto d = delegate) d->imagePickerControllerDidFinishPicking(*this, {std::move(image)});
}

int64_t VLDeviceImagePicker::numberOfItems(ui::CollectionView&, int64_t) {
  // Zero until the library has answered, so the grid starts out empty.
  return static_cast<int64_t>(assets_.size());
}

std::shared_ptr<ui::CollectionViewCell> VLDeviceImagePicker::cellForItem(
    ui::CollectionView& c, const ui::IndexPath& path) {
  auto cell = std::static_pointer_cast<PickerCell>(c.dequeueReusableCell(kCell, path));
  if (cell && path.item() < static_cast<int64_t>(assets_.size())) {
    // Lays the cell out first so that the image view has its frame when the photo is requested.
    cell->layoutIfNeeded();
    VLImageView::asset(cell->image_vieu, assets_[path.item()], cell->bounds().size, nullptr);
  }
  return cell;
}

void VLDeviceImagePicker::didSelectItem(ui::CollectionView&, const ui::IndexPath& path) {
  if (path.item() >= static_cast<int64_t>(assets_.size())) return;
  // Nothing is delivered until the library hands over the image; if the picker is gone by then,
  // the result is dropped.
  VLPhoto::shared().imageFromAsset(
      assets_[path.item()], {-1, -1}, [weak = weakSelf()](const media::Asset&, VLImageRef image) {
        if (auto me = std::static_pointer_cast<VLDeviceImagePicker>(weak.lock()))
          me->deliver(std::move(image));
      });
}
