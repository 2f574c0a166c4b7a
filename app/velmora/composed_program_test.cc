// The program's own wiring, through velmora composed by its start-up against a running
// velmora-sandbox: the Me tab's loads and editors, the deep-link routes, the device token, the
// image caches across a sign-out and the navigation bars' look.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/chat/chat.h"
#include "app/foundation/cache.h"
#include "app/foundation/image.h"
#include "app/foundation/user_model.h"
#include "app/moments/dynamic_controller.h"
#include "app/profiles/basic_info_controller.h"
#include "app/profiles/look_for_controller.h"
#include "app/profiles/mine_controller.h"
#include "app/profiles/verify_controller.h"
#include "app/ui/alert.h"
#include "app/ui/navigation_controller.h"
#include "app/ui/text_input.h"
#include "app/ui/use_view.h"
#include "app/velmora/app_delegate.h"
#include "app/velmora/composed_app.h"
#include "messaging/client/ks_im_client.h"
#include "platform/base/application_notifications.h"
#include "platform/base/bundle.h"
#include "platform/base/notification_center.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/navigation_bar_appearance.h"
#include "platform/ui/navigation_controller.h"
#include "testkit/http/http_peer.h"

namespace {

using velmora::ComposedApp;

constexpr char kProfileLine[] = "api: GET /api/v6/Qvuser/qvIndex 200";
constexpr char kAlbumLine[] = "api: GET /api/v6/Qvphoto/qvGetPhoto 200";

template <class Screen>
std::shared_ptr<Screen> wait_top(ComposedApp& app) {
  std::shared_ptr<Screen> screen;
  app.pump([&] {
    screen = std::dynamic_pointer_cast<Screen>(app.topScreen());
    return screen && screen->isViewLoaded();
  });
  app.advance(0.5);  // the push's animation
  return screen;
}

// The Me tab's root once it shows with the profile loaded, past the daily reward.
std::shared_ptr<VLMineController> open_me(ComposedApp& app) {
  EXPECT_TRUE(app.closeDailyReward());
  return app.openMe();
}

// A verified member opens the Me tab: the profile and the album are asked for by the screen
// itself, the badge shows verified, the verification screen does not open by itself, the album
// shows the member's photos and the avatar change warns first.
TEST(ComposedProgram, TheMeTabLoadsTheMembersProfileAndAlbumByItself) {
  ComposedApp app;
  ASSERT_TRUE(app.started());
  const testkit::ApiSeedMember& amara = app.seed().at(0);
  const std::string id = amara.member.userId;
  ASSERT_TRUE(app.sandboxExec("INSERT INTO member_extras (user_id, auth_status) VALUES ('" + id +
                              "', 3) ON CONFLICT(user_id) DO UPDATE SET auth_status = 3;"));
  ASSERT_TRUE(app.signIn(amara));
  auto me = open_me(app);
  ASSERT_TRUE(me);
  ASSERT_TRUE(app.waitForLog(kProfileLine));
  ASSERT_TRUE(app.waitForLog(kAlbumLine));

  EXPECT_EQ(me->model()->userName, amara.member.userName);
  EXPECT_EQ(me->model()->authStatus, 3);
  EXPECT_TRUE(me->ver_btn->isSelected());
  EXPECT_EQ(app.topScreen(), me) << "a screen opened by itself over the Me tab";
  const auto photos =
      app.sandboxRows("SELECT COUNT(*) FROM album_photos WHERE user_id = '" + id + "'");
  ASSERT_EQ(photos.size(), 1u);
  EXPECT_EQ(std::to_string(me->photo_view->sources.size()), photos[0][0]);
  app.shoot("me_tab_verified_classic");

  // Returning to the foreground asks for both again.
  const size_t profiles = app.logCount(kProfileLine), albums = app.logCount(kAlbumLine);
  base::NotificationCenter::shared().post(base::kApplicationWillEnterForegroundNotification);
  EXPECT_TRUE(app.waitForLog(kProfileLine, profiles + 1));
  EXPECT_TRUE(app.waitForLog(kAlbumLine, albums + 1));

  // A verified member is told before changing the avatar.
  ASSERT_TRUE(app.touch().tap(*me->avatar_btn));
  app.settle();
  auto alert = app.touch().visibleAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title().value_or(""), "Important Notice");
  EXPECT_TRUE(app.touch().answerAlert("OK"));
  app.settle();
  // The sheet that follows is dismissed by its own cancel button.
  if (app.touch().visibleAlert()) app.touch().answerAlert("Cancel");
}

