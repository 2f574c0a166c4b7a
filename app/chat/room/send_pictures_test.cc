// Sending pictures from the chat screen by touch: three library photos ticked out of grid order
// go out as three image messages in the order ticked, each row ending sent with its picture kept in
// the disk cache under its new link; a camera photo goes out the same way. The pictures go up to
// the loopback media server over HTTPS and member B's device receives them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/chat/room/conv_controller.h"
#include "app/chat/room/internal/room_test_env.h"
#include "app/foundation/authorize.h"
#include "app/foundation/cache.h"
#include "app/foundation/photo.h"
#include "app/foundation/vl_thread.h"
#include "app/ui/album.h"
#include "app/ui/image_picker.h"
#include "app/ui/image_picker_view.h"
#include "messaging/infra/navi/navi_settings.h"
#include "messaging/model/image_message.h"
#include "platform/base/bundle.h"
#include "platform/media/camera.h"
#include "platform/media/capture_authorization.h"
#include "platform/media/photo_library.h"
#include "testkit/http/http_peer.h"
#include "testkit/media/media_server.h"

namespace {

constexpr char kStorageToken[] = "room-media-7d1e";
// Three pictures compressed, uploaded and sent under sanitizers on a busy machine; the waits
// end as soon as they are through.
constexpr auto kDeliveryLimit = std::chrono::seconds(90);

class SendPictures : public vl_room_test::RoomTest {
 protected:
  void SetUp() override {
    // The media session trusts the test CA from its first use.
    setenv(KSNaviSettings::kCaFileSetting, testkit::HttpPeer::certificates().ca_file.c_str(), 1);
    RoomTest::SetUp();
    ASSERT_TRUE(media_.running());
    messaging.server.SetStorage(kStorageToken, media_.download_base());
    messaging.AimAt(vl_room_test::kA, media_.upload_host());
    namespace fs = std::filesystem;
    const fs::path samples = base::Bundle::main().resource_path() / "samples";
    const auto now = fs::file_time_type::clock::now();
    int age = 10;
    // Newest first in the grid: sunset (640 x 480), mountains, garden (600 x 800), city_night.
    for (const char* name : {"city_night", "garden", "mountains", "sunset"}) {
      const fs::path to = photos_.path() / (std::string(name) + ".png");
      fs::copy_file(samples / (std::string(name) + ".png"), to);
      fs::last_write_time(to, now - std::chrono::hours(age--));
    }
    library_.set_authorization_status(media::PhotoAuthorizationStatus::kAuthorized);
    media::PhotoLibrary::shared().set_authorization_status(
        media::PhotoAuthorizationStatus::kAuthorized);
    VLPhoto::shared().setLibrary(&library_);
    media::CaptureAuthorization::shared().set_status(
        media::CaptureMediaType::kVideo, media::CaptureAuthorizationStatus::kAuthorized);
    media::Camera::shared().set_source_available(true);
  }
  void TearDown() override {
    if (auto w = VLFirstWindow()) removeImagePickerView(*w);
    // Renders still running must not answer into the next test. A permit comes back on the
    // render's thread after its answer was posted, so the wait looks now and then.
    const auto idle = [] {
      return VLThread::shared().available_permits() == VLThread::kMaxConcurrent;
    };
    for (int tries = 0; tries < 500; ++tries) {
      if (base::RunLoop::main().run_until(idle, std::chrono::milliseconds(20))) break;
    }
    RoomTest::TearDown();
    VLPhoto::shared().setLibrary(nullptr);
    media::PhotoLibrary::shared().set_authorization_status(
        media::PhotoAuthorizationStatus::kNotDetermined);
    media::CaptureAuthorization::shared().set_status(
        media::CaptureMediaType::kVideo, media::CaptureAuthorizationStatus::kNotDetermined);
  }

