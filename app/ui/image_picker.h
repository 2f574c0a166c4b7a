// The device's own image picker: a full-screen camera with a shutter and a cancel button, or a
// plain grid of the photo library. It hands the picked picture (upright) or a cancel to its
// delegate and leaves dismissing to the delegate, as the device's picker does. The camera is
// media::Camera; the library is the one VLPhoto reads.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/foundation/cache.h"
#include "platform/media/bitmap.h"
#include "platform/media/photo_library.h"
#include "platform/ui/button.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/image_view.h"
#include "platform/ui/view_controller.h"

class VLDeviceImagePicker;

enum class VLImagePickerSource { kPhotoLibrary, kCamera };

// What a pick delivers; the original image is absent when the source gave nothing usable.
struct VLImagePickerInfo {
  VLImageRef UIImagePickerControllerOriginalImage;
};

class VLImagePickerDelegate {
 public:
  virtual ~VLImagePickerDelegate() = default;
  virtual void imagePickerControllerDidFinishPicking(VLDeviceImagePicker& picker,
                                                     const VLImagePickerInfo& info) = 0;
  virtual void imagePickerControllerDidCancel(VLDeviceImagePicker& picker) = 0;
};

class VLDeviceImagePicker : public ui::ViewController,
                            public ui::CollectionViewDataSource,
                            public ui::CollectionViewDelegate {
 public:
  static bool isSourceTypeAvailable(VLImagePickerSource source);

  VLImagePickerSource sourceType = VLImagePickerSource::kPhotoLibrary;
  bool allowsEditing = false;
  // The colour of the title over the camera or the grid.
  ui::Color navigationBarTitleColor = ui::Color::white();
  // Held strongly: the screens that answer a picker often have nobody else keeping the
  // answering object alive while the picker shows.
  std::shared_ptr<VLImagePickerDelegate> delegate;

  void viewDidLoad() override;
  // The shutter: one capture, then the delegate hears the photo or the cancel.
  void takePicture();
  void cancel();

  // The library grid.
  int64_t numberOfItems(ui::CollectionView& c, int64_t section) override;
  std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView& c,
                                                      const ui::IndexPath& path) override;
  void didSelectItem(ui::CollectionView& c, const ui::IndexPath& path) override;

  std::shared_ptr<ui::Label> title_wrte;
  std::shared_ptr<ui::ImageView> preview;
  std::shared_ptr<ui::Button> shutter;
  std::shared_ptr<ui::Button> cancel_butn;
  std::shared_ptr<ui::CollectionView> grid;

 private:
  void deliver(VLImageRef image);
  std::vector<media::Asset> assets_;
  bool capturing_ = false;
};

// A media bitmap as a picture of `scale` (points = pixels ÷ scale).
VLImageRef VLImageFromBitmap(const media::Bitmap& bitmap, double scale = 1);
