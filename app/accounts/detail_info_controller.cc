#include "app/accounts/detail_info_controller.h"

#include <bit>

#include "app/accounts/account_session.h"
#include "app/accounts/base_info_controller.h"
#include "app/accounts/regiseter_model.h"
#include "app/foundation/photo.h"
#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/url.h"
#include "app/foundation/user_model.h"
#include "app/foundation/validation.h"
#include "app/foundation/vl_color.h"
#include "app/ui/alert.h"
#include "app/ui/toast.h"
#include "platform/base/utf16.h"
#include "platform/device/device_info.h"
#include "platform/ui/animation.h"
#include "platform/ui/image.h"
#include "platform/ui/text_measure.h"

namespace {

constexpr uint32_t kChosenDetail = 0x01D5D8;

std::shared_ptr<VLLable> section_label(const std::string& text, double y) {
  auto label = VLLable::font(15, ui::FontWeight::Medium, ui::Color::white(), text);
  label->setFrame({VLScaled(40), VLScaled(y), VLScaled(200), VLScaled(20)});
  return label;
}

base::Json numbers(const std::vector<int32_t>& list) {
  base::Json out = base::Json::array();
  for (int32_t n : list) out.push_back(n);
  return out;
}

}  // namespace

// ---- looking-for choices ----

void VLLookForView::didBecomeShared() {
  ui::View::didBecomeShared();
  auto self = std::static_pointer_cast<VLLookForView>(shared_from_this());
  const char* titles[] = {"Online Chat", "Dating", "Casual Dating", "Long Term Relationship",
                          "Marriage"};
  const int32_t chosen = VLRegiseterModel::shared().lookFor();
  for (int64_t i = 0; i < 5; ++i) {
    auto b = VLBorderedButton(titles[i], i);
    b->setSelected((static_cast<uint32_t>(chosen) >> i) & 1u);
    b->addTarget(self, &VLLookForView::clickSender, ui::kTouchUpInside);
    senders.push_back(b);
    addSubview(b);
  }
  const double w = bounds().width(), half = bounds().height() / 2;
  VLLayOutButtonRow({senders[0], senders[1], senders[2]}, w, 0, half);
  VLLayOutButtonRow({senders[3], senders[4]}, w, half - 1, half);
  for (const auto& b : senders) configSender(*b);
}

void VLLookForView::configSender(VLButton& sender) {
  if (sender.isSelected()) {
    sender.setBackgroundColor(VLColorRGB(kChosenDetail));
    bringSubviewToFront(&sender);
  } else {
    sender.setBackgroundColor(ui::Color::clear());
    sendSubviewToBack(&sender);
  }
}

void VLLookForView::clickSender(ui::Control& sender) {
  sender.setSelected(!sender.isSelected());
  configSender(static_cast<VLButton&>(sender));
  VLRegiseterModel& data = VLRegiseterModel::shared();
  data.setLookFor(VLAlgorithm::int32_reverse(data.lookFor(), sender.tag()));
}

// ---- interest tiles ----

void VLInterestView::didBecomeShared() {
  ui::View::didBecomeShared();
  const double w = bounds().width();
  icons_vieu =
      ui::make<ui::ImageView>(ui::Rect{w / 2 - VLScaled(20), 0, VLScaled(40), VLScaled(40)});
  icons_vieu->setContentMode(ui::ContentMode::ScaleAspectFit);
  addSubview(icons_vieu);
  states_vieu = ui::make<ui::ImageView>(
      ui::Rect{w / 2 + VLScaled(6), VLScaled(24), VLScaled(14), VLScaled(14)});
  states_vieu->setContentMode(ui::ContentMode::ScaleAspectFit);
  states_vieu->setImage(ui::Image::named("lookFor_s"));
  addSubview(states_vieu);
  title_wrte = VLLable::font(11, ui::FontWeight::Medium, ui::Color::white(), "");
  title_wrte->setTextAlignment(ui::TextAlignment::Center);
  title_wrte->setNumberOfLines(2);
  const double line = ui::textMeasurer()
                          .measureLine("A", ui::Font::system(VLScaled(11), ui::FontWeight::Medium))
                          .height;
  title_wrte->setFrame({0, VLScaled(45), w, 2 * line + 1});
  addSubview(title_wrte);
}

void VLInterestView::setModel(const VLInterestModel& m) {
  model = m;
  icons_vieu->setImage(ui::Image::named(m.icon));
  title_wrte->setText(m.title);
}

