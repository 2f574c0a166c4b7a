// The camera and album entry of every screen: a screen sets its asset delegate (in practice
// itself, a VLAssetProtocol) and calls vl_cameraAsset or vl_albumAsset; after the permission
// check the delegate receives one image through vl_getAsset, first cropped by the avatar cropper
// when its vl_needEdit says yes.
//   class SignUpAvatar : public VLViewController, public VLAssetProtocol {
//     void vl_getAsset(VLImageRef image) override { avatar_ = image; }
//     bool vl_needEdit() override { return true; }   // an avatar: crop it first
//     void pick() { setAsset_delegate(*this, self()); vl_albumAsset(*this); }
//   };
// The screen must sit in a navigation controller: the album grid and the cropper are pushed.
#pragma once
#include <memory>

#include "app/ui/album.h"
#include "app/ui/asset_protocol.h"
#include "app/ui/image_picker.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/view_controller.h"

inline constexpr char kVLCameraUnavailable[] = "Your mobile camera is unavailable";
inline constexpr char kVLPhotoCanNotBeSelected[] =
    "This photo can not be selected, please choose another one";

// The screen's asset delegate; the slot does not keep the delegate alive.
void setAsset_delegate(ui::ViewController& screen, std::weak_ptr<VLAssetProtocol> delegate);
std::shared_ptr<VLAssetProtocol> asset_delegate(const ui::ViewController& screen);

// Takes one photo with the camera: the "Oops" alert when there is none, else the camera check
// and the device's camera over the whole screen.
void vl_cameraAsset(ui::ViewController& screen);
// Picks one library photo in the album grid pushed on the screen's navigation controller.
void vl_albumAsset(ui::ViewController& screen);
// The device picker's answers on behalf of `screen`.
void imagePickerController(ui::ViewController& screen, VLDeviceImagePicker& picker,
                           const VLImagePickerInfo& info);
void imagePickerControllerDidCancel(ui::ViewController& screen, VLDeviceImagePicker& picker);
// Where the cropper goes after a camera photo: the first window's root navigation controller,
// or the selected tab's; nothing for any other root.
std::shared_ptr<ui::NavigationController> getNavi();

// The album grid that picks exactly one photo: no "Done", no ticks, a tap picks.
class VLPickerImageController : public VLAlbumController {
 public:
  std::weak_ptr<VLAssetProtocol> transmit_delegate;

  void viewDidLoad() override;
  void didSelectItem(ui::CollectionView& c, const ui::IndexPath& path) override;
  // Hands the chosen image on: the cropper takes the grid's place when editing is asked for.
  void gotoFront(VLImageRef image);
  const char* className() const override { return "VLPickerImageController"; }
};

// The device's picker preset for the library: no editing, light status bar, and content-inset
// adjustment on while it shows (the application's default is off).
class VLImagePickerController : public VLDeviceImagePicker {
 public:
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  ui::StatusBarStyle preferredStatusBarStyle() const override {
    return ui::StatusBarStyle::LightContent;
  }
  std::shared_ptr<ui::ViewController> childViewControllerForStatusBarStyle() const override {
    return nullptr;
  }
};
