// Activity unread counters.
#include "app/discovery/vfw_unread.h"

#include <algorithm>

#include "app/discovery/notifications.h"
#include "app/foundation/request.h"
#include "app/foundation/url.h"
#include "app/foundation/user_model.h"
#include "platform/base/notification_center.h"
#include "platform/base/record.h"

namespace {

std::string signed_in_id() {
  auto member = VLUserModel::shared();
  return member ? member->userId : std::string();
}

}  // namespace

VLVFWUnread& VLVFWUnread::shared() {
  static VLVFWUnread unread;
  return unread;
}

void VLVFWUnread::follow() const {
  const std::string id = signed_in_id();
  if (id == owner_) return;
  counts_ = Counts{};
  owner_ = id;
}

void VLVFWUnread::reset() {
  counts_ = Counts{};
  owner_.clear();
  requesting_ = false;
}

int64_t VLVFWUnread::winkUnreadCount() const { return follow(), counts_.wink; }
int64_t VLVFWUnread::visitUnreadCount() const { return follow(), counts_.visit; }
int64_t VLVFWUnread::collectionUnreadCount() const { return follow(), counts_.collection; }
int64_t VLVFWUnread::matchUnreadCount() const { return follow(), counts_.match; }
int64_t VLVFWUnread::likeUnreadCount() const { return follow(), counts_.like; }
int64_t VLVFWUnread::giftUnreadCount() const { return follow(), counts_.gift; }

int64_t VLVFWUnread::getTotal() const {
  follow();
  return counts_.wink + counts_.visit + counts_.collection + counts_.gift;
}

void VLVFWUnread::setValuesForKeys(const base::Json& d) {
  if (!d.is_object()) return;
  follow();
  auto read = [&d](const char* key, int64_t& out) {
    auto it = d.find(key);
    int64_t v = 0;
    if (it != d.end() && base::record_internal::to_int64(*it, v)) out = std::max<int64_t>(0, v);
  };
  read("winkUnreadCount", counts_.wink);
  read("visitUnreadCount", counts_.visit);
  read("collectionUnreadCount", counts_.collection);
  read("matchUnreadCount", counts_.match);
  read("likeUnreadCount", counts_.like);
  read("giftUnreadCount", counts_.gift);
}

void VLVFWUnread::pullUnread() {
  if (requesting_) return;
  const std::string owner = signed_in_id();
  if (owner.empty()) return;
  requesting_ = true;
  VLRequest::shared().get(
      VLURL::vfwUnreadCount(), std::nullopt, false,
      [this, owner](const base::Json& result) {
        // Counts of a member who has signed out since the pull started are nobody's now.
        if (signed_in_id() != owner || !result.is_object()) return;
        setValuesForKeys(result);
        base::NotificationCenter::shared().post(kVLGetUnread);
      },
      nullptr, [this] { requesting_ = false; });
}
