// Signing in from the entry screen by e-mail and by phone, driven with the touch driver against
// the loopback API server: the tab bar after success, the archived session after a restart, and
// the refusals (checks, a wrong password, no network, an answer without a session).
#include "app/accounts/sign_in_controller.h"

#include <gtest/gtest.h>

#include "app/accounts/accounts_test_env.h"
#include "app/accounts/entry_controller.h"
#include "app/foundation/sources.h"
#include "app/ui/navigation_controller.h"
#include "app/ui/toast.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/table_view.h"

namespace {

using testkit::ApiServer;

// The login path on the loopback server; the tests use it to read the requests sent, to count them
// and to set answers.
constexpr char kLogin[] = "api/v6/Qvlogin/qvIndex";

class SignIn : public vl_test::AccountsTest {
 protected:
  // Real text, so that the screenshots show the screens as they run.
  ui::ScopedTextMeasurer pango{std::make_shared<ui::PangoTextMeasurer>()};
  // The base class sets up first, then the members are added whose addresses, numbers and
  // passwords the tests type.
  void SetUp() override {
    AccountsTest::SetUp();
    add_known_members();
  }
  // The entry screen, then "Sign In".
  std::shared_ptr<VLSignInController> open() {
    show(std::make_shared<VLEntryController>());
    // EXPECT is used because ASSERT returns without a value and so can't stand in a function that
    // returns one. If the screen doesn't open, the caller gets null.
    EXPECT_TRUE(tap_text("Sign In"));
    auto screen = std::dynamic_pointer_cast<VLSignInController>(top());
    EXPECT_TRUE(screen);
    return screen;
  }
  // A failed ASSERT leaves just this helper, not the test that called it. The answer of the server
  // may still be on its way when it returns, so tests wait for the result themselves.
  void sign(VLSignInController& s) {
    ASSERT_TRUE(driver->tap(*s.sign_butn));
    settle();
  }
  // The row of the country list showing `text`, chosen and confirmed with "OK".
  void choose_country(VLSignInController& s, const std::string& show) {
    ASSERT_TRUE(driver->tap(*s.mobi_vieu->mobi_vieu->area_butn));
    settle();
    ASSERT_TRUE(s.country_vieu);
    const auto flags = VLSources::flags();
    // Stays at -1 if no country shows the text, so the check below stops the helper before it
    // scrolls to a row that doesn't exist.
    int64_t row = -1;
    for (size_t i = 0; i < flags.size(); ++i)
      if (flags[i].show == show) row = static_cast<int64_t>(i);
    ASSERT_GE(row, 0);
    auto table = s.country_vieu->table_vieu;
    // The wanted row may lie far outside the visible part. Scrolling without animation and laying
    // out at once gives it a cell before cellForRow asks for it.
    table->scrollToRow({0, row}, ui::ScrollPosition::Middle, false);
    window->layoutIfNeeded();
    auto cell = table->cellForRow({0, row});
    ASSERT_TRUE(cell);
    ASSERT_TRUE(driver->tap(*cell));
    settle();
    // Tapping the row changes only the list's own selectIndex; this button is what passes the
    // choice on to the screen.
    ASSERT_TRUE(driver->tap(*s.country_vieu->accessory->sure_butn));
    settle();
  }
};

// Both sign-ins run on a classic and on a notched screen.
class SignInFlow : public SignIn, public ::testing::WithParamInterface<std::string> {
 protected:
  // As a member it is constructed before SetUp runs, so the screen size is already in force when
  // the first view is laid out.
  ui::ScopedScreen on{preset(GetParam())};
};

TEST_P(SignInFlow, ByEmailOpensTheTabBarAndTheSessionSurvivesARestart) {
  auto s = open();
  shoot("signin_email");
  ASSERT_TRUE(fill(s->email_vieu->email_txtfd, "amara@example.com"));
  ASSERT_TRUE(fill(s->email_vieu->password_txtfd, "tide-42"));
  // Planted so that the check for an empty name further down proves that signing in drops the
  // sign-up data, and doesn't pass just because nothing was there.
  VLRegiseterModel::shared().name = "left from a sign-up";
  sign(*s);
  ASSERT_TRUE(pump_until([&] { return root_as<VLTabBarController>() != nullptr; }));
  // The whole body is compared, so an extra or a missing field fails the test as well as a wrong
  // value.
  auto body = api.requests_to(kLogin).at(0).json();
  EXPECT_EQ(body, (base::Json{
                      {"email", "amara@example.com"}, {"password", "tide-42"}, {"loginType", 2}}));
  auto member = VLUserModel::shared();
  EXPECT_EQ(member->userId, "10001");
  EXPECT_EQ(member->userName, "Amara");
  EXPECT_EQ(member->gendr, 2);
  EXPECT_FALSE(member->token.empty());
  // Asks the server whom the messaging token belongs to, which proves more than that some token
  // was stored.
  EXPECT_EQ(api.messaging_user(member->KSIM_token), "10001");
  EXPECT_EQ(VLRegiseterModel::shared().name, "");
  // A new process reads the archive (and the tokens from the credential store).
  VLUserModel::resetModel(nullptr);
  // `member` still holds the model from before the reset, so its tokens can serve as the expected
  // values for the one that was read back.
  auto restored = VLUserModel::shared();
  EXPECT_EQ(restored->userId, "10001");
  EXPECT_EQ(restored->token, member->token);
  EXPECT_EQ(restored->KSIM_token, member->KSIM_token);
}

TEST_P(SignInFlow, ByPhoneSendsTheChosenCallingCode) {
  auto s = open();
  ASSERT_TRUE(driver->tap(*s->style_butn));
  settle();
  EXPECT_FALSE(s->style_butn->isSelected());
  // Before any choice the button shows the first country, matching a select_flag of 0.
  EXPECT_EQ(s->mobi_vieu->mobi_vieu->area_butn->titleForState(ui::kStateNormal).value_or(""),
            VLSources::flags().at(0).show);
  choose_country(*s, "+44 United Kingdom");
  // The list has to be gone from the controller, not just from the screen; otherwise the next tap
  // on the button would be ignored.
  EXPECT_EQ(s->country_vieu, nullptr);
  EXPECT_EQ(s->mobi_vieu->mobi_vieu->area_butn->titleForState(ui::kStateNormal).value_or(""),
            "+44 United Kingdom");
  ASSERT_TRUE(fill(s->mobi_vieu->mobi_vieu->phone_txtfd, "7700900123"));
  ASSERT_TRUE(fill(s->mobi_vieu->password_txtfd, "sail-away"));
  shoot("signin_phone");
  sign(*s);
  ASSERT_TRUE(pump_until([&] { return root_as<VLTabBarController>() != nullptr; }));
  // "+44 United Kingdom" is what the button shows, but the body must carry the bare "44", and no
  // e-mail field.
  EXPECT_EQ(api.requests_to(kLogin).at(0).json(), (base::Json{{"phoneNum", "7700900123"},
                                                              {"password", "sail-away"},
                                                              {"areaCode", "44"},
                                                              {"loginType", 1}}));
  EXPECT_EQ(VLUserModel::shared()->userId, "10002");
}

TEST_P(SignInFlow, WithTheKeyboardUpSignInStaysAboveItAndTakesTheTap) {
  auto s = open();
  const double bar = VLNavigationHeight();
  // The fields, the button and the bar have different parents, so their frames are converted to
  // window coordinates before they are compared with the keyboard's.
  const auto on_screen = [&](const ui::View& v) {
    return v.convertRectTo(v.bounds(), window.get());
  };
  // Measured before any keyboard appears, to check later that the page returns to exactly this
  // place.
  const ui::Rect resting = on_screen(*s->sign_butn);
  // Focuses a field and checks that it lies between the bar and the keyboard with "Sign In" above
  // the keyboard too. `what` names the field in a failure message, since the same lines run for
  // four fields.
  const auto edit = [&](const std::shared_ptr<ui::View>& field, const char* what) {
    ASSERT_TRUE(driver->tap(*field)) << what;
    settle();
    ASSERT_TRUE(ui::Keyboard::shared().isVisible()) << what;
    const ui::Rect keyboard = ui::Keyboard::shared().frame();
    const ui::Rect f = on_screen(*field);
    // Half a point of tolerance here and below absorbs rounding in the scaled layout.
    EXPECT_GE(f.minY(), bar - 0.5) << what;
    EXPECT_LE(f.maxY(), keyboard.minY() + 0.5) << what;
    EXPECT_LE(on_screen(*s->sign_butn).maxY(), keyboard.minY() + 0.5) << what;
    // The bar must not scroll with the form. Being the last subview as well, it is drawn over
    // whatever scrolls beneath it.
    EXPECT_DOUBLE_EQ(on_screen(*s->navi_bar).minY(), 0) << what;
    EXPECT_EQ(s->view()->subviews().back().get(), s->navi_bar.get()) << what;
  };
  // The phone block first: a tap on "Sign In" with the keyboard up checks the form.
  ASSERT_TRUE(driver->tap(*s->style_butn));
  settle();
  EXPECT_TRUE(s->email_vieu->isHidden());
  edit(s->mobi_vieu->mobi_vieu->phone_txtfd, "number");
  ASSERT_TRUE(driver->type("7700900123"));
  edit(s->mobi_vieu->password_txtfd, "phone password");
  shoot("signin_phone_keyboard");
  // The password is focused but still empty, so the toast about it proves that the tap reached the
  // button and ran the checks while the keyboard was up.
  ASSERT_TRUE(driver->tap(*s->sign_butn));
  settle();
  EXPECT_TRUE(shows("Please enter your password"));
  settle(3);
  // With the keyboard gone the button must be back where it started, and the scroll offset at
  // zero, so no shift is left behind for the e-mail round.
  EXPECT_EQ(on_screen(*s->sign_butn), resting);
  EXPECT_EQ(s->scorol_vieu->contentOffset(), (ui::Point{0, 0}));

  // By e-mail, typed like a person and signed in without putting the keyboard away first.
  ASSERT_TRUE(driver->tap(*s->style_butn));
  settle();
  EXPECT_TRUE(s->mobi_vieu->isHidden());
  edit(s->email_vieu->email_txtfd, "e-mail");
  ASSERT_TRUE(driver->type("amara@example.com"));
  edit(s->email_vieu->password_txtfd, "password");
  ASSERT_TRUE(driver->type("tide-42"));
  shoot("signin_email_keyboard");
  ASSERT_TRUE(driver->tap(*s->sign_butn));
  // The answer arrives later, so the test keeps the loop running until the root changes instead of
  // checking once.
  ASSERT_TRUE(pump_until([&] { return root_as<VLTabBarController>() != nullptr; }));
  EXPECT_EQ(VLUserModel::shared()->userId, "10001");
}

// The preset's name becomes the end of the test's name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Presets, SignInFlow, ::testing::Values("classic", "notched"),
                         [](const auto& info) { return info.param; });

