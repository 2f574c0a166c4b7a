// The camera and album entry driven by touch: no camera, a camera photo with and without the
// cropper, a cancel, refused access, and a single library photo picked with full and limited
// access, with the cropper taking the grid's place, and a photo that can not be rendered.
#include "app/ui/album_entry.h"

#include <gtest/gtest.h>

#include "app/ui/picking_test_env.h"
#include "app/ui/tailor.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/appearance.h"

namespace {

using picking_test::PickingTest;
using P = media::PhotoAuthorizationStatus;

// Runs each test with a sample picture standing in for what the camera captures. The camera object
// is shared by the whole process, so the destructor clears the file again and later tests start
// without it.
class AlbumEntry : public PickingTest {
 protected:
  AlbumEntry() {
    media::Camera::shared().set_capture_file(
        (base::Bundle::main().resource_path() / "samples" / "garden.png").string());
  }
  ~AlbumEntry() override { media::Camera::shared().set_capture_file(""); }

  // Null when the host presents nothing or something other than the device's picker, so tests use
  // it both to reach the camera and to show that none opened.
  std::shared_ptr<VLDeviceImagePicker> camera() const {
    return std::dynamic_pointer_cast<VLDeviceImagePicker>(host->presentedViewController());
  }
  // Looks at the top of the stack on each call, so it turns null once the grid is popped or
  // replaced.
  std::shared_ptr<VLPickerImageController> grid() const {
    return std::dynamic_pointer_cast<VLPickerImageController>(top());
  }
  // The album grid, pushed and filled with the library's photos.
  std::shared_ptr<VLPickerImageController> openAlbum() {
    vl_albumAsset(*host);
    // EXPECT is used because ASSERT can't return from a function that has a result; callers check
    // the returned grid instead. The grid has a minimum size and skips repeats, so it may list
    // fewer photos than the five the device's picker shows further down.
    EXPECT_TRUE(until([&] { return grid() && grid()->data_sources.size() == 4; }));
    advance(0.5);
    return grid();
  }
  std::shared_ptr<ui::View> cellAt(int64_t item) {
    auto g = grid();
    return g ? g->collections_vieu->cellForItem(ui::IndexPath::forItem(item, 0)) : nullptr;
  }
};

TEST_F(AlbumEntry, NoCameraSaysSoAndNeverAsksForAccess) {
  media::Camera::shared().set_source_available(false);
  // Left undecided on purpose: a request for access could change this status, and the check after
  // the alert shows that it did not.
  media::CaptureAuthorization::shared().set_status(
      media::CaptureMediaType::kVideo, media::CaptureAuthorizationStatus::kNotDetermined);
  vl_cameraAsset(*host);
  advance(0.5);
  auto alert = driver_->visibleAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), "Oops");
  EXPECT_EQ(alert->message(), kVLCameraUnavailable);
  ASSERT_EQ(alert->actions().size(), 1u);
  EXPECT_EQ(alert->actions()[0]->title(), "OK");
  EXPECT_EQ(media::CaptureAuthorization::shared().status(media::CaptureMediaType::kVideo),
            media::CaptureAuthorizationStatus::kNotDetermined);
  EXPECT_TRUE(driver_->answerAlert("OK"));
  advance(0.5);
  EXPECT_FALSE(driver_->visibleAlert());
  EXPECT_TRUE(host->got.empty());
}

TEST_F(AlbumEntry, CameraPhotoWithoutEditingReachesTheDelegateAndTheCameraCloses) {
  vl_cameraAsset(*host);
  advance(0.5);
  ASSERT_TRUE(camera());
  EXPECT_EQ(camera()->sourceType, VLImagePickerSource::kCamera);
  ASSERT_TRUE(driver_->tap(camera()->shutter));
  // Waits for both conditions, because imagePickerController calls the delegate before it starts
  // the dismissal. The photo alone would end the wait too early.
  ASSERT_TRUE(until([&] { return !host->got.empty() && !host->presentedViewController(); }));
  ASSERT_EQ(host->got.size(), 1u);
  ASSERT_TRUE(host->got[0]);
  EXPECT_EQ(host->got[0]->size().width, 600);
  EXPECT_EQ(host->got[0]->size().height, 800);
  // The host alone on the stack shows that no cropper was pushed.
  EXPECT_EQ(nav->viewControllers().size(), 1u);
}

