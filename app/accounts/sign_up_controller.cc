/*
 * Builds the first sign-up form in viewDidLoad and drives it from button targets and request
 * callbacks. A press of the continue button runs clickNext, then the checks for the block in use,
 * the existence request, uploadAsset and gotoBaseInfo; each step starts the next on success, and a
 * refusal ends the chain with a toast or a sheet. The selected state of style_butn tells which
 * block counts: selected means e-mail. Typed answers reach the shared VLRegiseterModel after the
 * server has accepted them, while the country index goes there as soon as its sheet is confirmed.
 */
#include "app/accounts/sign_up_controller.h"

#include <algorithm>

#include "app/accounts/account_session.h"
#include "app/accounts/base_info_controller.h"
#include "app/accounts/credential_checks.h"
#include "app/accounts/regiseter_model.h"
#include "app/foundation/qiniu.h"
#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/url.h"
#include "app/foundation/validation.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "app/ui/album_entry.h"
#include "app/ui/alert.h"
#include "app/ui/toast.h"
#include "app/ui/web_controller.h"
#include "platform/base/utf16.h"
#include "platform/ui/gesture.h"
#include "platform/ui/image.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/path.h"
#include "platform/ui/text_measure.h"

namespace {

constexpr char kNameRule[] = "Username should be 5 - 20 characters long";
// Stored as the model's sign; the registration request later carries the same 1 or 2 as
// registerType, so these values are fixed by the server.
constexpr int64_t kByPhone = 1;
constexpr int64_t kByEmail = 2;
constexpr size_t kCodeLength = 4;

// Counts UTF-16 units, not bytes, so an emoji outside the basic plane uses up two of the 20. Both
// ends are allowed: 4 units fail, 5 and 20 pass, 21 fail. userNameCorrect is asked only when the
// length fits, and either failure gives the visitor the same kNameRule text.
bool name_length_ok(const std::string& name) {
  const size_t units = base::utf16_length(name);
  return units >= 5 && units <= 20 && VLAlgorithm::shared().userNameCorrect(name);
}

// Gives back the field itself while it has the focus, otherwise null, so callers can chain several
// fields and take the first hit. A field that is not built yet counts as not being edited.
std::shared_ptr<ui::View> editing(const std::shared_ptr<VLTextField>& field) {
  return field && field->isFirstResponder() ? field : nullptr;
}

}  // namespace

// ---- blocks ----

void VLSignUpView::didBecomeShared() {
  ui::View::didBecomeShared();
  const double w = bounds().width(), h = bounds().height();
  name_txtfd = VLAccountField("User name", ui::KeyboardType::AsciiCapable, false);
  name_txtfd->setFrame({0, 0, w, VLScaled(40)});
  addSubview(name_txtfd);
  password_txtfd = VLAccountField("Password", ui::KeyboardType::AsciiCapable, true);
  // The password row hangs from the bottom edge, so a subclass gets the space between for its own
  // rows. With the design heights used in viewDidLoad, 168 puts it at 128 below one extra row at
  // 64, and 232 puts it at 192 below rows at 64 and 128.
  password_txtfd->setFrame({0, h - VLScaled(40), w, VLScaled(40)});
  addSubview(password_txtfd);
}

std::shared_ptr<ui::View> VLSignUpView::responseView() const {
  if (auto f = editing(name_txtfd)) return f;
  return editing(password_txtfd);
}

void VLEmailUpView::didBecomeShared() {
  VLSignUpView::didBecomeShared();
  email_txtfd = VLAccountField("Email", ui::KeyboardType::EmailAddress, false);
  email_txtfd->setFrame({0, VLScaled(64), bounds().width(), VLScaled(40)});
  addSubview(email_txtfd);
}

std::shared_ptr<ui::View> VLEmailUpView::responseView() const {
  if (auto f = editing(email_txtfd)) return f;
  return VLSignUpView::responseView();
}

void VLPhoneUpView::didBecomeShared() {
  VLSignUpView::didBecomeShared();
  const double w = bounds().width();
  mobi_vieu = ui::make<VLPhoneView>(ui::Rect{0, VLScaled(64), w, VLScaled(40)});
  // The calling code comes from the shared model, so a country confirmed earlier shows again when
  // the form is rebuilt.
  mobi_vieu->setArea(VLRegiseterModel::shared().flag);
  addSubview(mobi_vieu);
  verifyCode_vieu = ui::make<VLCodeView>(ui::Rect{0, VLScaled(128), w, VLScaled(40)});
  // The closure reads the number at the moment it is called, so later edits count. It holds the
  // field weakly and so does not keep it alive; once the field is gone it answers with an empty
  // string.
  std::weak_ptr<VLTextField> phone = mobi_vieu->phone_txtfd;
  verifyCode_vieu->getPhone = [phone] {
    auto field = phone.lock();
    return field ? field->text() : std::string();
  };
  addSubview(verifyCode_vieu);
}