TEST_F(SignIn, CancellingThePickerKeepsTheCountry) {
  auto s = open();
  driver->tap(*s->style_butn);
  settle();
  ASSERT_TRUE(driver->tap(*s->mobi_vieu->mobi_vieu->area_butn));
  settle();
  ASSERT_TRUE(s->country_vieu);
  shoot("signin_country_picker");
  auto table = s->country_vieu->table_vieu;
  ASSERT_TRUE(driver->tap(*table->cellForRow({0, 2})));
  settle();
  // The tap has moved the list's own choice to 2. Without this check the test could pass although
  // nothing had been chosen, and the cancelling would prove nothing.
  EXPECT_EQ(s->country_vieu->selectIndex, 2);
  driver->tapAt({20, 40});  // beside the sheet
  settle();
  EXPECT_EQ(s->country_vieu, nullptr);
  // The abandoned choice of 2 must reach neither the stored index nor the button's title.
  EXPECT_EQ(s->select_flag, 0);
  EXPECT_EQ(s->mobi_vieu->mobi_vieu->area_butn->titleForState(ui::kStateNormal).value_or(""),
            VLSources::flags().at(0).show);
  // The whole strip under the calling-code button opens the picker, above the button too.
  auto& row = *s->mobi_vieu->mobi_vieu;
  // A y of 1 is just under the top edge of the row, above the button itself. The point is
  // converted because tapAt takes window coordinates.
  const ui::Point top_of_strip = row.convertPointTo({row.area_butn->center().x, 1}, nullptr);
  driver->tapAt(top_of_strip);
  settle();
  ASSERT_TRUE(s->country_vieu);
  // The new list starts at the stored country, 0, and not at the 2 that was left in the cancelled
  // one.
  EXPECT_EQ(s->country_vieu->selectIndex, 0);
}

