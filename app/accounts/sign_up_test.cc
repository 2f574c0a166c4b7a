// Signing up through every step, by e-mail and by phone, driven with the touch driver against
// the loopback API server and storage: the avatar picked and uploaded, the existence checks, the
// SMS code, the basic information and the details, ending on the tab bar with the new member's
// session. Refusals on the way (taken address, wrong or expired code, the steps' own checks)
// keep the visitor where they are.
#include "app/accounts/sign_up_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/accounts/accounts_test_env.h"
#include "app/accounts/base_info_controller.h"
#include "app/accounts/detail_info_controller.h"
#include "app/accounts/entry_controller.h"
#include "app/foundation/cache.h"
#include "app/foundation/sources.h"
#include "app/foundation/vl_common.h"
#include "app/ui/album_entry.h"
#include "app/ui/navigation_controller.h"
#include "app/ui/tailor.h"
#include "app/ui/toast.h"
#include "app/ui/web_controller.h"
#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/base/utf16.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/keyboard.h"

namespace {

using testkit::ApiServer;

// Requests to this path stand for created accounts, so tests that must stop earlier expect a count
// of zero here.
constexpr char kRegister[] = "api/v6/Qvreg/qvIndex";
constexpr char kEmailExit[] = "api/v6/Qvreg/qvCheckEmailRegistered";
constexpr char kPhoneExit[] = "api/v6/Qvreg/qvCheckPhoneNumRegistered";

// The helpers follow the order of the flow: open, pick_avatar, press_continue, wait_for_base_info,
// fill_base_info, fill_details, wait_for_tab_bar. Each relies on the screen the one before has
// left on top. Those that return a value use EXPECT_, because gtest's ASSERT_ macros work only in
// functions returning void; their callers assert on the result instead.
class SignUp : public vl_test::AccountsTest {
 protected:
  // Real text, so that the screenshots show the screens as they run.
  ui::ScopedTextMeasurer pango{std::make_shared<ui::PangoTextMeasurer>()};
  std::shared_ptr<VLSignUpController> open() {
    show(std::make_shared<VLEntryController>());
    shoot("entry");
    EXPECT_TRUE(tap_text("Create an Account"));
    auto screen = std::dynamic_pointer_cast<VLSignUpController>(top());
    EXPECT_TRUE(screen);
    return screen;
  }
  // "Continue" without a picture asks for one; "Library" gives the library's photo.
  void pick_avatar(VLSignUpController& s) {
    ASSERT_TRUE(driver->tap(*s.next_butn));
    settle();
    auto sheet = driver->visibleAlert();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->message(), "Please add photo to your profile");
    shoot("signup_photo_sheet");
    ASSERT_TRUE(driver->answerAlert("Library"));
    // The album grid: a tap picks the photo, the cropper takes the grid's place, "done" crops.
    std::shared_ptr<VLPickerImageController> grid;
    // The grid being on top is not enough: its photos load afterwards, and the first cell can be
    // tapped only once data_sources has entries.
    ASSERT_TRUE(pump_until([&] {
      settle(0.1);
      grid = std::dynamic_pointer_cast<VLPickerImageController>(top());
      return grid && !grid->data_sources.empty();
    }));
    settle();
    shoot("signup_album");
    auto cell = grid->collections_vieu->cellForItem(ui::IndexPath::forItem(0, 0));
    ASSERT_TRUE(cell && driver->tap(*cell));
    std::shared_ptr<VLTailorController> cropper;
    ASSERT_TRUE(pump_until([&] {
      settle(0.1);
      cropper = std::dynamic_pointer_cast<VLTailorController>(top());
      return cropper != nullptr;
    }));
    settle();
    shoot("signup_avatar_crop");
    ASSERT_TRUE(driver->tap(*cropper->done));
    // Waits for both effects of the crop, the picture handed over and the sign-up screen back on
    // top, since the next taps need that screen.
    ASSERT_TRUE(pump_until([&] {
      settle(0.1);
      return s.img != nullptr && top().get() == &s;
    }));
    settle();
    // The very image kept for the upload is on show, not the placeholder or a copy.
    EXPECT_EQ(s.mainpic_vieu->mainpic_vieu->image(), s.img);
  }
  // The pause after the tap is short, so a toast it raised is still there for the caller to check.
  void press_continue(VLSignUpController& s) {
    settle(0.3);
    ASSERT_TRUE(driver->tap(*s.next_butn));
    settle(0.05);
  }
  // Getting here takes the existence check and the upload, both answered asynchronously, hence the
  // pumping instead of a fixed wait.
  std::shared_ptr<VLBaseInfoController> wait_for_base_info() {
    EXPECT_TRUE(pump_until(
        [&] { return std::dynamic_pointer_cast<VLBaseInfoController>(top()) != nullptr; }));
    settle();
    return std::dynamic_pointer_cast<VLBaseInfoController>(top());
  }
  // Basic information: "Woman" seeking "Man", "Married", height entry 3; then "Next Step".
  std::shared_ptr<VLDetailInfoController> fill_base_info(VLBaseInfoController& b) {
    shoot("signup_base_info");
    EXPECT_TRUE(driver->tap(*b.mySexx_vieu->ti_butn));
    settle();
    EXPECT_TRUE(driver->answerAlert("Woman"));
    settle();
    EXPECT_TRUE(tap_text("Married"));
    auto height_row = b.table_vieu->cellForRow({0, 1});
    EXPECT_TRUE(height_row && driver->tap(*height_row));
    settle();
    EXPECT_TRUE(b.pickr_vieu);
    if (b.pickr_vieu) {
      EXPECT_EQ(b.pickr_vieu->picker->selectedRow(0), 8);
      // Rows count from 0 and the answers sent from 1: row 3 goes out as height 4, which the
      // e-mail flow checks.
      b.pickr_vieu->picker->selectRow(3, 0, true);
      shoot("signup_base_info_height");
      EXPECT_TRUE(driver->tap(*b.pickr_vieu->accessory->sure_butn));
      settle();
    }
    EXPECT_EQ(b.pickr_vieu, nullptr);
    // Content height minus visible height is the lowest offset, which brings "Next Step" at the
    // foot of the table into reach of the tap.
    b.table_vieu->setContentOffset(
        {0, b.table_vieu->contentSize().height - b.table_vieu->bounds().height()});
    settle();
    shoot("signup_base_info_filled");
    EXPECT_TRUE(tap_text("Next Step"));
    EXPECT_TRUE(pump_until(
        [&] { return std::dynamic_pointer_cast<VLDetailInfoController>(top()) != nullptr; }));
    settle();
    return std::dynamic_pointer_cast<VLDetailInfoController>(top());
  }
  // Details: "Music" and "Cooking" and an introduction; then "Sign Up".
  void fill_details(VLDetailInfoController& d) {
    shoot("signup_details");
    for (const char* title : {"Music", "Cooking"}) {
      auto tile = driver->findByText(VLLocalized(title));
      ASSERT_TRUE(tile) << title;
      ASSERT_TRUE(driver->tap(*tile));
      settle();
    }
    d.scorol_vieu->setContentOffset({0, VLScaled(960) - d.scorol_vieu->bounds().height()});
    settle();
    ASSERT_TRUE(fill(d.value_txtvieu, "Loves rainy museums"));
    settle();
    shoot("signup_details_filled");
    ASSERT_TRUE(driver->tap(*d.sign_butn));
    settle(0.05);
  }
  // The flow's end: the tab bar as root and the new member's session.
  std::string wait_for_tab_bar() {
    EXPECT_TRUE(pump_until([&] { return root_as<VLTabBarController>() != nullptr; }));
    settle();
    shoot("signup_done_tab_bar");
    return VLUserModel::shared()->userId;
  }
};

