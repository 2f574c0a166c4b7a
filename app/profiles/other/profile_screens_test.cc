// The profile screen, its actions and the report and contact forms over real HTTP to the API
// server seeded with the sandbox's members and their drawn photos, driven with the touch driver:
// a profile opened from the browse grid, the photo strip and the browser, favourite, wink and
// block (after which the profile answers 1000 and "Oops" leads back), a report with photos, the
// contact form, failures that keep what was typed; screenshots on two screens.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/discovery/home_controller.h"
#include "app/discovery/home_views.h"
#include "app/discovery/internal/test_env.h"
#include "app/discovery/notifications.h"
#include "app/foundation/photo.h"
#include "app/foundation/qiniu.h"
#include "app/profiles/other/internal/library_photos.h"
#include "app/profiles/other/other_controller.h"
#include "app/profiles/other/photo_form_controller.h"
#include "app/profiles/profile_route.h"
#include "app/ui/album.h"
#include "app/ui/navigation_controller.h"
#include "app/ui/paged_list.h"
#include "app/ui/toast.h"
#include "platform/media/photo_library.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/image.h"
#include "testkit/storage/upload_token.h"

namespace {

using vl_discovery_test::kMe;

// These paths are also the keys of the server's request log and of scripted or held answers, so
// they must equal what the app requests. With a path that differs, count() stays at 0.
constexpr char kInfo[] = "api/v6/Qvuser/qvIndex";
constexpr char kAlbum[] = "api/v6/Qvphoto/qvGetPhoto";
constexpr char kBlock[] = "api/v6/Qvpersonal/qvBlock";
constexpr char kReport[] = "api/v6/Qvpersonal/qvReportUser";
constexpr char kContact[] = "api/v6/Qvpersonal/qvReportBug";
constexpr char kWink[] = "api/v6/Qvwink/qvSend";
constexpr char kFavour[] = "api/v6/Qvuser/qvAddCollection";
constexpr char kUnfavour[] = "api/v6/Qvuser/qvCancelCollection";

using Params = std::vector<std::pair<std::string, std::string>>;

// Tells an absent key from a key sent with an empty value. param() below gives "" for both, so a
// check that something was not sent needs this one.
bool hasParam(const Params& params, const std::string& key) {
  for (const auto& [k, v] : params) {
    if (k == key) return true;
  }
  return false;
}
// The first match wins when a key is repeated, and an absent key gives "".
std::string param(const Params& params, const std::string& key) {
  for (const auto& [k, v] : params) {
    if (k == key) return v;
  }
  return "";
}

// A chat tab root that records what it was asked to open.
class ChatRoot : public VLViewController, public VLChatWithModel {
 public:
  // Keeps the user id in call order, so comparing the list with one id checks both who was asked
  // for and that it was asked once.
  bool chatWithModel(const std::shared_ptr<VLCenterModel>& model) override {
    opened.push_back(model->userId);
    return true;
  }
  std::vector<std::string> opened;
};

// Runs the real screens in window_ against the HTTP server. Tests wait in two ways: advance()
// moves the clock for animations, timers and retries, while pump_until(), pump_answered() and
// requested() wait for something that depends on an answer. The shared services that SetUp()
// redirects outlive a test, so whatever it changes in them has to be undone in TearDown().
class ProfileScreens : public vl_discovery_test::DiscoveryTest {
 protected:
  void SetUp() override {
    // The flag has to be set ahead of the base SetUp(), so that it is in place when the base
    // prepares its environment.
    with_photos = true;
    DiscoveryTest::SetUp();
    VLInstallProfileScreen();
    // The variable comes before the reset, so the shared uploader starts over with the test
    // storage's address already in the environment.
    setenv(VLQiNiu::kHostEnvironment, storage.base().c_str(), 1);
    VLQiNiu::shared().resetForTesting();
    testkit::install_upload_token_endpoint(api, storage, 3600);
    library.set_authorization_status(media::PhotoAuthorizationStatus::kAuthorized);
    // Filled before VLPhoto gets the library, so no screen can see it half filled. A failure here
    // ends SetUp() at once.
    ASSERT_TRUE(vl_profiles_test::fillLibrary(library));
    VLPhoto::shared().setLibrary(&library);
    // The process-wide library has its own status, separate from that of the fixture's library, so
    // both are set.
    media::PhotoLibrary::shared().set_authorization_status(
        media::PhotoAuthorizationStatus::kAuthorized);
    // Member 10003 gets filled-in details because the screenshots scroll down to them. The tests
    // that open 10004 or 10005 do not depend on these values.
    api.set_profile_details("10003", {{"height", 9},
                                      {"weight", 12},
                                      {"maritalStatus", 1},
                                      {"religion", 2},
                                      {"education", 4},
                                      {"drink", 2},
                                      {"smoke", 1},
                                      {"distance", 3},
                                      {"seek", 1},
                                      {"lookFor", {1, 3}},
                                      {"interests", {2, 5, 9}}});
  }
  void TearDown() override {
    // The screens leave the window before the services they use are reset. root and nav still hold
    // their controllers until the fixture is destroyed.
    window_->setRootViewController(nullptr);
    // The browser is laid over the window and is not part of the controller stack, so clearing the
    // root does not take it away. The grid test ends with it open.
    if (auto w = VLFirstWindow()) removeImagePickerView(*w);
    VLSetProfileScreen(nullptr);
    // VLPhoto was given the plain address of a fixture member, so it has to let go before that
    // member is destroyed.
    VLPhoto::shared().setLibrary(nullptr);
    media::PhotoLibrary::shared().set_authorization_status(
        media::PhotoAuthorizationStatus::kNotDetermined);
    VLQiNiu::shared().resetForTesting();
    unsetenv(VLQiNiu::kHostEnvironment);
    DiscoveryTest::TearDown();
  }

