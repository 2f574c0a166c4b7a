// The first sign-up step: an avatar, e-mail or phone (with calling code and an SMS code), a user
// name, a password and consent to the terms. "Continue" asks the server whether the address or
// number may be used, uploads the avatar, writes everything into the registration data and
// pushes the basic information step. No account exists until the details step.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/accounts/code_view.h"
#include "app/accounts/phone_view.h"
#include "app/foundation/cache.h"
#include "app/ui/asset_protocol.h"
#include "app/ui/lable.h"
#include "app/ui/text_input.h"
#include "app/ui/view_controller.h"
#include "platform/ui/image_view.h"
#include "platform/ui/layer.h"
#include "platform/ui/text_view.h"

class VLSignUpView : public ui::View {
 public:
  explicit VLSignUpView(const ui::Rect& frame) : ui::View(frame) {}
  std::shared_ptr<VLTextField> name_txtfd;
  std::shared_ptr<VLTextField> password_txtfd;
  // The field being edited, if one of this block's.
  virtual std::shared_ptr<ui::View> responseView() const;

 protected:
  void didBecomeShared() override;
};

class VLEmailUpView : public VLSignUpView {
 public:
  using VLSignUpView::VLSignUpView;
  std::shared_ptr<VLTextField> email_txtfd;
  std::shared_ptr<ui::View> responseView() const override;

 protected:
  void didBecomeShared() override;
};

class VLPhoneUpView : public VLSignUpView {
 public:
  using VLSignUpView::VLSignUpView;
  std::shared_ptr<VLPhoneView> mobi_vieu;
  std::shared_ptr<VLCodeView> verifyCode_vieu;
  std::shared_ptr<ui::View> responseView() const override;

 protected:
  void didBecomeShared() override;
};

// The round avatar picker: a gradient ring around the picture.
class VLSignAvatarView : public ui::View {
 public:
  explicit VLSignAvatarView(const ui::Rect& frame) : ui::View(frame) {}
  std::shared_ptr<ui::ImageView> mainpic_vieu;
  std::shared_ptr<ui::GradientLayer> gradient;

 protected:
  void didBecomeShared() override;
};

class VLSignUpController : public VLViewController,
                           public ui::TextViewDelegate,
                           public VLAssetProtocol {
 public:
  std::shared_ptr<ui::ImageView> iv;
  std::shared_ptr<VLSignAvatarView> mainpic_vieu;
  std::shared_ptr<VLEmailUpView> email_vieu;
  std::shared_ptr<VLPhoneUpView> mobi_vieu;
  std::shared_ptr<VLContentView> protocol_txtvieu;
  std::shared_ptr<VLButton> select_butn;
  std::shared_ptr<VLThrottleButton> next_butn;
  std::shared_ptr<VLButton> style_butn;
  VLImageRef img;
  std::shared_ptr<VLCountryView> country_vieu;
  // The form below the bar, which scrolls "Continue" above the keyboard.
  std::shared_ptr<ui::ScrollView> scorol_vieu;

  void viewDidLoad() override;
  void clickNext();
  void checkEmail();
  void checkPhone();
  void requestForEmail();
  void requestForPhone();
  void uploadAsset();
  void gotoBaseInfo(const std::string& key);
  void clickSelect();
  void clickStyle();
  void clickFlag();
  void sureCountryView();
  void clearCountView();
  void clickPhoto();
  void gotoChoosePhoto(const std::optional<std::string>& message);
  // An avatar goes through the cropper first.
  bool vl_needEdit() override { return true; }
  void vl_getAsset(VLImageRef image) override;
  bool shouldInteractWithURL(ui::TextView& t, const std::string& url, ui::TextRange range) override;
  void keyboardAppear(const base::Notification& noti) override;
  void keyboardDisappear(const base::Notification& noti) override;
  bool prefersStatusBarHidden() const override { return true; }
  const char* className() const override { return "VLSignUpController"; }
};