// Asks this block's own rows first and leaves the name and password to the base class. Both row
// views are dereferenced, so they must have been built by didBecomeShared.
std::shared_ptr<ui::View> VLPhoneUpView::responseView() const {
  if (auto f = editing(verifyCode_vieu->code_txtfd)) return f;
  if (auto f = editing(mobi_vieu->phone_txtfd)) return f;
  return VLSignUpView::responseView();
}

// Works from the width alone, so the frame has to be square for the ring and the picture to come
// out round.
void VLSignAvatarView::didBecomeShared() {
  ui::View::didBecomeShared();
  const double w = bounds().width();
  gradient = std::make_shared<ui::GradientLayer>();
  gradient->setFrame(bounds());
  v_from(*gradient, VLColorRGB(0xBAC3FC), VLColorRGB(0xAA4AFF));
  auto ring = std::make_shared<ui::ShapeLayer>();
  ring->setFrame(bounds());
  // A 2 point stroke is centred on its path, so insetting the path by 1 keeps the whole line
  // inside the bounds.
  ring->setPath(ui::Path::roundedRect({1, 1, w - 2, w - 2}, w / 2));
  ring->setLineWidth(2);
  ring->setStrokeColor(ui::Color::white());
  ring->setFillColor(ui::Color::clear());
  // As a mask the ring lets the gradient through where it is opaque: the white stroke shows it and
  // the clear fill hides it. The white itself is not seen.
  gradient->setMask(ring);
  layer().addSublayer(gradient);
  const double inset = VLScaled(4);
  mainpic_vieu = ui::make<ui::ImageView>(ui::Rect{inset, inset, w - 2 * inset, w - 2 * inset});
  mainpic_vieu->setContentMode(ui::ContentMode::ScaleAspectFill);
  mainpic_vieu->setClipsToBounds(true);
  // Half the picture's side makes it a circle: at scale 1 a 72 point view gives a 64 point picture
  // with radius 32.
  mainpic_vieu->layer().setCornerRadius((w - 2 * inset) / 2);
  addSubview(mainpic_vieu);
}

// ---- the screen ----

