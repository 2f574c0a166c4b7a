/*
 * Runs the "Send" step for a reset code, with the phone and e-mail rows sharing one flow. The base
 * class handles the tap, the request, the spinner and the countdown, and asks the subclass for its
 * input, refusal, endpoint and parameters. The button is locked when the request starts; an error
 * unlocks it at once, while success keeps it locked until the countdown has run out. The callbacks
 * hold the row weakly, so a row that has gone is left alone.
 */
#include "app/accounts/reset_code_rows.h"

#include "app/accounts/regiseter_model.h"
#include "app/foundation/manager.h"
#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/url.h"
#include "app/foundation/validation.h"
#include "app/foundation/vl_color.h"

namespace {

constexpr char kSend[] = "Send";

void window_toast(const std::string& text) {
  if (auto window = VLFirstWindow()) vl_showText(*window, text);
}

}  // namespace

VLResetStepSub::VLResetStepSub(const ui::Rect& frame, std::string title)
    : ui::View(frame), title_(std::move(title)) {}

void VLResetStepSub::didBecomeShared() {
  ui::View::didBecomeShared();
  const double w = bounds().width();
  title_wrte = VLLable::font(17, ui::FontWeight::Medium, ui::Color::white(), title_);
  title_wrte->setFrame(VLScaledFrame(false, 0, 0, 200, 24));
  addSubview(title_wrte);
  // The subclass builds its field through this call. It cannot be made from the base constructor,
  // where a virtual call would not reach the subclass.
  addInput();
  send_butn = VLButton::font<VLThrottleButton>(15, ui::FontWeight::Medium, kSend,
                                               ui::Color::white(), VLColorRGB(0x6736E9));
  send_butn->layer().setCornerRadius(VLScaled(10));
  send_butn->setFrame({VLScaled(230), VLScaled(32), w - VLScaled(230), VLScaled(40)});
  addSubview(send_butn);
  // The spinner keeps its own 20-point size, centred over the button.
  ind = ui::make<VLImageIndicator>(send_butn->frame());
  ind->setHidden(true);
  // The spinner is added after the button and so lies over it; it takes no touches of its own.
  ind->setUserInteractionEnabled(false);
  addSubview(ind);
  // Registering the target needs shared_from_this(), which works only once a shared_ptr owns the
  // row, hence here and not in the constructor.
  send_butn->addTarget(std::static_pointer_cast<VLResetStepSub>(shared_from_this()),
                       &VLResetStepSub::clickSend, ui::kTouchUpInside);
}

// The connection is checked before the input, so an offline user hears about the network first.
// Both early returns come before the button is touched, which leaves it ready for another tap.
void VLResetStepSub::clickSend() {
  if (auto window = VLFirstWindow()) window->endEditing(true);
  if (!VLManager::shared().network()) {
    window_toast("Network Unavailable");
    return;
  }
  if (const char* refused = refusal()) {
    vl_showText(*this, refused);
    return;
  }
  ind->setHidden(false);
  // From here a second tap cannot start another request. The title is emptied because the spinner
  // sits in its place.
  send_butn->setUserInteractionEnabled(false);
  send_butn->setTitle("", ui::kStateNormal);
  std::weak_ptr<VLResetStepSub> weak =
      std::static_pointer_cast<VLResetStepSub>(shared_from_this());
  VLRequest::shared().putB(
      endpoint(), parameters(),
      [weak](const base::Json&) {
        auto self = weak.lock();
        if (!self) return;
        window_toast("Verification Code Sent");
        self->startTimer();
      },
      [weak](const base::Error& error) {
        auto self = weak.lock();
        if (!self) return;
        // No countdown follows an error, so the title and the touches have to be restored here.
        self->send_butn->setTitle(kSend, ui::kStateNormal);
        self->send_butn->setUserInteractionEnabled(true);
        window_toast(error.domain);
      },
      [weak] {
        if (auto self = weak.lock()) self->ind->setHidden(true);
      });
}

void VLResetStepSub::startTimer() {
  count = kCountdownSeconds;
  // The old timer is stopped before it is replaced; two running timers would both lower `count`
  // and end the wait early.
  if (timer) timer->destory();
  timer = VLTimer::timer();
  std::weak_ptr<VLResetStepSub> weak =
      std::static_pointer_cast<VLResetStepSub>(shared_from_this());
  timer->count(1.0, [weak] {
    if (auto self = weak.lock()) self->timeCount();
  });
}

// The title shows the count before it is lowered. From 3, the ticks write "3s" and "2s"; the third
// brings the count to 0, so its "1s" gives way to "Send" at once and the button takes touches
// again.
void VLResetStepSub::timeCount() {
  send_butn->setTitle(std::to_string(count) + "s", ui::kStateNormal);
  --count;
  if (count < 1) {
    send_butn->setUserInteractionEnabled(true);
    send_butn->setTitle(kSend, ui::kStateNormal);
    if (timer) timer->destory();
    timer.reset();
  }
}

void VLResetPhoneSub::addInput() {
  mobi_vieu = ui::make<VLPhoneView>(VLScaledFrame(false, 0, 32, 220, 40));
  addSubview(mobi_vieu);
  // Must come after mobi_vieu is made, since setArea() passes the index on to it.
  setArea(0);
}

// The view only shows the code, so the index is kept here for parameters() to look up the area
// again.
void VLResetPhoneSub::setArea(int64_t index) {
  area = index;
  mobi_vieu->setArea(index);
}

const char* VLResetPhoneSub::refusal() const {
  return mobi_vieu->phone_txtfd->text().empty() ? "Please enter phone number" : nullptr;
}

std::string VLResetPhoneSub::endpoint() const { return VLURL::receiveCode(); }

base::ParamMap VLResetPhoneSub::parameters() const {
  base::ParamMap param;
  param.set("smsType", kResetSmsType);
  param.set("areaCode", VLFlagAt(area).area);
  param.set("phoneNum", mobi_vieu->phone_txtfd->text());
  return param;
}

void VLResetEmailSub::addInput() {
  input_txtfd = VLTextField::font(13, ui::FontWeight::Medium, "Email");
  input_txtfd->traits().keyboardType = ui::KeyboardType::EmailAddress;
  input_txtfd->setBackgroundColor(ui::Color::white());
  input_txtfd->layer().setCornerRadius(VLScaled(20));
  input_txtfd->has_edge = true;
  input_txtfd->setFrame(VLScaledFrame(false, 0, 32, 220, 40));
  addSubview(input_txtfd);
}

// Null means the address may be sent. The empty case is tested first so that it gets its own
// message instead of "Invalid email address".
const char* VLResetEmailSub::refusal() const {
  const std::string email = input_txtfd->text();
  if (email.empty()) return "Please enter your email address";
  if (!VLAlgorithm::shared().emailCorrect(email)) return "Invalid email address";
  return nullptr;
}

std::string VLResetEmailSub::endpoint() const { return VLURL::emailCode(); }

base::ParamMap VLResetEmailSub::parameters() const {
  base::ParamMap param;
  param.set("email", input_txtfd->text());
  return param;
}