// The whole flows run on a classic and on a notched screen.
class SignUpFlow : public SignUp, public ::testing::WithParamInterface<std::string> {
 protected:
  // A fixture member is built before the test body runs, so the screen size is in force before the
  // first view is laid out, and it is undone with the fixture.
  ui::ScopedScreen on{preset(GetParam())};
};

TEST_P(SignUpFlow, ByEmailThroughEveryStepEndsOnTheTabBar) {
  auto s = open();
  shoot("signup_email");
  pick_avatar(*s);
  fill(s->email_vieu->name_txtfd, "Nadia Rose");
  fill(s->email_vieu->email_txtfd, "nadia@example.com");
  fill(s->email_vieu->password_txtfd, "secret99");
  shoot("signup_email_filled");
  press_continue(*s);
  auto base = wait_for_base_info();
  ASSERT_TRUE(base);
  // The avatar has gone up once, by the time the second step shows.
  EXPECT_EQ(storage.upload_count(), 1u);
  const VLRegiseterModel& data = VLRegiseterModel::shared();
  EXPECT_EQ(data.sign, 2);
  EXPECT_EQ(data.email, "nadia@example.com");
  EXPECT_TRUE(storage.has(data.key));
  // Copied because the registration data is cleared at the end of the flow, while the avatar's
  // address is still to be compared with this key.
  const std::string key = data.key;
  auto details = fill_base_info(*base);
  ASSERT_TRUE(details);
  fill_details(*details);
  const std::string id = wait_for_tab_bar();
  ASSERT_FALSE(id.empty());

  // at(0) throws when no request was made, so a flow that never registered fails here instead of
  // reading nothing.
  auto sent = api.requests_to(kRegister).at(0).json();
  EXPECT_EQ(sent["registerType"], 2);
  EXPECT_EQ(sent["email"], "nadia@example.com");
  // The fields of the other way of signing up have to be absent altogether, not sent empty.
  EXPECT_FALSE(sent.contains("phoneNum"));
  EXPECT_FALSE(sent.contains("verifyCode"));
  // "Woman" goes out as 2 and "Man" as 1.
  EXPECT_EQ(sent["gender"], 2);
  EXPECT_EQ(sent["seek"], 1);
  EXPECT_EQ(sent["maritalStatus"], 2);
  EXPECT_EQ(sent["height"], 4);
  // Nobody touched the age, so the default goes out, as text and not as a number.
  EXPECT_EQ(sent["age"], "35");
  EXPECT_EQ(sent["interests"], (base::Json{2, 5}));
  // These are the choices that are on by default: positions 1, 3 and 4 counted from 0 are sent as
  // 2, 4 and 5.
  EXPECT_EQ(sent["lookFor"], (base::Json{2, 4, 5}));
  EXPECT_EQ(sent["info"], "Loves rainy museums");

  auto member = VLUserModel::shared();
  EXPECT_EQ(member->userName, "Nadia Rose");
  EXPECT_EQ(member->gendr, 2);
  // The messaging token has to belong to the same member as the session, not merely be present.
  EXPECT_EQ(api.messaging_user(member->KSIM_token), id);
  // The picked avatar shows at once under the new links, without a download.
  EXPECT_EQ(member->avatarImg, storage.base() + key);
  EXPECT_NE(VLCache::shared().objectForKey(member->avatarImg), nullptr);
  EXPECT_EQ(VLRegiseterModel::shared().key, "");
  // The new member can sign in with the chosen password.
  EXPECT_TRUE(api.member(id));
  // Once the model in memory has been reset, the next shared() must still yield the same id, so
  // the session cannot live in that object alone.
  VLUserModel::resetModel(nullptr);
  EXPECT_EQ(VLUserModel::shared()->userId, id);
}

