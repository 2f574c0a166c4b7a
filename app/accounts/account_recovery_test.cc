// The member's ways back in and out, driven with the touch driver against the loopback API
// server: the forced sign-out notice, password reset by e-mail and by phone (with the reset
// codes the server "sends"), password change and account removal. After each the old password
// or token no longer works and the new one does.
#include <gtest/gtest.h>

#include "app/accounts/account_session.h"
#include "app/accounts/accounts_test_env.h"
#include "app/accounts/entry_controller.h"
#include "app/accounts/logoff_controller.h"
#include "app/accounts/logout_view.h"
#include "app/accounts/password_controller.h"
#include "app/accounts/reset_controller.h"
#include "app/accounts/sign_in_controller.h"
#include "app/foundation/sources.h"
#include "app/foundation/url.h"
#include "app/ui/alert.h"
#include "app/ui/navigation_controller.h"
#include "app/ui/toast.h"
#include "app/ui/window_overlays.h"
#include "platform/ui/alert_controller.h"

namespace {

using testkit::ApiServer;
using vl_test::Outcome;

constexpr char kReset[] = "api/v6/Qvlogin/qvReset";
constexpr char kChange[] = "api/v6/Qvpersonal/qvResetPassword";
constexpr char kDestroy[] = "api/v6/Qvinit/qvDestroy";
constexpr char kAlertTitle[] = "Password reset successfully";
constexpr char kNewPasswordRule[] = "New Password should be 6 - 20 characters long & no space";

// Each TEST_P below runs once per preset name, and GetParam() feeds that name to preset(). The
// helpers split the work: call() sends requests straight to the server, push() and fill_form()
// drive the screens, and shown_root() and token_works() examine the result.
class Recovery : public vl_test::AccountsTest, public ::testing::WithParamInterface<std::string> {
 protected:
  // Members are built in the order they are declared, so the Pango text measurer is in place
  // before the preset screen below it, and is taken down after it. Swapping the two lines would
  // swap that order.
  ui::ScopedTextMeasurer pango{std::make_shared<ui::PangoTextMeasurer>()};
  ui::ScopedScreen on{preset(GetParam())};

  void SetUp() override {
    AccountsTest::SetUp();
    // The tests here rely on these accounts, such as Amara with "tide-42" and the phone member
    // with "sail-away". RecoveryChecks does not call this and adds the one member it needs by
    // hand.
    add_known_members();
  }

