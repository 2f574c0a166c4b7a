// The "Me" tab against the API server seeded with the sandbox's members and their drawn photos,
// driven by touch: the signed-in member's own profile and album, photos added from the library
// (full and limited access) and deleted, the editor menu, the location line and the retries of
// failed loads; screenshots on two screens.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/discovery/internal/test_env.h"
#include "app/foundation/location.h"
#include "app/foundation/photo.h"
#include "app/foundation/qiniu.h"
#include "app/foundation/request.h"
#include "app/foundation/url.h"
#include "app/profiles/basic_info_controller.h"
#include "app/profiles/mine_controller.h"
#include "app/profiles/other/internal/library_photos.h"
#include "app/profiles/other/other_controller.h"
#include "app/profiles/other/scan_photo_view.h"
#include "app/profiles/profile_editor.h"
#include "app/profiles/profile_route.h"
#include "app/profiles/upload_photo_controller.h"
#include "app/ui/album_entry.h"
#include "app/ui/navigation_controller.h"
#include "app/ui/tailor.h"
#include "platform/device/location_manager.h"
#include "platform/media/photo_library.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/image.h"
#include "platform/ui/pango_text.h"
#include "testkit/storage/upload_token.h"

namespace {

using testkit::ApiPhoto;
using vl_discovery_test::kMe;

constexpr char kInfo[] = "api/v6/Qvuser/qvIndex";
constexpr char kAlbum[] = "api/v6/Qvphoto/qvGetPhoto";
constexpr char kUpload[] = "api/v6/Qvphoto/qvUploadPhoto";
constexpr char kDelete[] = "api/v6/Qvphoto/qvDelPhoto";
constexpr char kAvatar[] = "api/v6/Qvphoto/qvUpdateCoverImg";

// The colour at the middle of a picture, as 0xRRGGBB.
uint32_t middleColour(const VLImageRef& image) {
  if (!image) return 0;
  const ui::Bitmap& b = image->bitmap();
  const size_t i = (static_cast<size_t>(b.height / 2) * b.width + b.width / 2) * 4;
  return (uint32_t{b.rgba[i]} << 16) | (uint32_t{b.rgba[i + 1]} << 8) | b.rgba[i + 2];
}
// Whether two colours differ by at most `slack` in every channel (a JPEG round trip).
bool nearColour(uint32_t a, uint32_t b, int slack = 12) {
  for (int shift : {16, 8, 0}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) >
        slack)
      return false;
  }
  return true;
}

