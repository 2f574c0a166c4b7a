// The "I-match" tab's root screen: the match finder.
#include "app/discovery/interest_controller.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/discovery/match_result_controller.h"
#include "app/discovery/notifications.h"
#include "app/discovery/vfw_unread.h"
#include "app/discovery/vfw_views.h"
#include "app/foundation/badge.h"
#include "app/foundation/location.h"
#include "app/foundation/manager.h"
#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/url.h"
#include "app/foundation/user_model.h"
#include "app/foundation/vl_common.h"
#include "app/foundation/vl_thread.h"
#include "app/ui/alert.h"
#include "app/ui/navigation_controller.h"
#include "app/ui/toast.h"
#include "platform/device/location_manager.h"
#include "platform/ui/animation.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/tab_bar.h"

namespace {

// Drag thresholds: design points of travel and points per second.
constexpr double kThrowDistance = 50;
constexpr double kThrowSpeed = 100;

// The object must already be owned by a shared_ptr, so this can't be used from a constructor. The
// callbacks below capture the result instead of `this` and do nothing once the screen is gone.
template <class T>
std::weak_ptr<T> weakOf(T* self) {
  return std::static_pointer_cast<T>(self->shared_from_this());
}

// A local static is built on first use, so the setter works even when it is called during static
// initialisation. Until something is set the function is empty and clickGift does nothing.
VLMatchGiftSheet& giftSheet() {
  static VLMatchGiftSheet show;
  return show;
}

}  // namespace

void VLSetMatchGiftSheet(VLMatchGiftSheet show) { giftSheet() = std::move(show); }

// The popup is taken down with the screen that showed it.
VLInterestController::~VLInterestController() { popup_.remove(); }

void VLInterestController::viewDidLoad() {
  VLViewController::viewDidLoad();
  std::weak_ptr<VLInterestController> weak = weakOf(this);
  auto& center = base::NotificationCenter::shared();
  // getMatchs gives up while there is no placemark, so a location update is what starts the first
  // request when the position arrives late.
  location_token_ = center.add_observer(kVLUpdateLocation, [weak](const base::Notification&) {
    if (auto s = weak.lock()) s->getMatchs();
  });
  block_token_ = center.add_observer(kVLBlackUser, [weak](const base::Notification& n) {
    if (auto s = weak.lock()) s->blockUser(VLBlockedFrom(n.user_info));
  });
  unread_token_ = center.add_observer(kVLGetUnread, [weak](const base::Notification&) {
    if (auto s = weak.lock()) s->hasGetUnread();
  });
  setTitle("Match Finder");
  if (auto nav = navigationController()) nav->tabBarItem()->setTitle(VLLocalized("I-match"));

  msg_butn = ui::make<VLButton>(ui::Rect{0, 0, S(32), S(32)});
  msg_butn->setImage(ui::Image::named("match"), ui::kStateNormal);
  navi_item->setRightBarButtonItem(ui::BarButtonItem::withCustomView(msg_butn));

  const double W = VLScreenWidth();
  // The resting frames of the three cards. In design numbers a deeper card starts 11 points
  // further right and 4 higher and is 22 or 21 narrower, the same steps that p_panForIV makes up
  // during a drag.
  top_rect = VLScaledHeightFrame(true, 43, 88, 288, 380);
  mid_rect = VLScaledHeightFrame(true, 54, 84, 266, 380);
  down_rect = VLScaledHeightFrame(true, 65, 80, 245, 380);

  // Added before any card, and the cards go in above it, so the spinner is covered while there is
  // a card to show and can be seen when the stack is empty.
  ind = ui::make<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::Large);
  ind->setColor(ui::Color::white());
  ind->setCenter({W / 2, top_rect.center().y});
  view()->addSubview(ind);
  ind->startAnimating();

  const double Y = top_rect.maxY() + S(80);
  unlikee_butn = ui::make<VLThrottleButton>();
  unlikee_butn->setFrame({S(65), Y, S(65), S(65)});
  unlikee_butn->setImage(ui::Image::named("interUnlike"), ui::kStateNormal);
  likee_butn = ui::make<VLThrottleButton>();
  likee_butn->setFrame({W - S(130), Y, S(65), S(65)});
  likee_butn->setImage(ui::Image::named("interLike"), ui::kStateNormal);
  // The gift button is smaller than its neighbours (48 against 65), so it is placed from their
  // centre line and not from Y.
  center_butn = ui::make<VLButton>(
      ui::Rect{W / 2 - S(24), likee_butn->frame().center().y - S(24), S(48), S(48)});
  center_butn->setImage(ui::Image::named("chat_gift"), ui::kStateNormal);
  // Inserting at index 0 puts the buttons at the back, so a card that flies off passes over them.
  for (const std::shared_ptr<ui::View>& b : std::initializer_list<std::shared_ptr<ui::View>>{
           unlikee_butn, likee_butn, center_butn}) {
    view()->insertSubview(b, 0);
  }

  // The panel overlaps the top card's last 50 design points and reaches 45 below it. It stays
  // invisible until dealWithTMD has a member to describe.
  infos_vieu = ui::make<VLInterView>(ui::Rect{S(56), top_rect.maxY() - S(50), S(263), S(95)});
  infos_vieu->setAlpha(0);
  view()->addSubview(infos_vieu);
  // The screen's own bar stays over the cards and the panel.
  if (navi_bar) view()->bringSubviewToFront(navi_bar.get());

  // Turns a method without arguments into a button handler that holds the screen weakly, since the
  // buttons belong to the screen's own view.
  auto action = [weak](void (VLInterestController::*method)()) {
    return [weak, method](ui::Control&) {
      if (auto s = weak.lock()) ((*s).*method)();
    };
  };
  unlikee_butn->addAction(action(&VLInterestController::clickUnlike), ui::kTouchUpInside);
  likee_butn->addAction(action(&VLInterestController::clickLike), ui::kTouchUpInside);
  center_butn->addAction(action(&VLInterestController::clickGift), ui::kTouchUpInside);
  msg_butn->addAction(action(&VLInterestController::gotoResultVC), ui::kTouchUpInside);

  getMatchs();
  VLVFWUnread::shared().pullUnread();
}