TEST_P(SignUpFlow, ByPhoneWithTheTextedCodeEndsOnTheTabBar) {
  // Capturing starts before the screen opens, so the log check at the end covers the whole flow.
  base::ScopedLogCapture logs;
  auto s = open();
  pick_avatar(*s);
  ASSERT_TRUE(driver->tap(*s->style_butn));
  settle();
  auto& phone = *s->mobi_vieu;
  ASSERT_TRUE(driver->tap(*phone.mobi_vieu->area_butn));
  settle();
  ASSERT_TRUE(s->country_vieu);
  const auto flags = VLSources::flags();
  // Without a break the last entry with calling code 44 wins; several territories share that code.
  // The model keeps the position in the list and not the code, so this index is what flag is
  // compared with later.
  int64_t uk = 0;
  for (size_t i = 0; i < flags.size(); ++i)
    if (flags[i].area == "44") uk = static_cast<int64_t>(i);
  // A table holds cells just for the rows in view, so the row is scrolled in and laid out before
  // its cell is asked for.
  s->country_vieu->table_vieu->scrollToRow({0, uk}, ui::ScrollPosition::Middle, false);
  window->layoutIfNeeded();
  ASSERT_TRUE(driver->tap(*s->country_vieu->table_vieu->cellForRow({0, uk})));
  settle();
  ASSERT_TRUE(driver->tap(*s->country_vieu->accessory->sure_butn));
  settle();
  EXPECT_EQ(VLRegiseterModel::shared().flag, uk);
  fill(phone.name_txtfd, "Jonas Berg");
  // "Get a code" without a number asks for one and sends nothing.
  ASSERT_TRUE(driver->tap(*phone.verifyCode_vieu->code_butn));
  settle(0.05);
  EXPECT_TRUE(shows("Please enter phone number"));
  // Lets the toast lapse, so that the texts looked for next cannot be confused with it.
  settle(3);
  fill(phone.mobi_vieu->phone_txtfd, "7700900999");
  ASSERT_TRUE(driver->tap(*phone.verifyCode_vieu->code_butn));
  settle(0.05);
  ASSERT_TRUE(wait_for_text("Verification Code Sent"));
  EXPECT_EQ(phone.verifyCode_vieu->code_butn->titleForState(ui::kStateNormal), "60s");
  shoot("signup_phone_code_sent");
  // The server files codes under calling code and number together, so finding one here also shows
  // that the country picked in the sheet was used. Four characters is the length checkPhone
  // insists on.
  const std::string code = api.code_sent_to("44", "7700900999");
  ASSERT_EQ(code.size(), 4u);
  fill(phone.verifyCode_vieu->code_txtfd, code);
  fill(phone.password_txtfd, "sail-away");
  press_continue(*s);
  auto base = wait_for_base_info();
  ASSERT_TRUE(base);
  auto details = fill_base_info(*base);
  ASSERT_TRUE(details);
  fill_details(*details);
  const std::string id = wait_for_tab_bar();
  ASSERT_FALSE(id.empty());
  // The code travels twice, with the existence check and again with the registration, and it has
  // to be the same one both times.
  auto check = api.requests_to(kPhoneExit).at(0);
  EXPECT_EQ(check.param("areaCode"), "44");
  EXPECT_EQ(check.param("verifyCode"), code);
  auto sent = api.requests_to(kRegister).at(0).json();
  EXPECT_EQ(sent["registerType"], 1);
  EXPECT_EQ(sent["phoneNum"], "7700900999");
  EXPECT_EQ(sent["verifyCode"], code);
  EXPECT_EQ(sent["areaCode"], "44");
  EXPECT_FALSE(sent.contains("email"));
  EXPECT_EQ(VLUserModel::shared()->userName, "Jonas Berg");
  // Neither the password nor the code reached the app's log.
  for (const auto& entry : logs.entries()) {
    EXPECT_EQ(entry.message.find("sail-away"), std::string::npos) << entry.message;
    // The code is searched for by its parameter name, as four digits could turn up in some other
    // message by chance.
    EXPECT_EQ(entry.message.find("verifyCode"), std::string::npos) << entry.message;
  }
}