class MeScreens : public vl_discovery_test::DiscoveryTest {
 protected:
  void SetUp() override {
    with_photos = true;
    DiscoveryTest::SetUp();
    // Under review, so that coming back to the tab opens no verification by itself.
    api.set_member_extras(kMe, 0, 1);
    VLVerifyModel::reset();
    VLInstallProfileEditors();
    VLInstallProfileScreen();
    setenv(VLQiNiu::kHostEnvironment, storage.base().c_str(), 1);
    VLQiNiu::shared().resetForTesting();
    testkit::install_upload_token_endpoint(api, storage, 3600);
    setLibraryAccess(media::PhotoAuthorizationStatus::kAuthorized);
    ASSERT_TRUE(vl_profiles_test::fillLibrary(library));
    VLPhoto::shared().setLibrary(&library);
  }
  void TearDown() override {
    window_->setRootViewController(nullptr);
    VLSetProfileScreen(nullptr);
    VLPhoto::shared().setLibrary(nullptr);
    setLibraryAccess(media::PhotoAuthorizationStatus::kNotDetermined);
    VLQiNiu::shared().resetForTesting();
    unsetenv(VLQiNiu::kHostEnvironment);
    VLLocation::shared().resetPlacemark(std::nullopt);
    VLVerifyModel::reset();
    DiscoveryTest::TearDown();
  }
  void setLibraryAccess(media::PhotoAuthorizationStatus status) {
    library.set_authorization_status(status);
    media::PhotoLibrary::shared().set_authorization_status(status);
  }
  // An album of `n` of the member's drawn photos; `rejected` marks one as refused.
  void giveAlbum(size_t n, int64_t rejected = -1) {
    std::vector<ApiPhoto> photos;
    const auto drawn = api.album("10003");
    for (size_t i = 0; i < n; ++i) {
      const auto& p = drawn[i % drawn.size()];
      photos.push_back({p.photo, p.thumb, static_cast<int64_t>(i) == rejected ? 2 : 3});
    }
    api.set_album(kMe, photos);
  }
  // The Me screen as the root of the tab's stack, loaded from the server.
  std::shared_ptr<VLMineController> openMe() {
    me = std::make_shared<VLMineController>();
    nav = VLNavigationController::build<VLNavigationController>(me);
    window_->setRootViewController(nav);
    advance(0.1);
    me->enterFore();
    const size_t photos = api.album(kMe).size();
    // Both loads answered (the view's own and the return to the foreground): a late answer
    // would reload the grid under the test's taps.
    EXPECT_TRUE(pump_answered([&] {
      return me->model()->userName == api.member(kMe)->userName &&
             me->photo_view->sources.size() == photos;
    }));
    advance(0.5);
    return me;
  }
  std::shared_ptr<VLMinePhotoCell> cellAt(int64_t i) {
    me->photo_view->layoutIfNeeded();
    return std::static_pointer_cast<VLMinePhotoCell>(
        static_cast<ui::CollectionView&>(*me->photo_view)
            .cellForItem(ui::IndexPath::forItem(i, 0)));
  }
  // Ticks the first `n` library photos on the upload screen and taps Done.
  std::shared_ptr<VLUploadPhotoController> pickPhotos(size_t existing, int64_t n) {
    auto add = cellAt(static_cast<int64_t>(existing));
    EXPECT_TRUE(add && !add->model() && !add->isHidden());
    if (!add) return nullptr;
    EXPECT_TRUE(driver_->tap(add));
    advance(0.8);
    auto upload = std::dynamic_pointer_cast<VLUploadPhotoController>(nav->topViewController());
    EXPECT_TRUE(upload);
    if (!upload) return nullptr;
    EXPECT_EQ(upload->current_assets, static_cast<int64_t>(existing));
    EXPECT_EQ(upload->max_assets, 12);
    EXPECT_TRUE(pump_until([&] { return upload->data_sources.size() == 3; }));
    advance(0.3);
    for (int64_t i = 0; i < n; ++i) {
      auto cell = std::static_pointer_cast<VLAlbumCell>(
          upload->collections_vieu->cellForItem(ui::IndexPath::forItem(i, 0)));
      EXPECT_TRUE(cell && driver_->tap(cell->select_butn));
      advance(0.3);
    }
    return upload;
  }

  // Taps the change button, answers the warning when one comes, picks the first library photo
  // and crops it.
  void pickAvatar(bool warned) {
    ASSERT_TRUE(driver_->tap(me->avatar_btn));
    advance(0.3);
    auto alert = driver_->visibleAlert();
    ASSERT_TRUE(alert);
    if (warned) {
      EXPECT_EQ(alert->title().value_or(""), "Important Notice");
      EXPECT_EQ(alert->message(), VLMineController::kAvatarNotice);
      ASSERT_TRUE(driver_->answerAlert("OK"));
      advance(0.5);
      alert = driver_->visibleAlert();
      ASSERT_TRUE(alert);
    }
    EXPECT_EQ(alert->message(), "Upload/Change Avatar Photo");
    ASSERT_TRUE(driver_->answerAlert("Library"));
    std::shared_ptr<VLPickerImageController> grid;
    ASSERT_TRUE(pump_until([&] {
      advance(0.1);
      grid = std::dynamic_pointer_cast<VLPickerImageController>(nav->topViewController());
      return grid && grid->data_sources.size() == 3;
    }));
    advance(0.5);
    auto cell = grid->collections_vieu->cellForItem(ui::IndexPath::forItem(0, 0));
    ASSERT_TRUE(cell && driver_->tap(*cell));
    std::shared_ptr<VLTailorController> cropper;
    ASSERT_TRUE(pump_until([&] {
      advance(0.1);
      cropper = std::dynamic_pointer_cast<VLTailorController>(nav->topViewController());
      return cropper != nullptr;
    }));
    advance(0.5);
    ASSERT_TRUE(driver_->tap(*cropper->done));
    ASSERT_TRUE(pump_until([&] {
      advance(0.1);
      return nav->topViewController() == me;
    }));
  }

