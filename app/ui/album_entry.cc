/*
 * Gets one image from the camera or the album and passes it to the delegate registered for a
 * screen. Registration comes first and lives in a map keyed by the screen; both routes look the
 * delegate up there. The camera answers through CameraAnswer and imagePickerController, the album
 * through VLPickerImageController and gotoFront. Either route then calls vl_getAsset directly or
 * opens the cropper, whose result arrives through deliverCrop. Screens that may close while a
 * permission check or a photo is pending are held weakly, and a late answer for them does nothing.
 */
#include "app/ui/album_entry.h"

#include <map>

#include "app/foundation/authorize.h"
#include "app/foundation/photo.h"
#include "app/foundation/screen_metrics.h"
#include "app/ui/alert.h"
#include "app/ui/tailor.h"
#include "platform/ui/appearance.h"
#include "platform/ui/tab_bar_controller.h"

namespace {

// Delegates of the screens, dropped with their screen; neither side is kept alive.
using DelegateSlots =
    std::map<std::weak_ptr<const ui::Responder>, std::weak_ptr<VLAssetProtocol>, std::owner_less<>>;
// Created on first use. Keys are ordered by ownership and not by address, so an expired key keeps
// its place and the map stays in order after a screen has gone.
DelegateSlots& delegates() {
  static DelegateSlots slots;
  return slots;
}

// Answers the device's camera on behalf of the screen that opened it.
class CameraAnswer : public VLImagePickerDelegate {
 public:
  explicit CameraAnswer(std::weak_ptr<ui::ViewController> screen) : screen_(std::move(screen)) {}
  void imagePickerControllerDidFinishPicking(VLDeviceImagePicker& picker,
                                             const VLImagePickerInfo& info) override {
    if (auto s = screen_.lock()) imagePickerController(*s, picker, info);
  }
  void imagePickerControllerDidCancel(VLDeviceImagePicker& picker) override {
    // The leading :: is needed: inside this class the plain name means the member, which takes
    // other arguments.
    if (auto s = screen_.lock()) ::imagePickerControllerDidCancel(*s, picker);
  }

 private:
  std::weak_ptr<ui::ViewController> screen_;
};

// The cropper's result: the delegate gets the crop, then the cropper leaves the stack. The
// stack is held weakly: it holds the cropper, which holds this block.
std::function<void(VLImageRef)> deliverCrop(std::shared_ptr<VLAssetProtocol> delegate,
                                            const std::shared_ptr<ui::NavigationController>& nav) {
  // The delegate is held strongly, so it is still there when the person finishes cropping, however
  // long that takes.
  return [delegate, weak = std::weak_ptr<ui::NavigationController>(nav)](VLImageRef cropped) {
    if (delegate) delegate->vl_getAsset(std::move(cropped));
    if (auto n = weak.lock()) n->popViewController(true);
  };
}

}  // namespace

void setAsset_delegate(ui::ViewController& screen, std::weak_ptr<VLAssetProtocol> delegate) {
  std::weak_ptr<const ui::Responder> key = screen.weak_from_this();
  if (key.expired()) return;  // not owned yet: nothing could ever read it back
  auto& slots = delegates();
  // Each registration sweeps out the slots of closed screens, which keeps the map from growing. A
  // second registration for the same screen replaces the first.
  std::erase_if(slots, [](const auto& e) { return e.first.expired(); });
  slots[key] = std::move(delegate);
}

std::shared_ptr<VLAssetProtocol> asset_delegate(const ui::ViewController& screen) {
  auto& slots = delegates();
  // A screen that no shared pointer owns yields an empty key, which setAsset_delegate refuses to
  // store, so the lookup finds nothing. The result is also null when the delegate itself has gone.
  auto it = slots.find(screen.weak_from_this());
  return it == slots.end() ? nullptr : it->second.lock();
}

void vl_cameraAsset(ui::ViewController& screen) {
  // Checked before the permission, so a device with no camera does not ask for access to one.
  if (!VLDeviceImagePicker::isSourceTypeAvailable(VLImagePickerSource::kCamera)) {
    vl_alert(screen, "Oops", kVLCameraUnavailable, {"OK"}, {[](ui::AlertAction&) {}});
    return;
  }
  VLAuthorize::shared().caram([weak = screen.weakSelf()] {
    auto s = weak.lock();
    if (!s) return;
    auto picker = std::make_shared<VLDeviceImagePicker>();
    picker->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
    picker->sourceType = VLImagePickerSource::kCamera;
    picker->delegate = std::make_shared<CameraAnswer>(weak);
    picker->navigationBarTitleColor = ui::Color::black();
    s->present(picker, true);
  });
}