TEST_P(SignUpFlow, DetailsWithTheKeyboardUpKeepTheBarAndTheIntroductionInSight) {
  // The details screen is opened directly here, so the choice the first step would have stored, 2
  // for e-mail, is set by hand.
  VLRegiseterModel::shared().sign = 2;
  auto d = show(std::make_shared<VLDetailInfoController>());
  shoot("signup_details_top");
  // Down to the introduction like a person, then a tap into it brings the keyboard.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(driver->swipe(*d->scorol_vieu, ui::kSwipeUp, 250));
    // A full second lets the scroll view come to rest, so that the next swipe starts from a still
    // page.
    settle(1);
  }
  ASSERT_TRUE(driver->tap(*d->value_txtvieu));
  settle();
  ASSERT_TRUE(ui::Keyboard::shared().isVisible());
  shoot("signup_details_keyboard");
  const double bar = VLNavigationHeight();
  const ui::Rect keyboard = ui::Keyboard::shared().frame();
  // The introduction sits above the keyboard, the bar stays on top and still shows the title.
  const ui::Rect intro = d->value_txtvieu->convertRectTo(d->value_txtvieu->bounds(), window.get());
  EXPECT_LE(intro.maxY(), keyboard.minY() + 0.5);
  EXPECT_GE(intro.minY(), bar - 0.5);
  ASSERT_TRUE(d->navi_bar);
  // The last subview is drawn on top, so the bar covers whatever of the page passes beneath it.
  EXPECT_EQ(d->view()->subviews().back(), d->navi_bar);
  EXPECT_TRUE(driver->findByText(VLLocalized("Personal Information")));
  // No text of the page is seen through the bar: what of the page lies under it is hidden
  // by it or clipped away.
  const ui::Rect page = d->scorol_vieu->convertRectTo(d->scorol_vieu->bounds(), window.get());
  // This is the frame of the scroll view, not of its content: with the keyboard up it has to fit
  // between the bar and the keyboard.
  EXPECT_GE(page.minY(), bar - 0.5);
  EXPECT_LE(page.maxY(), keyboard.minY() + 0.5);
  ASSERT_TRUE(driver->type("Reads on trains"));
  driver->hideKeyboard();
  settle();
  // With the keyboard gone the page must fill everything below the bar again; a leftover from the
  // shrunken state would show up here.
  EXPECT_EQ(d->scorol_vieu->frame(),
            (ui::Rect{0, bar, VLScreenWidth(), VLScreenHeight() - bar}));
}

TEST_P(SignUpFlow, AccountStepWithTheKeyboardUpKeepsContinueAboveItAndTheBarInPlace) {
  auto s = open();
  const double bar = VLNavigationHeight();
  // Scrolling changes where a view appears but not its frame in its parent, so positions are
  // compared in window coordinates.
  const auto on_screen = [&](const ui::View& v) {
    return v.convertRectTo(v.bounds(), window.get());
  };
  // Taken before any keyboard has appeared; the page has to come back to exactly this place after
  // each round.
  const ui::Rect resting = on_screen(*s->next_butn);
  // A tap into each field of the block in use brings the keyboard (or moves to that field with
  // the keyboard up): the field and "Continue" both show above the keyboard, under the bar.
  const auto edit = [&](const std::shared_ptr<ui::View>& field, const char* what) {
    // A failed ASSERT_ leaves the lambda and not the test, so each message carries the name of the
    // field it was about.
    ASSERT_TRUE(driver->tap(*field)) << what;
    settle();
    ASSERT_TRUE(ui::Keyboard::shared().isVisible()) << what;
    const ui::Rect keyboard = ui::Keyboard::shared().frame();
    const ui::Rect f = on_screen(*field);
    EXPECT_GE(f.minY(), bar - 0.5) << what;
    EXPECT_LE(f.maxY(), keyboard.minY() + 0.5) << what;
    EXPECT_LE(on_screen(*s->next_butn).maxY(), keyboard.minY() + 0.5) << what;
    EXPECT_GE(on_screen(*s->next_butn).minY(), bar) << what;
    // The bar keeps its place and its title, over the page.
    EXPECT_DOUBLE_EQ(on_screen(*s->navi_bar).minY(), 0) << what;
    EXPECT_EQ(s->view()->subviews().back().get(), s->navi_bar.get()) << what;
  };
  edit(s->email_vieu->name_txtfd, "user name");
  // This text is looked for again at the end, after the blocks have been switched twice.
  ASSERT_TRUE(driver->type("Nadia Rose"));
  edit(s->email_vieu->email_txtfd, "e-mail");
  edit(s->email_vieu->password_txtfd, "password");
  shoot("signup_account_keyboard");
  // "Continue" takes the tap with the keyboard up: without a picture it asks for one.
  ASSERT_TRUE(driver->tap(*s->next_butn));
  settle();
  EXPECT_FALSE(ui::Keyboard::shared().isVisible());
  auto sheet = driver->visibleAlert();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->message(), "Please add photo to your profile");
  ASSERT_TRUE(driver->answerAlert("Cancel"));
  settle();
  // The page is back where it was.
  EXPECT_EQ(on_screen(*s->next_butn), resting);
  EXPECT_EQ(s->scorol_vieu->contentOffset(), (ui::Point{0, 0}));

  // The phone block, whose rows reach lower.
  ASSERT_TRUE(driver->tap(*s->style_butn));
  settle();
  // Not selected means the phone block is in use. The edits below would reach hidden fields
  // otherwise, so the test stops here if the switch failed.
  ASSERT_FALSE(s->style_butn->isSelected());
  EXPECT_TRUE(s->email_vieu->isHidden());
  edit(s->mobi_vieu->name_txtfd, "phone user name");
  edit(s->mobi_vieu->mobi_vieu->phone_txtfd, "number");
  edit(s->mobi_vieu->verifyCode_vieu->code_txtfd, "code");
  edit(s->mobi_vieu->password_txtfd, "phone password");
  shoot("signup_account_phone_keyboard");
  EXPECT_TRUE(driver->tap(*s->next_butn));
  settle();
  ASSERT_TRUE(driver->visibleAlert());
  ASSERT_TRUE(driver->answerAlert("Cancel"));
  settle();
  // The phone block's longer scroll must leave no trace either, so the same resting place is
  // expected as after the e-mail block.
  EXPECT_EQ(on_screen(*s->next_butn), resting);
  // The e-mail block comes back with what was typed into it.
  ASSERT_TRUE(driver->tap(*s->style_butn));
  settle();
  EXPECT_TRUE(s->mobi_vieu->isHidden());
  EXPECT_FALSE(s->email_vieu->isHidden());
  EXPECT_EQ(s->email_vieu->name_txtfd->text(), "Nadia Rose");
}