TEST_F(SignIn, ChecksStopAtTheFirstProblemAndSendNothing) {
  auto s = open();
  // Each case has one more field right than the refusal before it needs, or breaks one rule of the
  // password. "12345" has 5 characters and the long row of digits 21, one outside either end of 6
  // to 20. "pässword" has 8 and no space, so it is the "ä" that gets it refused.
  const struct {
    bool phone;
    const char* account;
    const char* password;
    const char* toast;
  } cases[] = {
      {false, "", "", "Please enter your email address"},
      {false, "amara@example", "tide-42", "Invalid email address"},
      {false, "amara@example.com", "", "Please enter your password"},
      {false, "amara@example.com", "12345", "Password should be 6 - 20 characters long & no space"},
      {false, "amara@example.com", "with space",
       "Password should be 6 - 20 characters long & no space"},
      {false, "amara@example.com", "123456789012345678901",
       "Password should be 6 - 20 characters long & no space"},
      {true, "", "", "Please enter phone number"},
      {true, "7700900123", "", "Please enter your password"},
      {true, "7700900123", "pässword", "Password should be 6 - 20 characters long & no space"},
  };
  for (const auto& c : cases) {
    // style_butn is selected for e-mail, so `!isSelected()` means that the phone block shows. At
    // the first phone case this compares true with false and taps; at the next one both are true
    // and the block stays.
    if (c.phone != !s->style_butn->isSelected()) {
      driver->tap(*s->style_butn);
      settle();
    }
    auto account = c.phone ? s->mobi_vieu->mobi_vieu->phone_txtfd : s->email_vieu->email_txtfd;
    auto password = c.phone ? s->mobi_vieu->password_txtfd : s->email_vieu->password_txtfd;
    // Sets the text directly instead of typing it, which also replaces what the previous case left
    // in the field.
    account->setText(c.account);
    password->setText(c.password);
    sign(*s);
    EXPECT_TRUE(shows(c.toast)) << c.toast;
    // Gives the toast time to go. Several cases in a row expect the same words, and a leftover
    // toast would let the next one pass without a check of its own.
    settle(3);
  }
  // Counted once after all the cases, so a request sent by any of them fails the test.
  EXPECT_EQ(api.count(kLogin), 0u);
}

