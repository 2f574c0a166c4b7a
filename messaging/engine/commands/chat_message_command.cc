/*
 * Pulls a chat room's messages from a given time. Decode saves the batch in one transaction,
 * announces records only after the commit, then moves the room's pull time; Complete checks the
 * room's queue on success and deletes the command.
 */
#include "messaging/engine/commands/chat_message_command.h"

#include <vector>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/commands/engine_client.h"
#include "messaging/engine/store/message_store.h"

namespace KeshCloud {
namespace {

constexpr char kRoomMessageTag[] = "chrm_msg";

}  // namespace

void CChatMessageCommand::Send() {
  int32_t code = 0;
  std::unique_ptr<ChrmPullMsg> request = NewRequest<ChrmPullMsg>(kRoomMessageTag, &code);
  if (!request) {
    delete this;
    return;
  }
  request->set_synctime(pull_time_);
  request->set_count(count_);
  ProtocolLogDetail("P-reason-C;;;chrm_msg;;;time:%lld,count:%d",
                    static_cast<long long>(pull_time_), count_);
  SendRequest(Frame::kQuery, "chrmPull", room_id_, 1, *request);
}

void CChatMessageCommand::Decode() {
  IEngineClient* engine = EngineOf(client());
  HistoryMessagesO answer;
  if (engine == nullptr || !DecodePayload(kRoomMessageTag, &answer)) return;
  const int n = answer.list_size();
  ProtocolLogDetail("P-reason-C;;;chrm_msg;;;time:%lld,size:%d",
                    static_cast<long long>(answer.synctime()), n);
  std::vector<CMessageInfo> reported;
  if (n > 0) {
    const int64_t last_pull = engine->GetChatroomPullTime(room_id_);
    CMessageStore& store = client()->Store();
    store.BeginTransaction();
    for (const DownStreamMessage& message : answer.list()) {
      CMessageInfo record;
      // A record still at -1 after the save is skipped, as a duplicate is; id 0 passes and can be
      // announced.
      record.message_id = -1;
      engine->SaveReceivedMessage(message, &record, false);
      if (record.message_id == -1) continue;
      // A pull from 0 announces all new records. Otherwise, with a last pull at 100, a message
      // sent at 100 is stored silently and one at 101 is announced.
      if (pull_time_ <= 0 || record.sent_time > last_pull) reported.push_back(std::move(record));
    }
    if (!store.CommitTransaction()) {
      // The rows are gone: nothing is announced and the pull time stays, so the room stays
      // pending and the timer pulls it again.
      ProtocolLog("P-code-C;;;chrm_msg;;;%d", kCodeStoreOpenFailed);
      return;
    }
  }
  const int64_t connack_time = engine->GetConnectAckTime();
  const int count = static_cast<int>(reported.size());
  for (int i = 0; i < count; ++i) {
    // Three records are announced with 2, 1 and 0 left.
    engine->NotifyMessage(reported[i], count - 1 - i, reported[i].sent_time < connack_time);
  }
  // Also runs for an empty list, so the pull time follows the server's.
  engine->SetChatroomPullTime(room_id_, answer.synctime());
}

void CChatMessageCommand::Complete() {
  if (status() == kCodeOk) {
    if (IEngineClient* engine = EngineOf(client())) engine->CheckChatroomQueue(room_id_);
  } else {
    ProtocolLog("P-code-C;;;chrm_msg;;;%d", status());
  }
  delete this;
}

}  // namespace KeshCloud