void VLSignUpController::viewDidLoad() {
  VLViewController::viewDidLoad();
  setTitle("Sign Up");
  // The screen is its own asset delegate; a picture from the camera or the album comes back
  // through vl_getAsset.
  setAsset_delegate(*this, std::static_pointer_cast<VLSignUpController>(this->self()));
  vl_keyboard_noti = true;
  setOverrideUserInterfaceStyle(ui::InterfaceStyle::Light);
  // The local hides the method self() from its own initialiser on, hence the explicit this->.
  auto self = std::static_pointer_cast<VLSignUpController>(this->self());
  ui::View& v = *view();
  iv = ui::make<ui::ImageView>(v.bounds());
  iv->setContentMode(ui::ContentMode::ScaleAspectFill);
  v.addSubview(iv);
  mainpic_vieu = ui::make<VLSignAvatarView>(VLScaledHeightFrame(false, 152, 107, 72, 72));
  // The placeholder goes into the image view only. img stays null, so clickNext still asks for a
  // photo.
  mainpic_vieu->mainpic_vieu->setImage(ui::Image::named(VLLocalized("signDef")));
  v.addSubview(mainpic_vieu);
  email_vieu = ui::make<VLEmailUpView>(VLScaledFrame(false, 62, 258, 250, 168));
  v.addSubview(email_vieu);
  // Both blocks share the design centre line y = 342 (226 + 232 / 2 and 258 + 168 / 2). The phone
  // block starts hidden, which has to agree with style_butn starting selected below.
  mobi_vieu = ui::make<VLPhoneUpView>(VLScaledFrame(false, 62, 226, 250, 232));
  mobi_vieu->setHidden(true);
  v.insertSubview(mobi_vieu, 0);

  const ui::Font consent_font = ui::Font::system(VLScaled(10), ui::FontWeight::Semibold);
  const std::string consent = VLLocalized(
      "By continuing to use our service, you agree to the Terms of Service & Privacy Policy");
  // Two lines as designed; more when the fonts of this machine need them (with room for the
  // last line's descenders), so that the links at the end are never cut off.
  const double line = ui::textMeasurer().measureLine("A", consent_font).height;
  ui::TextLayoutOptions wrap;
  wrap.maxWidth = VLScaled(223);
  const double needed =
      ui::textMeasurer().measure(ui::AttributedString(consent), consent_font, wrap).size.height;
  // Placed under the phone block, the one that reaches lower, so the consent and what hangs from
  // it keep their place when the blocks are switched. With a line height of 12, a measured height
  // of 12 gives max(25, 15) = 25 and one of 36 gives max(25, 39) = 39.
  protocol_txtvieu =
      ui::make<VLContentView>(ui::Rect{VLScaled(90), mobi_vieu->frame().maxY() + VLScaled(25),
                                       VLScaled(223), std::max(2 * line + 1, needed + line / 4)});
  protocol_txtvieu->setBackgroundColor(ui::Color::clear());
  ui::TextAttributes white;
  white.font = consent_font;
  white.color = ui::Color::white();
  protocol_txtvieu->setAttributedText(ui::AttributedString(consent, white));
  for (const auto& [text, page] : {std::pair{VLLocalized("Privacy Policy"), VLURL::policy()},
                                   std::pair{VLLocalized("Terms of Service"), VLURL::service()}}) {
    // find counts bytes while link ranges count UTF-16 units, so the text before the match is
    // converted. In the English sentence "Terms of Service" becomes location 51, length 16. A
    // translation that does not contain the words verbatim gets no link and is still shown.
    if (const size_t at = consent.find(text); at != std::string::npos) {
      protocol_txtvieu->addLink(
          {base::utf16_length(consent.substr(0, at)), base::utf16_length(text)}, page);
    }
  }
  protocol_txtvieu->setDelegate(self);
  v.addSubview(protocol_txtvieu);

  select_butn = ui::make<VLButton>();
  select_butn->normal("signDisagree", "signAgree");
  // Selected means agreed; clickNext reads this state directly.
  select_butn->setSelected(true);
  select_butn->setFrame(
      {VLScaled(62), protocol_txtvieu->frame().midY() - VLScaled(14), VLScaled(28), VLScaled(28)});
  v.addSubview(select_butn);
  next_butn = VLButton::font<VLThrottleButton>(16, ui::FontWeight::Semibold, "Continue",
                                               ui::Color::white(), VLColorRGB(0x8C64F0));
  next_butn->layer().setCornerRadius(VLScaled(20));
  next_butn->setFrame(
      {VLScaled(62), protocol_txtvieu->frame().maxY() + VLScaled(15), VLScaled(250), VLScaled(40)});
  v.addSubview(next_butn);
  auto label = VLLable::font(14, ui::FontWeight::Medium, VLColorRGB(0x4D4E77), "Or register with");
  label->setTextAlignment(ui::TextAlignment::Right);
  label->setFrame(VLScaledHeightFrame(false, 0, 590, 255, 20));
  v.addSubview(label);
  style_butn = ui::make<VLButton>(VLScaledHeightFrame(false, 272, 580, 40, 40));
  style_butn->normal("signEmail", "signPhone");
  style_butn->setSelected(true);
  v.addSubview(style_butn);

  next_butn->addTarget(self, &VLSignUpController::clickNext, ui::kTouchUpInside);
  select_butn->addTarget(self, &VLSignUpController::clickSelect, ui::kTouchUpInside);
  style_butn->addTarget(self, &VLSignUpController::clickStyle, ui::kTouchUpInside);
  // The row's country button reports to the controller, since the country sheet is opened over the
  // whole screen's view.
  mobi_vieu->mobi_vieu->area_butn->addTarget(self, &VLSignUpController::clickFlag,
                                             ui::kTouchUpInside);
  auto tap = std::make_shared<ui::TapGestureRecognizer>();
  tap->addTarget(self, &VLSignUpController::clickPhoto);
  mainpic_vieu->addGestureRecognizer(tap);
  // Both keyboard handlers dereference this scroll view, so it has to be set before a field can be
  // edited.
  scorol_vieu = VLAccountPage(*this, *iv);
  iv->setImage(VLScreenPicture("bg"));
}