  // Sends through the shared request layer and pumps until the done callback has run once, so the
  // counts are final when it returns. Only PUT and POST are known: another method sends nothing,
  // the wait runs out and the expectation fails. That failure is not fatal, and the caller still
  // gets the Outcome back.
  Outcome call(const std::string& method, const std::string& url, const base::ParamMap& param) {
    Outcome out;
    VLRequest& r = VLRequest::shared();
    if (method == "PUT") r.putB(url, param, out.success(), out.fail(), out.done());
    if (method == "POST") r.postB(url, param, out.success(), out.fail(), out.done());
    EXPECT_TRUE(pump_until([&] { return out.dones == 1; })) << url;
    return out;
  }
  // The fields go out as given, so the caller picks the kind of sign-in: loginType 2 goes with an
  // email, loginType 1 with areaCode and phoneNum.
  Outcome login(const base::Json& fields) {
    return call("POST", VLURL::login(), base::ParamMap::from_json(fields));
  }
  Outcome login_by_email(const std::string& password) {
    return login({{"email", "amara@example.com"}, {"password", password}, {"loginType", 2}});
  }
  // Signs Amara in through the login endpoint and opens the tab bar.
  std::shared_ptr<VLUserModel> signed_in() {
    // These are EXPECT and not ASSERT because gtest's fatal assertions need a function returning
    // void. A refused sign-in is therefore reported here, and the helper still runs on to the tab
    // bar.
    Outcome in = login_by_email("tide-42");
    EXPECT_EQ(in.successes, 1);
    EXPECT_TRUE(VLAccountSession::signIn(in.result));
    VLAccountSession::showTabBar();
    settle();
    return VLUserModel::shared();
  }
  // Whether the server still accepts the token (a refused one reaches the sign-out notice).
  bool token_works(const std::string& token) {
    // Puts a probe member carrying the token in place of the shared user and sends a sign-out with
    // it. The probe uses up what it tests, as a token that still works is signed out by the call.
    // It also drops whoever was signed in, so tests call it only after their checks on the
    // session.
    auto member = std::make_shared<VLUserModel>();
    member->userId = "probe";
    member->token = token;
    VLUserModel::resetModel(member);
    // The count is taken before the request, so notices from earlier in the test do not matter;
    // only one raised by this probe makes the result false.
    const size_t before = notices.size();
    VLRequest::shared().resetForTesting();
    Outcome o = call("PUT", VLURL::logout(), base::ParamMap());
    // Leaves a blank user behind, so that the sign-ins a test makes afterwards do not run with the
    // probe's token in the shared model.
    VLUserModel::resetModel(std::make_shared<VLUserModel>());
    return notices.size() == before && o.successes == 1;
  }
  // Pushes `screen` on the navigation controller of the window's root.
  template <class T>
  std::shared_ptr<T> push(std::shared_ptr<T> screen) {
    // The window's root must be a navigation controller here, which is why tests call show()
    // first; after signed_in() the root is the tab bar. If the cast fails, the expectation reports
    // it, the push is skipped and the screen is returned unpushed.
    auto nav = std::dynamic_pointer_cast<ui::NavigationController>(window->rootViewController());
    EXPECT_TRUE(nav);
    if (nav) nav->pushViewController(screen, false);
    settle();
    return screen;
  }
  std::shared_ptr<ui::ViewController> shown_root() const {
    auto nav = std::dynamic_pointer_cast<ui::NavigationController>(window->rootViewController());
    // Gives the screen only when it is alone on the stack. With two screens, or a root that is no
    // navigation controller, the result is null, so one successful cast by the caller proves both
    // the type and that nothing lies beneath it.
    return nav && nav->viewControllers().size() == 1 ? nav->viewControllers().front() : nullptr;
  }
  // The success alert, confirmed: the sign-in screen is the only screen.
  void confirm_alert(const std::string& shot) {
    // Waits for this title and not just for some alert. The ASSERTs end only this helper when they
    // fail; the calling test carries on with its next line.
    ASSERT_TRUE(pump_until([&] {
      auto alert = driver->visibleAlert();
      return alert && alert->title() == kAlertTitle;
    }));
    settle();
    EXPECT_EQ(driver->visibleAlert()->message(),
              "For account security, please re-log in with your new password");
    shoot(shot);
    ASSERT_TRUE(driver->answerAlert("OK"));
    settle();
    EXPECT_TRUE(std::dynamic_pointer_cast<VLSignInController>(shown_root()));
  }
  // Takes the common base of the two reset forms, so it serves email and phone alike. The address
  // or number lives in the derived part and has to be filled in by the caller.
  void fill_form(VLResetView& form, const std::string& code, const std::string& password,
                 const std::string& again) {
    fill(form.verifyCode_vieu->input_txtfd, code);
    fill(form.currently_vieu->input_txtfd, password);
    fill(form.recurrently_vieu->input_txtfd, again);
  }
};

TEST_P(Recovery, ResetByEmailThenTheNewPasswordSignsIn) {
  auto sign_in = show(std::make_shared<VLSignInController>());
  ASSERT_TRUE(driver->tap(*sign_in->forget_butn));
  settle();
  auto r = std::dynamic_pointer_cast<VLResetController>(top());
  ASSERT_TRUE(r);
  // Selected means the email form is showing, which is how the screen opens. The button's title
  // names the other form, the one a tap would switch to.
  EXPECT_TRUE(r->style_butn->isSelected());
  EXPECT_EQ(r->style_butn->titleForState(ui::kStateSelected), "Reset password by phone#");
  shoot("reset_email");
  auto& step = *r->email_vieu->email_vieu;
  // The first tap is made with an empty field and must stop at the local check. The pause after it
  // gives that toast time to go before the address is typed and the button tapped again.
  ASSERT_TRUE(driver->tap(*step.send_butn));
  EXPECT_TRUE(shows("Please enter your email address"));
  settle(3);
  ASSERT_TRUE(fill(step.input_txtfd, "amara@example.com"));
  ASSERT_TRUE(driver->tap(*step.send_butn));
  ASSERT_TRUE(wait_for_text("Verification Code Sent"));
  EXPECT_EQ(step.send_butn->titleForState(ui::kStateNormal), "60s");
  // Codes sent by email are looked up with an empty calling code; the phone test passes "44"
  // instead.
  const std::string code = api.code_sent_to("", "amara@example.com");
  // The wrong code typed next depends on this one: if the server drew "1234" the form gets "4321",
  // and for any other code, say "7310", it gets "1234". The typed code can therefore never be
  // right by chance.
  ASSERT_EQ(code.size(), 4u);
  // A wrong code is the server's refusal; the member stays with the fields kept.
  fill_form(*r->email_vieu, code == "1234" ? "4321" : "1234", "fresh-77", "fresh-77");
  shoot("reset_email_filled");
  settle(0.3);
  ASSERT_TRUE(driver->tap(*r->done_butn));
  ASSERT_TRUE(wait_for_text("The verification code is incorrect"));
  settle(3);
  EXPECT_EQ(top(), r);
  // Only the code is typed again. The passwords are still in the form, and the refused attempt did
  // not use up the real code, so this second try succeeds.
  fill(r->email_vieu->verifyCode_vieu->input_txtfd, code);
  ASSERT_TRUE(driver->tap(*r->done_butn));
  confirm_alert("reset_done_alert");
  // The refused attempt was recorded too, so back() picks the accepted one. Comparing the whole
  // body also proves that no further field, such as a phone number, was sent.
  EXPECT_EQ(api.requests_to(kReset).back().json(),
            (base::Json{{"newPassword", "fresh-77"},
                        {"verifyCode", code},
                        {"type", 2},
                        {"email", "amara@example.com"}}));
  // The old password is refused, the new one signs in through the screen.
  EXPECT_EQ(login_by_email("tide-42").successes, 0);
  auto s = std::dynamic_pointer_cast<VLSignInController>(shown_root());
  ASSERT_TRUE(s);
  fill(s->email_vieu->email_txtfd, "amara@example.com");
  fill(s->email_vieu->password_txtfd, "fresh-77");
  ASSERT_TRUE(driver->tap(*s->sign_butn));
  // A successful sign-in swaps the window's root for the tab bar, so the test waits for that root
  // and reads the user only afterwards.
  ASSERT_TRUE(pump_until([&] { return root_as<VLTabBarController>() != nullptr; }));
  EXPECT_EQ(VLUserModel::shared()->userId, "10001");
  // The code was used up.
  EXPECT_EQ(call("PUT", VLURL::resetPassword(),
                 base::ParamMap::from_json({{"newPassword", "other-88"},
                                            {"verifyCode", code},
                                            {"type", 2},
                                            {"email", "amara@example.com"}}))
                .error.code,
            ApiServer::kCodeWrongVerifyCode);
}

TEST_P(Recovery, ResetByPhoneSendsTheChosenCallingCodeThenSignsIn) {
  show(std::make_shared<VLSignInController>());
  auto r = push(std::make_shared<VLResetController>());
  // The screen opens on the email form, so one tap brings up the phone form and clears the
  // selected state.
  ASSERT_TRUE(driver->tap(*r->style_butn));
  settle();
  EXPECT_FALSE(r->style_butn->isSelected());
  auto& step = *r->mobi_vieu->mobi_vieu;
  // Before anything is picked the button shows the first entry of the flags list. A missing title
  // becomes an empty string and fails the comparison.
  EXPECT_EQ(step.mobi_vieu->area_butn->titleForState(ui::kStateNormal).value_or(""),
            VLSources::flags().at(0).show);
  ASSERT_TRUE(driver->tap(*step.mobi_vieu->area_butn));
  settle();
  ASSERT_TRUE(r->country_vieu);
  // Kept so that the pointer can be compared after the second tap: a picker built anew would have
  // a different address even if it looked the same.
  auto first_picker = r->country_vieu;
  driver->tap(*step.mobi_vieu->area_butn);  // a second tap while open does nothing
  EXPECT_EQ(r->country_vieu, first_picker);
  const auto flags = VLSources::flags();
  // Finds the row whose calling code is "44"; with several such rows the last one wins. If there
  // were none, uk would stay 0 and the first row would be picked, which the code lookup and the
  // request body further down would expose unless that row were "44" itself.
  int64_t uk = 0;
  for (size_t i = 0; i < flags.size(); ++i)
    if (flags[i].area == "44") uk = static_cast<int64_t>(i);
  // The row may lie far down the list. Scrolling without animation and laying out at once brings
  // it into view, so that there is a cell to tap on the next line.
  r->country_vieu->table_vieu->scrollToRow({0, uk}, ui::ScrollPosition::Middle, false);
  window->layoutIfNeeded();
  ASSERT_TRUE(driver->tap(*r->country_vieu->table_vieu->cellForRow({0, uk})));
  settle();
  shoot("reset_phone_picker");
  ASSERT_TRUE(driver->tap(*r->country_vieu->accessory->sure_butn));
  settle();
  // area holds the row's index in the flags list, not the calling code. The code itself, "44",
  // shows up only in what is sent to the server.
  EXPECT_EQ(step.area, uk);
  // The e-mail form's text is neither checked nor sent.
  r->email_vieu->email_vieu->input_txtfd->setText("not an address");
  ASSERT_TRUE(fill(step.mobi_vieu->phone_txtfd, "7700900123"));
  ASSERT_TRUE(driver->tap(*step.send_butn));
  ASSERT_TRUE(wait_for_text("Verification Code Sent"));
  // Looking the code up under "44" also proves that the picked calling code travelled with the
  // number, since codes are kept per calling code and number.
  const std::string code = api.code_sent_to("44", "7700900123");
  ASSERT_EQ(code.size(), 4u);
  fill_form(*r->mobi_vieu, code, "harbour-9", "harbour-9");
  shoot("reset_phone_filled");
  settle(0.3);
  ASSERT_TRUE(driver->tap(*r->done_butn));
  confirm_alert("reset_phone_alert");
  // The whole body is compared, so the stray text left in the email form would fail the test if it
  // were sent along. A phone reset has type 1 and carries areaCode and phoneNum in place of email.
  EXPECT_EQ(api.requests_to(kReset).back().json(),
            (base::Json{{"newPassword", "harbour-9"},
                        {"verifyCode", code},
                        {"type", 1},
                        {"areaCode", "44"},
                        {"phoneNum", "7700900123"}}));
  EXPECT_EQ(login({{"phoneNum", "7700900123"},
                   {"password", "sail-away"},
                   {"areaCode", "44"},
                   {"loginType", 1}})
                .successes,
            0);
  // The same request with only the password changed now succeeds, which shows that the refusal
  // above was due to the old password and not to the number or the calling code.
  EXPECT_EQ(login({{"phoneNum", "7700900123"},
                   {"password", "harbour-9"},
                   {"areaCode", "44"},
                   {"loginType", 1}})
                .successes,
            1);
}

TEST_P(Recovery, PasswordChangeEndsTheSessionAndRetiresTheOldPasswordAndToken) {
  auto member = signed_in();
  // Both tokens are copied as strings now, because the change signs the member out and the shared
  // user's token is empty by the time they are checked.
  const std::string old_token = member->token, old_messaging = member->KSIM_token;
  // Shows that the messaging token names a member beforehand; without this the nullopt check at
  // the end would also pass for a token that never worked.
  ASSERT_TRUE(api.messaging_user(old_messaging));
  // signed_in() leaves the tab bar as root, and push() needs a navigation controller, so a plain
  // screen is shown first to push onto.
  show(std::make_shared<VLViewController>());
  auto p = push(std::make_shared<VLPasswordController>());
  shoot("password_change");
  // The server checks the current password.
  fill(p->original_vieu->input_txtfd, "tide-43");
  fill(p->currently_vieu->input_txtfd, "new-tide-1");
  fill(p->recurrently_vieu->input_txtfd, "new-tide-1");
  ASSERT_TRUE(driver->tap(*p->submit_butn));
  ASSERT_TRUE(wait_for_text("The original password is incorrect"));
  settle(3);
  // "tide-43" has a valid length and no space, so it passes the local check and the refusal comes
  // from the server. Such a refusal must leave the member signed in with the same token.
  EXPECT_EQ(VLUserModel::shared()->token, old_token);
  fill(p->original_vieu->input_txtfd, "tide-42");
  shoot("password_change_filled");
  ASSERT_TRUE(driver->tap(*p->submit_butn));
  // Waits for the alert without answering it, so that the user model can be examined while it is
  // still open; confirm_alert() taps OK later.
  ASSERT_TRUE(pump_until([&] { return driver->visibleAlert() != nullptr; }));
  // Signed out before the alert is confirmed.
  EXPECT_TRUE(VLUserModel::shared()->token.empty());
  EXPECT_FALSE(std::filesystem::exists(VLUserModel::path()));
  confirm_alert("password_change_alert");
  EXPECT_EQ(api.requests_to(kChange).back().json(),
            (base::Json{{"password", "tide-42"}, {"newPassword", "new-tide-1"}}));
  // Comes after the checks on the session because token_works() replaces the shared user. The
  // sign-ins below go directly to the server and do not need that user.
  EXPECT_FALSE(token_works(old_token));
  EXPECT_EQ(api.messaging_user(old_messaging), std::nullopt);
  EXPECT_EQ(login_by_email("tide-42").successes, 0);
  EXPECT_EQ(login_by_email("new-tide-1").successes, 1);
}

TEST_P(Recovery, RemovalOpensTheEntryScreenAndTheAccountCanNoLongerSignIn) {
  auto member = signed_in();
  const std::string old_token = member->token;
  show(std::make_shared<VLViewController>());
  auto l = push(std::make_shared<VLLogoffController>());
  shoot("remove_account");
  // "tide-41" has the right shape, so it passes the screen's own check and reaches the server. The
  // refusal must leave both the typed text and the screen in place.
  fill(l->password_txtfd, "tide-41");
  ASSERT_TRUE(driver->tap(*l->remove_butn));
  ASSERT_TRUE(wait_for_text("The password is incorrect"));
  settle(3);
  EXPECT_EQ(l->password_txtfd->text(), "tide-41");
  EXPECT_EQ(top(), l);
  fill(l->password_txtfd, "tide-42");
  ASSERT_TRUE(driver->tap(*l->remove_butn));
  // Removal has no alert to confirm: the entry screen becomes the only screen by itself, and the
  // toast is looked for on top of it.
  ASSERT_TRUE(pump_until(
      [&] { return std::dynamic_pointer_cast<VLEntryController>(shown_root()) != nullptr; }));
  settle(0.3);
  EXPECT_TRUE(shows("Account Deleted"));
  shoot("remove_account_done");
  EXPECT_TRUE(VLUserModel::shared()->userId.empty());
  EXPECT_FALSE(std::filesystem::exists(VLUserModel::path()));
  EXPECT_EQ(api.requests_to(kDestroy).back().json(), (base::Json{{"password", "tide-42"}}));
  // The server keeps the record and marks it as deleted, so the member can still be looked up by
  // id although signing in with it is refused.
  EXPECT_TRUE(api.member("10001")->isDelete);
  EXPECT_FALSE(token_works(old_token));
  EXPECT_EQ(login_by_email("tide-42").successes, 0);
}

TEST_P(Recovery, ARefusedTokenShowsTheNoticeOnceAndOkOpensTheEntryScreen) {
  // Puts the app's own notice in place, so that a refused token opens a real view on the window.
  // This has to happen before the first refused request below.
  VLInstallSignOutNotice();
  auto member = signed_in();
  // Popups the signed-in screens left: one on the window, a sheet over the tab bar.
  auto popup = ui::make<ui::View>(ui::Rect{40, 200, 200, 200});
  window->addSubview(popup);
  vl_sheet(*root_as<ui::ViewController>(), std::nullopt, "Choose", {"One"},
           {[](ui::AlertAction&) {}});
  settle();
  // Only the server changes here. The app still holds its token, so the next requests go out with
  // one that is refused.
  api.sign_out_everywhere(member->userId);
  // Two refused answers together: one notice.
  Outcome a, b;
  // Sent directly and not through call(), which would wait for the first answer before sending the
  // second; the two refusals have to be under way together.
  VLRequest::shared().putB(VLURL::logout(), {}, a.success(), a.fail(), a.done());
  VLRequest::shared().putB(VLURL::logout(), {}, b.success(), b.fail(), b.done());
  ASSERT_TRUE(pump_until([&] { return a.dones == 1 && b.dones == 1; }));
  // A refused token reports neither success nor failure to the caller, only that the request is
  // done. The notice is what tells the member.
  EXPECT_EQ(a.order, "done");
  EXPECT_EQ(b.order, "done");
  auto notice = std::dynamic_pointer_cast<VLLogoutView>(signout_vieu(*window));
  ASSERT_TRUE(notice);
  // The user is signed out as soon as the notice opens, not when OK is tapped.
  EXPECT_TRUE(VLUserModel::shared()->token.empty());
  settle();
  EXPECT_EQ(notice->value_wrte->text(), VLLogoutView::kText);
  shoot("signout_notice");
  // Nothing behind the notice takes a touch.
  EXPECT_EQ(window->hitTest({20, 20}), notice);
  // The chat's own trigger while the notice is open, even after the guard: no second notice.
  advance(16);
  showOffline(*window, "connection ended");
  EXPECT_EQ(signout_vieu(*window), notice);
  // The pointer check above could still hold with a second notice lying on the window, so the
  // subviews are counted as well.
  size_t notices_on_window = 0;
  for (const auto& v : window->subviews())
    if (std::dynamic_pointer_cast<VLLogoutView>(v)) ++notices_on_window;
  EXPECT_EQ(notices_on_window, 1u);

  ASSERT_TRUE(driver->tap(*notice->sure_butn));
  settle();
  EXPECT_EQ(signout_vieu(*window), nullptr);
  EXPECT_TRUE(std::dynamic_pointer_cast<VLEntryController>(shown_root()));
  // OK must clear what the signed-in screens left open: the popup has lost its superview and the
  // sheet is no longer the visible alert.
  EXPECT_EQ(popup->superview(), nullptr);
  EXPECT_EQ(driver->visibleAlert(), nullptr);
  shoot("signout_entry");

  // A refusal while nobody is signed in tells nothing.
  VLRequest::shared().resetForTesting();
  Outcome c;
  VLRequest::shared().putB(VLURL::logout(), {}, c.success(), c.fail(), c.done());
  // The request still finishes and reports done; with the token already emptied by the notice, no
  // view may appear over the entry screen.
  ASSERT_TRUE(pump_until([&] { return c.dones == 1; }));
  EXPECT_EQ(signout_vieu(*window), nullptr);
}

// The preset becomes the last part of the test's name, as in
// Presets/Recovery.ResetByEmailThenTheNewPasswordSignsIn/classic. gtest allows only letters,
// digits and underscores there, and the names must differ.
INSTANTIATE_TEST_SUITE_P(Presets, Recovery, ::testing::Values("classic", "notched"),
                         [](const auto& info) { return info.param; });

// The checks of the three screens stop at the first problem and send nothing.
class RecoveryChecks : public vl_test::AccountsTest {};

TEST_F(RecoveryChecks, ResetFormChecksInOrder) {
  auto r = show(std::make_shared<VLResetController>());
  // Each row gets one step further than the one before: address, code, new password, its rule,
  // then the repeat. Later fields are left empty or wrong on purpose, so that a check running too
  // early would show a different toast.
  const struct {
    bool phone;
    const char* account;
    const char* code;
    // The passwords sit at the edges of the rule: "12345" is one character short, "a b c d e" has
    // a fitting length of 9 but contains spaces, and the run from a to u is 21 long, one too many.
    const char* password;
    const char* again;
    const char* toast;
  } cases[] = {
      {false, "", "", "", "", "Please enter your email address"},
      {false, "amara@", "", "", "", "Invalid email address"},
      {false, "amara@example.com", "123", "", "", "Verification code is invalid"},
      {false, "amara@example.com", "12345", "", "", "Verification code is invalid"},
      {false, "amara@example.com", "1234", "", "", "New password is required"},
      {false, "amara@example.com", "1234", "12345", "", kNewPasswordRule},
      {false, "amara@example.com", "1234", "a b c d e", "", kNewPasswordRule},
      {false, "amara@example.com", "1234", "abcdefghijklmnopqrstu", "", kNewPasswordRule},
      {false, "amara@example.com", "1234", "Fresh-77", "fresh-77", "Passwords don’t match"},
      {true, "", "1234", "fresh-77", "fresh-77", "Please enter phone number"},
      {true, "7700900123", "12", "fresh-77", "fresh-77", "Verification code is invalid"},
  };
  for (const auto& c : cases) {
    // Selected means the email form, so equal values mean the wrong form is showing. The first row
    // has phone false and selected true and needs no tap; the tenth has phone true with selected
    // still true, so one tap switches, and the eleventh stays.
    if (c.phone == r->style_butn->isSelected()) {
      ASSERT_TRUE(driver->tap(*r->style_butn));
      settle();
    }
    VLResetView& form = c.phone ? static_cast<VLResetView&>(*r->mobi_vieu)
                                : static_cast<VLResetView&>(*r->email_vieu);
    if (c.phone) {
      r->mobi_vieu->mobi_vieu->mobi_vieu->phone_txtfd->setText(c.account);
    } else {
      r->email_vieu->email_vieu->input_txtfd->setText(c.account);
    }
    form.verifyCode_vieu->input_txtfd->setText(c.code);
    form.currently_vieu->input_txtfd->setText(c.password);
    form.recurrently_vieu->input_txtfd->setText(c.again);
    settle(0.3);
    ASSERT_TRUE(driver->tap(*r->done_butn));
    EXPECT_TRUE(shows(c.toast)) << c.toast;
    // Gives the toast time to go. Rows three and four expect the same text, so a toast left
    // standing could let the second pass without its own check.
    settle(3);
  }
  EXPECT_EQ(api.count(kReset), 0u);
}

TEST_F(RecoveryChecks, ResetStepRowsRefuseBeforeSendingAndCountDown) {
  auto r = show(std::make_shared<VLResetController>());
  auto& email = *r->email_vieu->email_vieu;
  // These lack, in turn, a name before the @, an ending after the last dot and any domain at all;
  // the last one has a space inside the name.
  for (const char* refused : {"@example.com", "amara@example.", "amara@", "am ara@example.com"}) {
    email.input_txtfd->setText(refused);
    ASSERT_TRUE(driver->tap(*email.send_butn));
    EXPECT_TRUE(shows("Invalid email address")) << refused;
    settle(3);
  }
  // Without network nothing is sent and the button stays usable.
  network.set(net::NetworkStatus::kNone);
  email.input_txtfd->setText("amara@example.com");
  ASSERT_TRUE(driver->tap(*email.send_butn));
  EXPECT_TRUE(shows("Network Unavailable"));
  EXPECT_TRUE(email.send_butn->isUserInteractionEnabled());
  settle(3);
  network.set(net::NetworkStatus::kWifi);
  // Covers both the four malformed addresses and the attempt without network: not one of them may
  // reach the server.
  EXPECT_EQ(api.count("api/open/sendEmail"), 0u);
  // An address without an account is the server's refusal; "Send" comes back at once.
  email.input_txtfd->setText("nobody@example.com");
  ASSERT_TRUE(driver->tap(*email.send_butn));
  ASSERT_TRUE(wait_for_text("No account uses this email address"));
  EXPECT_EQ(email.send_butn->titleForState(ui::kStateNormal), "Send");
  EXPECT_TRUE(email.send_butn->isUserInteractionEnabled());
  EXPECT_TRUE(email.ind->isHidden());
  settle(3);
  // The member is added only now, so that the server knew no account at all for the attempt
  // before. The sign-in is attached to the member by id, which is why it comes second.
  api.add_member({.userId = "10001", .userName = "Amara"});
  ASSERT_TRUE(api.add_sign_in("10001", {.email = "amara@example.com", .password = "tide-42"}));
  email.input_txtfd->setText("amara@example.com");
  ASSERT_TRUE(driver->tap(*email.send_butn));
  // The countdown starts only once the server has accepted the request, so the test waits for the
  // timer and not just for the tap.
  ASSERT_TRUE(pump_until([&] { return email.timer != nullptr; }));
  EXPECT_EQ(email.send_butn->titleForState(ui::kStateNormal), "60s");
  EXPECT_FALSE(email.send_butn->isUserInteractionEnabled());
  // 58 seconds take the title from "60s" to "2s". The next second ends the countdown and puts
  // "Send" back, so "1s" is never shown and the button is usable again after 59 seconds.
  advance(58);
  EXPECT_EQ(email.send_butn->titleForState(ui::kStateNormal), "2s");
  advance(1);
  EXPECT_EQ(email.send_butn->titleForState(ui::kStateNormal), "Send");
  EXPECT_TRUE(email.send_butn->isUserInteractionEnabled());
  EXPECT_EQ(email.timer, nullptr);
  // The reset code expires on the project clock.
  const std::string code = api.code_sent_to("", "amara@example.com");
  // The countdown has already used 59 seconds since the code was sent, so a further full lifetime
  // puts it well past its end.
  advance(ApiServer::kVerifyCodeSeconds);
  r->email_vieu->verifyCode_vieu->input_txtfd->setText(code);
  r->email_vieu->currently_vieu->input_txtfd->setText("fresh-77");
  r->email_vieu->recurrently_vieu->input_txtfd->setText("fresh-77");
  ASSERT_TRUE(driver->tap(*r->done_butn));
  EXPECT_TRUE(wait_for_text("The verification code has expired"));
}

TEST_F(RecoveryChecks, PasswordAndRemovalScreensCheckLocally) {
  show(std::make_shared<VLViewController>());
  auto p = std::make_shared<VLPasswordController>();
  std::dynamic_pointer_cast<ui::NavigationController>(window->rootViewController())
      ->pushViewController(p, false);
  settle();
  // The current password is checked in full before the new one is looked at. "tide4" is one
  // character short, and "New-tide" against "new-tide" shows that the repeat is compared with
  // case.
  const struct {
    const char* current;
    const char* password;
    const char* again;
    const char* toast;
  } cases[] = {
      {"", "", "", "Please enter original password"},
      {"tide4", "", "", "Original Password should be 6 - 20 characters long & no space"},
      {"tide-42", "", "", "Please enter new password"},
      {"tide-42", "a b c d e", "", kNewPasswordRule},
      {"tide-42", "New-tide", "new-tide", "Passwords don’t match"},
  };
  for (const auto& c : cases) {
    p->original_vieu->input_txtfd->setText(c.current);
    p->currently_vieu->input_txtfd->setText(c.password);
    p->recurrently_vieu->input_txtfd->setText(c.again);
    ASSERT_TRUE(driver->tap(*p->submit_butn));
    EXPECT_TRUE(shows(c.toast)) << c.toast;
    settle(3);
  }
  ASSERT_TRUE(driver->tap(*p->forget_butn));
  settle();
  EXPECT_TRUE(std::dynamic_pointer_cast<VLResetController>(top()));
  // Takes the reset screen off again, so that the removal screen is pushed onto the password
  // screen and not onto a form left open.
  std::dynamic_pointer_cast<ui::NavigationController>(window->rootViewController())
      ->popViewController(false);
  settle();

  auto l = std::make_shared<VLLogoffController>();
  std::dynamic_pointer_cast<ui::NavigationController>(window->rootViewController())
      ->pushViewController(l, false);
  settle();
  // Both shape errors give the same toast: "tide4" is too short, and "tide 42" has a fitting
  // length of 7 but contains a space.
  for (const auto& [typed, toast] :
       {std::pair{"", "password needed"}, std::pair{"tide4", "password incorrect"},
        std::pair{"tide 42", "password incorrect"}}) {
    l->password_txtfd->setText(typed);
    ASSERT_TRUE(driver->tap(*l->remove_butn));
    EXPECT_TRUE(shows(toast)) << typed;
    settle(3);
  }
  // Counts cannot be negative, so a sum of zero proves that neither the password change nor the
  // removal was sent.
  EXPECT_EQ(api.count(kChange) + api.count(kDestroy), 0u);
  ASSERT_TRUE(driver->tap(*l->cancel_butn));
  settle();
  EXPECT_NE(top(), l);
}

TEST_F(RecoveryChecks, TheSignInAlertShowsOverAnOpenSheet) {
  show(std::make_shared<VLViewController>());
  vl_sheet(*root_as<ui::ViewController>(), std::nullopt, "Pick one", {"One"},
           {[](ui::AlertAction&) {}});
  settle();
  // Makes sure the sheet is really open first; otherwise the test would only show that the alert
  // appears on an empty screen.
  ASSERT_TRUE(driver->visibleAlert());
  VLNeedLogin();
  settle();
  auto alert = driver->visibleAlert();
  ASSERT_TRUE(alert);
  // The sheet would also count as a visible alert, so the title is what proves that the sign-in
  // alert is the one now on top.
  EXPECT_EQ(alert->title(), kAlertTitle);
  ASSERT_TRUE(driver->answerAlert("OK"));
  settle();
  auto nav = std::dynamic_pointer_cast<ui::NavigationController>(window->rootViewController());
  ASSERT_TRUE(nav);
  EXPECT_TRUE(std::dynamic_pointer_cast<VLSignInController>(nav->topViewController()));
}

}  // namespace