  // A navigation stack with a plain first screen, and the profile of `id` pushed on it.
  std::shared_ptr<VLOtherController> open(const std::string& id, int64_t from = -1) {
    root = std::make_shared<VLViewController>();
    nav = VLNavigationController::build<VLNavigationController>(root);
    window_->setRootViewController(nav);
    advance(0.1);
    auto model = std::make_shared<VLCenterModel>();
    // Only the id is filled in here. The name stays empty until profile data is applied, which is
    // why the tests take a non-empty userName as the sign of an applied answer.
    model->setUserId(id);
    EXPECT_TRUE(VLOpenProfile(*root, model, from));
    advance(0.6);
    return std::dynamic_pointer_cast<VLOtherController>(nav->topViewController());
  }
  // Both answers applied and the strip's photos drawn.
  bool loaded(VLOtherController& screen) {
    const bool ok = pump_until([&] {
      // The name comes with the profile's answer and the photos with the album's. They are
      // separate requests that may finish in either order, so both are checked.
      if (screen.model()->userName.empty() || screen.model()->vl_photos.empty()) return false;
      for (const auto& cell : screen.photos_vieu->visibleCells()) {
        auto page = std::static_pointer_cast<VLScanPhotoCell>(cell);
        auto img = page->iv->image();
        // "large" is the placeholder that the cell shows until its photo arrives, recognised here
        // by comparing image pointers. Pages out of view are not waited for, as they may have no
        // cell yet.
        if (!img || img == ui::Image::named("large")) return false;
      }
      return true;
    });
    // The clock moves even when the wait has failed. These 0.3 s also count towards the strip's 3
    // s step, which matters to tests that time the steps.
    advance(0.3);
    return ok;
  }
  // Index 0 is the block button and index 1 the report button on the profile. An index past the
  // end, or an item whose custom view is not a button, gives null.
  std::shared_ptr<ui::Button> barButton(VLOtherController& screen, size_t index) {
    const auto& items = screen.navi_item->rightBarButtonItems();
    if (index >= items.size()) return nullptr;
    return std::dynamic_pointer_cast<ui::Button>(items[index]->customView());
  }
  std::shared_ptr<ui::AlertController> alert() { return driver_->visibleAlert(); }