// Checks the photo first, then the consent, then the fields of the block in use, and stops at the
// first thing that is amiss, so the visitor gets one message at a time.
void VLSignUpController::clickNext() {
  view()->endEditing(true);
  if (!img) {
    gotoChoosePhoto("Please add photo to your profile");
    return;
  }
  if (!select_butn->isSelected()) {
    vl_showText(*this, "You must agree to Privacy Policy & Service Agreement");
    return;
  }
  if (style_butn->isSelected()) {
    checkEmail();
  } else {
    checkPhone();
  }
}

// The first refusal wins and a null refusal means accepted. A bad name hides a bad e-mail, and the
// password is looked at once both have passed.
void VLSignUpController::checkEmail() {
  const std::string name = email_vieu->name_txtfd->text();
  const std::string email = email_vieu->email_txtfd->text();
  const std::string password = email_vieu->password_txtfd->text();
  const char* refusal = name.empty()            ? "Please enter your Username"
                        : !name_length_ok(name) ? kNameRule
                                                : VLEmailRefusal(email);
  if (!refusal) refusal = VLPasswordRefusal(password);
  if (refusal) {
    vl_showText(*this, refusal);
    return;
  }
  requestForEmail();
}

// Same order as checkEmail, with the number and the code in place of the address. Here the number
// only has to be filled in, and a code of 3 or 5 units is refused before any request goes out.
void VLSignUpController::checkPhone() {
  const std::string name = mobi_vieu->name_txtfd->text();
  const std::string phone = mobi_vieu->mobi_vieu->phone_txtfd->text();
  const std::string code = mobi_vieu->verifyCode_vieu->code_txtfd->text();
  const std::string password = mobi_vieu->password_txtfd->text();
  const char* refusal = name.empty()                              ? "Please enter your Username"
                        : !name_length_ok(name)                   ? kNameRule
                        : phone.empty()                           ? "Phone number is required"
                        : base::utf16_length(code) != kCodeLength ? "Verification code is invalid"
                                                                  : VLPasswordRefusal(password);
  if (refusal) {
    vl_showText(*this, refusal);
    return;
  }
  requestForPhone();
}

// On success the request view stays up, because uploadAsset carries on and takes it down; on
// failure it is removed here. The callbacks hold the screen weakly, so an answer that comes after
// the screen has gone is dropped without touching the model.
void VLSignUpController::requestForEmail() {
  vl_showRequestView(*this);
  base::ParamMap param;
  param.set("email", email_vieu->email_txtfd->text());
  auto weak =
      std::weak_ptr<VLSignUpController>(std::static_pointer_cast<VLSignUpController>(self()));
  VLRequest::shared().get(
      VLURL::emailExit(), param, false,
      [weak](const base::Json&) {
        auto self = weak.lock();
        if (!self) return;
        VLRegiseterModel& data = VLRegiseterModel::shared();
        data.password = self->email_vieu->password_txtfd->text();
        data.email = self->email_vieu->email_txtfd->text();
        data.name = self->email_vieu->name_txtfd->text();
        data.sign = kByEmail;
        self->uploadAsset();
      },
      [weak](const base::Error& error) {
        auto self = weak.lock();
        if (!self) return;
        vl_removeRequestView(*self);
        vl_showText(*self, error.domain);
      },
      nullptr);
}

void VLSignUpController::requestForPhone() {
  vl_showRequestView(*this);
  base::ParamMap param;
  param.set("phoneNum", mobi_vieu->mobi_vieu->phone_txtfd->text());
  param.set("verifyCode", mobi_vieu->verifyCode_vieu->code_txtfd->text());
  // The calling code is read from the model, not from the row, so sureCountryView has to keep the
  // two in step.
  param.set("areaCode", VLRegiseterModel::shared().flagModel().area);
  auto weak =
      std::weak_ptr<VLSignUpController>(std::static_pointer_cast<VLSignUpController>(self()));
  VLRequest::shared().get(
      VLURL::phoneExit(), param, false,
      [weak](const base::Json&) {
        auto self = weak.lock();
        if (!self) return;
        VLRegiseterModel& data = VLRegiseterModel::shared();
        data.phone = self->mobi_vieu->mobi_vieu->phone_txtfd->text();
        data.code = self->mobi_vieu->verifyCode_vieu->code_txtfd->text();
        data.password = self->mobi_vieu->password_txtfd->text();
        data.sign = kByPhone;
        data.name = self->mobi_vieu->name_txtfd->text();
        self->uploadAsset();
      },
      [weak](const base::Error& error) {
        auto self = weak.lock();
        if (!self) return;
        vl_showText(*self, error.domain);
        vl_removeRequestView(*self);
      },
      nullptr);
}

