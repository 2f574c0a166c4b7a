// The four profile editors driven by touch over the Me tab against the seeded API server: each
// change is sent, the Me tab takes only the edited fields, and the server returns the change in
// the next profile answer; unchanged saves send nothing, refusals keep the edits.
#include <gtest/gtest.h>

#include "app/foundation/vl_date.h"
#include "app/profiles/basic_info_controller.h"
#include "app/profiles/interest_controller.h"
#include "app/profiles/introduce_controller.h"
#include "app/profiles/look_for_controller.h"
#include "app/profiles/settings/internal/test_env.h"
#include "app/ui/text_input.h"
#include "app/ui/toast.h"
#include "platform/base/notification_center.h"
#include "platform/ui/pango_text.h"

namespace {

using testkit::ApiServer;
using vl_settings_test::kMe;

// Each path serves three purposes in the tests: scripting an answer, counting requests and reading
// back the bodies that were sent.
constexpr char kBasic[] = "api/v6/Qvuser/qvUpdateBasicInfo";
constexpr char kLookFor[] = "api/v6/Qvuser/qvUpdateLookFor";
constexpr char kIntroduce[] = "api/v6/Qvuser/qvUpdateUserInfo";
constexpr char kInterests[] = "api/v6/Qvuser/qvUpdateInterests";

// Adds the steps the editor tests repeat to MeTest, which supplies the signed-in Me tab as mine
// and the stack as nav.
class Editors : public vl_settings_test::MeTest {
 protected:
  // Waits until the editor has gone back to the Me tab.
  bool back() {
    const bool ok = pump_until([&] { return top() == mine; });
    // The outcome is taken before this wait, which gives the closing screen the same 0.6 to settle
    // that push() gives an opening one.
    advance(0.6);
    return ok;
  }
  // A failed ASSERT leaves only this helper, not the test that called it, so the steps after the
  // call still run.
  void tapRow(ui::TableView& table, int64_t row) {
    ASSERT_TRUE(driver_->tap(table.cellForRow(ui::IndexPath{0, row})));
    advance(0.4);
  }
};

TEST_F(Editors, BasicInformationSendsAllEightValuesAndTheServerReturnsTheChange) {
  openMe();
  ASSERT_EQ(mine->model()->height, 2);
  // Read before any edit, so that finding 3 again after the save shows the value was kept.
  ASSERT_EQ(mine->model()->authStatus, 3);
  auto screen = push<VLBasicInfoController>("VLBasicInfoController");
  ASSERT_TRUE(screen);
  // The editor must work on its own copy; with a shared record, edits that were refused or
  // abandoned would show up on the Me tab.
  ASSERT_NE(screen->modelCopy, mine->model());

  // Unchanged, and changed then changed back: back at once, nothing sent.
  ASSERT_TRUE(driver_->tap(screen->save_butn));
  ASSERT_TRUE(back());
  screen = push<VLBasicInfoController>("VLBasicInfoController");
  tapRow(*screen->table, 2);
  ASSERT_TRUE(screen->pickr_vieu);
  EXPECT_EQ(screen->pickr_vieu->picker->selectedRow(0), 4);  // weight 5 starts at its row
  // Options are stored counting from 1 while picker rows count from 0: row 0 stores 1, row 2
  // stores 3 and row 4 stores 5.
  screen->pickr_vieu->picker->selectRow(0, 0, false);
  ASSERT_TRUE(driver_->tap(screen->pickr_vieu->accessory->sure_butn));
  advance(0.4);
  EXPECT_FALSE(screen->pickr_vieu);
  EXPECT_EQ(screen->modelCopy->bodykg, 1);
  tapRow(*screen->table, 2);
  // Row 4 restores the seeded weight 5. The save must compare values here, since a mere "something
  // was touched" mark would send a request.
  screen->pickr_vieu->picker->selectRow(4, 0, false);
  ASSERT_TRUE(driver_->tap(screen->pickr_vieu->accessory->sure_butn));
  advance(0.4);
  ASSERT_TRUE(driver_->tap(screen->save_butn));
  ASSERT_TRUE(back());
  // Checked once for both saves above, the untouched one and the one changed back.
  EXPECT_EQ(api.count(kBasic), 0u);

  // The third weight option and a birthday of tomorrow, 30 years ago: 29 years old today.
  screen = push<VLBasicInfoController>("VLBasicInfoController");
  tapRow(*screen->table, 2);
  screen->pickr_vieu->picker->selectRow(2, 0, false);
  ASSERT_TRUE(driver_->tap(screen->pickr_vieu->accessory->sure_butn));
  advance(0.4);
  tapRow(*screen->table, 0);
  ASSERT_TRUE(screen->birthdy_vieu);
  // A reference into the open sheet, used only until OK closes it.
  auto& sheet = *screen->birthdy_vieu;
  const double today_30_years_ago = VLDate::shared().getCalendar().date(
      {.year = sheet.year - 30, .month = sheet.month, .day = sheet.day});
  // If the sheet's date is 10 May 2026, the base is 10 May 1996 and one day more gives 11 May
  // 1996. The thirtieth birthday is then tomorrow, so the age must still be 29; subtracting the
  // years alone would give 30.
  sheet.picker->setDate(today_30_years_ago + 86400);
  ASSERT_TRUE(driver_->tap(sheet.accessory->sure_butn));
  advance(0.4);
  EXPECT_EQ(screen->modelCopy->age, 29);
  auto age_cell = std::static_pointer_cast<VLCenterBasicInfoCell>(
      screen->table->cellForRow(ui::IndexPath{0, 0}));
  EXPECT_EQ(age_cell->value_wrte->text(), "29");
  // A tap outside the sheet closes it and changes nothing.
  tapRow(*screen->table, 0);
  // This date would make the age 30, so an age that stays 29 shows the closed sheet's choice was
  // dropped.
  screen->birthdy_vieu->picker->setDate(today_30_years_ago);
  driver_->tapAt({VLScreenWidth() / 2, 100});
  advance(0.4);
  EXPECT_FALSE(screen->birthdy_vieu);
  EXPECT_EQ(screen->modelCopy->age, 29);

  // A refusal keeps the screen and the edits.
  api.answer("PUT", kBasic, ApiServer::envelope(5, "Try again later"));
  ASSERT_TRUE(driver_->tap(screen->save_butn));
  ASSERT_TRUE(pump_until([&] { return shows("Try again later"); }));
  EXPECT_EQ(top(), screen);
  EXPECT_EQ(screen->modelCopy->bodykg, 3);
  EXPECT_FALSE(vl_request_vieu(*VLFirstWindow()));
  // The scripted refusal has to be lifted here, or the second save would be refused as well.
  api.restore("PUT", kBasic);

  std::vector<base::Json> posted;
  // Registered after the refused save, so the count of one below is about the accepted save alone.
  auto token = base::NotificationCenter::shared().add_observer(
      "updateInformation", [&](const base::Notification& n) { posted.push_back(n.user_info); });
  advance(3);
  ASSERT_TRUE(driver_->tap(screen->save_butn));
  ASSERT_TRUE(back());
  const auto sent = api.requests_to(kBasic);
  // Two requests: the refused one at index 0 and the accepted one at index 1.
  ASSERT_EQ(sent.size(), 2u);
  // Only weight and age were edited; the other six are the seeded values, sent along unchanged.
  // The field bodykg travels under the key "weight".
  EXPECT_EQ(sent[1].json(), (base::Json{{"maritalStatus", 1},
                                        {"education", 3},
                                        {"religion", 2},
                                        {"height", 2},
                                        {"weight", 3},
                                        {"drink", 1},
                                        {"smoke", 1},
                                        {"age", 29}}));
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["weight"], 3);
  // seek is not among the eight values sent, so the notification carries more of the profile than
  // the request did.
  EXPECT_EQ(posted[0]["seek"], 1);
  // The Me tab took the edited fields and kept what the editor does not carry.
  EXPECT_EQ(mine->model()->bodykg, 3);
  EXPECT_EQ(mine->model()->age, 29);
  EXPECT_EQ(mine->model()->authStatus, 3);
  EXPECT_EQ(mine->model()->avatarImgStatus, 3);
  EXPECT_FALSE(mine->model()->userName.empty());
  EXPECT_FALSE(mine->model()->vl_interestTxt.empty());