TEST_F(SignIn, RefusalsShowTheirMessageAndKeepTheScreen) {
  auto s = open();
  s->email_vieu->email_txtfd->setText("amara@example.com");
  s->email_vieu->password_txtfd->setText("wrong-pw");
  sign(*s);
  ASSERT_TRUE(wait_for_text("The account or password is incorrect"));
  shoot("signin_wrong_password");
  settle(3);
  // The indicator has to go after a refusal too, or it would stay over the form.
  EXPECT_EQ(vl_request_vieu(*s->view()), nullptr);
  EXPECT_TRUE(std::dynamic_pointer_cast<VLNavigationController>(window->rootViewController()));

  // No network: nothing is sent.
  network.set(net::NetworkStatus::kNone);
  sign(*s);
  EXPECT_TRUE(wait_for_text("Network Unavailable"));
  settle(3);
  network.set(net::NetworkStatus::kWifi);
  // The one request is the wrong password from above; the attempt without a network added none.
  EXPECT_EQ(api.count(kLogin), 1u);

  // A success without a member id or token is no session at all.
  for (const base::Json& result :
       {base::Json{{"userId", "10001"}, {"token", ""}}, base::Json{{"token", "abc"}},
        base::Json{{"userId", ""}, {"token", "abc"}}, base::Json(nullptr)}) {
    // Replaces the server's own answer, so the result is accepted as a request but holds an empty
    // token, no member id, an empty member id or nothing at all.
    api.answer("POST", kLogin, ApiServer::ok(result));
    sign(*s);
    EXPECT_TRUE(wait_for_text("An unexpected error occurred, please try again")) << result.dump();
    settle(3);
    // Refusing such an answer must leave no trace: no tab bar, no member in memory and no archive
    // that a restart could take for a session. The dumped answer tells which of the four failed.
    EXPECT_FALSE(root_as<VLTabBarController>()) << result.dump();
    EXPECT_TRUE(VLUserModel::shared()->userId.empty()) << result.dump();
    EXPECT_FALSE(std::filesystem::exists(VLUserModel::path())) << result.dump();
  }
}

}  // namespace
