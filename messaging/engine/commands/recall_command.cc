/*
 * Sends one-shot requests about messages and conversations held by the server, then acts on the
 * outcome. Send builds a protobuf request and passes it to SendRequest; Complete looks at the
 * status, updates the local store where that applies and calls the listener if there is one. The
 * commands own themselves: Complete, or Send when no request could be built, ends with delete
 * this, so nothing may touch the object afterwards.
 */
#include "messaging/engine/commands/recall_command.h"

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/engine_util.h"

namespace KeshCloud {
namespace {

constexpr char kRecallTag[] = "recall_msg";
constexpr char kDeleteTag[] = "del_msg";
constexpr char kRemoveTag[] = "remove_remote_conversation";

}  // namespace

// ---------------------------------------------------------------------------------------------
// Recall

void CRecallMessageCommand::Send() {
  int32_t code = 0;
  std::unique_ptr<UpStreamMessage> up = NewRequest<UpStreamMessage>(kRecallTag, &code);
  if (!up) {
    // The reason NewRequest left in code goes out with an empty uid and time 0. This has to come
    // before the delete, since it uses listener_.
    if (listener_ != nullptr && ClaimReport()) listener_->OnComplete(code, std::string(), 0);
    delete this;
    return;
  }
  up->set_classname(object_name_);
  up->set_sessionid(flags_);
  up->set_content(content_);
  if (!push_text_.empty()) up->set_pushtext(push_text_);
  // The recall goes to the member's own id; the content names the conversation.
  const std::string target = user_id();
  SendRequest(Frame::kPublish, "recallMsg", target, 1, *up);
}

void CRecallMessageCommand::Complete() {
  const bool ok = status() == kCodeOk;
  int64_t time = 0;
  if (ok) {
    // A server time of 0 counts as missing and the local clock stands in; 5000 would be used as it
    // is.
    time = server_time() != 0 ? server_time() : CurrentTimeMillis();
  } else {
    ProtocolLog("P-code-C;;;%s;;;%d", kRecallTag, status());
  }
  const std::string& uid = text();
  CMessageStore* store = client() != nullptr ? &client()->Store() : nullptr;
  if (store != nullptr && row_id_ >= 1) {
    store->UpdateSentMessage(row_id_, time, uid, target_id_, category_);
  }
  if (listener_ != nullptr && ClaimReport()) {
    // A failed recall reports the send time held for its row, read after the update above, or 0
    // when there is no store or row_id_ is below 1.
    const int64_t reported =
        ok ? time : (store != nullptr && row_id_ >= 1 ? store->GetMessageSendTime(row_id_) : 0);
    listener_->OnComplete(status(), uid, reported);
  }
  delete this;
}

// ---------------------------------------------------------------------------------------------
// Remote delete

CDeleteMessageCommand::CDeleteMessageCommand(std::string target_id, int32_t category,
                                             const CMessageUidEntry* entries, int count,
                                             bool delete_locally, PublishAckListener* listener)
    : category_(category),
      target_id_(std::move(target_id)),
      delete_locally_(delete_locally),
      listener_(listener) {
  // A null array gives an empty list whatever count says; Send then still issues a request, with
  // no messages in it.
  for (int i = 0; entries != nullptr && i < count; ++i) {
    if (!entries[i].uid.empty()) entries_.push_back(entries[i]);
  }
}

void CDeleteMessageCommand::Send() {
  int32_t code = 0;
  std::unique_ptr<DeleteMsgI> request = NewRequest<DeleteMsgI>(kDeleteTag, &code);
  if (!request) {
    if (listener_ != nullptr && ClaimReport()) listener_->OnComplete(code, std::string(), 0);
    delete this;
    return;
  }
  request->set_type(category_);
  request->set_conversationid(target_id_);
  for (const CMessageUidEntry& entry : entries_) {
    HistoryMsgI* msg = request->add_msgs();
    msg->set_targetid(entry.uid);
    msg->set_time(entry.sent_time);
    // count serves as a direction mark here: 0 for a received message, 1 for a sent one.
    msg->set_count(entry.received ? 0 : 1);
  }
  SendRequest(Frame::kQuery, "delMsg", std::string(), 1, *request);
}

void CDeleteMessageCommand::Complete() {
  if (status() != kCodeOk) {
    ProtocolLog("P-code-C;;;%s;;;%d", kDeleteTag, status());
  } else if (delete_locally_ && !entries_.empty()) {
    client()->Store().DeleteMessagesByUids(entries_, target_id_, category_);
  }
  if (listener_ != nullptr && ClaimReport()) listener_->OnComplete(status(), std::string(), 0);
  delete this;
}

// ---------------------------------------------------------------------------------------------
// Conversation list

void CRemoveRemoteConversationCommand::Send() {
  int32_t code = 0;
  std::unique_ptr<ChannelInfosI> request = NewRequest<ChannelInfosI>(kRemoveTag, &code);
  if (!request) {
    delete this;
    return;
  }
  request->set_page(category_);
  // A local copy stays valid during the call even if the command, and target_id_ with it, is
  // deleted meanwhile.
  const std::string target = target_id_;
  SendRequest(Frame::kQuery, "delRelation", target, 1, *request);
}

void CRemoveRemoteConversationCommand::Complete() {
  if (status() != kCodeOk) ProtocolLog("P-code-C;;;%s;;;%d", kRemoveTag, status());
  delete this;
}

}  // namespace KeshCloud