  // reloaded() gives the Me tab an empty record to fill, so these values come from the server and
  // not from the local update checked above.
  const auto server = reloaded();
  EXPECT_EQ(server->bodykg, 3);
  EXPECT_EQ(server->age, 29);
  EXPECT_EQ(server->height, 2);
}

TEST_F(Editors, LookingForSendsGendersDistanceAndChoicesAndUpdatesTheSession) {
  openMe();
  auto screen = push<VLLookForController>("VLLookForController");
  ASSERT_TRUE(screen);
  // The seeded seek of 1 shows as " Man ", blanks included; the comparison is exact.
  EXPECT_EQ(screen->seek_sexsView->ti_butn->titleForState(ui::kStateNormal).value_or(""), " Man ");

  ASSERT_TRUE(driver_->tap(screen->seek_sexsView->ti_butn));
  advance(0.4);
  ASSERT_TRUE(driver_->answerAlert("Woman"));
  advance(0.4);
  EXPECT_EQ(screen->modelCopy->seek, 2);
  EXPECT_EQ(screen->seek_sexsView->ti_butn->titleForState(ui::kStateNormal).value_or(""), "Woman");
  // Each gender button shows its mark after its title, not over it.
  for (const auto& row : {screen->my_sexsView, screen->seek_sexsView}) {
    const auto& b = *row->ti_butn;
    EXPECT_GE(b.imageView()->frame().origin.x,
              b.titleLabel()->frame().origin.x + b.titleLabel()->frame().width());
  }

  // The distance sheet starts at the stored row; OK keeps the wheel's row.
  ASSERT_TRUE(driver_->tap(screen->distance_vieu));
  advance(0.4);
  ASSERT_TRUE(screen->d_pikView);
  // The seeded distance 2 is row 1. Choosing row 3 then stores 4, and the label takes the text at
  // index 3.
  EXPECT_EQ(screen->d_pikView->picker->selectedRow(0), 1);
  screen->d_pikView->picker->selectRow(3, 0, false);
  ASSERT_TRUE(driver_->tap(screen->d_pikView->accessory->sure_butn));
  advance(0.4);
  EXPECT_EQ(screen->modelCopy->distnce, 4);
  EXPECT_EQ(screen->distance_vieu->value_wrte->text(), VLSources::distances()[3]);

  // Looking for: the stored second option off, the third and the first on.
  ASSERT_TRUE(driver_->tap(screen->lookingFor_vieu));
  advance(0.4);
  ASSERT_TRUE(screen->lf_mulView);
  // The seed is {2}, which is row 1, so the first tap clears it. Rows 2 and 0 are then chosen in
  // that order, yet the result must be {1, 3}: sorted, not in the order of the taps.
  for (int64_t row : {1, 2, 0}) {
    ASSERT_TRUE(driver_->tap(screen->lf_mulView->table_vieu->cellForRow(ui::IndexPath{0, row})));
    advance(0.1);
  }
  ASSERT_TRUE(driver_->tap(screen->lf_mulView->accessory->sure_butn));
  advance(0.4);
  EXPECT_EQ(screen->modelCopy->lookinFor, (std::vector<int64_t>{1, 3}));
  const auto& options = VLSources::lookFors();
  EXPECT_EQ(screen->lookingFor_vieu->value_wrte->text(), options[0] + ",\n" + options[2]);

  ASSERT_TRUE(driver_->tap(screen->save_butn));
  ASSERT_TRUE(pump_until([&] { return top() == mine; }));
  advance(0.6);
  const auto sent = api.requests_to(kLookFor);
  ASSERT_EQ(sent.size(), 1u);
  // The gender is read from the Me tab's record because this test leaves it unchanged.
  EXPECT_EQ(sent[0].json(), (base::Json{{"distance", 4},
                                        {"lookFor", {1, 3}},
                                        {"gender", mine->model()->gendr},
                                        {"seek", 2}}));
  // The session's record holds the genders and choices, archived.
  EXPECT_EQ(VLUserModel::shared()->seek, 2);
  EXPECT_EQ(VLUserModel::shared()->lookinFor, (std::vector<int64_t>{1, 3}));
  // Drops the record held in memory, so the second reading of 2 has to come from the archive.
  VLUserModel::resetModel(nullptr);
  EXPECT_EQ(VLUserModel::shared()->seek, 2);
  EXPECT_EQ(mine->model()->authStatus, 3);

  const auto server = reloaded();
  EXPECT_EQ(server->seek, 2);
  EXPECT_EQ(server->distnce, 4);
  EXPECT_EQ(server->lookinFor, (std::vector<int64_t>{1, 3}));
}