// The generator turns the parameter into the test's suffix. gtest takes letters, digits and
// underscores there, so a new preset's name has to keep to them.
INSTANTIATE_TEST_SUITE_P(Presets, SignUpFlow, ::testing::Values("classic", "notched"),
                         [](const auto& info) { return info.param; });

TEST_F(SignUp, CodeButtonCountsDownAndComesBackAfter59Seconds) {
  auto s = open();
  driver->tap(*s->style_butn);
  settle();
  auto& row = *s->mobi_vieu->verifyCode_vieu;
  s->mobi_vieu->mobi_vieu->phone_txtfd->setText("7700900111");
  ASSERT_TRUE(driver->tap(*row.code_butn));
  // The timer appears once the server has accepted the request, so it marks the start of the
  // countdown.
  ASSERT_TRUE(pump_until([&] { return row.timer != nullptr; }));
  EXPECT_EQ(row.code_butn->titleForState(ui::kStateNormal), "60s");
  EXPECT_FALSE(row.code_butn->isUserInteractionEnabled());
  // The countdown opens at "60s". One second gives "59s", 57 more give "2s", and the next one
  // brings the button back, so "1s" is skipped and the wait is 1 + 57 + 1 = 59 seconds.
  advance(1);
  EXPECT_EQ(row.code_butn->titleForState(ui::kStateNormal), "59s");
  advance(57);
  EXPECT_EQ(row.code_butn->titleForState(ui::kStateNormal), "2s");
  advance(1);
  EXPECT_EQ(row.code_butn->titleForState(ui::kStateNormal), "Get a code");
  EXPECT_TRUE(row.code_butn->isUserInteractionEnabled());
  EXPECT_EQ(row.timer, nullptr);

  // A refused request gives the button back at once.
  api.answer("PUT", "api/open/sendSingle", ApiServer::envelope(1002, "Slow down"));
  settle(0.3);
  ASSERT_TRUE(driver->tap(*row.code_butn));
  ASSERT_TRUE(wait_for_text("Slow down"));
  EXPECT_EQ(row.code_butn->titleForState(ui::kStateNormal), "Get a code");
  EXPECT_TRUE(row.code_butn->isUserInteractionEnabled());
  // The activity indicator has to go on failure as well, not just give way to the countdown.
  EXPECT_TRUE(row.ind->isHidden());
}

TEST_F(SignUp, TakenAddressWrongAndExpiredCodesKeepTheVisitorOnTheStep) {
  api.add_member({.userId = "10001", .userName = "Amara"});
  // A sign-in with this address must exist beforehand for the existence check to find it taken.
  ASSERT_TRUE(api.add_sign_in("10001", {.email = "amara@example.com", .password = "tide-42"}));
  auto s = open();
  pick_avatar(*s);
  fill(s->email_vieu->name_txtfd, "Amara Two");
  fill(s->email_vieu->email_txtfd, "amara@example.com");
  fill(s->email_vieu->password_txtfd, "secret99");
  press_continue(*s);
  ASSERT_TRUE(wait_for_text("This email address is already registered"));
  shoot("signup_email_taken");
  settle(3);
  // The avatar is sent after the server has accepted the address, so a refusal must leave the
  // storage untouched.
  EXPECT_EQ(storage.upload_count(), 0u);
  // The failure path has to take the request view down, or it would lie over the form for the rest
  // of the test.
  EXPECT_EQ(vl_request_vieu(*s->view()), nullptr);
  EXPECT_EQ(top(), s);

  driver->tap(*s->style_butn);
  settle();
  auto& phone = *s->mobi_vieu;
  phone.name_txtfd->setText("Jonas Berg");
  phone.mobi_vieu->phone_txtfd->setText("7700900222");
  phone.password_txtfd->setText("sail-away");
  ASSERT_TRUE(driver->tap(*phone.verifyCode_vieu->code_butn));
  ASSERT_TRUE(wait_for_text("Verification Code Sent"));
  const std::string code =
      api.code_sent_to(VLRegiseterModel::shared().flagModel().area, "7700900222");
  // Picks a code that is sure to differ from the real one and still has four characters, so it
  // passes the form's own check and is refused by the server.
  phone.verifyCode_vieu->code_txtfd->setText(code == "1234" ? "4321" : "1234");
  settle(3);
  press_continue(*s);
  ASSERT_TRUE(wait_for_text("The verification code is incorrect"));
  settle(3);
  // Past the code's lifetime on the manual clock the right code is refused too.
  advance(ApiServer::kVerifyCodeSeconds);
  phone.verifyCode_vieu->code_txtfd->setText(code);
  press_continue(*s);
  ASSERT_TRUE(wait_for_text("The verification code has expired"));
  settle(3);
  EXPECT_EQ(top(), s);
  // The model is written after a successful check only, so after three refusals sign still has its
  // starting value.
  EXPECT_EQ(VLRegiseterModel::shared().sign, 0);
  EXPECT_EQ(storage.upload_count(), 0u);
  EXPECT_EQ(api.count(kRegister), 0u);
}

