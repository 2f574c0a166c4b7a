#include "app/accounts/code_view.h"

#include "app/accounts/regiseter_model.h"
#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/url.h"
#include "app/foundation/vl_color.h"
#include "app/ui/toast.h"

namespace {

constexpr char kGetCode[] = "Get a code";

}  // namespace

VLCodeView::VLCodeView(const ui::Rect& frame) : ui::View(frame) {}

void VLCodeView::didBecomeShared() {
  ui::View::didBecomeShared();
  const double w = bounds().width(), h = bounds().height();
  code_txtfd = VLTextField::font(14, ui::FontWeight::Medium, "code");
  code_txtfd->traits().keyboardType = ui::KeyboardType::NumberPad;
  code_txtfd->setBackgroundColor(ui::Color::white());
  code_txtfd->layer().setCornerRadius(h / 2);
  code_txtfd->has_edge = true;
  code_txtfd->addAccessoryView();
  code_txtfd->setFrame({0, 0, VLScaled(150), h});
  addSubview(code_txtfd);
  code_butn = VLButton::font<VLThrottleButton>(14, ui::FontWeight::Medium, kGetCode,
                                               ui::Color::white(), VLColorRGB(0x8C64F0));
  code_butn->titleLabel()->setNumberOfLines(2);
  code_butn->titleLabel()->setTextAlignment(ui::TextAlignment::Center);
  code_butn->layer().setCornerRadius(VLScaled(10));
  code_butn->setFrame({VLScaled(154), 0, w - VLScaled(154), h});
  addSubview(code_butn);
  ind = ui::make<VLImageIndicator>(ui::Rect{0, 0, VLScaled(20), VLScaled(20)});
  ind->setCenter(code_butn->center());
  ind->setHidden(true);
  addSubview(ind);
  code_butn->addTarget(std::static_pointer_cast<VLCodeView>(shared_from_this()),
                       &VLCodeView::clickCode, ui::kTouchUpInside);
}

void VLCodeView::clickCode() {
  if (auto window = VLFirstWindow()) window->endEditing(true);
  const std::string phone = getPhone ? getPhone() : std::string();
  if (phone.empty()) {
    if (auto window = VLFirstWindow()) vl_showText(*window, "Please enter phone number");
    return;
  }
  ind->setHidden(false);
  code_butn->setUserInteractionEnabled(false);
  code_butn->setTitle("", ui::kStateNormal);
  base::ParamMap param;
  param.set("smsType", kSignUpSmsType);
  param.set("areaCode", VLRegiseterModel::shared().flagModel().area);
  param.set("phoneNum", phone);
  std::weak_ptr<VLCodeView> weak = std::static_pointer_cast<VLCodeView>(shared_from_this());
  VLRequest::shared().putB(
      VLURL::receiveCode(), param,
      [weak](const base::Json&) {
        auto self = weak.lock();
        if (!self) return;
        if (auto window = VLFirstWindow()) vl_showText(*window, "Verification Code Sent");
        self->startTimer();
      },
      [weak](const base::Error& error) {
        auto self = weak.lock();
        if (!self) return;
        if (auto window = VLFirstWindow()) vl_showText(*window, error.domain);
        self->code_butn->setUserInteractionEnabled(true);
        self->code_butn->setTitle(kGetCode, ui::kStateNormal);
      },
      [weak] {
        if (auto self = weak.lock()) self->ind->setHidden(true);
      });
}

void VLCodeView::startTimer() {
  count = kCountdownSeconds;
  if (timer) return;
  timer = VLTimer::timer();
  std::weak_ptr<VLCodeView> weak = std::static_pointer_cast<VLCodeView>(shared_from_this());
  timer->count(1.0, [weak] {
    if (auto self = weak.lock()) self->timeCount();
  });
}

void VLCodeView::timeCount() {
  code_butn->setTitle(std::to_string(count) + "s", ui::kStateNormal);
  --count;
  if (count <= 0) {
    code_butn->setUserInteractionEnabled(true);
    code_butn->setTitle(kGetCode, ui::kStateNormal);
    if (timer) timer->destory();
    timer.reset();
  }
}