TEST_F(Editors, EmptyLookingForSheetStandsForTheFirstFiveOptions) {
  // Has to come before openMe(), which loads the profile. The test counts on the set-up's lookFor
  // being gone, so that the sheet opens with nothing chosen.
  api.set_profile_details(kMe, {{"seek", 1}, {"distance", 0}});
  openMe();
  auto screen = push<VLLookForController>("VLLookForController");
  ASSERT_TRUE(driver_->tap(screen->lookingFor_vieu));
  advance(0.4);
  ASSERT_TRUE(driver_->tap(screen->lf_mulView->accessory->sure_butn));
  advance(0.4);
  EXPECT_EQ(screen->modelCopy->lookinFor, (std::vector<int64_t>{1, 2, 3, 4, 5}));
  // Distance 0 opens at the first row; OK stores 1.
  ASSERT_TRUE(driver_->tap(screen->distance_vieu));
  advance(0.4);
  // Counting from 1, a distance of 0 would point at row -1, so the sheet has to fall back to row
  // 0.
  EXPECT_EQ(screen->d_pikView->picker->selectedRow(0), 0);
  ASSERT_TRUE(driver_->tap(screen->d_pikView->accessory->sure_butn));
  advance(0.4);
  EXPECT_EQ(screen->modelCopy->distnce, 1);
  api.answer("PUT", kLookFor, ApiServer::envelope(5, "Not now"));
  ASSERT_TRUE(driver_->tap(screen->save_butn));
  ASSERT_TRUE(pump_until([&] { return shows("Not now"); }));
  EXPECT_EQ(top(), screen);
  EXPECT_EQ(VLUserModel::shared()->seek, 0);  // the refused save changed no session field
}