  media::PhotoLibrary library{(home.path() / "photos").string()};
  std::shared_ptr<VLMineController> me;
  std::shared_ptr<VLNavigationController> nav;
};

TEST_F(MeScreens, ShowsTheSignedInMembersProfileAlbumAndMenu) {
  giveAlbum(4, 1);
  auto screen = openMe();
  const auto member = api.member(kMe);
  ASSERT_TRUE(member);
  auto req = api.requests_to(kInfo);
  ASSERT_FALSE(req.empty());
  EXPECT_EQ(req.back().param("userId"), kMe);
  EXPECT_EQ(api.requests_to(kAlbum).back().param("userId"), kMe);
  EXPECT_EQ(screen->name_des->text(), member->userName + ", " + std::to_string(member->age) + "/" +
                                          (member->gender == 1 ? "M" : "F"));
  // Four photos and the add cell; only the refused photo shows its band; no delete buttons yet.
  EXPECT_EQ(screen->photo_view->numberOfItems(*screen->photo_view, 0), 5);
  for (int64_t i = 0; i < 4; ++i) {
    auto cell = cellAt(i);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->state_imgV->isHidden(), i != 1) << i;
    EXPECT_TRUE(cell->del_butn->isHidden()) << i;
  }
  EXPECT_FALSE(screen->editPhoto->isHidden());
  // Two rows of 162: the menu starts below them.
  EXPECT_DOUBLE_EQ(screen->photo_view->frame().height(), 2 * VLScaled(162));
  EXPECT_DOUBLE_EQ(screen->info_view->frame().origin.y,
                   screen->photo_view->frame().maxY() + VLScaled(23));

  // Edit mode: delete buttons on the photos, never on the add cell; a second tap hides them.
  ASSERT_TRUE(driver_->tap(screen->editPhoto));
  advance(0.3);
  EXPECT_FALSE(cellAt(0)->del_butn->isHidden());
  EXPECT_TRUE(cellAt(4)->del_butn->isHidden());
  ASSERT_TRUE(driver_->tap(screen->editPhoto));
  advance(0.3);
  EXPECT_TRUE(cellAt(0)->del_butn->isHidden());

  // The menu's rows open the editors with the own profile.
  ASSERT_TRUE(driver_->findByText("My Introduction"));
  screen->scol->setContentOffset(
      {0, screen->scol->contentSize().height - screen->scol->bounds().height()}, false);
  advance(0.3);
  ASSERT_TRUE(driver_->tap(driver_->findByText("Basic Information")));
  advance(0.8);
  auto editor = std::dynamic_pointer_cast<VLBasicInfoController>(nav->topViewController());
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->model, screen->model());
}

