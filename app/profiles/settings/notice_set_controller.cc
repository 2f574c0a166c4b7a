/*
 * Three switch rows are built here and kept in step with one settings record held in settings_.
 * The push row takes its state from the record at once, while the visitor and like rows start off,
 * covered by an indicator, until getSets() has its answer. A tap goes to one of the click methods:
 * turning a switch on acts directly, turning it off goes through askToClose() first. viewDidLoad()
 * has to run before the others, because it creates the rows and settings_ that they dereference.
 */
#include "app/profiles/settings/notice_set_controller.h"

#include "app/foundation/manager.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_thread.h"
#include "app/ui/alert.h"

namespace {

constexpr uint32_t kRow = 0x262B5B;

// Shows the message itself when there is no network, so a caller only has to return. Callers test
// it before they touch the switch or the record, which leaves both unchanged offline.
bool reachable(ui::ViewController& screen) {
  if (VLManager::shared().network()) return true;
  vl_showText(screen, "Network Unavailable");
  return false;
}

}  // namespace

// ---- row ----

VLSettingView::VLSettingView(const std::string& title, const std::string& value,
                             const ui::Rect& frame)
    : ui::View(frame), title_(title), value_(value) {}

void VLSettingView::didBecomeShared() {
  ui::View::didBecomeShared();
  const double w = bounds().width(), h = bounds().height();
  setBackgroundColor(VLColorRGB(kRow));
  layer().setCornerRadius(h / 2);
  title_wrte = VLLable::font(14, ui::FontWeight::Regular, ui::Color::white(), title_);
  title_wrte->setFrame({VLScaled(12), h / 2 - VLScaled(10), VLScaled(200), VLScaled(20)});
  addSubview(title_wrte);
  value_wrte = VLLable::font(10, ui::FontWeight::Regular, VLColorRGB(0xEBEBF5), value_);
  value_wrte->setAdjustsFontSizeToFitWidth(true);
  // The explanation starts at y = h, outside this view's own bounds, so clipping the row to its
  // bounds would hide it.
  value_wrte->setFrame({VLScaled(12), h, w - VLScaled(24), VLScaled(20)});
  addSubview(value_wrte);
  Switch = ui::make<VLSwitch>(
      ui::Rect{w - VLScaled(67), h / 2 - VLScaled(18), VLScaled(55), VLScaled(36)});
  addSubview(Switch);
  // The inner switch needs its final frame now, because the next step converts that frame into
  // this view's coordinates to place the indicator.
  Switch->layoutIfNeeded();
  ind = ui::make<VLImageIndicator>(Switch->convertRectTo(Switch->Switch->frame(), this));
  // Painted in the card's colour and added after the switch, the indicator covers a state that is
  // not known yet.
  ind->setBackgroundColor(VLColorRGB(kRow));
  addSubview(ind);
  ind->setHidden(false);
}

// ---- screen ----

void VLNoticeSetController::viewDidLoad() {
  VLViewController::viewDidLoad();
  setTitle("Notice Settings");
  settings_ = VLSettingModel::shared();
  auto self = std::static_pointer_cast<VLNoticeSetController>(this->self());
  const double s = VLScaled(1);
  // The gap under the navigation bar grows with the screen height: 28 points at a height of 667,
  // about 34 at 812.
  const double first = VLNavigationHeight() + (92 - 64) * (VLScreenHeight() / 667);
  // Each entry points at the member that will hold its row, so one loop can fill all three fields
  // and wire their taps.
  struct Row {
    std::shared_ptr<VLSettingView>* slot;
    const char* title;
    const char* value;
    void (VLNoticeSetController::*action)();
  } rows[] = {
      {&pushes_vieu, "New Messages", "You will get notified when someone sends you messages",
       &VLNoticeSetController::clickPush},
      {&visitr_vieu, "Visitors", "You will get notified when someone visits your profile",
       &VLNoticeSetController::clickVisitor},
      {&likee_vieu, "Likes from others", "You will get notified when someone likes your profile",
       &VLNoticeSetController::clickLike},
  };
  double y = first;
  for (const Row& row : rows) {
    *row.slot = ui::make<VLSettingView>(row.title, row.value,
                                        ui::Rect{25 * s, y, 325 * s, 45 * s});
    (*row.slot)->Switch->addTap(self, row.action);
    view()->addSubview(*row.slot);
    // A row is 45 high and the step is 90, so the other 45 leaves room for the explanation hanging
    // below it.
    y += 90 * s;
  }
  pushes_vieu->Switch->Switch->setOn(settings_->vl_push());
  pushes_vieu->ind->setHidden(true);
  // Placeholders only: both rows keep their indicator until getSets() succeeds.
  visitr_vieu->Switch->Switch->setOn(false);
  likee_vieu->Switch->Switch->setOn(false);
  getSets();
}