TEST_F(SignUp, AccountStepChecksInOrderAndSendNothing) {
  auto s = open();
  // Hands the picture over directly, without album or cropper, so the photo check is out of the
  // way. 4 x 4 pixels of four bytes each make the 64 bytes.
  s->vl_getAsset(ui::Image::fromBitmap(ui::Bitmap{4, 4, std::vector<uint8_t>(64, 180)}));
  // The cases walk down the checks: each one satisfies those before the check it aims at. Names of
  // 4 and 21 characters are refused and one of exactly 20 gets through to the e-mail check; codes
  // of 3 and 5 digits are refused and 4 pass; a password of 5 is too short, and one of 9 fails for
  // its spaces.
  const struct {
    bool phone;
    const char* name;
    const char* account;
    const char* code;
    const char* password;
    const char* toast;
  } cases[] = {
      {false, "", "", "", "", "Please enter your Username"},
      {false, "Nadi", "", "", "", "Username should be 5 - 20 characters long"},
      {false, "Nadia Rose Nadia Rose", "", "", "", "Username should be 5 - 20 characters long"},
      {false, "Nadia", "", "", "", "Please enter your email address"},
      {false, "Nadia Rose Nadia Ros", "nadia@", "", "", "Invalid email address"},
      {false, "Nadia", "nadia@example.com", "", "", "Please enter your password"},
      {false, "Nadia", "nadia@example.com", "", "12345",
       "Password should be 6 - 20 characters long & no space"},
      {true, "Jonas", "", "", "", "Phone number is required"},
      {true, "Jonas", "7700900123", "123", "", "Verification code is invalid"},
      {true, "Jonas", "7700900123", "12345", "", "Verification code is invalid"},
      {true, "Jonas", "7700900123", "1234", "", "Please enter your password"},
      {true, "Jonas", "7700900123", "1234", "a b c d e",
       "Password should be 6 - 20 characters long & no space"},
  };
  for (const auto& c : cases) {
    // Selected means e-mail, so the two sides differ exactly when the wrong block is showing. The
    // button toggles, and a tap made regardless would switch away from the right one.
    if (c.phone != !s->style_butn->isSelected()) {
      driver->tap(*s->style_butn);
      settle();
    }
    // Both branches are cast to the shared base, since the conditional needs one common type. The
    // name and password fields live in that base.
    VLSignUpView& block = c.phone ? static_cast<VLSignUpView&>(*s->mobi_vieu)
                                  : static_cast<VLSignUpView&>(*s->email_vieu);
    block.name_txtfd->setText(c.name);
    block.password_txtfd->setText(c.password);
    if (c.phone) {
      s->mobi_vieu->mobi_vieu->phone_txtfd->setText(c.account);
      s->mobi_vieu->verifyCode_vieu->code_txtfd->setText(c.code);
    } else {
      s->email_vieu->email_txtfd->setText(c.account);
    }
    press_continue(*s);
    EXPECT_TRUE(shows(c.toast)) << c.toast;
    // Neighbouring cases can expect the same text, as the two on name length do, so the old toast
    // must be gone before the next check means anything.
    settle(3);
  }
  // Unticked consent comes before every field.
  driver->tap(*s->select_butn);
  settle();
  EXPECT_FALSE(s->select_butn->isSelected());
  press_continue(*s);
  EXPECT_TRUE(shows("You must agree to Privacy Policy & Service Agreement"));
  // Not one of these refusals may reach the server, not even the existence checks.
  EXPECT_EQ(api.count(kEmailExit) + api.count(kPhoneExit), 0u);
}