void VLInterestController::viewWillAppear(bool animated) {
  VLViewController::viewWillAppear(animated);
  VLVFWUnread::shared().pullUnread();
}

void VLInterestController::viewDidAppear(bool animated) {
  VLViewController::viewDidAppear(animated);
  // The hint appears only if location access is denied and there are no cards to swipe. has_alert
  // is set before the alert opens, so coming back to the tab doesn't show it again.
  if (device::LocationManager::authorization_status() !=
          device::LocationAuthorizationStatus::kDenied ||
      !data_sources.empty() || has_alert) {
    return;
  }
  has_alert = true;
  vl_alert(*this, std::string("Your location is disabled"),
           std::string("Please enable your location service to use this feature"),
           {"Cancel", "Settings"},
           {nullptr, [](ui::AlertAction&) { VLManager::shared().gotoSetting(); }});
}

// ---- the card list ----

void VLInterestController::retryAfter(double seconds) {
  // A waiting retry is not cancelled but outdated: the task remembers its number and leaves if the
  // counter has moved on. If retry 5 is waiting and getMatchs raises the counter to 6, task 5
  // wakes up and does nothing.
  const uint64_t generation = ++retry_generation_;
  retry_pending_ = true;
  retry_seconds_ = seconds;
  std::weak_ptr<VLInterestController> weak = weakOf(this);
  VLThread::shared().delay_main(seconds, [weak, generation] {
    auto s = weak.lock();
    if (!s || s->retry_generation_ != generation) return;
    s->retry_pending_ = false;
    s->getMatchs();
  });
}