// An unverified member's verification screen has a back button that shows on its white
// background; after an editor saved, the Me tab shows again without the screen opening by itself.
TEST(ComposedProgram, TheVerificationScreenHasAVisibleBackButtonAndStaysClosedAfterAnEdit) {
  ComposedApp app(ui::Screen::notched375());
  ASSERT_TRUE(app.started());
  const testkit::ApiSeedMember& member = app.seed().at(1);
  ASSERT_TRUE(app.signIn(member));
  auto mine = open_me(app);
  ASSERT_TRUE(mine);
  ASSERT_TRUE(app.touch().tap(*mine->ver_btn));
  auto verify = wait_top<VLVerifyController>(app);
  ASSERT_TRUE(verify);
  auto back = verify->navi_item->leftBarButtonItem();
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->image());
  EXPECT_EQ(back->image()->size(), ui::Image::named("back_black")->size());
  app.shoot("verify_screen_notched");
  ASSERT_TRUE(app.touch().tap(back->view()));
  auto me = wait_top<VLMineController>(app);
  ASSERT_TRUE(me);

  // An editor saves and the Me tab shows again: no verification by itself this time.
  ASSERT_TRUE(app.tapMeRow(*me, "Looking for"));
  auto look = wait_top<VLLookForController>(app);
  ASSERT_TRUE(look);
  const int64_t seek = look->modelCopy->seek;
  ASSERT_TRUE(app.touch().tap(*look->seek_sexsView->ti_butn));
  app.settle();
  ASSERT_TRUE(app.touch().answerAlert(seek == 1 ? "Woman" : "Man"));
  app.advance(0.5);
  ASSERT_TRUE(app.touch().tap(*look->save_butn));
  ASSERT_TRUE(app.waitForLog("api: PUT /api/v6/Qvuser/qvUpdateLookFor 200"));
  ASSERT_TRUE(app.pump([&] { return app.topScreen() == me; }));
  app.advance(1);
  EXPECT_EQ(app.topScreen(), me);
}

// The stored profile details of a member, or an empty object.
base::Json stored_details(const ComposedApp& app, const std::string& id) {
  const auto rows =
      app.sandboxRows("SELECT details FROM profile_details WHERE user_id = '" + id + "'");
  if (rows.empty()) return base::Json::object();
  return base::parse_json(rows[0][0]);
}

// Changing only the height in Basic Information keeps every other field on the server; saving
// the looking-for editor after changing only the sought gender keeps the stored distance.
TEST(ComposedProgram, EditorsSendTheLoadedValuesOfUntouchedFields) {
  ComposedApp app;
  ASSERT_TRUE(app.started());
  const testkit::ApiSeedMember& amara = app.seed().at(0);
  const std::string id = amara.member.userId;
  ASSERT_TRUE(app.sandboxExec(
      "INSERT INTO profile_details (user_id, details) VALUES ('" + id +
      "', json_object('distance', 3, 'religion', 2, 'education', 4, 'drink', 1, 'smoke', 2))"
      " ON CONFLICT(user_id) DO UPDATE SET details = json_set(details, '$.distance', 3,"
      " '$.religion', 2, '$.education', 4, '$.drink', 1, '$.smoke', 2);"));
  ASSERT_TRUE(app.signIn(amara));
  auto me = open_me(app);
  ASSERT_TRUE(me);
  const VLCenterModel before = *me->model();
  ASSERT_GT(before.bodykg, 0);
  ASSERT_GT(before.marryStatus, 0);
  ASSERT_EQ(before.distnce, 3);

  ASSERT_TRUE(app.tapMeRow(*me, "Basic Information"));
  auto basic = wait_top<VLBasicInfoController>(app);
  ASSERT_TRUE(basic);
  auto height_row = basic->table->cellForRow({0, 1});
  ASSERT_TRUE(height_row);
  ASSERT_TRUE(app.touch().tap(*height_row));
  app.advance(0.5);
  ASSERT_TRUE(basic->pickr_vieu);
  const int64_t height = before.height == 2 ? 3 : 2;
  basic->pickr_vieu->picker->selectRow(height - 1, 0, false);  // the wheel's spin
  ASSERT_TRUE(app.touch().tap(*basic->pickr_vieu->accessory->sure_butn));
  app.advance(0.5);
  ASSERT_TRUE(app.touch().tap(*basic->save_butn));
  ASSERT_TRUE(app.waitForLog("api: PUT /api/v6/Qvuser/qvUpdateBasicInfo 200"));
  ASSERT_TRUE(app.pump([&] { return app.topScreen() == me; }));
  base::Json details = stored_details(app, id);
  EXPECT_EQ(details.value("height", -1), height);
  EXPECT_EQ(details.value("weight", -1), before.bodykg);
  EXPECT_EQ(details.value("maritalStatus", -1), before.marryStatus);
  EXPECT_EQ(details.value("religion", -1), 2);
  EXPECT_EQ(details.value("education", -1), 4);
  EXPECT_EQ(details.value("drink", -1), 1);
  EXPECT_EQ(details.value("smoke", -1), 2);
  const auto age = app.sandboxRows("SELECT age FROM members WHERE user_id = '" + id + "'");
  ASSERT_EQ(age.size(), 1u);
  EXPECT_EQ(age[0][0], std::to_string(before.age));
  app.advance(1);

  ASSERT_TRUE(app.tapMeRow(*me, "Looking for"));
  auto look = wait_top<VLLookForController>(app);
  ASSERT_TRUE(look);
  ASSERT_TRUE(app.touch().tap(*look->seek_sexsView->ti_butn));
  app.settle();
  ASSERT_TRUE(app.touch().answerAlert(before.seek == 1 ? "Woman" : "Man"));
  app.advance(0.5);
  ASSERT_TRUE(app.touch().tap(*look->save_butn));
  ASSERT_TRUE(app.waitForLog("api: PUT /api/v6/Qvuser/qvUpdateLookFor 200"));
  details = stored_details(app, id);
  EXPECT_EQ(details.value("seek", -1), before.seek == 1 ? 2 : 1);
  EXPECT_EQ(details.value("distance", -1), 3);
  EXPECT_EQ(details.value("height", -1), height);
}