TEST_F(SignUp, DetailsStepLimitsInterestsAndAsksForAnIntroduction) {
  VLRegiseterModel::shared().sign = 2;
  auto d = show(std::make_shared<VLDetailInfoController>());
  // Defaults: three looking-for choices on, no interest yet.
  EXPECT_TRUE(d->lf_vieu->senders[1]->isSelected());
  EXPECT_TRUE(d->lf_vieu->senders[3]->isSelected());
  EXPECT_TRUE(d->lf_vieu->senders[4]->isSelected());
  EXPECT_FALSE(d->lf_vieu->senders[0]->isSelected());
  // Called directly, as the button may lie outside the visible part of the page.
  d->clickSign();
  EXPECT_TRUE(shows("Please select 1 to 8 interests"));
  settle(3);
  std::vector<std::shared_ptr<VLInterestView>> tiles;
  for (const auto& v : d->scorol_vieu->subviews())
    if (auto t = std::dynamic_pointer_cast<VLInterestView>(v)) tiles.push_back(t);
  ASSERT_GE(tiles.size(), 9u);
  // Taps nine tiles where eight may be chosen: those at 0 to 7 are accepted and the one at 8
  // raises the toast.
  for (size_t i = 0; i < 9; ++i) {
    // A tap lands on what is on screen, so each tile is scrolled into view and laid out first.
    d->scorol_vieu->scrollRectToVisible(tiles[i]->frame(), false);
    window->layoutIfNeeded();
    ASSERT_TRUE(driver->tap(*tiles[i]));
    settle(0.1);
  }
  EXPECT_TRUE(shows("Select 8 items maximum"));
  EXPECT_TRUE(tiles[8]->states_vieu->isHidden());
  EXPECT_FALSE(tiles[7]->states_vieu->isHidden());
  shoot("signup_details_eight");
  settle(3);
  ASSERT_TRUE(driver->tap(*tiles[7]));  // unchoose one, then the ninth fits
  settle(0.1);
  ASSERT_TRUE(driver->tap(*tiles[8]));
  settle(0.1);
  EXPECT_FALSE(tiles[8]->states_vieu->isHidden());
  // One bit per tile, in the order of the tiles: 0x17F is binary 1 0111 1111, so bits 0 to 6 and
  // bit 8 are set. Bit 7 is the tile that was given up for the ninth.
  EXPECT_EQ(VLRegiseterModel::shared().interest, 0x17F);

  // Blanks do not count towards the ten characters, neither between the letters nor at the end:
  // the second text is 23 long but has nine letters. The tab in the third does count and makes
  // ten.
  const struct {
    const char* text;
    bool refused;
  } intros[] = {{"abcdefghi", true}, {"a b c d e f g h i      ", true}, {"abcdefghi	", false}};
  // The third text is accepted and goes out; this canned refusal keeps the screen in place for the
  // steps that follow.
  api.answer("POST", kRegister, ApiServer::envelope(1002, "Try again later"));
  for (const auto& c : intros) {
    d->value_txtvieu->setText(c.text);
    d->clickSign();
    EXPECT_EQ(shows("Please add your brief introduction, 10 characters minimum"), c.refused)
        << c.text;
    // The clock stands still once the request is out, so its toast cannot lapse unseen.
    if (c.refused) settle(3);
  }
  // Exactly one request: the two refused texts sent nothing.
  ASSERT_TRUE(pump_until([&] { return api.count(kRegister) == 1; }));
  ASSERT_TRUE(wait_for_text("Try again later"));
  // A refusal by the server leaves the answers in the model, so the visitor can simply try again.
  EXPECT_EQ(VLRegiseterModel::shared().interest, 0x17F);
  settle(3);
  // A success without a member id or token signs nobody in.
  api.answer("POST", kRegister, ApiServer::ok({{"userId", "20001"}, {"token", ""}}));
  d->clickSign();
  ASSERT_TRUE(wait_for_text("An unexpected error occurred, please try again"));
  EXPECT_FALSE(root_as<VLTabBarController>());
  EXPECT_TRUE(VLUserModel::shared()->userId.empty());

  // Nothing under "Looking for".
  for (int i : {1, 3, 4}) d->lf_vieu->clickSender(*d->lf_vieu->senders[static_cast<size_t>(i)]);
  EXPECT_EQ(VLRegiseterModel::shared().lookFor(), 0);
  settle(3);
  d->clickSign();
  EXPECT_TRUE(shows("\"Looking for\" is required"));
}

TEST_F(SignUp, BaseInfoShowsTheDefaultsAndKeepsPickedAnswersTrue) {
  auto b = show(std::make_shared<VLBaseInfoController>());
  // A row without a cell yields "?", so it shows up as a failed comparison and not as a crash.
  auto value = [&](int64_t row) {
    auto cell = std::dynamic_pointer_cast<VLBaseInfoCell>(b->table_vieu->cellForRow({0, row}));
    return cell ? cell->value_wrte->text() : std::string("?");
  };
  EXPECT_EQ(value(0), "35");
  EXPECT_EQ(value(3), VLSources::religions().back());
  EXPECT_EQ(b->mySexx_vieu->ti_butn->titleForState(ui::kStateNormal), " Man ");
  EXPECT_EQ(b->findSexx_vieu->ti_butn->titleForState(ui::kStateNormal), " Woman ");
  EXPECT_TRUE(b->maritals_vieu->senders[0]->isSelected());
  // The last religion stays chosen when its sheet is confirmed unchanged.
  ASSERT_TRUE(driver->tap(*b->table_vieu->cellForRow({0, 3})));
  settle();
  ASSERT_TRUE(b->pickr_vieu);
  EXPECT_EQ(b->pickr_vieu->picker->selectedRow(0),
            static_cast<int64_t>(VLSources::religions().size()) - 1);
  ASSERT_TRUE(driver->tap(*b->pickr_vieu->accessory->sure_butn));
  settle();
  EXPECT_EQ(VLRegiseterModel::shared().religion(), 13);
  // A tap beside a sheet keeps the answer.
  ASSERT_TRUE(driver->tap(*b->table_vieu->cellForRow({0, 4})));
  settle();
  ASSERT_TRUE(b->pickr_vieu);
  // The wheel is moved but not confirmed; the tap near the top left corner closes the sheet, and
  // education must keep its value of 1.
  b->pickr_vieu->picker->selectRow(5, 0, false);
  driver->tapAt({20, 40});
  settle();
  EXPECT_EQ(b->pickr_vieu, nullptr);
  EXPECT_EQ(VLRegiseterModel::shared().education(), 1);
  // The age sheet writes the picked age.
  ASSERT_TRUE(driver->tap(*b->table_vieu->cellForRow({0, 0})));
  settle();
  ASSERT_TRUE(b->birthdy_vieu);
  shoot("signup_base_info_age");
  ASSERT_TRUE(driver->tap(*b->birthdy_vieu->accessory->sure_butn));
  settle();
  // Confirming the sheet without turning the wheel writes the age it opened with, the same 35 the
  // row shows.
  EXPECT_EQ(VLRegiseterModel::shared().ageText, "35");
  // Own gender "Woman" turns the sought one to "Man"; "Seeking" "Woman" leaves both at "Woman".
  driver->tap(*b->mySexx_vieu->ti_butn);
  settle();
  ASSERT_TRUE(driver->answerAlert("Woman"));
  settle();
  // Choosing one's own gender sets the sought one as well, while the step below shows that it does
  // not work the other way round.
  EXPECT_EQ(VLRegiseterModel::shared().findSex, 1);
  driver->tap(*b->findSexx_vieu->ti_butn);
  settle();
  ASSERT_TRUE(driver->answerAlert("Woman"));
  settle();
  EXPECT_EQ(VLRegiseterModel::shared().mySex, 2);
  EXPECT_EQ(VLRegiseterModel::shared().findSex, 2);
  EXPECT_EQ(b->findSexx_vieu->ti_butn->titleForState(ui::kStateNormal), " Woman ");
}

