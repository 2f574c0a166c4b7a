// Deletions beyond a plain local delete: clearing a conversation's stored messages (with the
// store compacted and the rest of the process told) and the remote delete that also removes the
// local copies.
#include "messaging/client/ks_im_client.h"
#include "messaging/infra/fw_log.h"
#include "platform/base/notification_center.h"

namespace {

constexpr char kClearedNotification[] = "KNotificationclearTheConversationMessages";
constexpr int kCodeBadArgument = 33003;
constexpr int kCodeStoreFailure = 33002;

}  // namespace

void KSIMClient::deleteMessages(uint64_t conversationType, const std::string& targetId,
                                KSVoidBlock success, KSErrorBlock error) {
  KSFwLog::log(KSLogLevelV, KSLogTypeDEB, kSourceTag, "%s",
               {base::Json("-[KSIMClient deleteMessages:targetId:success:error:]")});
  if (targetId.empty() || !isValidConversationType(conversationType)) {
    if (error) error(kCodeBadArgument);
    return;
  }
  // On the send queue, so the clear comes after every message queued for sending before it.
  send_queue_->post(
      [this, conversationType, targetId, success = std::move(success), error = std::move(error)] {
        // Only a clear whose compaction completed counts: the deleted text must not stay in the
        // file.
        if (!engine_->clear_msgs(targetId, static_cast<int32_t>(conversationType), true)) {
          if (error) error(kCodeStoreFailure);
          return;
        }
        base::NotificationCenter::shared().post(
            kClearedNotification, nullptr,
            base::Json{{"conversationType", conversationType}, {"targetId", targetId}});
        if (success) success();
      });
}

void KSIMClient::deleteRemoteMessage(uint64_t conversationType, const std::string& targetId,
                                     const std::vector<std::shared_ptr<KSMessage>>& messages,
                                     KSVoidBlock success, KSErrorBlock error) {
  deleteMessages(conversationType, targetId, messages, true, std::move(success), std::move(error));
}
