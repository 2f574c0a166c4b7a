// The root screen of the "I-match" tab: members to match with as a stack of up to three cards,
// thrown left to pass or right to like (or passed and liked with the buttons), the match popup
// when a like is mutual, the gift sheet for the top card's member, and the way to the likes and
// matches screen with the unread likes and matches on its button and on the tab.
//   The card list is fetched once a position is known; a failed fetch is retried after 5 s and
//   an empty list after 20 s, the first few times, then at growing intervals up to a cap, with
//   one retry waiting at a time.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/discovery/match_cards.h"
#include "app/discovery/matched_view.h"
#include "app/foundation/retry.h"
#include "app/ui/view_controller.h"
#include "platform/base/notification_center.h"
#include "platform/ui/activity_indicator.h"
#include "platform/ui/gesture.h"

// Shows the gift sheet for a member over the match finder; installed by the gifts part (the gift
// button does nothing without one).
using VLMatchGiftSheet = std::function<void(ui::ViewController& screen, const std::string& user_id,
                                            const ui::Rect& frame)>;
void VLSetMatchGiftSheet(VLMatchGiftSheet show);

class VLInterestController : public VLViewController {
 public:
  static constexpr double kFailRetrySeconds = 5;
  static constexpr double kFailRetryCapSeconds = 60;
  static constexpr double kEmptyRetrySeconds = 20;
  static constexpr double kEmptyRetryCapSeconds = 160;

  ~VLInterestController() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  const char* className() const override { return "VLInterestController"; }

  // The stack.
  std::vector<std::shared_ptr<VLMatchModel>> data_sources;
  std::shared_ptr<VLInterUserView> top_vieu, mid_vieu, btom_vieu;
  ui::Rect top_rect, mid_rect, down_rect;
  std::shared_ptr<VLInterView> infos_vieu;
  bool p_isUpArea = false;
  ui::Point p_startPoint;

  // The screen.
  std::shared_ptr<VLButton> msg_butn;
  std::shared_ptr<ui::ActivityIndicatorView> ind;
  std::shared_ptr<VLThrottleButton> unlikee_butn, likee_butn;
  std::shared_ptr<VLButton> center_butn;
  bool is_getting_matchs = false;
  bool has_alert = false;
  const std::shared_ptr<VLMatchedView>& match_vieu() const { return popup_.match_vieu(); }

  void getMatchs();
  void requestForLike();
  void requestForUnlike();
  void clickLike();
  void clickUnlike();
  void matchWithUser(const std::shared_ptr<VLMatchModel>& model);
  void clickChat();
  void clickFindMore();
  void clickGift();
  void gotoResultVC();
  void hasGetUnread();
  void blockUser(const std::string& user_id);

  void addTopView();
  void addMidView();
  void addDownView();
  void dealWithTMD();
  void p_panForIV(ui::PanGestureRecognizer& pan);
  void p_disapperToLeft();
  void p_disappearToRight();
  void p_animationToCenter(ui::Point target);
  void p_allReset();
  void clickAnimation(double angle);
  void addAnimationForView(ui::View& view);

  // Seconds until the waiting retry of the card list, or a negative number when none waits.
  double retryDelay() const { return retry_pending_ ? retry_seconds_ : -1; }

 private:
  std::shared_ptr<VLInterUserView> addCard(const ui::Rect& rect, size_t entry,
                                           const ui::View* below);
  // The cards move up one place in the animation being recorded; the leaving card stays held.
  void moveRolesUp(const std::shared_ptr<VLInterUserView>& leaving, size_t count);
  // After the top card left: asks for more when short, drops entry 0, shows the next.
  void afterCardLeft(size_t count);
  // Replaces any waiting retry of the card list.
  void retryAfter(double seconds);

  // Members whose card left: a card list request can overtake the like or pass sent just
  // before it, and the server would deal the member again.
  std::set<std::string> left_;
  VLMatchPopup popup_;
  VLRetryDelay fail_delay_{kFailRetrySeconds, kFailRetryCapSeconds};
  VLRetryDelay empty_delay_{kEmptyRetrySeconds, kEmptyRetryCapSeconds};
  uint64_t retry_generation_ = 0;
  bool retry_pending_ = false;
  double retry_seconds_ = 0;
  base::ObserverToken location_token_, block_token_, unread_token_;
};