// Fetches more members and adds them behind the ones in the stack. One request runs at a time;
// calls made meanwhile are dropped, which lets swipes, retries and location updates all call it
// freely.
void VLInterestController::getMatchs() {
  if (is_getting_matchs) return;
  const auto& placemark = VLLocation::shared().getPlacemark();
  if (!placemark) return;
  is_getting_matchs = true;
  // This request decides the next retry; an earlier one waiting is dropped.
  ++retry_generation_;
  retry_pending_ = false;
  const auto me = VLUserModel::shared();
  base::ParamMap param;
  param.set("requestLng", placemark->location.coordinate.longitude);
  param.set("requestLat", placemark->location.coordinate.latitude);
  param.set("seek", me ? me->seek : int64_t{0});
  // Shared by the last two callbacks, because the finishing one isn't told how the request ended.
  // It relies on the error callback running first.
  auto failed = std::make_shared<bool>(false);
  std::weak_ptr<VLInterestController> weak = weakOf(this);
  VLRequest::shared().get(
      VLURL::matchList(), param, false,
      [weak](const base::Json& result) {
        auto s = weak.lock();
        if (!s) return;
        // Any answer ends the run of failures, even one that brings no new member.
        s->fail_delay_.reset();
        auto fresh = VLMatchModel::parser(result);
        // Leaves out members who were already swiped away or are still in the stack, as the server
        // may send them again.
        std::erase_if(fresh, [&](const std::shared_ptr<VLMatchModel>& m) {
          return s->left_.count(m->userId) != 0 ||
                 std::any_of(s->data_sources.begin(), s->data_sources.end(),
                             [&](const auto& d) { return d->userId == m->userId; });
        });
        // Tested after the filtering, so an answer with only known members counts as empty and the
        // empty delay keeps advancing.
        if (!fresh.empty()) s->empty_delay_.reset();
        s->data_sources.insert(s->data_sources.end(), fresh.begin(), fresh.end());
        s->dealWithTMD();
      },
      [weak, failed](const base::Error&) {
        *failed = true;
        if (auto s = weak.lock()) s->retryAfter(s->fail_delay_.next());
      },
      [weak, failed] {
        auto s = weak.lock();
        if (!s) return;
        // Cleared on success and failure alike; otherwise no later request could start. An empty
        // stack then asks again after the empty delay, but not after a failure, which has already
        // planned its own retry.
        s->is_getting_matchs = false;
        if (!*failed && s->data_sources.empty()) s->retryAfter(s->empty_delay_.next());
      });
}

// Sends a like for the front member, so it must run before afterCardLeft removes that entry.
void VLInterestController::requestForLike() {
  VLTabBarController::reviewStar();
  if (data_sources.empty()) return;
  // The reply arrives when the member has already left data_sources, so the callback keeps the
  // model itself for the match popup.
  auto model = data_sources.front();
  std::weak_ptr<VLInterestController> weak = weakOf(this);
  VLRequest::shared().postB(
      VLURL::likeUser(), base::ParamMap{{"concernUserId", model->userId}},
      [weak, model](const base::Json& result) {
        auto s = weak.lock();
        if (!s || !result.is_object()) return;
        // A "pair" that is missing or not a boolean counts as no match; get<bool> is reached only
        // for a real boolean.
        auto pair = result.find("pair");
        if (pair != result.end() && pair->is_boolean() && pair->get<bool>()) {
          s->matchWithUser(model);
        }
      },
      nullptr, nullptr);
}

// Reports the front member as seen and ignores the outcome. Like requestForLike it reads the front
// entry, so it has to come before the card leaves.
void VLInterestController::requestForUnlike() {
  if (data_sources.empty()) return;
  VLRequest::shared().postB(VLURL::hasCheck(),
                            base::ParamMap{{"viewUserId", data_sources.front()->userId}}, nullptr,
                            nullptr, nullptr);
}

void VLInterestController::clickLike() {
  if (data_sources.empty() || !top_vieu) return;
  if (!VLManager::shared().network()) {
    vl_showText(*view(), std::string(kVLNetworkUnavailable));
    return;
  }
  // The request goes first because clickAnimation ends in afterCardLeft, which drops the front
  // member; the other way round the like would go to the next one.
  requestForLike();
  clickAnimation(std::numbers::pi / 4);
  addAnimationForView(*likee_butn);
}

void VLInterestController::clickUnlike() {
  if (data_sources.empty() || !top_vieu) return;
  if (!VLManager::shared().network()) {
    vl_showText(*view(), std::string(kVLNetworkUnavailable));
    return;
  }
  requestForUnlike();
  clickAnimation(-std::numbers::pi / 4);
  addAnimationForView(*unlikee_butn);
}

// ---- popup, gift, likes and matches ----

void VLInterestController::matchWithUser(const std::shared_ptr<VLMatchModel>& model) {
  // showFor may give no popup, in which case the match is not shown.
  auto popup =
      popup_.showFor(std::static_pointer_cast<VLInterestController>(shared_from_this()));
  if (popup) popup->setModel(model);
}