TEST_F(AlbumEntry, CancellingTheCameraCallsNothing) {
  // The second pass also shows that the camera can be opened again from the same screen after a
  // cancel. A failure prints 1 for the button and 0 for the camera's own cancel.
  for (bool by_button : {true, false}) {
    vl_cameraAsset(*host);
    advance(0.5);
    ASSERT_TRUE(camera());
    if (by_button) {
      ASSERT_TRUE(driver_->tap(camera()->cancel_butn));
    } else {
      // The person backs out inside the camera itself.
      media::Camera::shared().cancel_next_capture();
      ASSERT_TRUE(driver_->tap(camera()->shutter));
    }
    ASSERT_TRUE(until([&] { return !host->presentedViewController(); })) << by_button;
    EXPECT_TRUE(host->got.empty()) << by_button;
  }
}

TEST_F(AlbumEntry, CameraPhotoToEditIsCroppedOnTheCurrentStackAfterTheCameraHasGone) {
  host->edit = true;
  vl_cameraAsset(*host);
  advance(0.5);
  ASSERT_TRUE(driver_->tap(camera()->shutter));
  ASSERT_TRUE(
      until([&] { return std::dynamic_pointer_cast<VLTailorController>(top()) != nullptr; }));
  // The cropper is pushed when the dismissal completes, so once it is on top the camera must be
  // gone. The delegate must still have nothing, as the crop is not confirmed.
  EXPECT_FALSE(host->presentedViewController());
  EXPECT_TRUE(host->got.empty());
  advance(0.5);
  auto cropper = std::dynamic_pointer_cast<VLTailorController>(top());
  ASSERT_TRUE(driver_->tap(cropper->done));
  ASSERT_TRUE(until([&] { return top() == host; }));
  ASSERT_EQ(host->got.size(), 1u);
  // The crop has the window's aspect ratio, in pixels of the photo.
  const ui::Size s = host->got[0]->size();
  // 412 / 320 is 1.2875, while the uncut 600 × 800 photo has 1.333. The tolerance of 0.01 is
  // narrow enough to tell a crop from the whole photo.
  EXPECT_NEAR(s.height / s.width, 412.0 / 320.0, 0.01);
}

TEST_F(AlbumEntry, RefusedCameraOrLibraryShowsTheSettingsPromptAndOpensNothing) {
  media::CaptureAuthorization::shared().set_status(media::CaptureMediaType::kVideo,
                                                   media::CaptureAuthorizationStatus::kDenied);
  vl_cameraAsset(*host);
  advance(0.5);
  auto alert = driver_->visibleAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->message(), VLAuthorize::kCameraMessage);
  EXPECT_FALSE(camera());
  // The first prompt is closed before the library is tried, so the next visibleAlert can't be this
  // one.
  ASSERT_TRUE(driver_->answerAlert("Cancel"));
  advance(0.5);

  setAccess(P::kDenied);
  vl_albumAsset(*host);
  advance(0.5);
  alert = driver_->visibleAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), "Oops");
  EXPECT_EQ(alert->message(), VLAuthorize::kAlbumMessage);
  ASSERT_EQ(alert->actions().size(), 2u);
  EXPECT_EQ(alert->actions()[1]->title(), "Settings");
  // A refusal must leave the stack alone: vl_albumAsset pushes its grid inside the block it gives
  // to the permission check.
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  EXPECT_TRUE(host->got.empty());
  ASSERT_TRUE(driver_->answerAlert("Cancel"));
  advance(0.5);
  EXPECT_FALSE(driver_->visibleAlert());
}

TEST_F(AlbumEntry, LibraryPhotoIsPickedByATapWithFullAndWithLimitedAccess) {
  for (P access : {P::kAuthorized, P::kLimited}) {
    // The host serves both passes, so the first photo is cleared; otherwise the second wait could
    // end on it.
    host->got.clear();
    setAccess(access);
    auto g = openAlbum();
    ASSERT_TRUE(g) << static_cast<int>(access);
    // No "Done" and no tick buttons: a tap picks.
    EXPECT_FALSE(g->navi_item->rightBarButtonItem());
    EXPECT_FALSE(driver_->findByText("Done"));
    auto cell = std::static_pointer_cast<VLAlbumCell>(cellAt(0));
    ASSERT_TRUE(cell);
    // Nothing sets max_assets on this grid, so it is 0 and cellForItem hides the button.
    EXPECT_TRUE(cell->select_butn->isHidden());
    ASSERT_TRUE(driver_->tap(cell));
    // The local pointer keeps the grid alive, so its list can still be read even if the screen is
    // popped. Item 0 is the newest photo.
    const media::Asset first = g->data_sources[0]->asset;
    // The delegate is called before the pop, so the wait covers both.
    ASSERT_TRUE(until([&] { return !host->got.empty() && top() == host; }));
    // The tapped photo, at its full size.
    ASSERT_TRUE(host->got[0]);
    EXPECT_EQ(host->got[0]->size().width, first.pixel_width);
    EXPECT_EQ(host->got[0]->size().height, first.pixel_height);
  }
}