void VLSignUpController::uploadAsset() {
  vl_showRequestView(*this);
  auto weak =
      std::weak_ptr<VLSignUpController>(std::static_pointer_cast<VLSignUpController>(self()));
  VLQiNiu::shared().image(
      img, [weak](std::optional<std::string> key, std::optional<base::Error> error) {
        auto self = weak.lock();
        if (!self) return;
        vl_removeRequestView(*self);
        // An error, a missing key and an empty key all count as failure, since the next step needs
        // a usable key. Without an error object the general message is shown.
        if (error || !key || key->empty()) {
          vl_showText(*self, error ? error->domain : std::string(kVLUnexpectedError));
          return;
        }
        self->gotoBaseInfo(*key);
      });
}

// The model is filled before the push, so the new screen finds the picture and its key in place.
void VLSignUpController::gotoBaseInfo(const std::string& key) {
  VLRegiseterModel& data = VLRegiseterModel::shared();
  data.img = img;
  data.key = key;
  if (auto nav = navigationController()) {
    nav->pushViewController(std::make_shared<VLBaseInfoController>(), true);
  }
}

void VLSignUpController::clickSelect() { select_butn->setSelected(!select_butn->isSelected()); }

void VLSignUpController::clickStyle() {
  VLSwitchBlocks(*view(), *email_vieu, *mobi_vieu, *style_butn);
}

void VLSignUpController::clickFlag() {
  // country_vieu is set for as long as the sheet is up, so a second tap does not stack another
  // sheet.
  if (country_vieu) return;
  country_vieu =
      VLOpenCountryView(std::static_pointer_cast<VLSignUpController>(self()), *view(),
                        VLRegiseterModel::shared().flag, &VLSignUpController::sureCountryView,
                        &VLSignUpController::clearCountView);
}

void VLSignUpController::sureCountryView() {
  if (!country_vieu) return;
  VLRegiseterModel::shared().flag = country_vieu->selectIndex;
  mobi_vieu->mobi_vieu->setArea(country_vieu->selectIndex);
  clearCountView();
}

void VLSignUpController::clearCountView() {
  auto weak =
      std::weak_ptr<VLSignUpController>(std::static_pointer_cast<VLSignUpController>(self()));
  // The pointer is cleared in the closing callback, not here, so clickFlag goes on ignoring taps
  // until the sheet has finished closing.
  VLCloseCountryView(country_vieu, [weak] {
    if (auto self = weak.lock()) self->country_vieu.reset();
  });
}

void VLSignUpController::clickPhoto() { gotoChoosePhoto(std::nullopt); }

void VLSignUpController::gotoChoosePhoto(const std::optional<std::string>& message) {
  auto weak =
      std::weak_ptr<VLSignUpController>(std::static_pointer_cast<VLSignUpController>(self()));
  // Titles and handlers are matched by position: the first handler belongs to "Camera", the second
  // to "Library".
  vl_sheet(*this, std::nullopt, message, {"Camera", "Library"},
           {[weak](ui::AlertAction&) {
              if (auto self = weak.lock()) vl_cameraAsset(*self);
            },
            [weak](ui::AlertAction&) {
              if (auto self = weak.lock()) vl_albumAsset(*self);
            }});
}

// A null image leaves the earlier choice alone. Otherwise img and the picture on show change
// together, so what is uploaded is what the visitor sees.
void VLSignUpController::vl_getAsset(VLImageRef image) {
  if (!image) return;
  img = image;
  mainpic_vieu->mainpic_vieu->setImage(image);
}

// The link's url is the name of a page in the bundle, such as "policy". Returning false keeps the
// text view from following it on its own.
bool VLSignUpController::shouldInteractWithURL(ui::TextView&, const std::string& url,
                                               ui::TextRange) {
  if (auto nav = navigationController()) {
    auto page = std::make_shared<VLBundleHtmlController>();
    page->bd_name = url;
    nav->pushViewController(page, true);
  }
  return false;
}

void VLSignUpController::keyboardAppear(const base::Notification& noti) {
  // Moving only far enough for the field being edited would leave "Continue" under the keyboard.
  if (mobi_vieu->responseView() || email_vieu->responseView())
    VLAccountPageKeyboardAppear(*scorol_vieu, *next_butn, noti);
}

void VLSignUpController::keyboardDisappear(const base::Notification& noti) {
  VLAccountPageKeyboardDisappear(*scorol_vieu, noti);
}