TEST_F(MeScreens, ThePreviewButtonShowsTheOwnProfileAsOthersSeeItWithoutActions) {
  ui::ScopedTextMeasurer real{std::make_shared<ui::PangoTextMeasurer>()};
  useProgramLook();
  const std::pair<const char*, ui::Screen> presets[] = {{"classic", ui::Screen::classic375()},
                                                        {"notched", ui::Screen::notched375()}};
  for (const auto& [preset, s] : presets) {
    useScreen(s);
    giveAlbum(3);
    auto screen = openMe();
    const size_t asked = api.requests_to(kInfo).size();
    ASSERT_TRUE(driver_->tap(screen->left_btn));
    advance(0.8);
    auto preview = std::dynamic_pointer_cast<VLOtherController>(nav->topViewController());
    ASSERT_TRUE(preview) << preset;
    // The same profile object; no like, wink or chat bar and no block or report on it.
    EXPECT_EQ(preview->model(), screen->model());
    EXPECT_FALSE(preview->handleeView);
    EXPECT_TRUE(preview->navi_item->rightBarButtonItems().empty());
    // Its details are asked again as the member's own: no visit is recorded.
    ASSERT_TRUE(pump_until([&] { return api.requests_to(kInfo).size() > asked; }));
    const auto detail = api.requests_to(kInfo).back();
    EXPECT_EQ(detail.param("userId"), kMe);
    EXPECT_TRUE(detail.param("visitUserId").empty());
    // The own answer applied (the shared profile was already complete) and the strip drawn.
    ASSERT_TRUE(pump_until([&] {
      if (!preview->infos_vieu->model || preview->model()->vl_photos.empty()) return false;
      for (const auto& cell : preview->photos_vieu->visibleCells()) {
        auto img = std::static_pointer_cast<VLScanPhotoCell>(cell)->iv->image();
        if (!img || img == ui::Image::named("large")) return false;
      }
      return true;
    }));
    advance(0.3);
    shoot(std::string("me_preview_") + preset);
    // Back on the Me tab.
    nav->popViewController(true);
    advance(0.8);
    EXPECT_EQ(nav->topViewController(), screen);
    window_->setRootViewController(nullptr);
  }
}

TEST_F(MeScreens, MenuMarksOnlyARejectedIntroduction) {
  auto screen = openMe();
  for (int64_t status : {1, 2, 3}) {
    auto m = std::make_shared<VLCenterModel>(*screen->model());
    m->setInfo(std::make_shared<VLCenterInfo>(VLCenterInfo{"About me and my weekends", status}));
    screen->info_view->setModel(m);
    screen->info_view->layoutIfNeeded();
    for (int64_t row = 0; row < 5; ++row) {
      auto cell =
          std::static_pointer_cast<VLMineInfoCell>(static_cast<ui::TableView&>(*screen->info_view)
                                                       .cellForRow(ui::IndexPath::forRow(row, 0)));
      ASSERT_TRUE(cell);
      EXPECT_EQ(cell->fail_iv->isHidden(), !(row == 3 && status == 2))
          << "status " << status << " row " << row;
    }
  }
}

TEST_F(MeScreens, AFullAlbumHasNoAddCellAndElevenKeepIt) {
  for (const auto& [n, add_shown] : std::vector<std::pair<size_t, bool>>{{11, true}, {12, false}}) {
    giveAlbum(n);
    auto screen = openMe();
    EXPECT_EQ(screen->photo_view->numberOfItems(*screen->photo_view, 0),
              static_cast<int64_t>(n) + 1);
    // The add cell of a full album is hidden (and lies below the grid's last row).
    auto add = cellAt(static_cast<int64_t>(n));
    EXPECT_EQ(add && !add->model() && !add->isHidden(), add_shown) << n;
    if (!add_shown) {
      auto& grid = static_cast<ui::CollectionView&>(*screen->photo_view);
      auto hidden = std::static_pointer_cast<VLMinePhotoCell>(
          grid.dataSource()->cellForItem(grid, ui::IndexPath::forItem(12, 0)));
      EXPECT_TRUE(hidden->isHidden());
    }
    EXPECT_DOUBLE_EQ(screen->photo_view->frame().height(), 4 * VLScaled(162)) << n;
    window_->setRootViewController(nullptr);
  }
}

TEST_F(MeScreens, PhotosAddedFromTheLibraryWithFullOrLimitedAccessReachTheAlbum) {
  for (auto access :
       {media::PhotoAuthorizationStatus::kAuthorized, media::PhotoAuthorizationStatus::kLimited}) {
    giveAlbum(2);
    setLibraryAccess(access);
    auto screen = openMe();
    const size_t uploads = storage.upload_count();
    auto upload = pickPhotos(2, 2);
    ASSERT_TRUE(upload);
    upload->clickDone();
    ASSERT_TRUE(pump_until([&] { return nav->topViewController() == screen; }));
    advance(0.8);
    EXPECT_EQ(storage.upload_count(), uploads + 2);
    const auto stored = api.album(kMe);
    ASSERT_EQ(stored.size(), 4u);
    ASSERT_EQ(screen->photo_view->sources.size(), 4u);
    for (size_t i = 2; i < 4; ++i) {
      EXPECT_EQ(screen->photo_view->sources[i]->photo, stored[i].photo);
      EXPECT_EQ(stored[i].status, 1);  // in review
      // Served by the image host from the key that went to cloud storage.
      const std::string key = stored[i].photo.substr(stored[i].photo.rfind('/') + 1);
      EXPECT_TRUE(storage.has(key)) << key;
    }
    // The server's answer is what the next load shows.
    screen->getPhotos();
    advance(0.1);
    ASSERT_TRUE(pump_until([&] { return api.count(kAlbum) >= 2; }));
    window_->setRootViewController(nullptr);
  }
}