void VLInterestController::clickChat() {
  auto popup = match_vieu();
  if (!popup || !popup->model) return;
  // The profile is built from the popup's model before clickFindMore closes the popup.
  auto model = VLProfileModel(*popup->model);
  VLChatWithMember(*this, model);
  clickFindMore();
}

void VLInterestController::clickFindMore() { popup_.clickFindMore(); }

void VLInterestController::clickGift() {
  if (data_sources.empty()) return;
  const VLMatchGiftSheet& sheet = giftSheet();
  if (!sheet) return;
  // The sheet gets the front member's id and the screen area without the bottom inset and a
  // further 49 points.
  sheet(*this, data_sources.front()->userId,
        ui::Rect{0, 0, VLScreenWidth(), VLScreenHeight() - VLBottomInset() - 49});
}

void VLInterestController::gotoResultVC() {
  if (auto nav = navigationController())
    nav->pushViewController(std::make_shared<VLMatchResultController>(), true);
}

void VLInterestController::hasGetUnread() {
  const auto& unread = VLVFWUnread::shared();
  // Likes and matches are added into one total, shown on the message button and the tab and passed
  // to VLPush. A total of 0 clears the tab's badge by passing no value instead of the text "0".
  const int64_t total = unread.likeUnreadCount() + unread.matchUnreadCount();
  msg_butn->badge(total);
  VLPush::shared().setMl(total);
  if (auto nav = navigationController()) {
    nav->tabBarItem()->setBadgeValue(total != 0 ? std::optional(std::to_string(total))
                                                : std::nullopt);
  }
}

void VLInterestController::blockUser(const std::string& user_id) {
  if (user_id.empty()) return;
  auto it = std::find_if(data_sources.begin(), data_sources.end(),
                         [&](const auto& m) { return m->userId == user_id; });
  // A member who isn't in the stack needs no change here.
  if (it == data_sources.end()) return;
  data_sources.erase(it);
  // The cards are matched to the shortened list at once, whichever position the blocked member
  // had. New members are requested only when nobody is left.
  dealWithTMD();
  if (data_sources.empty()) getMatchs();
}

// ---- the stack ----

std::shared_ptr<VLInterUserView> VLInterestController::addCard(const ui::Rect& rect, size_t entry,
                                                               const ui::View* below) {
  auto card = ui::make<VLInterUserView>(rect);
  // The card goes directly under `below`, which keeps the order panel, top, middle, bottom from
  // front to back.
  view()->insertSubviewBelow(card, below);
  card->layer().setCornerRadius(S(22));
  // at() throws if the entry is missing, so callers check the list's length before they add a
  // card.
  card->setModel(data_sources.at(entry));
  auto pan = std::make_shared<ui::PanGestureRecognizer>();
  pan->addTarget(std::static_pointer_cast<VLInterestController>(shared_from_this()),
                 &VLInterestController::p_panForIV);
  // A card gets its recognizer when it is made, while it may still be at the bottom, so nothing
  // has to be attached when it moves up. The handler works on top_vieu, whichever card that is by
  // then.
  card->addGestureRecognizer(pan);
  return card;
}

void VLInterestController::addTopView() { top_vieu = addCard(top_rect, 0, infos_vieu.get()); }
void VLInterestController::addMidView() { mid_vieu = addCard(mid_rect, 1, top_vieu.get()); }
void VLInterestController::addDownView() { btom_vieu = addCard(down_rect, 2, mid_vieu.get()); }

// Brings the cards in line with data_sources: existing cards take their entry's model and missing
// ones are created. The order top, middle, bottom matters, since a new card is inserted under the
// one before it.
void VLInterestController::dealWithTMD() {
  const size_t n = data_sources.size();
  infos_vieu->setAlpha(n > 0 ? 1 : 0);
  if (n > 0) {
    infos_vieu->setModel(data_sources[0]);
    if (top_vieu) {
      top_vieu->setModel(data_sources[0]);
    } else {
      addTopView();
    }
  }
  if (n > 1) {
    if (mid_vieu) {
      mid_vieu->setModel(data_sources[1]);
    } else {
      addMidView();
    }
  }
  if (n > 2) {
    if (btom_vieu) {
      btom_vieu->setModel(data_sources[2]);
    } else {
      addDownView();
    }
  }
  // Cards without an entry are hidden, not removed, and reused when members arrive. With one
  // member left only the top card shows.
  if (top_vieu) top_vieu->setHidden(n == 0);
  if (mid_vieu) mid_vieu->setHidden(n < 2);
  if (btom_vieu) btom_vieu->setHidden(n < 3);
}

