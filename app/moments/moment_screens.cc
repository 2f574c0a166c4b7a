// Opening authors, reporting and deleting moments, and the screens the feed pushes.
#include "app/moments/moment_screens.h"

#include "app/profiles/profile_route.h"
#include "app/foundation/manager.h"
#include "app/foundation/request.h"
#include "app/foundation/url.h"
#include "app/foundation/user_model.h"
#include "app/moments/comment_controller.h"
#include "app/moments/notifications.h"
#include "app/moments/release_controller.h"
#include "app/ui/toast.h"
#include "platform/base/notification_center.h"
#include "platform/ui/tab_bar_controller.h"

namespace {

// Zero-based, so the tab bar must hold at least five controllers before VLOpenAuthor selects it;
// with four or fewer the selection stays as it is.
constexpr size_t kMeTab = 4;
// Profiles opened from a moment carry no list of origin.
constexpr int64_t kNoSource = -1;

}  // namespace

// Builds a fresh model on each call, so a change made to it later does not reach the moment it was
// filled from.
std::shared_ptr<VLCenterModel> VLMomentAuthor(const VLSquareModel& m) {
  auto model = std::make_shared<VLCenterModel>();
  model->setUserId(m.userId());
  model->userName = m.userName;
  model->avatarImg = m.avatarImg;
  model->avatarImgThumb = m.avatarImgThumb;
  model->age = m.age;
  model->authStatus = m.authStatus;
  return model;
}

void VLOpenAuthor(ui::ViewController& from, const std::string& user_id,
                  std::shared_ptr<VLCenterModel> model) {
  auto me = VLUserModel::shared();
  // An empty signed-in id is ruled out first, because it would otherwise equal an empty `user_id`
  // and count as the member's own.
  if (me && !me->userId.empty() && me->userId == user_id) {
    if (auto tabs = from.tabBarController(); tabs && tabs->viewControllers().size() > kMeTab)
      tabs->setSelectedIndex(kMeTab);
    // Returns even when no tab was selected: the member's own id never falls through to the
    // profile push, and `model` is then unused.
    return;
  }
  VLOpenProfile(from, std::move(model), kNoSource);
}

// `toast_on` must be owned by a shared_ptr, since shared_from_this() is called on it. The
// callbacks hold it weakly, so a pending report neither keeps the view alive nor touches it once
// it is gone.
void VLReportMoment(ui::View& toast_on, const VLSquareModel& m) {
  if (!VLManager::shared().network()) {
    vl_showText(toast_on, "Network Unavailable");
    return;
  }
  // The member is thanked only once the server has kept the report; a refusal shows its reason.
  std::weak_ptr<ui::View> weak = std::static_pointer_cast<ui::View>(toast_on.shared_from_this());
  VLRequest::shared().postB(
      VLURL::reportSquare(),
      base::ParamMap{{"beReportUserId", m.userId()}, {"versesId", m.versesId()}},
      [weak](const base::Json&) {
        if (auto v = weak.lock()) vl_showText(*v, std::string(kVLReportAccepted));
      },
      [weak](const base::Error& error) {
        if (auto v = weak.lock()) vl_showText(*v, error.domain);
      },
      nullptr);
}

void VLDeleteMoment(ui::View& toast_on, const VLSquareModel& m) {
  if (!VLManager::shared().network()) {
    vl_showText(toast_on, "Network Unavailable");
    return;
  }
  // A copy of the id, used by both the request and the notification. Observers may release the
  // moment behind `m` while the notification runs, and the copy stays valid.
  const std::string id = m.versesId();
  VLRequest::shared().delB(VLURL::delSquare(), base::ParamMap{{"versesId", id}}, nullptr, nullptr,
                           nullptr);
  base::NotificationCenter::shared().post(kVLDelSquare, nullptr, id);
}

std::shared_ptr<ui::ViewController> VLMakeReleaseController() {
  return std::make_shared<VLReleaseController>();
}

std::shared_ptr<ui::ViewController> VLMakeCommentController() {
  return std::make_shared<VLCommentController>();
}