TEST_F(MeScreens, DoneWithNothingTickedLeavesWithoutARequest) {
  giveAlbum(1);
  auto screen = openMe();
  auto upload = pickPhotos(1, 0);
  ASSERT_TRUE(upload);
  upload->clickDone();
  advance(0.8);
  EXPECT_EQ(nav->topViewController(), screen);
  EXPECT_EQ(api.count(kUpload), 0u);
  EXPECT_EQ(screen->photo_view->sources.size(), 1u);
}

TEST_F(MeScreens, AddCellWithoutLibraryAccessOpensNoUploadScreen) {
  giveAlbum(1);
  setLibraryAccess(media::PhotoAuthorizationStatus::kDenied);
  auto screen = openMe();
  ASSERT_TRUE(driver_->tap(cellAt(1)));
  advance(0.8);
  EXPECT_EQ(nav->topViewController(), screen);
}

TEST_F(MeScreens, DeletingAPhotoAsksFirstThenRemovesItHereAndOnTheServer) {
  giveAlbum(3);
  auto screen = openMe();
  const auto before = api.album(kMe);
  ASSERT_TRUE(driver_->tap(screen->editPhoto));
  advance(0.3);
  // Cancel keeps the photo.
  ASSERT_TRUE(driver_->tap(cellAt(1)->del_butn));
  ASSERT_TRUE(driver_->visibleAlert());
  EXPECT_EQ(driver_->visibleAlert()->title(), "Delete photo");
  EXPECT_EQ(driver_->visibleAlert()->message(), "Are you sure you want to delete this photo?");
  ASSERT_TRUE(driver_->answerAlert("Cancel"));
  advance(0.5);
  EXPECT_EQ(screen->photo_view->sources.size(), 3u);
  EXPECT_EQ(api.count(kDelete), 0u);
  // Delete removes the second photo at once and on the server.
  const std::string id = screen->photo_view->sources[1]->photoId;
  ASSERT_TRUE(driver_->tap(cellAt(1)->del_butn));
  ASSERT_TRUE(driver_->answerAlert("Delete"));
  advance(0.5);
  ASSERT_EQ(screen->photo_view->sources.size(), 2u);
  for (const auto& p : screen->photo_view->sources) EXPECT_NE(p->photoId, id);
  ASSERT_TRUE(pump_answered([&] { return api.album(kMe).size() == 2; }));
  EXPECT_EQ(api.album(kMe)[0].photo, before[0].photo);
  EXPECT_EQ(api.album(kMe)[1].photo, before[2].photo);
}

TEST_F(MeScreens, AnAlbumAnswerReadBeforeADeletionDoesNotPutThePhotoBack) {
  giveAlbum(3);
  auto screen = openMe();
  // A reload the server reads while the member still has three photos; its answer waits.
  ASSERT_TRUE(api.hold("GET", kAlbum));
  const size_t asked = api.count(kAlbum);
  screen->enterFore();
  ASSERT_TRUE(pump_until([&] { return api.count(kAlbum) == asked + 1; }));
  ASSERT_TRUE(driver_->tap(screen->editPhoto));
  advance(0.3);
  const std::string id = screen->photo_view->sources[1]->photoId;
  ASSERT_TRUE(driver_->tap(cellAt(1)->del_butn));
  ASSERT_TRUE(driver_->answerAlert("Delete"));
  advance(0.5);
  ASSERT_TRUE(pump_until([&] { return api.album(kMe).size() == 2; }));
  // The held answer, still listing the deleted photo, lands after the deletion.
  api.restore("GET", kAlbum);
  api.release_held();
  ASSERT_TRUE(pump_answered([] { return true; }));
  advance(0.5);
  ASSERT_EQ(screen->photo_view->sources.size(), 2u);
  for (const auto& p : screen->photo_view->sources) EXPECT_NE(p->photoId, id);
  // A later load agrees with the server.
  screen->enterFore();
  ASSERT_TRUE(pump_until([&] { return api.count(kAlbum) == asked + 2; }));
  ASSERT_TRUE(pump_answered([] { return true; }));
  EXPECT_EQ(screen->photo_view->sources.size(), 2u);
}