// "My Moments" on the Me tab opens the member's own moments list.
TEST(ComposedProgram, MyMomentsOpensTheMembersMomentsList) {
  ComposedApp app;
  ASSERT_TRUE(app.started());
  const testkit::ApiSeedMember& amara = app.seed().at(0);
  ASSERT_TRUE(app.signIn(amara));
  auto me = open_me(app);
  ASSERT_TRUE(me);
  ASSERT_TRUE(app.tapMeRow(*me, "My Moments"));
  auto moments = wait_top<VLDynamicController>(app);
  ASSERT_TRUE(moments);
  ASSERT_TRUE(moments->model);
  EXPECT_EQ(moments->model->userId, amara.member.userId);
  app.shoot("my_moments_classic");
}

// Every host of the router through the program's wiring: the tab it selects, the screen it
// puts on that tab's stack, and the Me tab's reloads.
TEST(ComposedProgram, EveryRouterHostOpensItsScreenOrReloads) {
  ComposedApp app;
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.signIn(app.seed().at(0)));
  auto me = open_me(app);
  ASSERT_TRUE(me);
  ASSERT_TRUE(app.waitForLog(kProfileLine));
  ASSERT_TRUE(app.waitForLog(kAlbumLine));
  auto tabs = app.tabBar();
  ASSERT_TRUE(tabs);
  const size_t start_profiles = app.logCount(kProfileLine);
  const size_t start_albums = app.logCount(kAlbumLine);
  const auto stack = [&](size_t tab) {
    auto nav = std::dynamic_pointer_cast<ui::NavigationController>(tabs->viewControllers()[tab]);
    return nav ? nav->viewControllers() : std::vector<std::shared_ptr<ui::ViewController>>{};
  };
  const struct {
    const char* host;
    size_t tab;
    const char* screen;  // the pushed screen's class, or null for a reload
    int profiles, albums;
  } cases[] = {
      {"like", 2, "VLMatchResultController", 0, 0},
      {"wink", 1, "VLWinksController", 0, 0},
      {"visit", 1, "VLViewMeController", 0, 0},
      {"favorite", 1, "VLFavourController", 0, 0},
      {"gift", 1, "VLGiftListController", 0, 0},
      {"reply", 3, "VLCommentController", 0, 0},
      {"moment", 4, "VLDynamicController", 0, 0},
      {"exam", 4, nullptr, 1, 1},
      {"photo", 4, nullptr, 0, 1},
      {"avatar", 4, nullptr, 1, 0},
      {"introduce", 4, nullptr, 1, 0},
      {"verify", 4, nullptr, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const size_t profiles = app.logCount(kProfileLine), albums = app.logCount(kAlbumLine);
    EXPECT_TRUE(AppDelegate::shared().openURL(std::string("velmora://") + c.host + "/1?x=2"));
    app.advance(0.5);
    EXPECT_EQ(tabs->selectedIndex(), c.tab);
    const auto shown = stack(c.tab);
    if (c.screen) {
      ASSERT_EQ(shown.size(), 2u);
      auto pushed = std::dynamic_pointer_cast<VLViewController>(shown[1]);
      ASSERT_TRUE(pushed);
      EXPECT_STREQ(pushed->className(), c.screen);
      if (auto list = std::dynamic_pointer_cast<VLDynamicController>(pushed)) {
        ASSERT_TRUE(list->model);
        EXPECT_EQ(list->model, me->model());
      }
    } else {
      EXPECT_TRUE(app.waitForLog(kProfileLine, profiles + c.profiles));
      EXPECT_TRUE(app.waitForLog(kAlbumLine, albums + c.albums));
    }
  }
  EXPECT_EQ(stack(4).size(), 1u);  // "verify" leaves the Me tab's root alone
  // Each reload asked for just what it names: after a return to the foreground (one of each,
  // sent after all of them), the counts are the reloads' and that one's.
  const size_t profiles = app.logCount(kProfileLine), albums = app.logCount(kAlbumLine);
  base::NotificationCenter::shared().post(base::kApplicationWillEnterForegroundNotification);
  ASSERT_TRUE(app.waitForLog(kProfileLine, profiles + 1));
  ASSERT_TRUE(app.waitForLog(kAlbumLine, albums + 1));
  EXPECT_EQ(app.logCount(kProfileLine), start_profiles + 4 + 1);
  EXPECT_EQ(app.logCount(kAlbumLine), start_albums + 2 + 1);
}