TEST_F(Editors, IntroductionNeedsTenCharactersBesideBlanksAndGoesIntoReview) {
  openMe();
  auto screen = push<VLIntroduceController>("VLIntroduceController");
  ASSERT_TRUE(screen);
  const std::string before = mine->model()->info()->content;
  EXPECT_EQ(screen->texts_vieu->text(), before);

  // The cases run on one screen, so the accepted one must be last: it saves and closes the editor.
  // That order also lets the loop expect no requests after each refusal.
  struct Case {
    std::string text;
    bool accepted;
  } cases[] = {
      {"a b c d e f g h i", false},           // nine letters between blanks
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", false},  // 8 units
      {"     abcdefghij", true},               // blanks kept in what is sent
  };
  for (const Case& c : cases) {
    screen->texts_vieu->setText(c.text);
    ASSERT_TRUE(driver_->tap(screen->save_butn));
    advance(0.2);
    if (!c.accepted) {
      EXPECT_TRUE(shows(VLIntroduceController::kTooShort)) << c.text;
      EXPECT_EQ(api.count(kIntroduce), 0u) << c.text;
      // Gives the message time to leave the window; otherwise the next case could find the old one
      // and pass on it.
      advance(3);
    }
  }
  ASSERT_TRUE(pump_until([&] { return top() == mine; }));
  EXPECT_TRUE(shows("Successfully"));
  advance(0.6);
  ASSERT_EQ(api.count(kIntroduce), 1u);
  EXPECT_EQ(api.requests_to(kIntroduce)[0].json(), (base::Json{{"info", "     abcdefghij"}}));
  EXPECT_EQ(mine->model()->info()->content, "     abcdefghij");
  // Status 1 marks the new text as under review, on the Me tab at once and below in the server's
  // answer too.
  EXPECT_EQ(mine->model()->info()->status, 1);

  const auto server = reloaded();
  EXPECT_EQ(server->info()->content, "     abcdefghij");
  EXPECT_EQ(server->info()->status, 1);

  // Typing past the limit keeps the first 1000 characters.
  screen = push<VLIntroduceController>("VLIntroduceController");
  ASSERT_TRUE(driver_->tap(screen->texts_vieu));
  // The box opens with the 15 characters saved above, so 1005 more would make 1020. The text is
  // plain ASCII, so its size in bytes equals its number of characters.
  ASSERT_TRUE(driver_->type(std::string(1005, 'x')));
  EXPECT_EQ(screen->texts_vieu->text().size(), 1000u);
}