TEST_F(MeScreens, FailedLoadsKeepOneRetryEachHoweverManyTriggersFail) {
  api.script("GET", kInfo,
             {testkit::ApiServer::envelope(5, "Busy"), testkit::ApiServer::envelope(5, "Busy")});
  api.script("GET", kAlbum,
             {testkit::ApiServer::envelope(5, "Busy"), testkit::ApiServer::envelope(5, "Busy")});
  me = std::make_shared<VLMineController>();
  nav = VLNavigationController::build<VLNavigationController>(me);
  window_->setRootViewController(nav);
  advance(0.1);     // the screen loads: its profile and album requests
  me->enterFore();  // back to the foreground while the first failure waits
  ASSERT_TRUE(pump_until([&] { return me->failures() == 4; }));
  EXPECT_TRUE(me->infoRetryPending());
  EXPECT_TRUE(me->photosRetryPending());
  EXPECT_EQ(api.count(kInfo), 2u);
  api.restore("GET", kInfo);
  api.restore("GET", kAlbum);
  EXPECT_FALSE(driver_->findByText("Busy"));  // failures show nothing
  advance(VLMineController::kRetrySeconds);
  // The retries' answers applied, not only received: a late failure would start a retry the
  // checks below miss.
  ASSERT_TRUE(pump_answered([&] { return api.count(kInfo) == 3 && api.count(kAlbum) == 3; }));
  ASSERT_TRUE(pump_until([&] { return me->model()->userName == api.member(kMe)->userName; }));
  ASSERT_TRUE(pump_until([&] { return me->photo_view->sources.size() == api.album(kMe).size(); }));
  EXPECT_FALSE(me->infoRetryPending());
  EXPECT_FALSE(me->photosRetryPending());
  advance(VLMineController::kRetrySeconds * 3);
  // A request sent by the step is counted at once and reaches the server before its answer.
  EXPECT_TRUE(answered());
  ASSERT_TRUE(pump_answered([] { return true; }));
  EXPECT_EQ(api.count(kInfo), 3u);
  EXPECT_EQ(api.count(kAlbum), 3u);
}