void VLInterestView::addAnimation() {
  auto pulse = ui::KeyframeAnimation::withKeyPath("transform.scale");
  pulse->values = {1.0, 1.2, 0.8, 1.0};
  pulse->keyTimes = {0, 0.25, 0.75, 1.0};
  pulse->duration = 1.0;
  states_vieu->layer().addAnimation(*pulse, "anim");
}

// ---- the screen ----

void VLDetailInfoController::viewDidLoad() {
  VLViewController::viewDidLoad();
  vl_keyboard_noti = true;
  setTitle("Personal Information");
  setOverrideUserInterfaceStyle(ui::InterfaceStyle::Light);
  auto self = std::static_pointer_cast<VLDetailInfoController>(this->self());
  const double bar = VLNavigationHeight();
  scorol_vieu = ui::make<ui::ScrollView>(ui::Rect{0, bar, VLScreenWidth(), VLScreenHeight() - bar});
  scorol_vieu->setShowsVerticalScrollIndicator(false);
  scorol_vieu->setShowsHorizontalScrollIndicator(false);
  scorol_vieu->setContentSize({0, VLScaled(960)});
  view()->addSubview(scorol_vieu);
  // The form's frames are measured from the scroll view's top, right under the bar.
  scorol_vieu->addSubview(section_label("Looking for", 15));
  lf_vieu =
      ui::make<VLLookForView>(ui::Rect{VLScaled(40), VLScaled(44), VLScaled(295), VLScaled(72)});
  scorol_vieu->addSubview(lf_vieu);
  scorol_vieu->addSubview(section_label("My Interests", 142));
  const std::vector<VLInterestModel> interests = VLSources::interests();
  const uint32_t chosen = static_cast<uint32_t>(VLRegiseterModel::shared().interest);
  for (size_t i = 0; i < interests.size(); ++i) {
    auto tile = ui::make<VLInterestView>(ui::Rect{
        VLScaled(22 + 85.0 * (i % 4)), VLScaled(184 + 90.0 * (i / 4)), VLScaled(85), VLScaled(90)});
    tile->setModel(interests[i]);
    tile->setTag(static_cast<int64_t>(i));
    tile->states_vieu->setHidden(!((chosen >> (i % 32)) & 1u));
    auto tap = std::make_shared<ui::TapGestureRecognizer>();
    tap->addTarget(self, &VLDetailInfoController::tapForIV);
    tile->addGestureRecognizer(tap);
    scorol_vieu->addSubview(tile);
  }
  scorol_vieu->addSubview(section_label("My Introduction", 730));
  auto box = ui::make<ui::View>(
      ui::Rect{VLScaled(40), VLScaled(760), VLScreenWidth() - VLScaled(80), VLScaled(90)});
  box->setBackgroundColor(VLColorRGB(0x474869));
  box->layer().setCornerRadius(VLScaled(8));
  scorol_vieu->addSubview(box);
  value_txtvieu = VLTextView::font(
      12, ui::FontWeight::Medium,
      "Brief description of your personal characteristics or your interests. Contact info and "
      "offensive language are not allowed");
  value_txtvieu->setFrame({VLScaled(5), VLScaled(5), box->bounds().width() - VLScaled(10),
                           box->bounds().height() - VLScaled(10)});
  value_txtvieu->setBackgroundColor(VLColorRGB(0x474869));
  value_txtvieu->setTextColor(ui::Color::white());
  value_txtvieu->words = kMaxIntroduction;
  box->addSubview(value_txtvieu);
  sign_butn = VLButton::font(16, ui::FontWeight::Semibold, "Sign Up", ui::Color::white(),
                             VLColorRGB(kChosenDetail));
  sign_butn->layer().setCornerRadius(VLScaled(23));
  sign_butn->setFrame(VLScaledFrame(false, 62, 882, 250, 46));
  sign_butn->addTarget(self, &VLDetailInfoController::clickSign, ui::kTouchUpInside);
  scorol_vieu->addSubview(sign_butn);
}