TEST_F(Editors, InterestsAllowOneToEightAndTheServerKeepsThemInOrder) {
  openMe();
  auto screen = push<VLMyInterestController>("VLMyInterestController");
  ASSERT_TRUE(screen);
  // Captures screen by reference, so after the editor is opened again below the same helper finds
  // the cells of the new screen.
  auto cell = [&](int64_t i) {
    return std::static_pointer_cast<VLMyInterestCell>(
        screen->collections_vieu->cellForItem(ui::IndexPath::forItem(i, 0)));
  };
  // Stored [3, 1]: options 0 and 2 marked.
  EXPECT_FALSE(cell(0)->select_vieu->isHidden());
  EXPECT_TRUE(cell(1)->select_vieu->isHidden());
  EXPECT_FALSE(cell(2)->select_vieu->isHidden());

  // Two stored choices and these six make eight, the most allowed.
  for (int64_t i : {4, 5, 6, 7, 8, 9}) {
    ASSERT_TRUE(driver_->tap(cell(i)));
    advance(0.1);
  }
  EXPECT_FALSE(cell(9)->select_vieu->isHidden());
  // A ninth is refused; taking one back makes room.
  ASSERT_TRUE(driver_->tap(cell(10)));
  advance(0.1);
  EXPECT_TRUE(shows("Select 8 items maximum"));
  EXPECT_TRUE(cell(10)->select_vieu->isHidden());
  ASSERT_TRUE(driver_->tap(cell(9)));
  advance(0.1);
  EXPECT_TRUE(cell(9)->select_vieu->isHidden());
  ASSERT_TRUE(driver_->tap(cell(10)));
  advance(0.9);
  EXPECT_FALSE(cell(10)->select_vieu->isHidden());

  ASSERT_TRUE(driver_->tap(screen->save_butn));
  ASSERT_TRUE(pump_until([&] { return top() == mine; }));
  advance(0.6);
  // Option i is stored as i + 1: options 0, 2, 4 to 8 and 10 remain, option 9 having been taken
  // back. The list is in ascending order although the seed was [3, 1] and option 10 was tapped
  // last.
  const std::vector<int64_t> chosen = {1, 3, 5, 6, 7, 8, 9, 11};
  ASSERT_EQ(api.count(kInterests), 1u);
  EXPECT_EQ(api.requests_to(kInterests)[0].json(), (base::Json{{"interests", chosen}}));
  EXPECT_EQ(mine->model()->interests, chosen);
  const auto server = reloaded();
  EXPECT_EQ(server->interests, chosen);

  // Nothing chosen at all is refused before anything is sent.
  screen = push<VLMyInterestController>("VLMyInterestController");
  // The eight saved choices as option indexes, each one less than its stored value; tapping them
  // all brings the count to 0.
  for (int64_t i : {0, 2, 4, 5, 6, 7, 8, 10}) {
    ASSERT_TRUE(driver_->tap(cell(i)));
    advance(0.1);
  }
  EXPECT_EQ(screen->interest, 0);
  ASSERT_TRUE(driver_->tap(screen->save_butn));
  advance(0.2);
  EXPECT_TRUE(shows("Please select 1 to 8 interests"));
  // Still the one request of the earlier save, so the refused save sent nothing.
  EXPECT_EQ(api.count(kInterests), 1u);
  EXPECT_EQ(top(), screen);
}

TEST_F(Editors, ScreenshotsOnAClassicAndANotchedScreen) {
  useProgramLook();
  // Declared outside the loop so that Pango measures the text for both presets.
  ui::ScopedTextMeasurer pango{std::make_shared<ui::PangoTextMeasurer>()};
  const std::pair<const char*, ui::Screen> presets[] = {{"classic", ui::Screen::classic375()},
                                                         {"notched", ui::Screen::notched375()}};
  for (const auto& [preset, s] : presets) {
    // Set before openMe(), because screens may read the screen size while they build their views.
    useScreen(s);
    openMe();
    // Gives each preset its own picture names, such as basic_info_classic and basic_info_notched,
    // so the second round does not overwrite the first.
    const std::string suffix = std::string("_") + preset;
    auto basic = push<VLBasicInfoController>("VLBasicInfoController");
    ASSERT_TRUE(shoot("basic_info" + suffix));
    nav->popViewController(false);
    advance(0.6);
    auto look = push<VLLookForController>("VLLookForController");
    ASSERT_TRUE(shoot("look_for" + suffix));
    ASSERT_TRUE(driver_->tap(look->lookingFor_vieu));
    advance(0.6);
    ASSERT_TRUE(shoot("look_for_sheet" + suffix));
    nav->popViewController(false);
    advance(0.6);
    push<VLIntroduceController>("VLIntroduceController");
    ASSERT_TRUE(shoot("introduce" + suffix));
    nav->popViewController(false);
    advance(0.6);
    push<VLMyInterestController>("VLMyInterestController");
    ASSERT_TRUE(shoot("interests" + suffix));
    // Takes this round's stack off the window before openMe() builds a new one for the next screen
    // size.
    window_->setRootViewController(nullptr);
    advance(0.1);
  }
}

}  // namespace
