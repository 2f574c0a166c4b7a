// The settings area driven by touch against the seeded API server: the settings table opens its
// screens, the notice switches persist (on the server, and the sound choice per member on the
// phone), a member blocked from a profile and two pages of earlier blocks are unblocked from the
// black list without anyone skipped, and signing out works offline too.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "app/accounts/entry_controller.h"
#include "app/accounts/logoff_controller.h"
#include "app/accounts/password_controller.h"
#include "app/profiles/profile_route.h"
#include "app/foundation/manager.h"
#include "app/profiles/other/other_controller.h"
#include "app/profiles/other/photo_form_controller.h"
#include "app/profiles/settings/about_controller.h"
#include "app/profiles/settings/black_controller.h"
#include "app/profiles/settings/internal/test_env.h"
#include "app/profiles/settings/notice_set_controller.h"
#include "app/profiles/setting_model.h"
#include "app/ui/alert.h"
#include "app/ui/none_view.h"
#include "app/ui/refresh_view.h"
#include "app/ui/toast.h"
#include "app/ui/web_controller.h"
#include "platform/base/user_defaults.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/pango_text.h"

namespace {

using testkit::ApiServer;
using vl_settings_test::kMe;

constexpr char kGetSets[] = "api/v6/Qvpersonal/qvGetUserSetting";
constexpr char kVisits[] = "api/v6/Qvpersonal/qvUpdateVisitMsg";
constexpr char kLikes[] = "api/v6/Qvpersonal/qvUpdateLikesMsg";
constexpr char kBlackList[] = "api/v6/Qvpersonal/qvBlackList";
constexpr char kUnblock[] = "api/v6/Qvpersonal/qvCancelBlock";
constexpr char kLogOut[] = "api/v6/Qvinit/qvLogOut";

class SettingsScreens : public vl_settings_test::MeTest {
 protected:
  void SetUp() override {
    MeTest::SetUp();
    VLSettingModel::vl_clear();
    VLProfilesInstallSessionHooks();
  }
  void TearDown() override {
    VLSettingModel::vl_clear();
    VLUserModel::setHook(VLSessionHook::kStartSettings, nullptr);
    VLUserModel::setHook(VLSessionHook::kClearSettings, nullptr);
    VLSetProfileScreen(nullptr);
    MeTest::TearDown();
  }
  std::shared_ptr<VLSettingController> openSettings() {
    openMe();
    return push<VLSettingController>("VLSettingController");
  }
  // Taps a row of the settings table and lets the push finish.
  void tapSetting(VLSettingController& screen, int64_t section, int64_t row) {
    auto cell = screen.table->cellForRow(ui::IndexPath{section, row});
    ASSERT_TRUE(cell) << section << "/" << row;
    ASSERT_TRUE(driver_->tap(cell));
    advance(0.6);
  }
  void goBack() {
    nav->popViewController(true);
    advance(0.6);
  }
  bool loaded(VLNoticeSetController& screen) {
    return pump_until([&] { return screen.likee_vieu->ind->isHidden(); });
  }
  std::vector<std::string> ids(const VLBlackController& list) {
    std::vector<std::string> out;
    for (const auto& r : list.data_sources) out.push_back(r->userId);
    return out;
  }
  // The read after an unblock replaces the rows without the loading view, so the list's own
  // state cannot tell that its answer is in: the applied answers are waited for too.
  bool settled(VLBlackController& list, size_t requests) {
    return pump_answered([&] {
      return api.count(kBlackList) >= requests && !vl_loadin_vieu(*list.table) &&
             list.table->isUserInteractionEnabled();
    });
  }
};

TEST_F(SettingsScreens, TheTableOpensEachScreenByItsTarget) {
  auto screen = openSettings();
  ASSERT_TRUE(screen);
  ASSERT_EQ(screen->table->numberOfSections(), 3);
  // One card per section: a lone row is a pill, longer sections round their ends only.
  EXPECT_TRUE(std::dynamic_pointer_cast<VLSettingWholeCell>(
      screen->table->cellForRow(ui::IndexPath{0, 0})));
  EXPECT_TRUE(std::dynamic_pointer_cast<VLSettingUpCell>(
      screen->table->cellForRow(ui::IndexPath{1, 0})));
  auto middle = screen->table->cellForRow(ui::IndexPath{1, 1});
  EXPECT_FALSE(std::dynamic_pointer_cast<VLSettingUpCell>(middle));
  EXPECT_FALSE(std::dynamic_pointer_cast<VLSettingDownCell>(middle));
  EXPECT_TRUE(std::dynamic_pointer_cast<VLSettingDownCell>(
      screen->table->cellForRow(ui::IndexPath{1, 3})));

  struct Case {
    int64_t section, row;
    std::function<bool(ui::ViewController&)> opened;
  } cases[] = {
      {0, 0, [](ui::ViewController& v) { return dynamic_cast<VLBlackController*>(&v); }},
      {1, 0, [](ui::ViewController& v) { return dynamic_cast<VLNoticeSetController*>(&v); }},
      {1, 1,
       [](ui::ViewController& v) {
         auto* page = dynamic_cast<VLBundleHtmlController*>(&v);
         return page && page->bd_name == "policy";
       }},
      {1, 2,
       [](ui::ViewController& v) {
         auto* page = dynamic_cast<VLBundleHtmlController*>(&v);
         return page && page->bd_name == "term";
       }},
      {1, 3, [](ui::ViewController& v) { return dynamic_cast<VLPasswordController*>(&v); }},
      {2, 0, [](ui::ViewController& v) { return dynamic_cast<VLAboutController*>(&v); }},
  };
  for (const Case& c : cases) {
    tapSetting(*screen, c.section, c.row);
    ASSERT_NE(top(), screen) << c.section << "/" << c.row;
    EXPECT_TRUE(c.opened(*top())) << c.section << "/" << c.row;
    goBack();
    ASSERT_EQ(top(), screen);
  }
  // The about page: name, "V " and the version, dark status-bar content.
  tapSetting(*screen, 2, 0);
  auto about = std::dynamic_pointer_cast<VLAboutController>(top());
  ASSERT_TRUE(about);
  EXPECT_EQ(about->version_wrte->text(), "V " + VLManager::shared().version());
  EXPECT_EQ(about->name_wrte->text(), VLManager::shared().name());
  EXPECT_EQ(vl_sbStyle(*about), 0);
  goBack();

  // The bar button opens removal, the footer button the contact form.
  auto removal = std::dynamic_pointer_cast<ui::Button>(
      screen->navi_item->rightBarButtonItem()->customView());
  if (removal) {
    ASSERT_TRUE(driver_->tap(removal));
  } else {
    screen->clickLogoff();
  }
  advance(0.6);
  EXPECT_TRUE(std::dynamic_pointer_cast<VLLogoffController>(top()));
  goBack();
  ASSERT_TRUE(driver_->tap(screen->contact_butn));
  advance(0.6);
  EXPECT_TRUE(std::dynamic_pointer_cast<VLContactController>(top()));
}

TEST_F(SettingsScreens, NoticeSwitchesPersistOnTheServerAndTheSoundChoicePerMember) {
  api.set_settings(kMe, 1, 1);
  auto settings = openSettings();
  tapSetting(*settings, 1, 0);
  auto screen = std::dynamic_pointer_cast<VLNoticeSetController>(top());
  ASSERT_TRUE(screen);
  // The phone's switch shows at once (never written: on), the server's after the load.
  EXPECT_TRUE(screen->pushes_vieu->Switch->Switch->isOn());
  EXPECT_TRUE(screen->pushes_vieu->ind->isHidden());
  ASSERT_TRUE(loaded(*screen));
  EXPECT_TRUE(screen->visitr_vieu->Switch->Switch->isOn());
  EXPECT_TRUE(screen->likee_vieu->Switch->Switch->isOn());
  EXPECT_EQ(api.count(kVisits) + api.count(kLikes), 0u);  // loading echoes nothing

  // "Cancel" keeps the switch; "Close" turns it off on the server.
  ASSERT_TRUE(driver_->tap(screen->visitr_vieu->Switch));
  advance(0.4);
  ASSERT_TRUE(driver_->answerAlert("Cancel"));
  advance(0.4);
  EXPECT_TRUE(screen->visitr_vieu->Switch->Switch->isOn());
  ASSERT_TRUE(driver_->tap(screen->visitr_vieu->Switch));
  advance(0.4);
  ASSERT_TRUE(driver_->answerAlert("Close"));
  advance(0.4);
  EXPECT_FALSE(screen->visitr_vieu->Switch->Switch->isOn());
  ASSERT_TRUE(pump_until([&] { return api.settings(kMe)->second == 0; }));
  // Off to on asks nothing.
  ASSERT_TRUE(driver_->tap(screen->visitr_vieu->Switch));
  advance(0.4);
  EXPECT_FALSE(driver_->visibleAlert());
  EXPECT_TRUE(screen->visitr_vieu->Switch->Switch->isOn());
  ASSERT_TRUE(pump_until([&] { return api.settings(kMe)->second == 1; }));
  ASSERT_TRUE(driver_->tap(screen->visitr_vieu->Switch));
  advance(0.4);
  ASSERT_TRUE(driver_->answerAlert("Close"));
  advance(0.4);
  ASSERT_TRUE(pump_until([&] { return api.settings(kMe)->second == 0; }));

  // Offline a server switch does not move.
  network.set(net::NetworkStatus::kNone);
  ASSERT_TRUE(driver_->tap(screen->likee_vieu->Switch));
  advance(0.4);
  ASSERT_TRUE(driver_->answerAlert("Close"));
  advance(0.6);
  EXPECT_TRUE(shows("Network Unavailable"));
  EXPECT_TRUE(screen->likee_vieu->Switch->Switch->isOn());
  network.set(net::NetworkStatus::kWifi);
  advance(3);

  // The sound switch needs no network and is kept for this member.
  ASSERT_TRUE(driver_->tap(screen->pushes_vieu->Switch));
  advance(0.4);
  ASSERT_TRUE(driver_->answerAlert("Close"));
  advance(0.4);
  EXPECT_FALSE(VLSettingModel::shared()->vl_push());
  EXPECT_EQ(base::UserDefaults::standard().integer(std::string(VLSettingModel::kPushKey) + "_" +
                                                   kMe),
            0);

  // Reopened: the stored choices, the server's from memory without a new load.
  goBack();
  const size_t loads = api.count(kGetSets);
  tapSetting(*settings, 1, 0);
  screen = std::dynamic_pointer_cast<VLNoticeSetController>(top());
  ASSERT_TRUE(screen);
  EXPECT_FALSE(screen->pushes_vieu->Switch->Switch->isOn());
  EXPECT_FALSE(screen->visitr_vieu->Switch->Switch->isOn());
  EXPECT_TRUE(screen->likee_vieu->ind->isHidden());
  EXPECT_EQ(api.count(kGetSets), loads);

  // Another member on the same phone has the sound on; the first member's stays off.
  window_->setRootViewController(nullptr);
  VLUserModel::clear();
  sign_in("10002");
  EXPECT_TRUE(VLSettingModel::shared()->vl_push());
  VLUserModel::clear();
  sign_in(kMe);
  EXPECT_FALSE(VLSettingModel::shared()->vl_push());
}

TEST_F(SettingsScreens, BlockedFromAProfileThenUnblockedAcrossTwoPagesWithNobodySkipped) {
  // 24 earlier blocks, then one from a profile: 25 members on two pages.
  std::vector<std::string> blocked;
  for (int i = 2; i <= 25; ++i) {
    const std::string id = std::to_string(10000 + i);
    api.add_block(kMe, id);
    blocked.push_back(id);
  }
  VLInstallProfileScreen();
  openMe();
  auto model = std::make_shared<VLCenterModel>();
  model->setUserId("10030");
  ASSERT_TRUE(VLOpenProfile(*mine, model, -1));
  advance(0.6);
  auto profile = std::dynamic_pointer_cast<VLOtherController>(top());
  ASSERT_TRUE(profile);
  ASSERT_TRUE(pump_until([&] { return !profile->model()->userName.empty(); }));
  auto block = std::dynamic_pointer_cast<ui::Button>(
      profile->navi_item->rightBarButtonItems()[0]->customView());
  ASSERT_TRUE(driver_->tap(block));
  advance(0.4);
  ASSERT_TRUE(driver_->answerAlert("Block"));
  advance(0.6);
  ASSERT_TRUE(pump_until([&] { return api.is_blocked(kMe, "10030"); }));
  ASSERT_TRUE(pump_until([&] { return top() == mine; }));
  advance(0.6);
  blocked.push_back("10030");

  auto settings = push<VLSettingController>("VLSettingController");
  tapSetting(*settings, 0, 0);
  auto list = std::dynamic_pointer_cast<VLBlackController>(top());
  ASSERT_TRUE(list);
  ASSERT_TRUE(settled(*list, 1));
  ASSERT_EQ(list->data_sources.size(), 20u);
  EXPECT_EQ(list->data_sources[0]->userId, "10030");  // the newest block first
  EXPECT_EQ(api.requests_to(kBlackList)[0].param("start"), "1");
  EXPECT_EQ(api.requests_to(kBlackList)[0].param("offset"), "20");
  auto first = std::static_pointer_cast<VLBlockCell>(list->table->cellForRow(ui::IndexPath{0, 0}));
  EXPECT_EQ(first->name_wrte->text(), profile->model()->userName);
  EXPECT_EQ(first->date_wrte->text().rfind("Blocked on: ", 0), 0u);

  // Unblock the member blocked from the profile with a swipe. The unblock's answer is held at
  // the server while the list is looked at: once it lands, the list reads its first page again,
  // which fills it back to 20.
  ASSERT_TRUE(api.hold("DELETE", kUnblock));
  ASSERT_TRUE(driver_->swipeRow(*list->table, ui::IndexPath{0, 0}, 90));
  advance(0.4);
  auto cell = list->table->cellForRow(ui::IndexPath{0, 0});
  ASSERT_TRUE(cell && !cell->actionButtons().empty());
  ASSERT_TRUE(driver_->tap(cell->actionButtons().front()));
  advance(0.2);
  EXPECT_EQ(list->data_sources.size(), 19u);  // gone at once
  ASSERT_TRUE(pump_until([&] { return !api.is_blocked(kMe, "10030"); }));
  // The handler's change can show before the peer has recorded the request.
  ASSERT_TRUE(pump_until([&] { return api.requests_to(kUnblock).size() == 1; }));
  EXPECT_EQ(api.requests_to(kUnblock)[0].json(), (base::Json{{"blockUserId", "10030"}}));
  EXPECT_EQ(list->data_sources.size(), 19u);
  EXPECT_EQ(api.count(kBlackList), 1u);
  api.restore("DELETE", kUnblock);
  api.release_held();
  // Read again from the first page, so the member that moved up onto it is not skipped.
  ASSERT_TRUE(settled(*list, 2));
  ASSERT_TRUE(pump_until([&] { return list->data_sources.size() == 20u; }));
  EXPECT_EQ(api.requests_to(kBlackList)[1].param("start"), "1");

  // A pull asks for the second page, which holds the rest.
  advance(1);
  ASSERT_TRUE(driver_->drag(*list->table, {0, 120}, 300, true));
  advance(0.5);
  // The second page's rows (a skipped member would leave one short).
  ASSERT_TRUE(pump_until([&] { return list->data_sources.size() >= 24u; }));
  advance(1);
  ASSERT_EQ(api.count(kBlackList), 3u);
  EXPECT_EQ(api.requests_to(kBlackList)[2].param("start"), "2");
  const auto seen = ids(*list);
  EXPECT_EQ(seen.size(), 24u);
  const std::set<std::string> unique(seen.begin(), seen.end());
  blocked.pop_back();  // 10030 is no longer blocked
  EXPECT_EQ(unique, std::set<std::string>(blocked.begin(), blocked.end()));

  // Offline an unblock keeps the row.
  network.set(net::NetworkStatus::kNone);
  ASSERT_TRUE(driver_->swipeRow(*list->table, ui::IndexPath{0, 0}, 90));
  advance(0.4);
  cell = list->table->cellForRow(ui::IndexPath{0, 0});
  ASSERT_TRUE(cell && !cell->actionButtons().empty());
  ASSERT_TRUE(driver_->tap(cell->actionButtons().front()));
  advance(0.2);
  EXPECT_TRUE(shows("Network Unavailable"));
  EXPECT_EQ(list->data_sources.size(), 24u);
}

TEST_F(SettingsScreens, AnEmptyBlackListShowsItsEmptyStateAndUnblockingTheLastRowToo) {
  api.add_block(kMe, "10002");
  auto settings = openSettings();
  tapSetting(*settings, 0, 0);
  auto list = std::dynamic_pointer_cast<VLBlackController>(top());
  ASSERT_TRUE(settled(*list, 1));
  ASSERT_EQ(list->data_sources.size(), 1u);
  auto empty = vl_none_vieu(*list->table);
  EXPECT_TRUE(!empty || !empty->superview());
  ASSERT_TRUE(list->table->cellForRow(ui::IndexPath{0, 0}));
  list->callWithIndexPath(ui::IndexPath{0, 0});
  // The empty state comes before the server answers.
  auto none = vl_none_vieu(*list->table);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->superview());
  EXPECT_TRUE(none->handle_butn->isHidden());  // no action on the black list's empty state
  ASSERT_TRUE(settled(*list, 2));
  EXPECT_TRUE(list->data_sources.empty());
  EXPECT_FALSE(api.is_blocked(kMe, "10002"));
}

