// Received messages: filling a record from a protocol message, deciding whether it is stored and
// counted, storing it, and handing records to the message listener.
#include <algorithm>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/core/client.h"
#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/engine_util.h"

namespace KeshCloud {
namespace {

// Turns a protocol message into a record and decides from its type and status bits whether it is
// stored, counted and marked as a mention. SaveReceivedMessage does this for one message and
// writes it to the store itself, while ParseSyncedMessage only fills the record. Both set the
// sender first and then let MarkDirection compare it with the current user, because the mention
// and the received status depend on the direction. Registered listeners supply the search words
// and take the finished records, called with the lock of their slot held.
constexpr int64_t kStatusMovesSync = 0x01;
constexpr int64_t kStatusFlagged = 0x02;
constexpr int64_t kStatusStored = 0x10;
constexpr int64_t kStatusCounted = 0x20;
constexpr int64_t kStatusMentions = 0x40;
constexpr int32_t kFlagStored = 1;
constexpr int32_t kFlagCounted = 2;

// The fields both the pushed and the synced path take over as they are.
void CopyBody(const DownStreamMessage& message, CMessageInfo* record) {
  record->object_name = message.classname();
  record->content = message.content();
  record->sent_time = message.datatime();
  if (message.has_i14()) record->client_sequence = message.i14();
  if (message.has_msgid()) record->message_uid = message.msgid();
  if (message.has_source()) record->source = message.source();
}

// Own messages are never incoming nor counted. One that the server flags as sent by this member
// from another device is re-addressed to this member and answers false.
bool MarkDirection(const DownStreamMessage& message, const std::string& me, CMessageInfo* record,
                   bool* counted) {
  // The sender must already be in the record: it is compared with this member below, or replaced
  // by this member when the server flags the direction.
  if (message.has_direction() && message.direction() != 0) {
    record->incoming = false;
    record->sender_id = me;
    return false;
  }
  record->incoming = record->sender_id != me;
  if (!record->incoming) *counted = false;
  return true;
}

}  // namespace

// The result is MarkDirection's answer and says nothing about storing; message_id tells that,
// being 0 for a message not meant for the store and otherwise whatever SaveMessage returned. A
// history caller must fill target_id beforehand, since only a group id in the message replaces it
// here.
bool CClient::SaveReceivedMessage(const DownStreamMessage& message, CMessageInfo* record,
                                  bool from_history) {
  const std::string me = CurrentUserId();
  record->sender_id = message.fromuserid();
  record->category = message.type();
  const int32_t category = record->category;
  if (category == 2 || category == 3 || category == 4 || category == 12) {
    if (message.has_groupid()) record->target_id = message.groupid();
  } else if (!from_history) {
    record->target_id = record->sender_id;
  }
  CopyBody(message, record);
  const int64_t status = message.status();
  int32_t flags = 0;
  const bool known = MessageTypeFlags(record->object_name, &flags);
  // A registered type's flags overrule the server's bits. With flags 1 and status 0x30 the message
  // starts out as stored but not counted; an unknown type with the same status starts out as both.
  bool stored = known ? (flags & kFlagStored) != 0 : (status & kStatusStored) != 0;
  bool counted = known ? (flags & kFlagCounted) != 0 : (status & kStatusCounted) != 0;
  const bool result = MarkDirection(message, me, record, &counted);
  CMessageStore& store = Store();
  if ((category == 7 || category == 8) && IsPublicServiceLoaded()) {
    stored = stored && store.HasUser(record->target_id, category);
  }
  // Restarts the room's re-pull wait: pull_sent moves to now, so the timer does not pull again
  // while the messages of an answer are still coming in.
  if (category == 4) MarkChatroomMessageReceived(record->target_id);
  record->mentioned = ((status & kStatusMentions) != 0 && record->incoming) ? 1 : 0;
  if ((status & kStatusFlagged) != 0) {
    record->received_status = 8;
  } else {
    record->received_status = (category == 4 || !record->incoming) ? 1 : 0;
  }
  // History overrides what was worked out above, so this has to come before the store arguments
  // are built from the record.
  if (from_history) {
    record->received_status = record->object_name == "KS:VcMsg" ? 2 : 1;
    record->mentioned = 0;
    counted = false;
  }
  record->counted = counted ? 1 : 0;
  if (stored) {
    GetSearchWords(record->object_name, record->content, &record->search_words);
    CSaveMessageArgs args;
    args.target_id = record->target_id;
    args.category = category;
    args.object_name = record->object_name;
    args.sender_id = record->sender_id;
    args.content = record->content;
    args.direction = record->incoming ? 1 : 0;
    args.read_flag = counted ? 0 : 1;
    args.sent_status = 30;
    args.sent_time = record->sent_time;
    args.clock_delta = GetDeltaTime();
    args.message_uid = record->message_uid;
    args.client_message_id = record->client_sequence;
    args.received_status = record->received_status;
    args.mentioned = record->mentioned;
    if (!record->search_words.empty()) args.search_text = record->search_words;
    args.source = record->source;
    args.history = from_history;
    record->message_id = store.SaveMessage(args);
  } else {
    record->message_id = 0;
  }
  record->persisted = stored;
  if (IsMergeMessage(record->object_name)) {
    store.SaveCommandMessage(record->target_id, category, record->object_name, record->message_uid,
                             record->sent_time);
  }
  // Until a sync is finished the sync time stays where it is. Moving it up to this message would
  // make OnNotify take older messages, not yet fetched, for synced ones.
  if ((status & kStatusMovesSync) != 0 && IsSyncFinished()) {
    {
      CAutoLock hold(state_lock_);
      last_sync_time_ = CurrentTimeSeconds();
    }
    NoteSyncTime(record->sent_time, record->incoming);
  }
  record->received_time = CurrentTimeMillis();
  record->sent_status = 30;
  record->history_mark = 0;
  return result;
}

bool CClient::ParseSyncedMessage(const DownStreamMessage& message, CMessageInfo* record) {
  const std::string me = CurrentUserId();
  record->sender_id = message.fromuserid();
  record->category = message.type();
  const int32_t category = record->category;
  // Here only categories 2 and 3 take the group id; the others, and a message without one, are
  // filed under the sender. This must precede MarkDirection, which may change the sender.
  record->target_id = ((category == 2 || category == 3) && message.has_groupid())
                          ? message.groupid()
                          : record->sender_id;
  CopyBody(message, record);
  const int64_t status = message.status();
  int32_t flags = 0;
  const bool known = MessageTypeFlags(record->object_name, &flags);
  bool stored = known ? (flags & kFlagStored) != 0 : (status & kStatusStored) != 0;
  bool counted = known ? (flags & kFlagCounted) != 0 : (status & kStatusCounted) != 0;
  const bool result = MarkDirection(message, me, record, &counted);
  record->mentioned = ((status & kStatusMentions) != 0 && record->incoming) ? 1 : 0;
  if ((status & kStatusFlagged) != 0) {
    record->received_status = 8;
  } else {
    record->received_status = (category == 4 || !record->incoming) ? 1 : 0;
  }
  // With the public services loaded, an unknown one keeps its message out of the store. Before
  // that its absence proves nothing, so the message is kept but neither counted nor marked as a
  // mention.
  if ((category == 7 || category == 8) && !Store().HasUser(record->target_id, category)) {
    if (IsPublicServiceLoaded()) {
      stored = false;
    } else {
      counted = false;
      record->mentioned = 0;
    }
  }
  record->persisted = stored;
  if (stored) GetSearchWords(record->object_name, record->content, &record->search_words);
  record->counted = (record->incoming && counted) ? 1 : 0;
  record->received_time = CurrentTimeMillis();
  record->sent_status = 30;
  return result;
}

// Without a filter listener `out` stays as it was. For a push batch this runs inside the open
// store transaction, so a slow listener delays the commit of the whole batch.
void CClient::GetSearchWords(const std::string& object_name, const std::string& content,
                             std::string* out) {
  CAutoLock hold(filter_slot_.lock);
  if (filter_slot_.listener != nullptr) {
    *out = filter_slot_.listener->GetSearchableWords(object_name, content);
  }
}

// Messages of a push batch arrive here only after their commit has succeeded.
void CClient::NotifyMessage(const CMessageInfo& record, int left, bool offline) {
  ProtocolLogDetail(
      "P-reason-C;;;notify_msg;;;target:%s,category:%d,time:%lld,msgid:%lld,objname:%s",
      record.target_id.c_str(), record.category, static_cast<long long>(record.sent_time),
      static_cast<long long>(record.message_id), record.object_name.c_str());
  CAutoLock hold(message_slot_.lock);
  if (message_slot_.listener != nullptr) {
    message_slot_.listener->OnReceived(record, left, offline, 0, 0);
  }
}

void CClient::NotifyMessages(const std::vector<CMessageInfo>& records, int more, int signal_count) {
  CAutoLock hold(message_slot_.lock);
  // `more` tells the listener whether a later batch of the same sync run follows.
  if (message_slot_.listener != nullptr) {
    message_slot_.listener->OnReceivedBatch(records, more, signal_count);
  }
}

}  // namespace KeshCloud