TEST_F(SignUp, ConsentLinksOpenTheBundlePagesInTheApp) {
  auto s = open();
  auto links = s->protocol_txtvieu->links();
  ASSERT_EQ(links.size(), 2u);
  const std::string consent = s->protocol_txtvieu->text();
  // Each link is looked up by its url, so the test does not depend on the order in which the
  // screen adds them.
  for (const auto& [url, words] :
       {std::pair{"policy", "Privacy Policy"}, std::pair{"term", "Terms of Service"}}) {
    const std::string wanted = url;
    const auto link = std::find_if(links.begin(), links.end(),
                                   [&](const ui::TextLink& l) { return l.url == wanted; });
    ASSERT_NE(link, links.end()) << url;
    // The expected location is worked out as the screen does it, in UTF-16 units of the text
    // before the words and not in bytes.
    EXPECT_EQ(link->range.location, base::utf16_length(consent.substr(0, consent.find(words))));
    // False tells the text view not to follow the link itself; the page pushed on the navigation
    // stack is the whole effect.
    EXPECT_FALSE(s->protocol_txtvieu->interactWithLink(*link));
    settle();
    auto page = std::dynamic_pointer_cast<VLBundleHtmlController>(top());
    ASSERT_TRUE(page) << url;
    EXPECT_EQ(page->bd_name, url);
    if (std::string(url) == "policy") shoot("signup_policy_page");
    page->gotoback();
    settle();
    EXPECT_EQ(top(), s);
  }
}

TEST_F(SignUp, AnEmptyCountryListLeavesThePhoneRowUsable) {
  base::TempDir bundle;
  // The whole bundle is copied so that everything but the country list stays as it is; only the
  // copy is changed.
  std::filesystem::copy(base::Bundle::main().resource_path(), bundle.path(),
                        std::filesystem::copy_options::recursive);
  {
    // The surrounding braces close the stream, so the file is fully written before the lists are
    // read from it.
    std::ofstream flags(bundle.path() / "flag.plist", std::ios::trunc);
    flags
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array/></plist>\n";
  }
  // Resets VLSources on the way in and on the way out, so lists read from one bundle are not kept
  // for the other. The destructor restores the real bundle even when an ASSERT_ leaves the test
  // early. Being declared after the temporary directory it is destroyed first, while that
  // directory still exists.
  struct BundleSwitch {
    explicit BundleSwitch(const std::filesystem::path& p) {
      base::Bundle::set_main_path(p);
      VLSources::reset();
    }
    ~BundleSwitch() {
      base::Bundle::set_main_path({});
      VLSources::reset();
    }
  } use_it(bundle.path());
  auto s = open();
  driver->tap(*s->style_butn);
  settle();
  auto& row = *s->mobi_vieu->mobi_vieu;
  EXPECT_EQ(row.area_butn->titleForState(ui::kStateNormal).value_or(""), "");
  ASSERT_TRUE(driver->tap(*row.area_butn));
  settle();
  ASSERT_TRUE(s->country_vieu);
  EXPECT_EQ(s->country_vieu->table_vieu->numberOfRows(0), 0);
  // Confirming with no row to choose still has to close the sheet and clear the pointer, or
  // clickFlag would ignore later taps.
  ASSERT_TRUE(driver->tap(*s->country_vieu->accessory->sure_butn));
  settle();
  EXPECT_EQ(s->country_vieu, nullptr);
  // The code request goes out without a calling code; the server refuses it as it should.
  row.phone_txtfd->setText("7700900123");
  ASSERT_TRUE(driver->tap(*s->mobi_vieu->verifyCode_vieu->code_butn));
  EXPECT_TRUE(wait_for_text("smsType, areaCode and phoneNum are required"));
}

}  // namespace
