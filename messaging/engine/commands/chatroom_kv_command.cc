/*
 * Sends one key/value change for a chat room and mirrors it locally after the server accepts it.
 * Set and delete share this code: the topic chosen in the constructor tells the server which one
 * is meant, and the virtual Apply makes the matching store change inside the transaction that
 * Decode opens.
 */
#include "messaging/engine/commands/chatroom_kv_command.h"

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/store/message_store.h"

namespace KeshCloud {

void CSetChatroomStatusCommand::Send() {
  SendBuilt<SetChrmKV>(Frame::kQuery, topic_, room_id_, [&](SetChrmKV& m) {
    ChrmKV* kv = m.mutable_r1();
    kv->set_s1(request_.key);
    kv->set_s2(request_.value);
    // The two options are separate bits, so auto_delete with overwrite gives 1 | 2 = 3.
    kv->set_i3((request_.auto_delete ? kFlagAutoDelete : 0) |
               (request_.overwrite ? kFlagOverwrite : 0));
    m.set_i2(notice_.send_notice ? 1 : 0);
    // Without a notice, u3 and i4 stay unset.
    if (!notice_.send_notice) return;
    UpStreamMessage* notice = m.mutable_u3();
    notice->set_classname(notice_.object_name);
    notice->set_sessionid(notice_.notice_flags);
    notice->set_content(notice_.content);
    m.set_i4(notice_.notice_number);
  });
}

bool CSetChatroomStatusCommand::Apply(CMessageStore& store,
                                      const CMessageStore::CChatroomStatusEntry& entry) {
  return store.SaveChatroomStatus(entry);
}

void CSetChatroomStatusCommand::Decode() {
  GetChrmKVI answer;
  if (!ReadAnswer(&answer)) return;
  CMessageStore::CChatroomStatusEntry entry;
  entry.room_id = room_id_;
  // Key and value come from the request; the answer supplies only the new version.
  entry.key = request_.key;
  entry.value = request_.value;
  entry.operator_id = user_id();
  entry.version = answer.i1();
  CMessageStore& store = client()->Store();
  // Apply runs only once a transaction is open, and its false result undoes the change before the
  // version is touched.
  bool ok = store.BeginTransaction() && Apply(store, entry);
  if (!ok) {
    store.RollbackTransaction();
    ProtocolLog("P-code-C;;;%s;;;%d", tag(), kCodeStoreOpenFailed);
    return;
  }
  // The store never lowers the version; refusing an older one is not a failure.
  store.SetChatroomStatusVersion(room_id_, entry.version);
  if (!store.CommitTransaction()) ProtocolLog("P-code-C;;;%s;;;%d", tag(), kCodeStoreOpenFailed);
}

}  // namespace KeshCloud