  // The folder lies under the base fixture's home, which is constructed before this member and
  // destroyed after it.
  media::PhotoLibrary library{(home.path() / "photos").string()};
  std::shared_ptr<VLViewController> root;
  std::shared_ptr<VLNavigationController> nav;
};

TEST_F(ProfileScreens, GridOpensTheProfileWhosePhotosStepSwipeAndOpenTheBrowser) {
  auto home = std::make_shared<VLHomeController>();
  nav = VLNavigationController::build<VLNavigationController>(home);
  window_->setRootViewController(nav);
  advance(0.1);
  // The list object may not exist yet on the first passes, hence the null check before pending().
  ASSERT_TRUE(pump_until([&] { return home->a_list && home->a_list->pending() == 0; }));
  advance(0.6);
  ASSERT_FALSE(home->a_vieu->data_sources.empty());
  // The id is read from the grid before the tap, so the profile is compared with what the grid
  // showed and not with itself.
  const std::string id = home->a_vieu->data_sources[0]->userId;
  ASSERT_TRUE(driver_->tap(home->a_vieu->cellForItem(ui::IndexPath::forItem(0, 0))));
  advance(0.6);
  auto screen = std::dynamic_pointer_cast<VLOtherController>(nav->topViewController());
  ASSERT_TRUE(screen);
  ASSERT_TRUE(loaded(*screen));
  EXPECT_EQ(screen->model()->userId, id);

  // From the browse tab: no "type"; the visitor is the signed-in member.
  auto info = api.requests_to(kInfo);
  // Exactly one request is asserted before index 0 is read. It also shows that opening from the
  // grid does not load the profile twice.
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(param(info[0].params, "userId"), id);
  EXPECT_EQ(param(info[0].params, "visitUserId"), kMe);
  EXPECT_FALSE(hasParam(info[0].params, "type"));
  EXPECT_EQ(param(api.requests_to(kAlbum)[0].params, "visitUserId"), kMe);

  // The avatar first, then the album; the counter says where the strip is.
  const size_t n = api.album(id).size() + 1;
  ASSERT_GE(n, 2u);
  const auto& photos = screen->photos_vieu->data_sources();
  ASSERT_EQ(photos.size(), n);
  EXPECT_EQ(photos[0]->photo, screen->model()->avatarImg);
  EXPECT_FALSE(screen->title_vieu->isHidden());
  EXPECT_EQ(screen->des_wrte->text(), "1/" + std::to_string(n));
  // Just over one 3 s step, enough for the strip to go from index 0 to index 1. The 0.6 s that
  // follow let the animated scroll end before the drag starts.
  advance(3.05);
  EXPECT_EQ(screen->des_wrte->text(), "2/" + std::to_string(n));
  advance(0.6);

  // A drag moves one page and pauses the steps for 3 s after it ends.
  ASSERT_TRUE(driver_->swipe(*screen->photos_vieu, ui::kSwipeLeft, 200, 1500));
  advance(0.8);
  const int64_t after_swipe = screen->photos_vieu->current;
  EXPECT_EQ(after_swipe, n > 2 ? 2 : 0);
  EXPECT_EQ(screen->des_wrte->text(), std::to_string(after_swipe + 1) + "/" + std::to_string(n));
  // 0.8 + 1.5 = 2.3 s after the swipe, still inside the 3 s pause, so the page must not have
  // changed.
  advance(1.5);
  EXPECT_EQ(screen->photos_vieu->current, after_swipe);
  // Now 3.3 s after the swipe: the pause is over and one step has been made. The remainder in the
  // check covers a step from the last photo back to the first.
  advance(1.0);
  EXPECT_EQ(screen->photos_vieu->current, (after_swipe + 1) % static_cast<int64_t>(n));
  advance(0.6);

  // A tap opens the browser at the tapped photo over the whole list.
  const int64_t page = screen->photos_vieu->current;
  auto cell = screen->photos_vieu->cellForItem(ui::IndexPath::forItem(page, 0));
  ASSERT_TRUE(cell);
  ASSERT_TRUE(driver_->tap(cell));
  advance(0.6);
  // The browser is looked up on the window, because it is not a controller on the navigation
  // stack.
  auto browser = VLOpenBrowser(*window_);
  ASSERT_TRUE(browser);
  EXPECT_EQ(browser->data_sources().size(), n);
  EXPECT_EQ(browser->currentPage(), page);
}

TEST_F(ProfileScreens, FavouriteWinkAndChatActOnTheShownMember) {
  auto screen = open("10003", 3);
  ASSERT_TRUE(screen);
  ASSERT_TRUE(loaded(*screen));
  EXPECT_EQ(param(api.requests_to(kInfo)[0].params, "type"), "3");
  auto bar = screen->handleeView;
  ASSERT_TRUE(bar);
  EXPECT_TRUE(bar->chat_butn->isEnabled());
  EXPECT_FALSE(bar->favour_butn->isSelected());

  // Favourite: toast, request, selected by its own notification; a second tap takes it back.
  ASSERT_TRUE(driver_->tap(bar->favour_butn));
  // Checked without waiting, so the button has to change before the server has answered.
  EXPECT_TRUE(bar->favour_butn->isSelected());
  // The space at the end is part of the text that is looked up.
  EXPECT_TRUE(driver_->findByText("Added to your favorites successfully! "));
  ASSERT_TRUE(requested(kFavour, 1));
  // A counted request need not have been carried out yet. The stored favourite is what the second
  // tap must find, so the test waits for that.
  ASSERT_TRUE(pump_until([&] { return api.is_favourite(kMe, "10003"); }));
  advance(0.5);
  ASSERT_TRUE(driver_->tap(bar->favour_butn));
  EXPECT_FALSE(bar->favour_butn->isSelected());
  ASSERT_TRUE(requested(kUnfavour, 1));
  ASSERT_TRUE(pump_until([&] { return !api.is_favourite(kMe, "10003"); }));

  // Wink: one popup however often the button is tapped; a tap outside closes it unsent.
  advance(0.5);
  ASSERT_TRUE(driver_->tap(bar->wink_butn));
  // Kept so that a later popup can be compared with it by pointer. A popup that was closed and
  // built again would look the same but be another object.
  auto pop = screen->winkPopView;
  ASSERT_TRUE(pop);
  // The popup moves into place, so its frame is measured only after the animation has had time to
  // end.
  advance(1.0);
  EXPECT_NEAR(pop->take->frame().maxY(), bar->frame().minY(), 0.5);
  EXPECT_NEAR(pop->take->frame().width(), 345, 0.5);
  EXPECT_NEAR(pop->take->frame().height(), 155, 0.5);
  // The pointer's tip touches the bar at the wink button's middle.
  const ui::Point tip =
      pop->take->convertPointTo({pop->pointerX(), pop->take->bounds().height()}, nullptr);
  const ui::Point wink = bar->wink_butn->convertPointTo(bar->wink_butn->bounds().center(), nullptr);
  EXPECT_NEAR(tip.x, wink.x, 0.5);
  EXPECT_NEAR(tip.y, bar->frame().minY(), 0.5);
  // The handler is called directly while the popup is open. It must keep the popup that is there
  // and not put a second one over it.
  screen->clickWink();
  EXPECT_EQ(screen->winkPopView, pop);
  // Half the width and 20 below the navigation bar lies above the box, which is 155 high and
  // stands on the bottom bar.
  driver_->tapAt({VLScreenWidth() / 2, VLNavigationHeight() + 20});
  advance(0.6);
  EXPECT_FALSE(screen->winkPopView);
  EXPECT_EQ(api.count(kWink), 0u);

  ASSERT_TRUE(driver_->tap(bar->wink_butn));
  advance(1.0);
  // Row 1 is the second text in the list, the one expected in the request body below. Another row
  // would send another text.
  auto cell = screen->winkPopView->table->cellForRow(ui::IndexPath::forRow(1, 0));
  ASSERT_TRUE(cell);
  ASSERT_TRUE(driver_->tap(cell));
  advance(0.6);
  EXPECT_FALSE(screen->winkPopView);
  // The model and the faded button are checked before the request is waited for, so the wink
  // counts as sent as soon as the row is tapped.
  EXPECT_TRUE(screen->model()->isWinked);
  EXPECT_DOUBLE_EQ(bar->wink_butn->alpha(), 0.5);
  ASSERT_TRUE(requested(kWink, 1));
  const base::Json body = api.requests_to(kWink)[0].json();
  EXPECT_EQ(body["toUserId"], "10003");
  EXPECT_EQ(body["wink"], "I am interested. Feel free to message me");
  // Once the member has been winked at, the handler has to return without opening the popup.
  screen->clickWink();
  EXPECT_FALSE(screen->winkPopView);

  // Chat: only a message tab whose root opens conversations is asked.
  auto tabs = std::make_shared<ui::TabBarController>();
  auto chat = std::make_shared<ChatRoot>();
  tabs->setViewControllers(
      {VLNavigationController::build<VLNavigationController>(std::make_shared<VLViewController>()),
       VLNavigationController::build<VLNavigationController>(chat)});
  // The profile leaves its old stack before it is pushed on another one. The local `screen` keeps
  // it alive in between.
  nav->setViewControllers({root}, false);
  advance(0.5);
  window_->setRootViewController(tabs);
  auto first = std::dynamic_pointer_cast<ui::NavigationController>(tabs->viewControllers()[0]);
  first->pushViewController(screen, false);
  advance(0.5);
  ASSERT_TRUE(driver_->tap(bar->chat_butn));
  EXPECT_EQ(chat->opened, std::vector<std::string>{"10003"});
  // The second tab now has a root that cannot open conversations. `chat` is still held by the
  // test, so its list can be read to show that nothing was added.
  tabs->setViewControllers({first, VLNavigationController::build<VLNavigationController>(
                                       std::make_shared<VLViewController>())});
  advance(0.5);
  screen->clickChat();  // a plain root: nothing opens, nothing breaks
  EXPECT_EQ(chat->opened.size(), 1u);
}

TEST_F(ProfileScreens, AFavouriteAndAWinkMadeWhileTheProfileLoadsStay) {
  // The profile's answer is read by the server before the member acts; it arrives after.
  ASSERT_TRUE(api.hold("GET", kInfo));
  auto screen = open("10003", 3);
  ASSERT_TRUE(screen);
  // The taps wait until the server has the request. Otherwise its answer could already contain the
  // favourite and the test would prove nothing.
  ASSERT_TRUE(pump_until([&] { return api.count(kInfo) == 1; }));
  auto bar = screen->handleeView;
  ASSERT_TRUE(bar);
  ASSERT_TRUE(driver_->tap(bar->favour_butn));
  ASSERT_TRUE(pump_until([&] { return api.is_favourite(kMe, "10003"); }));
  advance(0.5);
  ASSERT_TRUE(driver_->tap(bar->wink_butn));
  advance(1.0);
  auto cell = screen->winkPopView->table->cellForRow(ui::IndexPath::forRow(0, 0));
  ASSERT_TRUE(cell && driver_->tap(cell));
  ASSERT_TRUE(requested(kWink, 1));
  advance(0.6);

  api.restore("GET", kInfo);
  api.release_held();
  // The name appears only when the late answer has been applied. Checking the favourite and the
  // wink earlier would pass without the old data ever having reached the model.
  ASSERT_TRUE(pump_until([&] { return !screen->model()->userName.empty(); }));
  advance(0.5);
  EXPECT_TRUE(bar->favour_butn->isSelected());
  EXPECT_TRUE(screen->model()->isCollection);
  EXPECT_FALSE(bar->wink_butn->isEnabled());
  EXPECT_TRUE(screen->model()->isWinked);
}

TEST_F(ProfileScreens, BlockLeavesAtOnceAndTheProfileThenAnswersOopsWhichLeadsBack) {
  auto screen = open("10004");
  ASSERT_TRUE(screen);
  ASSERT_TRUE(loaded(*screen));
  auto block = barButton(*screen, 0);
  ASSERT_TRUE(block);
  ASSERT_TRUE(driver_->tap(block));
  advance(0.5);
  ASSERT_TRUE(alert());
  EXPECT_EQ(alert()->title(), "Important!");
  // Cancel must have no effect at all: no request is counted and the same screen is still on top.
  ASSERT_TRUE(driver_->answerAlert("Cancel"));
  advance(0.5);
  EXPECT_EQ(api.count(kBlock), 0u);
  EXPECT_EQ(nav->topViewController(), screen);

  // The observer writes here through a reference, so the list is declared before the token and
  // destroyed after it.
  std::vector<std::string> posted;
  auto token = base::NotificationCenter::shared().add_observer(
      kVLBlackUser,
      [&](const base::Notification& n) { posted.push_back(VLBlockedFrom(n.user_info)); });
  ASSERT_TRUE(driver_->tap(block));
  advance(0.5);
  ASSERT_TRUE(driver_->answerAlert("Block"));
  advance(0.5);
  // The screen goes at once, before any answer.
  EXPECT_EQ(posted, std::vector<std::string>{"10004"});
  EXPECT_EQ(nav->topViewController(), root);
  ASSERT_TRUE(requested(kBlock, 1));
  // The block must be stored before the profile is opened again, or the server could still answer
  // with the full profile.
  ASSERT_TRUE(pump_until([&] { return api.is_blocked(kMe, "10004"); }));
  advance(0.5);

  // Opened again (a cached answer shows first): the server answers 1000; "OK" leads back.
  auto again = open("10004");
  ASSERT_TRUE(again);
  ASSERT_TRUE(pump_until([&] { return alert() != nullptr; }));
  advance(0.5);
  EXPECT_EQ(alert()->title(), "Oops");
  EXPECT_EQ(alert()->message(), "This member is no longer available");
  // Counted while the alert is up, so that a request sent after this moment shows as a difference
  // at the end.
  const size_t asked = api.count(kInfo);
  ASSERT_TRUE(driver_->answerAlert("OK"));
  advance(0.8);
  EXPECT_EQ(nav->topViewController(), root);
  // No retry follows a refusal, not even after the screen has gone.
  advance(12);
  EXPECT_EQ(api.count(kInfo), asked);
}

TEST_F(ProfileScreens, FailedLoadsRetryEveryFiveSecondsWithOneRetryEachAndStopWithTheScreen) {
  // Scripted before the screen opens, so that the first load already fails. Code 7 is an ordinary
  // failure and is tried again, unlike the refusal with 1000 in the block test.
  api.script("GET", kInfo, {testkit::ApiServer::envelope(7, "Busy")});
  auto screen = open("10005");
  ASSERT_TRUE(screen);
  // The clock only moves once the failures have been applied: a failure applied after a step
  // would start its retry from a later time than the step checks.
  ASSERT_TRUE(requested(kInfo, 1));
  // Only the profile's request is scripted to fail. The album still loads, so the photos arrive
  // while the name is missing.
  ASSERT_TRUE(pump_answered([&] { return !screen->model()->vl_photos.empty(); }));
  // A second load asked meanwhile shares the one waiting retry.
  screen->getInfoDetail();
  ASSERT_TRUE(pump_answered([&] { return api.count(kInfo) >= 2; }));
  advance(5.1);
  ASSERT_TRUE(pump_answered([&] { return api.count(kInfo) >= 3; }));
  EXPECT_EQ(api.count(kInfo), 3u);
  // The third request has failed and started its own wait. The server answers normally from here
  // on, so the retry after another 5.1 s is the fourth request and succeeds.
  api.restore("GET", kInfo);
  advance(5.1);
  ASSERT_TRUE(requested(kInfo, 4));
  ASSERT_TRUE(pump_answered([&] { return !screen->model()->userName.empty(); }));
  const size_t done = api.count(kInfo);
  nav->popViewController(false);
  // The test's own reference has to go as well, or the popped screen would stay alive and the wait
  // below would not show what happens once it is gone.
  screen.reset();
  // More than two retry periods, so work left behind by the screen would show in the count.
  advance(11);
  // A request sent by the step is counted at once and reaches the server before its answer.
  EXPECT_TRUE(answered());
  ASSERT_TRUE(pump_answered([] { return true; }));
  EXPECT_EQ(api.count(kInfo), done);
}

TEST_F(ProfileScreens, ReportWithPhotosIsSentOnceAcceptedAndAFailureKeepsTheText) {
  auto screen = open("10003");
  ASSERT_TRUE(screen);
  ASSERT_TRUE(loaded(*screen));
  auto report_butn = barButton(*screen, 1);
  ASSERT_TRUE(report_butn);
  ASSERT_TRUE(driver_->tap(report_butn));
  advance(0.8);
  auto report = std::dynamic_pointer_cast<VLReportController>(nav->topViewController());
  ASSERT_TRUE(report);
  // The name is taken over from the profile and cannot be edited, so the report stays tied to the
  // member it was opened from.
  EXPECT_EQ(report->name_txtfd->text(), screen->model()->userName);
  EXPECT_FALSE(report->name_txtfd->isUserInteractionEnabled());

  // Blanks only and no photo.
  ASSERT_TRUE(driver_->tap(report->reason_txtvieu));
  // Three blanks are kept as typed, but without a photo they count as no description. The same
  // blanks are accepted further down, once photos are attached.
  ASSERT_TRUE(driver_->type("   "));
  driver_->hideKeyboard();
  ASSERT_TRUE(driver_->tap(report->send_butn));
  EXPECT_TRUE(driver_->findByText(kVLNoDescription));
  advance(3);

  // Two photos from the library picker.
  auto cells = report->asseting_vieu->visibleCells();
  ASSERT_EQ(cells.size(), 1u);  // the add tile
  ASSERT_TRUE(driver_->tap(cells[0]));
  advance(0.8);
  auto album = std::dynamic_pointer_cast<VLAlbumController>(nav->topViewController());
  ASSERT_TRUE(album);
  // The album screen appears before its list is filled. The cells are used only after the
  // library's three items are there.
  ASSERT_TRUE(pump_until([&] { return album->data_sources.size() == 3; }));
  advance(0.3);
  for (int64_t i : {0, 1}) {
    auto cell = std::static_pointer_cast<VLAlbumCell>(
        album->collections_vieu->cellForItem(ui::IndexPath::forItem(i, 0)));
    ASSERT_TRUE(cell);
    ASSERT_TRUE(driver_->tap(cell->select_butn));
    advance(0.3);
  }
  // The handler is called directly, and the picker hands its selection to the form and goes back
  // to it.
  album->clickDone();
  advance(0.8);
  ASSERT_EQ(nav->topViewController(), report);
  ASSERT_EQ(report->asseting_vieu->getAssets().size(), 2u);

  // The server refuses first: the text and the photos stay, the keys are kept.
  api.script("POST", kReport, {testkit::ApiServer::envelope(9, "Reports are closed for now")});
  ASSERT_TRUE(driver_->tap(report->send_butn));
  // Waiting for the request first keeps the next wait from ending before the report has been sent,
  // since a form that has not started is not sending either.
  ASSERT_TRUE(requested(kReport, 1));
  ASSERT_TRUE(pump_until([&] { return !report->isSending(); }));
  advance(0.1);
  EXPECT_EQ(nav->topViewController(), report);
  EXPECT_TRUE(driver_->findByText("Reports are closed for now"));
  EXPECT_EQ(report->reason_txtvieu->text(), "   ");
  EXPECT_EQ(report->asseting_vieu->getAssets().size(), 2u);
  EXPECT_TRUE(api.reports("member").empty());
  // One key for each of the two photos. They outlast the refusal, so the second attempt can use
  // them without uploading again.
  const size_t uploads = report->upload()->key_values.size();
  EXPECT_EQ(uploads, 2u);
  advance(3);

  // Accepted: blanks and two keys; the photos went up only once.
  api.restore("POST", kReport);
  ASSERT_TRUE(driver_->tap(report->send_butn));
  ASSERT_TRUE(pump_until([&] { return api.reports("member").size() == 1; }));
  // The form leaves only after acceptance, and the screen below it is the profile it was opened
  // from.
  ASSERT_TRUE(pump_until([&] { return nav->topViewController() == screen; }));
  EXPECT_EQ(report->upload()->key_values.size(), 2u);
  const auto kept = api.reports("member")[0];
  EXPECT_EQ(kept.userId, kMe);
  EXPECT_EQ(kept.body["beReportUserId"], "10003");
  EXPECT_EQ(kept.body["content"], "   ");
  ASSERT_EQ(kept.body["reportPhoto"].size(), 2u);
  // The keys in the order of the photos (uploads finish in any order).
  std::vector<media::Asset> items;
  // getAllKeys() takes the plain assets, so they are unwrapped in the order of the form. The keys
  // come back in that order and can be compared with the request as a list.
  for (const auto& a : report->asseting_vieu->getAssets()) items.push_back(a->asset);
  const auto keys = report->upload()->getAllKeys(items);
  ASSERT_TRUE(keys);
  EXPECT_EQ(kept.body["reportPhoto"], base::Json(*keys));
  EXPECT_TRUE(
      driver_->findByText("Report successfully. We will deal with the report within 24 hours"));
}

TEST_F(ProfileScreens, ContactFormSendsTheTextAndSaysSoOnTheWindow) {
  root = std::make_shared<VLViewController>();
  nav = VLNavigationController::build<VLNavigationController>(root);
  window_->setRootViewController(nav);
  auto contact = std::make_shared<VLContactController>();
  nav->pushViewController(contact, false);
  advance(0.5);

  // Offline: nothing is sent.
  network.set(net::NetworkStatus::kNone);
  ASSERT_TRUE(driver_->tap(contact->value_txtvieu));
  ASSERT_TRUE(driver_->type("The map does not load"));
  driver_->hideKeyboard();
  ASSERT_TRUE(driver_->tap(contact->send_butn));
  EXPECT_TRUE(driver_->findByText("Network Unavailable"));
  EXPECT_EQ(api.count(kContact), 0u);
  network.set(net::NetworkStatus::kWifi);
  advance(3);

  // Nothing is typed again, so the body checked below also shows that the offline attempt kept the
  // text.
  ASSERT_TRUE(driver_->tap(contact->send_butn));
  ASSERT_TRUE(pump_until([&] { return api.reports("contact").size() == 1; }));
  ASSERT_TRUE(pump_until([&] { return nav->topViewController() == root; }));
  const auto kept = api.reports("contact")[0];
  EXPECT_EQ(kept.body["content"], "The map does not load");
  // Without photos the key is left out of the body and is not sent as an empty list.
  EXPECT_FALSE(api.requests_to(kContact)[0].json().contains("reportPhoto"));
  // The form has already been popped here, so the message must live on the window and not in the
  // form's view.
  EXPECT_TRUE(driver_->findByText("Successfully"));
}

TEST_F(ProfileScreens, TheCounterStaysWithinAListThatShrinks) {
  // Stands in for the counter's container: the strip hides the label's superview, not the label.
  // The strip keeps only a weak reference to the label, so the locals have to stay alive through
  // the test.
  auto box = ui::make<ui::View>(ui::Rect{0, 0, 50, 20});
  auto label = VLLable::font(14, ui::FontWeight::Medium, ui::Color::white(), "");
  box->addSubview(label);
  auto strip = ui::make<VLScanPhotoView>(ui::Rect{0, 0, 375, 400});
  window_->addSubview(strip);
  strip->setDes(label);
  auto photos = [](int n) {
    std::vector<std::shared_ptr<VLCenterPhotoModel>> list;
    for (int i = 0; i < n; ++i) list.push_back(std::make_shared<VLCenterPhotoModel>());
    return list;
  };
  strip->setData_sources(photos(4));
  strip->reloadData();
  EXPECT_FALSE(box->isHidden());
  // Steps by hand from index 0 to 3, without 9 s of clock time. Index 3 of 4 photos reads "4/4".
  for (int i = 0; i < 3; ++i) strip->timeCount();
  EXPECT_EQ(label->text(), "4/4");
  // Index 3 is past the end of two photos and is pulled back to 1, hence "2/2". With one photo it
  // becomes 0, and the box is hidden because there is nothing to count.
  strip->setData_sources(photos(2));
  EXPECT_EQ(label->text(), "2/2");
  strip->setData_sources(photos(1));
  EXPECT_EQ(label->text(), "1/1");
  EXPECT_TRUE(box->isHidden());
  strip->setData_sources({});
  // An empty list gives no page to step to. The step has to return early, as the remainder by a
  // size of 0 is undefined.
  strip->timeCount();
  EXPECT_EQ(strip->current, 0);
  // TearDown() clears only the window's root controller, so a view added straight to the window is
  // removed here.
  strip->removeFromSuperview();
}

TEST_F(ProfileScreens, ScreenshotsOfTheProfileTheReportAndTheContactForm) {
  useProgramLook();
  api.set_member_extras("10003", 3, 3);
  const std::pair<const char*, ui::Screen> presets[] = {{"classic", ui::Screen::classic375()},
                                                        {"notched", ui::Screen::notched375()}};
  // Each preset runs the whole path from a new stack, and its name ends the names of its four
  // pictures, so the second pass does not replace those of the first.
  for (const auto& [preset, s] : presets) {
    // Chosen before open(), so that the screens are built and laid out for this size from the
    // start.
    useScreen(s);
    auto screen = open("10003");
    ASSERT_TRUE(screen);
    ASSERT_TRUE(loaded(*screen));
    shoot(std::string("profile_") + preset);
    screen->infos_vieu->setContentOffset({0, 260});
    advance(0.3);
    shoot(std::string("profile_details_") + preset);
    ASSERT_TRUE(driver_->tap(barButton(*screen, 1)));
    advance(0.8);
    auto report = std::dynamic_pointer_cast<VLReportController>(nav->topViewController());
    ASSERT_TRUE(report);
    // The photo is handed to the form directly. The picker has its own test above, and going
    // through it here would add nothing to the picture.
    report->hasSelectAssets({VLMakeAsset(library.fetch_assets()[0])});
    report->reason_txtvieu->setText("Asked for money in the first message.");
    advance(0.5);
    // The tile shows "camera" until the photo has been read, so a picture taken earlier could
    // contain the placeholder. The cast gives null while there is no photo cell at this place.
    ASSERT_TRUE(pump_until([&] {
      auto tile = std::dynamic_pointer_cast<VLAssetCell>(
          report->asseting_vieu->cellForItem(ui::IndexPath::forItem(0, 0)));
      return tile && tile->show_vieu->image() &&
             tile->show_vieu->image() != ui::Image::named("camera");
    }));
    advance(0.3);
    shoot(std::string("report_") + preset);
    auto contact = std::make_shared<VLContactController>();
    nav->pushViewController(contact, false);
    advance(0.5);
    shoot(std::string("contact_") + preset);
    // Takes this preset's screens off the window before the next size is set, so that they are not
    // laid out again for it.
    window_->setRootViewController(nullptr);
  }
}

}  // namespace