void VLInterestController::p_panForIV(ui::PanGestureRecognizer& pan) {
  if (!top_vieu) return;
  const ui::Point L = pan.locationInView(view().get());
  const double W = VLScreenWidth();
  switch (pan.state()) {
    case ui::GestureRecognizer::State::Began: {
      const ui::Point P = pan.locationInView(top_vieu.get());
      p_isUpArea = P.y < top_vieu->bounds().height() / 2;
      // The anchor moves to the touched spot as a fraction of the card: a touch 72 points into a
      // 288-point card gives 0.25. Moving the anchor would shift the card, so its frame is set
      // again right after.
      top_vieu->setAnchorPoint({P.x / top_rect.width(), P.y / top_rect.height()});
      top_vieu->setFrame(top_rect);
      p_startPoint = L;
      return;
    }
    case ui::GestureRecognizer::State::Changed: {
      // The centre is where the anchor sits, so the grabbed spot stays under the finger.
      top_vieu->setCenter(L);
      const double dx = L.x - p_startPoint.x;
      // Grows from 0 to 1 over the first 100 points of sideways travel, in either direction, and
      // drives the cards behind.
      const double r = std::min(std::fabs(dx) / 100, 1.0);
      // A drag across the full screen width turns the card by pi / 10, or 18 degrees. Held by its
      // lower half it turns the other way, as a sheet of paper would.
      const double angle = (p_isUpArea ? dx : -dx) * std::numbers::pi / (W * 10);
      top_vieu->setTransform(ui::AffineTransform::rotation(angle));
      // At r = 1 the middle card's design frame goes from 54, 84, 266 wide to 43, 88, 288 wide,
      // which is the top card's place, so it is already there when the top card leaves.
      auto grown = [&](const ui::Rect& rest) {
        return ui::Rect{rest.x() - S(11) * r, rest.y() + S(4) * r, rest.width() + S(22) * r,
                        rest.height()};
      };
      if (mid_vieu) mid_vieu->setFrame(grown(mid_rect));
      if (btom_vieu) btom_vieu->setFrame(grown(down_rect));
      return;
    }
    // Any other state, a cancelled gesture included, ends the drag and decides where the card
    // goes.
    default:
      break;
  }
  // Without a network the card springs back, so no member is lost to a swipe that couldn't be
  // sent.
  if (!VLManager::shared().network()) {
    vl_showText(*view(), std::string(kVLNetworkUnavailable));
    p_allReset();
    return;
  }
  const double dx = L.x - p_startPoint.x;
  const double vx = pan.velocityInView(view().get()).x;
  // Distance and speed must agree in direction. A card pulled far to the right but moving back to
  // the left on release is reset. Only the distance is scaled to the screen.
  if (dx < -S(kThrowDistance) && vx < -kThrowSpeed) {
    p_disapperToLeft();
  } else if (dx > S(kThrowDistance) && vx > kThrowSpeed) {
    p_disappearToRight();
  } else {
    p_allReset();
  }
}

void VLInterestController::p_disapperToLeft() {
  const ui::Point C = top_vieu->center();
  requestForUnlike();
  addAnimationForView(*unlikee_butn);
  p_animationToCenter({C.x - VLScreenWidth(), C.y});
}

void VLInterestController::p_disappearToRight() {
  const ui::Point C = top_vieu->center();
  requestForLike();
  addAnimationForView(*likee_butn);
  p_animationToCenter({C.x + VLScreenWidth(), C.y});
}

void VLInterestController::moveRolesUp(const std::shared_ptr<VLInterUserView>& leaving,
                                       size_t count) {
  // Runs inside the animation block, so these changes are animated. count still includes the
  // leaving member: the panel stays only if it was above 1.
  infos_vieu->setAlpha(count > 1 ? 1 : 0);
  leaving->setAlpha(0);
  if (mid_vieu) mid_vieu->setFrame(top_rect);
  if (btom_vieu) btom_vieu->setFrame(mid_rect);
  // The roles shift from the front backwards; the other order would overwrite mid_vieu before it
  // became the top card. The bottom role ends up empty, ready for addDownView.
  top_vieu = mid_vieu;
  mid_vieu = btom_vieu;
  btom_vieu.reset();
}