TEST_F(MeScreens, AChangedAvatarShowsOnlyOnceUploadedAndSaved) {
  auto picked = [&](const VLImageRef& image) {
    for (uint32_t c : vl_profiles_test::kLibraryColours) {
      if (nearColour(middleColour(image), c)) return true;
    }
    return false;
  };
  auto screen = openMe();
  ASSERT_TRUE(pump_until([&] {
    auto i = screen->avatar_iv->image();
    return i && i != ui::Image::named("avatar");
  }));
  const VLImageRef old_picture = screen->avatar_iv->image();
  const std::string old_avatar = screen->model()->avatarImg;
  ASSERT_FALSE(old_avatar.empty());
  ASSERT_FALSE(picked(old_picture));
  // The shared member has the approved avatar of the answer.
  EXPECT_EQ(VLUserModel::shared()->avatarImg, screen->model()->lastApproveAvatar);

  // A refused save: the server's message, the old avatar here, in the member and on the server.
  api.script("PUT", kAvatar, {testkit::ApiServer::envelope(1002, "This photo cannot be used")});
  const size_t uploads = storage.upload_count();
  pickAvatar(false);
  ASSERT_TRUE(
      pump_until([&] { return driver_->findByText("This photo cannot be used") != nullptr; }));
  EXPECT_EQ(storage.upload_count(), uploads + 1);
  EXPECT_EQ(screen->model()->avatarImg, old_avatar);
  EXPECT_EQ(screen->avatar_iv->image(), old_picture);
  EXPECT_EQ(VLUserModel::shared()->avatarImg, screen->model()->lastApproveAvatar);
  EXPECT_FALSE(screen->img);
  api.restore("PUT", kAvatar);
  advance(3);

  // Uploaded and saved: the picture shows from the cache, in review, and the member holds it.
  int posted = 0;
  auto token = base::NotificationCenter::shared().add_observer(
      kVLUpdateAvatar, [&](const base::Notification&) { ++posted; });
  pickAvatar(false);
  ASSERT_TRUE(pump_until([&] { return screen->img != nullptr; }));
  advance(0.5);
  const std::string link = screen->model()->avatarImg;
  EXPECT_NE(link, old_avatar);
  EXPECT_TRUE(storage.has(link.substr(link.rfind('/') + 1)));
  EXPECT_EQ(screen->model()->avatarImgStatus, 1);
  EXPECT_EQ(screen->model()->authStatus, 1);
  EXPECT_TRUE(screen->state_iv->isHidden());
  EXPECT_TRUE(picked(screen->avatar_iv->image()));
  EXPECT_EQ(VLUserModel::shared()->avatarImg, link);
  EXPECT_GE(posted, 1);
  // The next profile answer carries it, in review.
  auto fresh = std::make_shared<VLCenterModel>();
  screen->setModel(fresh);
  screen->getInfo();
  ASSERT_TRUE(pump_until([&] { return !fresh->userId.empty(); }));
  advance(0.5);
  EXPECT_EQ(screen->model()->avatarImg, link);
  EXPECT_EQ(screen->model()->avatarImgStatus, 1);
  EXPECT_TRUE(picked(screen->avatar_iv->image()));
}

TEST_F(MeScreens, AVerifiedMemberIsWarnedBeforeChangingTheAvatar) {
  // Verified with an approved or reviewed avatar: the warning first; rejected or unverified: the
  // sheet at once.
  const struct {
    int64_t auth, avatar;
    bool warned;
  } cases[] = {{3, 3, true}, {3, 1, true}, {3, 2, false}, {1, 3, false}, {0, 3, false}};
  for (const auto& c : cases) {
    auto screen = openMe();
    screen->model()->authStatus = c.auth;
    screen->model()->avatarImgStatus = c.avatar;
    ASSERT_TRUE(driver_->tap(screen->avatar_btn));
    advance(0.3);
    auto alert = driver_->visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title().value_or(""), c.warned ? "Important Notice" : "")
        << c.auth << " " << c.avatar;
    if (c.warned) {
      ASSERT_TRUE(driver_->answerAlert("OK"));
      advance(0.5);
      ASSERT_TRUE(driver_->visibleAlert());
    }
    EXPECT_EQ(driver_->visibleAlert()->message(), "Upload/Change Avatar Photo");
    ASSERT_TRUE(driver_->answerAlert("Cancel"));
    advance(0.5);
    EXPECT_FALSE(driver_->visibleAlert());
    window_->setRootViewController(nullptr);
  }
}

// The card shows what the installed source holds (the application installs the gifts' coins);
// here a source that asks the API server's balance route and posts "getCoins" with each answer.
TEST_F(MeScreens, CoinCardShowsTheBalanceOnEveryAppearance) {
  auto coins = std::make_shared<int64_t>(0);
  VLSetCoinSource({[coins] { return *coins; },
                   [coins] {
                     VLRequest::shared().get(
                         VLURL::getCoins(), std::nullopt, false,
                         [coins](const base::Json& result) {
                           *coins = result.value("coin", int64_t{0});
                           base::NotificationCenter::shared().post(VLMineCoinView::kGetCoins);
                         },
                         nullptr, nullptr);
                   }});
  api.set_coins(kMe, 250);
  auto screen = openMe();
  ASSERT_TRUE(screen->coin_view);
  ASSERT_TRUE(
      pump_until([&] { return screen->coin_view->show_des->text() == "Diamond Balance 250"; }));
  const size_t asked = api.count("api/v6/Qvuser/getMyCoin");
  EXPECT_GE(asked, 1u);
  api.set_coins(kMe, 80);
  nav->pushViewController(std::make_shared<VLViewController>(), true);
  advance(0.8);
  nav->popViewController(true);
  advance(0.8);
  ASSERT_TRUE(
      pump_until([&] { return screen->coin_view->show_des->text() == "Diamond Balance 80"; }));
  EXPECT_GT(api.count("api/v6/Qvuser/getMyCoin"), asked);
  VLSetCoinSource({});
}