void vl_albumAsset(ui::ViewController& screen) {
  VLAuthorize::shared().album([weak = screen.weakSelf()] {
    auto s = weak.lock();
    if (!s) return;
    auto nav = s->navigationController();
    if (!nav) return;
    auto picker = std::make_shared<VLPickerImageController>();
    nav->pushViewController(picker, true);
    // The delegate is fixed here for the life of this grid; a later setAsset_delegate does not
    // reach it. The camera route differs: it looks the delegate up when the photo arrives.
    picker->transmit_delegate = asset_delegate(*s);
  });
}

void imagePickerController(ui::ViewController& screen, VLDeviceImagePicker& picker,
                           const VLImagePickerInfo& info) {
  VLImageRef image = info.UIImagePickerControllerOriginalImage;
  auto delegate = asset_delegate(screen);
  const ui::Size size = image ? image->size() : ui::Size{};
  // A missing image counts as 0 × 0 and takes the direct path, so vl_getAsset must accept null.
  // The cropper opens only for an image of at least 1 × 1 whose delegate asks for editing.
  if (size.width < 1 || size.height < 1 || !delegate || !delegate->vl_needEdit()) {
    if (delegate) delegate->vl_getAsset(image);
    picker.dismiss(true);
    return;
  }
  auto nav = getNavi();
  // The cropper is pushed from the completion block, once the camera has been dismissed. It goes
  // on the stack getNavi found, which need not be the one holding the screen.
  picker.dismiss(true, [image, delegate, nav] {
    if (!nav) return;
    auto cropper = std::make_shared<VLTailorController>(image);
    cropper->setCall(deliverCrop(delegate, nav));
    nav->pushViewController(cropper, true);
  });
}

void imagePickerControllerDidCancel(ui::ViewController&, VLDeviceImagePicker& picker) {
  picker.dismiss(true);
}

std::shared_ptr<ui::NavigationController> getNavi() {
  auto window = VLFirstWindow();
  if (!window) return nullptr;
  auto root = window->rootViewController();
  if (auto nav = std::dynamic_pointer_cast<ui::NavigationController>(root)) return nav;
  // A tab whose selected controller is no navigation controller fails the cast and gives nullptr,
  // as a missing root does.
  if (auto tabs = std::dynamic_pointer_cast<ui::TabBarController>(root))
    return std::dynamic_pointer_cast<ui::NavigationController>(tabs->selectedViewController());
  return nullptr;
}

void VLPickerImageController::viewDidLoad() {
  VLAlbumController::viewDidLoad();
  // The base class installs "Done" in its viewDidLoad, so it can be removed only after that call.
  // The tick buttons need no step here: max_assets stays 0 unless set, and cellForItem hides them
  // below 2.
  navi_item->setRightBarButtonItem(nullptr);
}

void VLPickerImageController::didSelectItem(ui::CollectionView&, const ui::IndexPath& path) {
  if (path.item() >= static_cast<int64_t>(data_sources.size()) || !data_sources[path.item()])
    return;
  std::weak_ptr<VLPickerImageController> weak =
      std::static_pointer_cast<VLPickerImageController>(self());
  VLPhoto::shared().imageFromAsset(data_sources[path.item()]->asset, {-1, -1},
                                   [weak](const media::Asset&, VLImageRef image) {
                                     // Held weakly, because the image may arrive after the person
                                     // has left the grid. Without an image the grid stays open for
                                     // another tap.
                                     auto me = weak.lock();
                                     if (!me) return;
                                     if (image) {
                                       me->gotoFront(image);
                                     } else {
                                       vl_showText(*me, kVLPhotoCanNotBeSelected);
                                     }
                                   });
}

void VLPickerImageController::gotoFront(VLImageRef image) {
  auto nav = navigationController();
  auto delegate = transmit_delegate.lock();
  if (delegate && delegate->vl_needEdit() && nav) {
    auto cropper = std::make_shared<VLTailorController>(image);
    cropper->setCall(deliverCrop(delegate, nav));
    auto stack = nav->viewControllers();
    // Drops the last entry, so the grid must be on top. [screen, grid] becomes [screen, cropper],
    // and the single pop in deliverCrop then leads back to the screen.
    stack.pop_back();
    stack.push_back(cropper);
    nav->setViewControllers(std::move(stack), true);
    return;
  }
  if (delegate) delegate->vl_getAsset(image);
  if (nav) nav->popViewController(true);
}

void VLImagePickerController::viewDidLoad() {
  // Both values are set before the base class loads its view, so it already finds them.
  allowsEditing = false;
  sourceType = VLImagePickerSource::kPhotoLibrary;
  VLDeviceImagePicker::viewDidLoad();
}

void VLImagePickerController::viewWillAppear(bool animated) {
  VLDeviceImagePicker::viewWillAppear(animated);
  ui::appearance().scrollViewAdjustsContentInsets = true;
}

void VLImagePickerController::viewWillDisappear(bool animated) {
  VLDeviceImagePicker::viewWillDisappear(animated);
  // Writes false and not the value found earlier, which relies on false being the application's
  // default. The setting is global, so it affects other scroll views while the picker shows.
  ui::appearance().scrollViewAdjustsContentInsets = false;
}