// The device token the platform hands the app at start-up reaches the messaging client.
TEST(ComposedProgram, TheDeviceTokenReachesTheMessagingClient) {
  ComposedApp app;
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.pump([] { return !VLChat::client().deviceId().empty(); }));
  const std::string token = VLChat::client().deviceId();
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  EXPECT_EQ(token.size() % 2, 0u);
}

// A picture whose answer is held while its member signs out lands in neither cache.
TEST(ComposedProgram, AnImageAnsweredAfterSignOutIsNotCached) {
  ComposedApp app;
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.signIn(app.seed().at(0)));
  testkit::HttpPeer images;
  ASSERT_TRUE(images.running());
  std::string png;
  {
    std::ifstream in(base::Bundle::main().resource_path() / "samples" / "garden.png",
                     std::ios::binary);
    png.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_FALSE(png.empty());
  testkit::PeerReply held = testkit::PeerReply::text(png);
  held.content_type = "image/png";
  held.hold = true;
  images.on("GET", "/portrait.png", held);
  const std::string link = images.url("/portrait.png");

  bool answered = false;
  VLImageRef picture;
  VLImage::shared().imageFromUrl(
      link, [&](VLImageRef image, const std::string&, std::optional<base::Error>) {
        picture = image;
        answered = true;
      });
  ASSERT_TRUE(images.wait_for_requests(1, std::chrono::seconds(30)));
  VLUserModel::clear();  // the sign-out's clearing, as every sign-out path runs it
  app.settle();
  images.release_held();
  ASSERT_TRUE(app.pump([&] { return answered; }));
  EXPECT_TRUE(picture);  // the caller still gets its answer
  EXPECT_FALSE(VLCache::shared().objectForKey(link));
  EXPECT_FALSE(std::filesystem::exists(VLCache::shared().fileName(link)));

  // The next member's download is kept as usual.
  images.on("GET", "/next.png", [&](const testkit::RecordedRequest&) {
    testkit::PeerReply r = testkit::PeerReply::text(png);
    r.content_type = "image/png";
    return r;
  });
  answered = false;
  VLImage::shared().imageFromUrl(
      images.url("/next.png"),
      [&](VLImageRef, const std::string&, std::optional<base::Error>) { answered = true; });
  ASSERT_TRUE(app.pump([&] { return answered; }));
  EXPECT_TRUE(VLCache::shared().objectForKey(images.url("/next.png")));
}

// The start-up's appearance gives navigation bars the "navi" image, stretched, not translucent.
TEST(ComposedProgram, NavigationBarsGetTheNaviImage) {
  ComposedApp app;
  ASSERT_TRUE(app.started());
  const auto& look = ui::navigationBarAppearance();
  ASSERT_TRUE(look.backgroundImage);
  const auto navi = ui::Image::named("navi");
  ASSERT_TRUE(navi);
  EXPECT_EQ(look.backgroundImage->size(), navi->size());
  EXPECT_EQ(look.backgroundImage->resizingMode(), ui::ImageResizingMode::Stretch);
  EXPECT_EQ(look.backgroundImage->capInsets(), ui::EdgeInsets{});
  auto bar = ui::make<ui::NavigationBar>(ui::Rect{0, 0, 375, 64});
  EXPECT_EQ(bar->backgroundImage(), look.backgroundImage);
  EXPECT_FALSE(bar->isTranslucent());
}

}  // namespace