// Repeats itself until a pull succeeds. The callback holds the record strongly but the screen
// weakly, so closing the screen ends the chain of retries.
void VLNoticeSetController::getSets() {
  std::weak_ptr<VLNoticeSetController> weak =
      std::static_pointer_cast<VLNoticeSetController>(self());
  auto settings = settings_;
  settings->pullSet([weak, settings](const std::optional<base::Error>& error) {
    auto s = weak.lock();
    if (!s) return;
    if (error) {
      // A failure leaves both indicators showing and schedules one further attempt after
      // kRetrySeconds, with no limit on the number of attempts.
      VLThread::shared().delay_main(kRetrySeconds, [weak] {
        if (auto again = weak.lock()) again->getSets();
      });
      return;
    }
    s->likee_vieu->ind->setHidden(true);
    s->visitr_vieu->ind->setHidden(true);
    s->likee_vieu->Switch->Switch->setOn(settings->likesMsg() != 0);
    s->visitr_vieu->Switch->Switch->setOn(settings->visitorsMsg() != 0);
  });
}

// The handlers match the button captions by position, so "Cancel" does nothing and "Close" runs
// the callback. The callback receives the live controller as its argument and need not capture it,
// so an open alert does not keep the screen alive.
void VLNoticeSetController::askToClose(std::function<void(VLNoticeSetController&)> close) {
  std::weak_ptr<VLNoticeSetController> weak =
      std::static_pointer_cast<VLNoticeSetController>(self());
  vl_alert(*this, "Turn off", "Are you sure you want to turn off?", {"Cancel", "Close"},
           {[](ui::AlertAction&) {},
            [weak, close](ui::AlertAction&) {
              if (auto s = weak.lock()) close(*s);
            }});
}

void VLNoticeSetController::clickPush() {
  // The switch still shows the state from before the tap, so "on" here means the member wants it
  // off.
  if (pushes_vieu->Switch->Switch->isOn()) {
    askToClose([](VLNoticeSetController& s) {
      s.pushes_vieu->Switch->Switch->setOn(false, true);
      s.settings_->setVl_push(false);
    });
    return;
  }
  pushes_vieu->Switch->Switch->setOn(true, true);
  settings_->setVl_push(true);
}

void VLNoticeSetController::clickLike() {
  if (likee_vieu->Switch->Switch->isOn()) {
    askToClose([](VLNoticeSetController& s) {
      // Tested after the confirmation, since the network can go while the alert is open.
      if (!reachable(s)) return;
      s.likee_vieu->Switch->Switch->setOn(false, true);
      s.settings_->setLikesMsg(0);
    });
    return;
  }
  if (!reachable(*this)) return;
  likee_vieu->Switch->Switch->setOn(true, true);
  settings_->setLikesMsg(1);
}

// Follows the same steps as clickLike(), with the visitor row and setVisitorsMsg().
void VLNoticeSetController::clickVisitor() {
  if (visitr_vieu->Switch->Switch->isOn()) {
    askToClose([](VLNoticeSetController& s) {
      if (!reachable(s)) return;
      s.visitr_vieu->Switch->Switch->setOn(false, false);
      s.settings_->setVisitorsMsg(0);
    });
    return;
  }
  if (!reachable(*this)) return;
  visitr_vieu->Switch->Switch->setOn(true, true);
  settings_->setVisitorsMsg(1);
}