  // Pumps the main loop with the project clock moving in small steps, so pushes and slides end.
  // Only for screens coming and going: the clock racing ahead of work on real threads (uploads,
  // the engine's sends) would bring its pings and time-outs due.
  bool until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + vl_room_test::kLimit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      base::RunLoop::main().run_until([] { return true; }, std::chrono::milliseconds(5));
      advance(0.05);
    }
    return true;
  }

  // Pumps the main loop, the clock standing still, until what real threads do (compressing,
  // uploading over HTTPS, sending, B's device receiving) has `done`; a guard for loaded machines.
  bool delivered(const std::function<bool()>& done) {
    return base::RunLoop::main().run_until(done, kDeliveryLimit);
  }

  // The picture panel, opened from the bar's more button.
  std::shared_ptr<VLConvMoreView> OpenPanel() {
    EXPECT_TRUE(driver_->tap(screen->i_inputView->more_butn));
    advance(0.5);
    return screen->i_moreView.lock();
  }

  std::vector<std::shared_ptr<KSImageMessage>> BReceivedPictures() {
    std::vector<std::shared_ptr<KSImageMessage>> pictures;
    for (const auto& m : peer->Inbox()) {
      if (auto image = std::dynamic_pointer_cast<KSImageMessage>(m->content)) {
        if (m->senderUserId == vl_room_test::kA) pictures.push_back(image);
      }
    }
    return pictures;
  }

  // The sent image rows of the screen, in order.
  std::vector<std::shared_ptr<KSMessage>> SentPictureRows() {
    std::vector<std::shared_ptr<KSMessage>> rows;
    for (const auto& m : screen->data_sources) {
      if (std::dynamic_pointer_cast<KSImageMessage>(m->content) &&
          m->messageDirection == KSMessage::kDirectionSend)
        rows.push_back(m);
    }
    return rows;
  }

  // The disk cache's picture under `link`, read back.
  VLImageRef CachedPicture(const std::string& link) {
    // The screen hands the write to a background thread after the row is marked sent, so it may
    // not even have started yet: ask again until the picture is there (null if it never comes).
    struct Query {
      VLImageRef got;
      bool out = false;
    };
    auto q = std::make_shared<Query>();
    delivered([&] {
      if (q->out) return false;
      if (q->got) return true;
      q->out = true;
      VLCache::shared().imageFromDisk(link, [q](VLImageRef image, const std::string&) {
        q->got = std::move(image);
        q->out = false;
      });
      return false;
    });
    return q->got;
  }

  // A sent row that ended sent: kept in the cache at its size, B got the same link.
  void ExpectSentAndCached(const std::shared_ptr<KSMessage>& row, double width, double height) {
    EXPECT_EQ(row->sentStatus, VLConvController::kSent);
    auto image = std::static_pointer_cast<KSImageMessage>(row->content);
    const std::string link = image->imageUrl().value_or("");
    EXPECT_EQ(link.rfind("https://", 0), 0u) << link;
    auto cached = CachedPicture(link);
    ASSERT_TRUE(image->originalImage);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->size().width, width);
    EXPECT_EQ(cached->size().height, height);
    if (auto cell = CellOf(row)) {
      EXPECT_TRUE(cell->ind->isHidden());
      EXPECT_FALSE(cell->date_wrte->isHidden());
    }
  }

  testkit::MediaServer media_{
      {.folder = home_.path() / "media",
       .check_token = [](const std::string& t) { return t == kStorageToken; }}};
  base::TempDir photos_;
  media::PhotoLibrary library_{photos_.path().string()};
};

TEST_F(SendPictures, ThreeAlbumPhotosGoOutInTheOrderTickedAndBReceivesThem) {
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(StartB());
  Open();
  auto panel = OpenPanel();
  ASSERT_TRUE(panel);
  ASSERT_TRUE(driver_->tap(panel->album_butn));
  std::shared_ptr<VLAlbumController> album;
  ASSERT_TRUE(until([&] {
    album = std::dynamic_pointer_cast<VLAlbumController>(nav->topViewController());
    return album && album->data_sources.size() == 4;
  }));
  advance(0.5);
  EXPECT_EQ(album->max_assets, 3);
  // The third photo, then the first, then the second; each goes at its upload size, and the
  // three sizes differ, so each row shows which photo it carries.
  const std::vector<int64_t> ticked{2, 0, 1};
  std::vector<ui::Size> sizes;
  for (int64_t item : ticked) {
    sizes.push_back(VLPhoto::shared().originSize(album->data_sources[item]->asset));
    auto cell = std::static_pointer_cast<VLAlbumCell>(
        album->collections_vieu->cellForItem(ui::IndexPath::forItem(item, 0)));
    ASSERT_TRUE(cell && driver_->tap(cell->select_butn));
  }
  ASSERT_NE(sizes[0], sizes[1]);
  ASSERT_NE(sizes[1], sizes[2]);
  ASSERT_NE(sizes[0], sizes[2]);
  ASSERT_TRUE(driver_->tap(driver_->findByText("Send")));
  ASSERT_TRUE(until([&] { return nav->topViewController() == screen; }));

  // Three rows appear, and all end sent once B's device has them.
  ASSERT_TRUE(delivered([&] { return SentPictureRows().size() == 3; }));
  ASSERT_TRUE(delivered([&] {
    if (BReceivedPictures().size() != 3) return false;
    for (const auto& row : SentPictureRows())
      if (row->sentStatus != VLConvController::kSent) return false;
    return true;
  }));
  advance(0.5);
  auto rows = SentPictureRows();
  for (size_t i = 0; i < 3; ++i) ExpectSentAndCached(rows[i], sizes[i].width, sizes[i].height);
  const auto got = BReceivedPictures();
  for (size_t i = 0; i < 3; ++i) {
    auto mine = std::static_pointer_cast<KSImageMessage>(rows[i]->content);
    EXPECT_EQ(got[i]->imageUrl(), mine->imageUrl()) << i;
    // The thumbnail B got has the shape of the picture sent in that place.
    auto thumb = got[i]->thumbnailImage();
    ASSERT_TRUE(thumb) << i;
    EXPECT_EQ(thumb->width() > thumb->height(), sizes[i].width > sizes[i].height) << i;
  }
}