TEST_F(MeScreens, LocationLineSaysDisabledOnlyWithoutAuthorisation) {
  using S = device::LocationAuthorizationStatus;
  const std::pair<S, const char*> cases[] = {{S::kNotDetermined, VLMineAddrView::kDisabled},
                                             {S::kRestricted, VLMineAddrView::kDisabled},
                                             {S::kDenied, VLMineAddrView::kDisabled},
                                             {S::kAuthorizedAlways, VLMineAddrView::kLocating},
                                             {S::kAuthorizedWhenInUse, VLMineAddrView::kLocating}};
  for (const auto& [status, text] : cases) {
    device::LocationManager::set_authorization_status(status);
    auto line = ui::make<VLMineAddrView>(ui::Rect{0, 0, 375, 14});
    EXPECT_EQ(line->addr_des->text(), text) << static_cast<int>(status);
  }
  // A placemark arrives: its known parts, in order; a country code alone stands alone.
  auto line = ui::make<VLMineAddrView>(ui::Rect{0, 0, 375, 14});
  device::Placemark place;
  place.iso_country_code = "US";
  VLLocation::shared().resetPlacemark(place);
  base::NotificationCenter::shared().post(kVLUpdateLocation);
  EXPECT_EQ(line->addr_des->text(), "US");
  place.locality = "Austin";
  place.administrative_area = "Texas";
  VLLocation::shared().resetPlacemark(place);
  base::NotificationCenter::shared().post(kVLUpdateLocation);
  EXPECT_EQ(line->addr_des->text(), "Austin, Texas, US");
  // The pin and the text are centred as one group.
  const double left = line->addr_iv->frame().origin.x, right = line->addr_des->frame().maxX();
  EXPECT_NEAR(left + right, 375, 1.5);
  device::LocationManager::set_authorization_status(S::kNotDetermined);
}

TEST_F(MeScreens, ScreenshotsOfTheMeTab) {
  // Laid out with the fonts the pictures are drawn with.
  ui::ScopedTextMeasurer real{std::make_shared<ui::PangoTextMeasurer>()};
  useProgramLook();
  const std::pair<const char*, ui::Screen> presets[] = {{"classic", ui::Screen::classic375()},
                                                        {"notched", ui::Screen::notched375()}};
  device::Placemark place;
  place.locality = "Austin";
  place.administrative_area = "Texas";
  place.iso_country_code = "US";
  for (const auto& [preset, s] : presets) {
    useScreen(s);
    VLLocation::shared().resetPlacemark(std::nullopt);
    giveAlbum(4, 2);
    auto screen = openMe();
    ASSERT_TRUE(pump_until([&] {
      auto img = cellAt(0)->iv->image();
      return img && img != ui::Image::named("place");
    }));
    advance(0.3);
    shoot(std::string("me_") + preset);
    VLLocation::shared().resetPlacemark(place);
    base::NotificationCenter::shared().post(kVLUpdateLocation);
    ASSERT_TRUE(driver_->tap(screen->editPhoto));
    advance(0.3);
    shoot(std::string("me_edit_") + preset);
    screen->scol->setContentOffset(
        {0, screen->scol->contentSize().height - screen->scol->bounds().height()}, false);
    advance(0.3);
    shoot(std::string("me_menu_") + preset);
    window_->setRootViewController(nullptr);
  }
}

}  // namespace
