/*
 * Pulls a room's key/value entries from a given version and brings the stored copy in line with
 * the answer. Decode collects the entries, then either replaces the whole set or applies single
 * changes, and notifies the engine client only if the store took them. There is no listener, so
 * failures end in the log and Complete just deletes the command.
 */
#include "messaging/engine/commands/chatroom_status_command.h"

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/commands/engine_client.h"

namespace KeshCloud {
namespace {

constexpr char kRoomStatusTag[] = "pull_chatroom_status";

}  // namespace

void CPullChatroomStatusCommand::Send() {
  int32_t code = 0;
  std::unique_ptr<GetChrmKVI> request = NewRequest<GetChrmKVI>(kRoomStatusTag, &code);
  if (!request) {
    delete this;
    return;
  }
  request->set_i1(version_);
  SendRequest(Frame::kQuery, "pullKV", room_id_, 1, *request);
}

void CPullChatroomStatusCommand::Decode() {
  GetChrmKVO answer;
  // An unreadable answer leaves store and version untouched and notifies nobody.
  if (!DecodePayload(kRoomStatusTag, &answer)) return;
  const bool complete = answer.i2() == 1;
  CMessageStore& store = client()->Store();
  entries_.clear();
  for (const ChrmKV& kv : answer.r1()) {
    CMessageStore::CChatroomStatusEntry entry;
    entry.room_id = room_id_;
    entry.key = kv.s1();
    entry.value = kv.s2();
    entry.version = kv.i4();
    entry.operator_id = kv.s5();
    // The deleted bit counts only in an incremental answer: flags 5 (4 + 1) delete the key there,
    // while in a full set the entry is stored.
    entry.deleted = !complete && (kv.i3() & kFlagDeleted) != 0;
    entries_.push_back(std::move(entry));
  }
  bool ok = true;
  if (entries_.empty()) {
    // An empty full set clears the entries but leaves the stored version as it was; an empty
    // incremental answer writes nothing. Both still reach the notification.
    if (complete) ok = store.RemoveChatroomStatus(room_id_);
  } else {
    // Entries and version move together, so a failed write is pulled again from the old
    // version instead of being skipped.
    ok = store.BeginTransaction();
    // The old set is removed first, so keys absent from the full answer do not survive.
    if (ok && complete) {
      ok = store.RemoveChatroomStatus(room_id_) && store.SaveChatroomStatusList(entries_);
    } else if (ok) {
      ok = store.ApplyChatroomStatusChanges(entries_);
    }
    if (ok) {
      // The store never lowers the version; refusing an older one is not a failure.
      store.SetChatroomStatusVersion(room_id_, answer.i3());
      ok = store.CommitTransaction();
    } else {
      store.RollbackTransaction();
    }
  }
  if (!ok) {
    ProtocolLog("P-code-C;;;pull_chatroom_status;;;%d", kCodeStoreOpenFailed);
    return;
  }
  // A client that is not an IEngineClient gets no notification; the stored changes stand either
  // way.
  if (auto* engine = dynamic_cast<IEngineClient*>(client())) engine->NotifyChatroomStatus(room_id_);
}

void CPullChatroomStatusCommand::Complete() {
  if (status() != kCodeOk) ProtocolLog("P-code-C;;;pull_chatroom_status;;;%d", status());
  delete this;
}

}  // namespace KeshCloud
