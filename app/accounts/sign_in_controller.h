// Sign-in with an e-mail address or a phone number (with its calling code) and a password. On
// success the answer becomes the archived session, the sign-up data is dropped and a new tab bar
// becomes the root. The screen also leads to password reset and a mail to the support address.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/accounts/phone_view.h"
#include "app/ui/lable.h"
#include "app/ui/text_input.h"
#include "app/ui/view_controller.h"
#include "platform/base/param_map.h"
#include "platform/ui/image_view.h"

class VLSignInView : public ui::View {
 public:
  explicit VLSignInView(const ui::Rect& frame) : ui::View(frame) {}
  std::shared_ptr<VLTextField> password_txtfd;

 protected:
  void didBecomeShared() override;
};

class VLEmailSignInView : public VLSignInView {
 public:
  using VLSignInView::VLSignInView;
  std::shared_ptr<VLTextField> email_txtfd;

 protected:
  void didBecomeShared() override;
};

class VLPhoneSignInView : public VLSignInView {
 public:
  using VLSignInView::VLSignInView;
  std::shared_ptr<VLPhoneView> mobi_vieu;

 protected:
  void didBecomeShared() override;
};

class VLSignInController : public VLViewController {
 public:
  // Where "Contact us" writes to.
  static constexpr char kSupportAddressEnvironment[] = "VELMORA_SUPPORT_EMAIL";
  static constexpr char kDefaultSupportAddress[] = "support@velmora.app";

  std::shared_ptr<ui::ImageView> iv;
  std::shared_ptr<ui::ImageView> mainpic_vieu;
  std::shared_ptr<VLEmailSignInView> email_vieu;
  std::shared_ptr<VLPhoneSignInView> mobi_vieu;
  std::shared_ptr<VLButton> sign_butn;
  std::shared_ptr<VLButton> forget_butn;
  std::shared_ptr<VLButton> style_butn;
  std::shared_ptr<VLButton> contact_butn;
  int64_t select_flag = 0;
  std::shared_ptr<VLCountryView> country_vieu;
  // The form below the bar, which scrolls "Sign In" above the keyboard.
  std::shared_ptr<ui::ScrollView> scorol_vieu;

  void viewDidLoad() override;
  void clickSign();
  void checkEmail();
  void checkPhone();
  void sendRequest(const base::ParamMap& param);
  void clickStyle();
  void clickForget();
  void clickContact();
  void clickFlag();
  void sureCountryView();
  void clearCountryView();
  void keyboardAppear(const base::Notification& noti) override;
  void keyboardDisappear(const base::Notification& noti) override;
  bool prefersStatusBarHidden() const override { return true; }
  const char* className() const override { return "VLSignInController"; }

  // The sign-in request and its success path, for the form and for a sign-in at start: the
  // answer becomes the archived session, the sign-up data goes and a new tab bar becomes the
  // root. `refused` gets the text to show when the server refuses or the answer is unusable;
  // `done` runs after either.
  static void signIn(const base::ParamMap& param, std::function<void(const std::string&)> refused,
                     std::function<void()> done);
  static base::ParamMap emailParam(const std::string& email, const std::string& password);

  // The support address: VELMORA_SUPPORT_EMAIL, else the service's own.
  static std::string supportAddress();
};