TEST_F(SettingsScreens, SignOutClearsThePhoneEvenOfflineOrRefused) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    size_t requests;
  } cases[] = {
      {"offline", [&] { network.set(net::NetworkStatus::kNone); }, 0},
      {"refused", [&] { api.answer("PUT", kLogOut, ApiServer::envelope(5, "Busy")); }, 1},
      {"accepted", [] {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sign_in(kMe);
    VLUserModel::achiver();
    const auto before = api.count(kLogOut);
    auto settings = openSettings();
    auto record = VLSettingModel::shared();
    tapSetting(*settings, 2, 1);
    ASSERT_TRUE(driver_->answerAlert("Cancel"));
    advance(0.4);
    EXPECT_EQ(top(), settings);
    ASSERT_TRUE(std::filesystem::exists(VLUserModel::path()));

    c.arrange();
    tapSetting(*settings, 2, 1);
    ASSERT_TRUE(driver_->answerAlert("Logout"));
    advance(0.6);
    ASSERT_TRUE(pump_until([&] {
      auto root = std::dynamic_pointer_cast<ui::NavigationController>(window_->rootViewController());
      return root && std::dynamic_pointer_cast<VLEntryController>(root->topViewController());
    }));
    advance(0.6);
    EXPECT_EQ(api.count(kLogOut) - before, c.requests);
    EXPECT_FALSE(std::filesystem::exists(VLUserModel::path()));
    EXPECT_TRUE(VLUserModel::shared()->userId.empty());
    EXPECT_NE(VLSettingModel::shared(), record);
    EXPECT_FALSE(vl_request_vieu(*window_));
    network.set(net::NetworkStatus::kWifi);
    api.restore("PUT", kLogOut);
    window_->setRootViewController(nullptr);
  }
}

TEST_F(SettingsScreens, ScreenshotsOnAClassicAndANotchedScreen) {
  useProgramLook();
  ui::ScopedTextMeasurer pango{std::make_shared<ui::PangoTextMeasurer>()};
  api.add_block(kMe, "10003");
  api.add_block(kMe, "10004");
  const std::pair<const char*, ui::Screen> presets[] = {{"classic", ui::Screen::classic375()},
                                                         {"notched", ui::Screen::notched375()}};
  for (const auto& [preset, s] : presets) {
    useScreen(s);
    VLSettingModel::vl_clear();
    const std::string suffix = std::string("_") + preset;
    auto settings = openSettings();
    advance(0.6);
    ASSERT_TRUE(shoot("settings" + suffix));
    tapSetting(*settings, 1, 0);
    auto notice = std::dynamic_pointer_cast<VLNoticeSetController>(top());
    ASSERT_TRUE(notice && loaded(*notice));
    advance(0.6);
    ASSERT_TRUE(shoot("notice_settings" + suffix));
    goBack();
    tapSetting(*settings, 0, 0);
    auto list = std::dynamic_pointer_cast<VLBlackController>(top());
    ASSERT_TRUE(list && pump_until([&] { return list->data_sources.size() == 2; }));
    advance(1.5);
    ASSERT_TRUE(shoot("black_list" + suffix));
    goBack();
    tapSetting(*settings, 2, 0);
    ASSERT_TRUE(shoot("about" + suffix));
    window_->setRootViewController(nullptr);
    advance(0.1);
  }
}

}  // namespace