TEST_F(AlbumEntry, LibraryPhotoToEditPutsTheCropperInTheGridsPlace) {
  host->edit = true;
  auto g = openAlbum();
  ASSERT_TRUE(g);
  ASSERT_TRUE(driver_->tap(cellAt(1)));
  ASSERT_TRUE(
      until([&] { return std::dynamic_pointer_cast<VLTailorController>(top()) != nullptr; }));
  advance(0.5);
  // Host and cropper. A grid left under the cropper would make it 3, and going back would land on
  // it.
  ASSERT_EQ(nav->viewControllers().size(), 2u);
  EXPECT_EQ(nav->viewControllers()[0], host);
  // Back from the cropper leads to the opening screen, not the grid, and hands nothing over.
  auto back = std::dynamic_pointer_cast<VLTailorController>(top())->navi_item->leftBarButtonItem();
  ASSERT_TRUE(back);
  back->trigger();
  ASSERT_TRUE(until([&] { return top() == host; }));
  EXPECT_TRUE(host->got.empty());
}

TEST_F(AlbumEntry, PhotoThatCanNotBeRenderedSaysSoAndTheGridStays) {
  auto g = openAlbum();
  ASSERT_TRUE(g);
  // The newest photo vanishes from the library after the grid listed it.
  std::filesystem::remove(g->data_sources[0]->asset.path);
  ASSERT_TRUE(driver_->tap(cellAt(0)));
  ASSERT_TRUE(until([&] { return driver_->findByText(kVLPhotoCanNotBeSelected) != nullptr; }));
  // The same grid object is still on top, so the person can choose another photo.
  EXPECT_EQ(top(), g);
  EXPECT_TRUE(host->got.empty());
}

}  // namespace

namespace {

// Needs no capture file, because it picks from the library, so it doesn't build on the AlbumEntry
// fixture.
class LibraryPicker : public picking_test::PickingTest {};

TEST_F(LibraryPicker, PresetShowsTheLibraryAndTurnsInsetAdjustmentOnOnlyWhileShown) {
  const bool before = ui::appearance().scrollViewAdjustsContentInsets;
  // Starts from a known value, so the true seen below must come from the picker's viewWillAppear.
  // The value found earlier is put back at the end, since the setting outlives the test.
  ui::appearance().scrollViewAdjustsContentInsets = false;  // the application's default
  auto picker = std::make_shared<VLImagePickerController>();
  // Records the picked image and does nothing else; in particular it does not dismiss the picker.
  struct Answer : VLImagePickerDelegate {
    VLImageRef picked;
    void imagePickerControllerDidFinishPicking(VLDeviceImagePicker&,
                                               const VLImagePickerInfo& info) override {
      picked = info.UIImagePickerControllerOriginalImage;
    }
    void imagePickerControllerDidCancel(VLDeviceImagePicker&) override {}
  };
  auto answer = std::make_shared<Answer>();
  picker->delegate = answer;
  ASSERT_TRUE(host->present(picker, false));
  advance(0.5);
  EXPECT_EQ(picker->sourceType, VLImagePickerSource::kPhotoLibrary);
  EXPECT_FALSE(picker->allowsEditing);
  EXPECT_EQ(picker->effectiveStatusBarStyle(), ui::StatusBarStyle::LightContent);
  EXPECT_TRUE(ui::appearance().scrollViewAdjustsContentInsets);
  // Waits for the photos to load before tapping, as the first cell can't be tapped until it
  // exists.
  ASSERT_TRUE(until([&] { return picker->grid->numberOfItems(0) == 5; }));
  advance(0.1);
  ASSERT_TRUE(driver_->tap(picker->grid->cellForItem(ui::IndexPath::forItem(0, 0))));
  ASSERT_TRUE(until([&] { return answer->picked != nullptr; }));
  // The test closes the picker itself, which brings on viewWillDisappear and lets the next check
  // see the setting turned off.
  host->dismiss(false);
  advance(0.5);
  EXPECT_FALSE(ui::appearance().scrollViewAdjustsContentInsets);
  ui::appearance().scrollViewAdjustsContentInsets = before;
}

}  // namespace