void VLDetailInfoController::tapForIV(ui::GestureRecognizer& tap) {
  auto tile = std::dynamic_pointer_cast<VLInterestView>(tap.view());
  if (!tile) return;
  VLRegiseterModel& data = VLRegiseterModel::shared();
  if (std::popcount(static_cast<uint32_t>(data.interest)) >= kMaxInterests &&
      tile->states_vieu->isHidden()) {
    vl_showText(*this, "Select 8 items maximum");
    return;
  }
  data.interest = VLAlgorithm::int32_reverse(data.interest, tile->tag());
  const bool on = (static_cast<uint32_t>(data.interest) >> (tile->tag() % 32)) & 1u;
  tile->states_vieu->setHidden(!on);
  if (on) tile->addAnimation();
}

void VLDetailInfoController::clickSign() {
  const VLRegiseterModel& data = VLRegiseterModel::shared();
  const std::vector<int32_t> interests = VLAlgorithm::int32_convert(data.interest, 1);
  std::string letters = value_txtvieu->text();
  std::erase(letters, ' ');
  const char* refusal = data.lookFor() == 0 ? "\"Looking for\" is required"
                        : interests.empty() ? "Please select 1 to 8 interests"
                        : base::utf16_length(letters) < kMinIntroduction
                            ? "Please add your brief introduction, 10 characters minimum"
                            : nullptr;
  if (refusal) {
    vl_showText(*this, refusal);
    return;
  }
  sendRequest(interests);
}

base::ParamMap VLRegistrationBody(const std::vector<int32_t>& interests, const std::string& info) {
  const VLRegiseterModel& d = VLRegiseterModel::shared();
  const bool by_phone = d.sign == 1;
  base::ParamMap p;
  p.set("education", d.education() + 1);
  p.set("maritalStatus", d.marital);
  p.set("religion", d.religion() + 1);
  p.set("distance", d.distance() + 1);
  p.set("drink", d.drinking() + 1);
  p.set("smoke", d.smoking() + 1);
  p.set("weight", d.weight() + 1);
  p.set("height", d.height() + 1);
  p.set("registerType", d.sign);
  p.set("deviceNum", device::DeviceInfo::shared().identifier_for_vendor());
  if (!d.password.empty()) p.set("password", d.password);
  p.set("lookFor", numbers(d.lookFors));
  if (by_phone && !d.code.empty()) p.set("verifyCode", d.code);
  p.set("gender", d.mySex);
  p.set("seek", d.findSex);
  if (by_phone && !d.phone.empty()) p.set("phoneNum", d.phone);
  if (!d.name.empty()) p.set("userName", d.name);
  if (!d.key.empty()) p.set("avatarImg", d.key);
  p.set("info", info);
  if (const std::string area = d.flagModel().area; !area.empty()) p.set("areaCode", area);
  if (!by_phone && !d.email.empty()) p.set("email", d.email);
  if (!d.ageText.empty()) p.set("age", d.ageText);
  p.set("interests", numbers(interests));
  return p;
}

void VLDetailInfoController::sendRequest(const std::vector<int32_t>& interests) {
  vl_showRequestView(*this);
  auto weak = std::weak_ptr<VLDetailInfoController>(
      std::static_pointer_cast<VLDetailInfoController>(self()));
  VLRequest::shared().postB(
      VLURL::registerAccount(), VLRegistrationBody(interests, value_txtvieu->text()),
      [weak](const base::Json& result) {
        if (!VLAccountSession::signIn(result)) {
          if (auto self = weak.lock()) vl_showText(*self, kVLUnexpectedError);
          return;
        }
        auto member = VLUserModel::shared();
        VLImageRef picture = VLRegiseterModel::shared().img;
        VLRegiseterModel::clear();
        if (!picture) {
          VLAccountSession::showTabBar();
          return;
        }
        VLPhoto::shared().storeImage(picture, member->avatarImg, member->avatarImgThumb,
                                     [] { VLAccountSession::showTabBar(); });
      },
      [weak](const base::Error& error) {
        if (auto self = weak.lock()) vl_showText(*self, error.domain);
      },
      [weak] {
        if (auto self = weak.lock()) vl_removeRequestView(*self);
      });
}

void VLDetailInfoController::keyboardAppear(const base::Notification& noti) {
  vl_keyboardAppear(*scorol_vieu, *value_txtvieu, noti, VLScaled(5));
}

void VLDetailInfoController::keyboardDisappear(const base::Notification& noti) {
  const double bar = VLNavigationHeight();
  vl_keyboardDisappear(*scorol_vieu, {0, bar, VLScreenWidth(), VLScreenHeight() - bar}, noti);
}
