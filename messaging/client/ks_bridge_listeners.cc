/*
 * Turns the engine's answers into calls of the client's success and error blocks, converting
 * engine records into model objects on the way. The engine gets a raw pointer to a listener, and
 * the acknowledgement, record and send listeners delete themselves once their answer is delivered,
 * so they must be created with new and answered once. Blocks may be empty and are tested before
 * each call. Discussion changes can take a second request for the full record, and send results
 * move to the caller's queue before the message is updated.
 */
#include "messaging/client/ks_bridge_listeners.h"

#include "messaging/client/ks_im_client.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/infra/fw_log.h"
#include "platform/base/run_loop.h"

namespace {

// KSSendMessageListener writes these into the message's sentStatus; KSSendMessageExListener leaves
// that field alone.
constexpr uint32_t kSentStatusFailed = 20;
constexpr uint32_t kSentStatusSent = 30;

// Texts joined by "\n" into their parts; an empty text is one empty part.
std::vector<std::string> SplitLines(const std::string& text) {
  // "a\nb" gives {"a", "b"}, and "a\n" gives {"a", ""}. Since an empty text still yields one part,
  // a caller for whom empty means "none" has to test for it first.
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find('\n', start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// A failed send while a network is reachable restarts the reconnect attempts (main loop).
void RestartRetryAfterFailedSend(KSIMClient& client) {
  // The client is captured by reference and must still exist when the task runs. The network
  // status is read at that time, not when the send failed.
  client.postToMain([&client] {
    if (client.getCurrentNetworkStatus() == 0) return;
    client.stopRetry();
    client.startRetry();
  });
}

// The queue the caller named, or the main run loop when it named none.
base::Executor& QueueOr(base::Executor* queue) {
  return queue != nullptr ? *queue : static_cast<base::Executor&>(base::RunLoop::main());
}

}  // namespace

// --- Acknowledgements. ---

void KSPublishAckListener::OnComplete(int32_t code, const std::string&, int64_t) {
  // Code 0 is success and any other code goes to the error block unchanged. The block is called
  // before the delete because it is a member of this object.
  if (code == 0) {
    if (success_) success_();
  } else if (error_) {
    error_(code);
  }
  delete this;
}

void KSClearHistoryMessageListener::OnComplete(int32_t code, int64_t) {
  if (code == 0) {
    if (success_) success_();
  } else if (error_) {
    error_(code);
  }
  delete this;
}

void KSUploadVoIPDeviceTokenListener::OnComplete(int32_t code, const std::string&) {
  // Code 24002 counts as success here, just like 0.
  if (code == 0 || code == 24002) {
    if (success_) success_();
  } else if (error_) {
    error_(code);
  }
  delete this;
}

void KSStatusAckListener::OnComplete(int32_t code, int64_t value) {
  if (code != 0) {
    if (error_) error_(code);
  } else if (success_) {
    // The engine's value is inverted for the caller: 0 becomes 1, and any other value becomes 0.
    success_(value == 0 ? 1 : 0);
  }
  delete this;
}

void KSBlackListStatusListener::OnComplete(int32_t code, int64_t value) {
  if (code != 0) {
    if (error_) error_(code);
  } else if (success_) {
    // Unlike KSStatusAckListener, the engine's value is passed on as it is, only narrowed to int.
    success_(static_cast<int>(value));
  }
  delete this;
}

void KSGetVoIPMediaChannelInfoListener::OnComplete(int32_t code, const std::string& text) {
  // Success needs both code 0 and a non-empty text, so the success block can rely on having
  // channel information.
  if (code != 0 || text.empty()) {
    if (error_) error_(code);
  } else if (success_) {
    success_(text);
  }
  delete this;
}

void KSGetUploadTokenListener::OnComplete(int32_t code, const std::string& text) {
  // The holder receives failures as well as successes and has to examine the code itself.
  if (holder_) holder_->onGetUploadTokenCode(code, text);
  delete this;
}

void KSGetDownloadURLListener::OnComplete(int32_t code, const std::string& text) {
  if (holder_) holder_->onGetDownloadURLCode(code, text);
  delete this;
}

// --- Record conversions. ---

void KSUserInfoOutputListener::OnSuccess(const std::string& user_id, const std::string& name,
                                         const std::string& portrait_uri) {
  if (success_) success_(KSUserInfo::initWithUserId(user_id, name, portrait_uri));
  delete this;
}

void KSUserInfoOutputListener::OnError(int32_t code) {
  if (error_) error_(code);
  delete this;
}

// The engine sends the member ids as one text joined by newlines: "alice\nbob" becomes the list
// {"alice", "bob"}.
std::shared_ptr<KSDiscussion> KSDiscussionInfoListener::discussionOf(
    const KeshCloud::CDiscussionRecord& record) {
  return KSDiscussion::initWithDiscussionId(record.id, record.name, record.admin_id,
                                            record.category, SplitLines(record.member_ids),
                                            record.invite_status, record.block_push);
}

void KSDiscussionInfoListener::OnSuccess(const KeshCloud::CDiscussionRecord* records, int count) {
  if (success_) {
    if (records != nullptr && count > 0) {
      // The request names one discussion, so only the first record is used.
      success_(discussionOf(records[0]));
    } else if (error_) {
      // An answer without a record names no discussion.
      error_(KeshCloud::kCodeNaviBadData);
    }
  }
  delete this;
}

void KSDiscussionInfoListener::OnError(int32_t code) {
  if (error_) error_(code);
  delete this;
}

void RequestDiscussionInfo(KSIMClient& client, const std::string& discussionId,
                           KSDiscussionBlock success, KSErrorBlock error) {
  // Ownership passes to the listener itself, which is deleted in OnSuccess or OnError.
  client.engine().discussion_info(discussionId,
                                  new KSDiscussionInfoListener(std::move(success), std::move(error)));
}

namespace {

// The discussion fetched on the discussion queue; its answer reaches `success` or `error`, and
// then `done` (the waiting listener deletes itself there).
void FetchOnDiscussionQueue(KSIMClient& client, const std::string& id, KSDiscussionBlock success,
                            KSErrorBlock error, std::function<void()> done) {
  // The blocks are copied into the task, so they stay valid after `done` has deleted the listener
  // they came from. The client is held by reference and must outlive the task.
  client.discussionQueue().post([&client, id, success, error, done] {
    RequestDiscussionInfo(
        client, id,
        [success, done](std::shared_ptr<KSDiscussion> discussion) {
          if (success) success(std::move(discussion));
          // Both wrappers end with `done`, and both are always set, so an answer without a record
          // also reaches it, through the error wrapper. The waiting listener is thus released once
          // whatever the outcome.
          done();
        },
        [error, done](int code) {
          if (error) error(code);
          done();
        });
  });
}

}  // namespace

void KSCreateDiscussionListener::OnSuccess(const std::string& discussion_id) {
  // The engine answers with just an id, while the caller expects a whole KSDiscussion. The
  // listener stays alive during the second request and is deleted by the callback passed here.
  FetchOnDiscussionQueue(client_, discussion_id, success_, error_, [this] { delete this; });
}

void KSCreateDiscussionListener::OnError(int32_t code) {
  if (error_) error_(code);
  delete this;
}

void KSOperateDiscussionListener::OnComplete(int32_t code, const std::string&, int64_t) {
  if (code != 0) {
    if (error_) error_(code);
    delete this;
    return;
  }
  // Only adding or removing members changes the list the caller needs back, so those two fetch the
  // discussion again. Other operations succeed at once with a null discussion.
  if (operation_ != kAddMembers && operation_ != kRemoveMember) {
    if (success_) success_(nullptr);
    delete this;
    return;
  }
  FetchOnDiscussionQueue(client_, discussion_id_, success_, error_, [this] { delete this; });
}

void KSChatRoomInfoListener::OnSuccess(int32_t total_members,
                                       const KeshCloud::CChatroomMemberRecord* records,
                                       int count) {
  auto info = std::make_shared<KSChatRoomInfo>();
  info->targetId = room_id_;
  info->memberOrder = KSChatRoomInfo::kOrderAscending;
  info->totalMemberCount = total_members;
  // Members are listed only if an order was requested. With order_ 0 the caller gets the total and
  // an empty array; with 1 the array is marked ascending, and with any other value descending. The
  // records keep the engine's sequence, as nothing is sorted here.
  if (records != nullptr && count > 0 && order_ != 0) {
    info->memberOrder =
        order_ == 1 ? KSChatRoomInfo::kOrderAscending : KSChatRoomInfo::kOrderDescending;
    for (int i = 0; i < count; ++i) {
      auto member = std::make_shared<KSChatRoomMemberInfo>();
      member->userId = records[i].user_id;
      member->joinTime = records[i].join_time;
      info->memberInfoArray.push_back(std::move(member));
    }
  }
  if (success_) success_(std::move(info));
  delete this;
}

void KSChatRoomInfoListener::OnError(int32_t code) {
  if (error_) error_(code);
  delete this;
}

void KSBlacklistInfoListener::OnSuccess(const std::string& user_ids) {
  if (success_) {
    // An empty text means nobody is listed and becomes nullopt; SplitLines would have turned it
    // into a list holding one empty id.
    success_(user_ids.empty() ? std::nullopt
                              : std::optional<std::vector<std::string>>(SplitLines(user_ids)));
  }
  delete this;
}

void KSBlacklistInfoListener::OnError(int32_t code) {
  if (error_) error_(code);
  delete this;
}

void KSPushSettingOperationListener::OnSuccess(const std::string& text, int64_t number) {
  // An empty text reaches the caller as nullopt, while the number is passed on in either case.
  if (success_) success_(text.empty() ? std::nullopt : std::optional<std::string>(text), number);
  delete this;
}

void KSPushSettingOperationListener::OnError(int32_t code) {
  if (error_) error_(code);
  delete this;
}

void KSHistoryMessageListener::OnSuccess(const KeshCloud::CMessageInfo* records, int count,
                                         int64_t, bool has_more) {
  if (success_) {
    std::vector<std::shared_ptr<KSMessage>> messages;
    // A null record array is treated as empty, so the success block still runs, with no messages
    // and the engine's has_more.
    for (int i = 0; records != nullptr && i < count; ++i) {
      std::shared_ptr<KSMessage> message = client_.cMessageInfo2KSMessage(records[i]);
      // Messages from this history answer are handed over without extra text or read receipt
      // details, whatever the conversion filled in.
      message->extra.clear();
      message->readReceiptInfo.reset();
      messages.push_back(std::move(message));
    }
    success_(std::move(messages), has_more);
  }
  delete this;
}

void KSHistoryMessageListener::OnError(int32_t code) {
  if (error_) error_(code);
  delete this;
}

void KSRTCDataListListener::OnSuccess(const std::pair<std::string, std::string>* pairs,
                                      int count) {
  std::map<std::string, std::string> data;
  // For a repeated key the last pair wins: ("k", "1") followed by ("k", "2") leaves "2".
  for (int i = 0; pairs != nullptr && i < count; ++i) data[pairs[i].first] = pairs[i].second;
  if (success_) success_(std::move(data));
  delete this;
}

void KSRTCDataListListener::OnError(int32_t code) {
  if (error_) error_(code);
  delete this;
}

// --- Sending. ---

KSSendMessageListener::KSSendMessageListener(KSIMClient& client,
                                             std::shared_ptr<KSMessage> message,
                                             std::function<void(int64_t)> success,
                                             std::function<void(int, int64_t)> error,
                                             std::shared_ptr<void> object,
                                             base::Executor* callerQueue)
    : client_(client),
      message_(std::move(message)),
      success_(std::move(success)),
      error_(std::move(error)),
      object_(std::move(object)),
      queue_(callerQueue) {}

void KSSendMessageListener::OnComplete(int32_t code, const std::string& uid, int64_t time_ms) {
  // The engine stores an accepted answer (21502) as sent; the caller hears the same, so a
  // resend never duplicates a message that went out.
  if (code == KeshCloud::kCodeAnswerAccepted) code = KeshCloud::kCodeOk;
  // Tested after the mapping above, so an accepted answer does not restart the reconnect attempts.
  if (code != 0) RestartRetryAfterFailedSend(client_);
  Finish(code, uid, time_ms);
}

// A failure on this side says nothing about the connection, so it skips the reconnect restart and
// goes straight to Finish, with no uid and time 0.
void KSSendMessageListener::OnLocalFailure(int32_t code) { Finish(code, std::string(), 0); }

// Both outcomes end here. The message is changed and the block called in one task on the caller's
// queue, so code on that queue does not see a half-updated message. The listener has to live until
// that task has run, which is why the delete is inside it.
void KSSendMessageListener::Finish(int32_t code, const std::string& uid, int64_t time_ms) {
  QueueOr(queue_).post([this, code, uid, time_ms] {
    const int64_t id = message_ ? message_->messageId : 0;
    if (message_) message_->sentTime = time_ms;
    if (code != 0) {
      if (message_) message_->sentStatus = kSentStatusFailed;
      if (error_) error_(code, id);
    } else {
      if (message_) {
        // The fields are filled in before the success block runs, so a caller that looks at its
        // message from the block finds the uid and the sent status.
        message_->messageUId = uid;
        message_->sentStatus = kSentStatusSent;
      }
      if (success_) success_(id);
    }
    delete this;
  });
}

KSSendMessageExListener::KSSendMessageExListener(
    KSIMClient& client, std::shared_ptr<KSMessage> message,
    std::function<void(std::shared_ptr<KSMessage>)> success,
    std::function<void(int, std::shared_ptr<KSMessage>)> error, base::Executor* callerQueue)
    : client_(client),
      message_(std::move(message)),
      success_(std::move(success)),
      error_(std::move(error)),
      queue_(callerQueue) {}

// Follows the same path as KSSendMessageListener, but hands back the message itself instead of its
// id. On success the uid and time are set first; on failure the message is returned untouched.
void KSSendMessageExListener::OnComplete(int32_t code, const std::string& uid, int64_t time_ms) {
  // The engine stores an accepted answer (21502) as sent; the caller hears the same, so a
  // resend never duplicates a message that went out.
  if (code == KeshCloud::kCodeAnswerAccepted) code = KeshCloud::kCodeOk;
  if (code != 0) RestartRetryAfterFailedSend(client_);
  QueueOr(queue_).post([this, code, uid, time_ms] {
    if (code != 0) {
      if (error_) error_(code, message_);
    } else if (success_) {
      if (message_) {
        message_->messageUId = uid;
        message_->sentTime = time_ms;
      }
      success_(message_);
    }
    delete this;
  });
}

// Stops no upload itself: it only logs an error saying that the app should implement
// cancelUploadMedia:uploadListener:.
void KSUploadMediaStatusListener::cancelUpload() const {
  KSFwLog::log(KSLogLevelE, KSLogTypeMED, "L-media-S",
               "\"error, App应该实现cancelUploadMedia:uploadListener:函数用来上传媒体\"");
}
