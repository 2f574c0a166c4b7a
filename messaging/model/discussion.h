// KSDiscussion: a discussion (an ad-hoc group) as the messaging client returns it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Holds one discussion as a plain record whose fields are public, so a caller may change them
// after the factory has filled them. Nothing is checked on the way in: an absent id, name, creator
// or member list stays absent, and an invite status other than the two constants is stored as
// given.
class KSDiscussion {
 public:
  static constexpr int32_t kInviteOpen = 0;
  static constexpr int32_t kInviteClosed = 1;

  static std::shared_ptr<KSDiscussion> initWithDiscussionId(
      std::optional<std::string> discussionId, std::optional<std::string> discussionName,
      std::optional<std::string> creatorId, int32_t conversationType,
      std::optional<std::vector<std::string>> memberIdList, int32_t inviteStatus,
      int32_t msgNotificationStatus) {
    auto d = std::make_shared<KSDiscussion>();
    d->discussionId = std::move(discussionId);
    d->discussionName = std::move(discussionName);
    d->creatorId = std::move(creatorId);
    d->conversationType = conversationType;
    d->memberIdList = std::move(memberIdList);
    d->inviteStatus = inviteStatus;
    d->pushMessageNotificationStatus = msgNotificationStatus;
    return d;
  }

  std::optional<std::string> discussionId;
  std::optional<std::string> discussionName;
  std::optional<std::string> creatorId;
  // An absent list and an empty one stay distinguishable, so test for presence before reading the
  // members.
  std::optional<std::vector<std::string>> memberIdList;
  int32_t inviteStatus = 0;  // 0 open (members may invite), 1 closed
  int32_t conversationType = 0;
  int32_t pushMessageNotificationStatus = 0;
};