void VLInterestController::p_animationToCenter(ui::Point target) {
  auto leaving = top_vieu;
  if (!leaving) return;
  // Taken before afterCardLeft shortens the list, so both the animation and the refill decision
  // use the old length.
  const size_t n = data_sources.size();
  std::weak_ptr<VLInterestController> weak = weakOf(this);
  ui::animate(
      0.5,
      [weak, leaving, target, n] {
        auto s = weak.lock();
        if (!s) return;
        s->moveRolesUp(leaving, n);
        leaving->setCenter(target);
      },
      // The view holds the card until its flight ends; the animation, kept on the card, holds
      // it only weakly.
      [gone = std::weak_ptr(leaving)](bool) {
        if (auto card = gone.lock()) card->removeFromSuperview();
      });
  // Must follow the role change in the animation block: addDownView puts its card under mid_vieu
  // and fills btom_vieu, which moveRolesUp has just cleared.
  afterCardLeft(n);
}

void VLInterestController::clickAnimation(double angle) {
  auto leaving = top_vieu;
  if (!leaving) return;
  const size_t n = data_sources.size();
  const ui::Rect before = leaving->frame();
  // Puts the pivot far below the card, so it swings out sideways instead of spinning in place. A
  // 400-point card on an 800-point screen gets 2, one card height under its lower edge. The max
  // avoids a division by zero.
  leaving->setAnchorPoint({0.5, VLScreenHeight() / std::max(before.height(), 1.0)});
  leaving->setFrame(before);
  std::weak_ptr<VLInterestController> weak = weakOf(this);
  ui::animate(
      0.8,
      [weak, leaving, angle, n] {
        auto s = weak.lock();
        if (!s) return;
        s->moveRolesUp(leaving, n);
        leaving->setTransform(ui::AffineTransform::rotation(angle));
      },
      [gone = std::weak_ptr(leaving)](bool) {
        if (auto card = gone.lock()) card->removeFromSuperview();
      });
  afterCardLeft(n);
}

void VLInterestController::afterCardLeft(size_t count) {
  if (!data_sources.empty()) {
    // Remembered before the entry is erased, so that getMatchs can filter this member out of later
    // answers.
    left_.insert(data_sources.front()->userId);
    data_sources.erase(data_sources.begin());
  }
  // count is the length before the swipe, so the next request starts when at most one member is
  // left, before the stack runs dry.
  if (count <= 2) getMatchs();
  if (!data_sources.empty()) infos_vieu->setModel(data_sources.front());
  // The third entry needs a new bottom card. With fewer left the place stays empty until
  // dealWithTMD fills it from the next answer.
  if (data_sources.size() >= 3) addDownView();
}

void VLInterestController::p_allReset() {
  std::weak_ptr<VLInterestController> weak = weakOf(this);
  auto top = top_vieu;
  ui::animateSpring(
      0.5, 0, 0.6, 0.5, ui::AnimationOptions::None,
      [weak] {
        auto s = weak.lock();
        if (!s) return;
        if (s->top_vieu) {
          // The rotation is undone before the frame is set, because a frame doesn't describe a
          // rotated view's position reliably.
          s->top_vieu->setTransform(ui::AffineTransform::identity());
          s->top_vieu->setFrame(s->top_rect);
        }
        if (s->mid_vieu) s->mid_vieu->setFrame(s->mid_rect);
        if (s->btom_vieu) s->btom_vieu->setFrame(s->down_rect);
      },
      [weak_top = std::weak_ptr(top)](bool) {
        auto top = weak_top.lock();
        if (!top) return;
        const ui::Rect frame = top->frame();
        // The anchor returns to the middle only after the spring has ended, and the frame is put
        // back so the card doesn't jump.
        top->setAnchorPoint({0.5, 0.5});
        top->setFrame(frame);
      });
}

void VLInterestController::addAnimationForView(ui::View& target) {
  auto bounce = ui::KeyframeAnimation::withKeyPath("transform.scale");
  // Fractions of the 0.5 seconds: the button is largest at 0.125 s, smallest at 0.375 s and back
  // to its own size at the end.
  bounce->keyTimes = {0, 0.25, 0.75, 1};
  bounce->values = {1.0, 1.1, 0.9, 1.0};
  bounce->duration = 0.5;
  target.layer().addAnimation(*bounce, "anim");
}