TEST_F(SendPictures, APictureTappedInThePickerOpensFullSizeAndSendingNothingSaysSo) {
  ASSERT_TRUE(Connect());
  Open();
  auto panel = OpenPanel();
  ASSERT_TRUE(panel);
  ASSERT_TRUE(driver_->tap(panel->album_butn));
  std::shared_ptr<VLAlbumController> album;
  ASSERT_TRUE(until([&] {
    album = std::dynamic_pointer_cast<VLAlbumController>(nav->topViewController());
    return album && album->data_sources.size() == 4;
  }));
  advance(0.5);
  auto cell = std::static_pointer_cast<VLAlbumCell>(
      album->collections_vieu->cellForItem(ui::IndexPath::forItem(1, 0)));
  ASSERT_TRUE(cell);
  ASSERT_TRUE(until([&] { return cell->image_vieu->image() != nullptr; }));
  // A tap in the middle of the picture, away from its tick.
  const ui::Rect r = cell->convertRectTo(cell->bounds(), window_.get());
  driver_->tapAt({r.minX() + r.width() * 0.4, r.minY() + r.height() * 0.6});
  advance(0.5);
  auto browser = VLOpenBrowser(*window_);
  ASSERT_TRUE(browser);
  EXPECT_FALSE(album->data_sources[1]->vl_select);
  driver_->tapAt({187, 300});
  advance(kVLBrowserDoubleTapSeconds + 0.5);
  ASSERT_FALSE(VLOpenBrowser(*window_));

  // "Send" with nothing ticked says why nothing goes and keeps the picker.
  ASSERT_TRUE(driver_->tap(driver_->findByText("Send")));
  advance(0.3);
  EXPECT_TRUE(driver_->findByText("Please choose a photo to send"));
  EXPECT_EQ(nav->topViewController(), album);
  advance(3);
  // Then a tick and "Send": the picture goes.
  ASSERT_TRUE(driver_->tap(cell->select_butn));
  ASSERT_TRUE(driver_->tap(driver_->findByText("Send")));
  ASSERT_TRUE(until([&] { return nav->topViewController() == screen; }));
  ASSERT_TRUE(delivered([&] { return SentPictureRows().size() == 1; }));
}

TEST_F(SendPictures, ACameraPhotoGoesOutAtOnce) {
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(StartB());
  Open();
  auto panel = OpenPanel();
  ASSERT_TRUE(panel);
  ASSERT_TRUE(driver_->tap(panel->camera_butn));
  std::shared_ptr<VLDeviceImagePicker> camera;
  ASSERT_TRUE(until([&] {
    camera = std::dynamic_pointer_cast<VLDeviceImagePicker>(screen->presentedViewController());
    if (!camera)
      camera = std::dynamic_pointer_cast<VLDeviceImagePicker>(nav->presentedViewController());
    return camera != nullptr;
  }));
  advance(0.5);
  ASSERT_TRUE(driver_->tap(camera->shutter));
  ASSERT_TRUE(
      until([&] { return !screen->presentedViewController() && !nav->presentedViewController(); }));
  ASSERT_TRUE(delivered([&] {
    auto rows = SentPictureRows();
    return rows.size() == 1 && rows[0]->sentStatus == VLConvController::kSent &&
           BReceivedPictures().size() == 1;
  }));
  advance(0.5);
  const auto row = SentPictureRows()[0];
  auto image = std::static_pointer_cast<KSImageMessage>(row->content);
  ASSERT_TRUE(image->originalImage);
  ExpectSentAndCached(row, image->originalImage->width(), image->originalImage->height());
  EXPECT_EQ(BReceivedPictures()[0]->imageUrl(), image->imageUrl());
}

}  // namespace
