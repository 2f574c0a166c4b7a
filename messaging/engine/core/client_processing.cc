// The processing thread (every received frame and transport event, in queue order), the timer
// thread (periodic sync, chat-room re-pulls) and the dispatch of pushed packets by topic.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <thread>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/commands/message_command.h"
#include "messaging/engine/core/client.h"
#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/channel.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/engine_util.h"
#include "messaging/engine/transport/kmtp_codec.h"
#include "messaging/engine/transport/kmtp_reader.h"
#include "messaging/engine/transport/ks_socket.h"
#include "platform/base/clock.h"

namespace KeshCloud {
namespace {

// Longest pause of the processing thread when the queue is empty and after a status item; a
// queued item ends it at once.
constexpr auto kIdlePause = std::chrono::milliseconds(10);
// A sync is started when none ran for this long (seconds).
constexpr int64_t kSyncIntervalSeconds = 180;
// Real time between two checks of the stop flag while the timer waits for its next second.
constexpr auto kTimerPoll = std::chrono::milliseconds(50);
// Most pushed messages that share one store transaction.
constexpr size_t kMaxPushBatch = 256;

// One refusal status of the server's connect answer. `log` goes to the protocol log, `code` and
// `text` to the connect callback, and the wordings may differ: status 6 is logged as "redirect"
// but reported as "server unavaliable".
struct ConnAckRow {
  uint16_t status;
  const char* log;
  int32_t code;
  const char* text;
};

// HandleConnAck searches by status, so the order of the rows is free and gaps are allowed: status
// 12 has no row and takes the unknown-code path.
constexpr ConnAckRow kConnAckRows[] = {
    {1, "version incorrect", kCodeVersionIncorrect, "version incorrect"},
    {2, "id reject", kCodeIdReject, "id reject"},
    {3, "server unavaliable", kCodeServerUnavailable, "server unavaliable"},
    {4, "username/password error", kCodeTokenIncorrect, "token incorrect"},
    {5, "not authorized", kCodeNotAuthorized, "not authorized"},
    {6, "redirect", kCodeRedirect, "server unavaliable"},
    {7, "package name invalid", kCodePackageNameInvalid, "package name invalid"},
    {8, "APP blocked/deleted", kCodeAppBlocked, "APP blocked or deleted"},
    {9, "user blocked", kCodeUserBlocked, "user blocked"},
    {10, "token expire", kCodeTokenExpire, "token expire"},
    {11, "device error", kCodeDeviceError, "device error"},
    {13, "login other device", kCodeOtherDeviceLogin, "other device logged in"},
};

// "%u%03u": seconds followed by three digits of milliseconds, as one number.
int64_t JoinSecondsAndMillis(int64_t seconds, uint16_t millis) {
  // 1700000000 seconds and 45 millis give 1700000000045. The remainder keeps the millis within
  // three digits, so they cannot spill into the seconds.
  return seconds * 1000 + (millis % 1000);
}

}  // namespace

// Takes items off the transport queue until a stop is requested. An ordinary item goes straight to
// HandleItem; a batchable one opens a group that grows until the queue is empty, the size limit is
// reached or another kind of item turns up.
void CClient::ProcessingLoop() {
  std::vector<CDataQueueItem> pushed;
  while (!Stopping()) {
    std::optional<CDataQueueItem> item = transport_->Queue().Take();
    if (!item) {
      // Woken by the next item; the pause bounds how long a stop request waits.
      transport_->Queue().WaitForItem(kIdlePause);
      continue;
    }
    if (!IsBatchable(*item)) {
      HandleItem(*item);
      continue;
    }
    // The pushed messages and answers queued behind this one share its store transaction: one
    // commit for all of them instead of one or two per message. The first other item ends the
    // group and is handled after it, so the queue order holds.
    pushed.push_back(std::move(*item));
    std::optional<CDataQueueItem> after;
    // The limit bounds how long one transaction stays open: 300 waiting messages become a batch of
    // 256 and one of 44. The loop does not wait for more items, so a lone message is committed
    // without delay.
    while (pushed.size() < kMaxPushBatch) {
      std::optional<CDataQueueItem> next = transport_->Queue().Take();
      if (!next) break;
      if (!IsBatchable(*next)) {
        after = std::move(next);
        break;
      }
      pushed.push_back(std::move(*next));
    }
    HandlePushBatch(pushed);
    pushed.clear();
    if (after) HandleItem(*after);
  }
}

bool CClient::IsBatchable(const CDataQueueItem& item) {
  // Only a sent message's answer: it defers its report past the commit, and other commands'
  // listeners are never called with the store held.
  if (item.packet && item.packet->type == KMTP_PUBACK) {
    // The transport hands the answer over in its waiting record, which holds the command.
    const auto* waiting = dynamic_cast<const CKmtpSendWaitting*>(item.callback.get());
    const ICallback* command = waiting != nullptr ? waiting->Command() : item.callback.get();
    return dynamic_cast<const CMessageCommand*>(command) != nullptr;
  }
  return IsPushedMessage(item);
}

// Peeks at the topic with a reader of its own and leaves the packet untouched, so HandleItem can
// parse it again from the start. The layout is the same as there: check field, four-byte time,
// topic.
bool CClient::IsPushedMessage(const CDataQueueItem& item) {
  if (!item.packet || item.packet->type != KMTP_PUBLISH) return false;
  CKmtpReader reader(item.packet->Body(), item.packet->length);
  reader.Skip(kKmtpCheckFieldLength);
  reader.ReadInt(4);
  const std::optional<std::string> topic = reader.ReadString();
  return topic && *topic == "s_msg";
}

// Runs the items through HandleItem inside one store transaction. While push_batch_thread_ holds
// this thread's id, HandleItem, OnNotify, NoteSyncTime and AfterCommit gather acknowledgements,
// records, sync times and reports in push_batch_ instead of acting on them, and what must not
// precede the commit is done after it.
void CClient::HandlePushBatch(std::vector<CDataQueueItem>& items) {
  CMessageStore& store = Store();
  if (!store.BeginTransaction()) {
    // No transaction to share: each message is stored and acknowledged on its own.
    store.CommitTransaction();
    for (CDataQueueItem& item : items) HandleItem(item);
    return;
  }
  push_batch_ = PushBatch{};
  push_batch_thread_.store(std::this_thread::get_id());
  for (CDataQueueItem& item : items) HandleItem(item);
  // Written before the commit, so the sync times stand or fall with the messages they cover. Zero
  // means that no time was noted for that direction.
  if (push_batch_.received_sync_time > 0) store.SetSyncTime(push_batch_.received_sync_time, true);
  if (push_batch_.sent_sync_time > 0) store.SetSyncTime(push_batch_.sent_sync_time, false);
  // The mark is cleared first, so a listener or report that leads back to AfterCommit or
  // NoteSyncTime acts at once instead of adding to a batch that is already over. Moving the batch
  // out means the loops below walk lists that such calls cannot change.
  push_batch_thread_.store(std::thread::id());
  PushBatch done = std::move(push_batch_);
  push_batch_ = PushBatch{};
  if (!store.CommitTransaction()) {
    // Nothing of the batch is stored: unacknowledged, the server delivers it again. The
    // senders still hear the server's answers, which stand whatever this file holds.
    ProtocolLog("P-reason-C;;;on_notify;;;batch of %zu not stored", items.size());
    for (const auto& report : done.reports) report();
    return;
  }
  // Only now, with the messages stored (or refused as copies), may the server forget them.
  for (const auto& [session, message_id] : done.acks) {
    transport_->AcknowledgePublish(session, message_id);
  }
  for (const CMessageInfo& record : done.records) NotifyMessage(record, 0, false);
  for (const auto& report : done.reports) report();
}

// A batch keeps only the newest time for each direction: 5, 9 and 7 lead to a single write of 9.
// Outside a batch each call writes at once.
void CClient::NoteSyncTime(int64_t time, bool received) {
  if (InPushBatch()) {
    int64_t& newest = received ? push_batch_.received_sync_time : push_batch_.sent_sync_time;
    newest = std::max(newest, time);
    return;
  }
  Store().SetSyncTime(time, received);
}

// Puts off a command's report until the store transaction is over. In a batch the report runs even
// after a failed commit, so it must not assume that its changes to the store were kept.
void CClient::AfterCommit(std::function<void()> report) {
  if (InPushBatch()) {
    push_batch_.reports.push_back(std::move(report));
    return;
  }
  report();
}

// At most one receiver gets the status: the command whose callback it answers, else the connect
// callback while a connection attempt is pending, else the connection status listener. The
// real-time log entry is independent and can accompany any of them.
void CClient::HandleEventItem(CDataQueueItem& item) {
  if (AnswerCallbackItem(item)) {
    // A command's answer or time-out.
  } else if (item.status != 0 && item.connectPending) {
    connect_callback_.OnResult(item.status, std::string(), item.detail, 0, std::string());
  } else if (item.status != 0) {
    NotifyConnectionStatus(item.status, item.detail, std::string());
  }
  if (item.rtlog.code != 0) {
    CAutoLock hold(rtlog_slot_.lock);
    if (rtlog_slot_.listener != nullptr) rtlog_slot_.listener->OnRealTimeLog(item.rtlog);
  }
}

void CClient::HandleItem(CDataQueueItem& item) {
  if (item.IsAttempt()) {
    CAutoLock hold(collection_slot_.lock);
    if (collection_slot_.listener != nullptr) collection_slot_.listener->OnCollect(item.attempt);
    return;
  }
  if (!item.packet) {
    HandleEventItem(item);
    // The pause after a status item ends as soon as more work is queued: a CONNACK right
    // behind the "connected" status is not held back.
    transport_->Queue().WaitForItem(kIdlePause);
    return;
  }
  CKmtpPacket& packet = *item.packet;
  CKmtpReader reader(packet.Body(), packet.length);
  switch (packet.type) {
    case KMTP_CONNACK:
      HandleConnAck(item);
      break;
    case KMTP_PUBLISH: {
      // A publish holds the check field, a four-byte time, the topic, the target, a two-byte
      // message id and then the payload up to the end. The reads must keep this order, as each
      // starts where the previous one stopped.
      reader.Skip(kKmtpCheckFieldLength);
      const uint32_t time = static_cast<uint32_t>(reader.ReadInt(4));
      const std::string topic = reader.ReadString().value_or("");
      const std::string target = reader.ReadString().value_or("");
      CPublishInfo info;
      info.message_id = static_cast<uint16_t>(reader.ReadInt(2));
      info.flag = packet.dup;
      ProtocolLogDetail("P-reason-C;;;publish;;;qos:%d,time:%u,method:%s,msgid:%d,target:%s,dup:%d",
                        packet.qos, time, topic.c_str(), info.message_id, target.c_str(),
                        packet.dup);
      const size_t left = reader.Remaining();
      // A publish without payload has nothing to store and counts as handled, so it is
      // acknowledged too, unless its ack_session is 0.
      bool handled = true;
      if (left > 0) {
        handled = OnNotify(topic, target, packet.qos, reader.ReadBytes(left), left, info);
      }
      // Only now, with the message stored (or refused as a copy), may the server forget it;
      // in a push batch, once the batch is committed.
      if (handled && item.ack_session != 0) {
        if (InPushBatch()) {
          push_batch_.acks.emplace_back(item.ack_session, item.ack_message_id);
        } else {
          transport_->AcknowledgePublish(item.ack_session, item.ack_message_id);
        }
      }
      break;
    }
    case KMTP_PUBACK: {
      CPublishInfo info;
      info.message_id = static_cast<uint16_t>(reader.ReadInt(2));
      const uint32_t time = static_cast<uint32_t>(reader.ReadInt(4));
      const uint16_t status = static_cast<uint16_t>(reader.ReadInt(2));
      info.millis = static_cast<uint16_t>(reader.ReadInt(2));
      info.uid = reader.ReadString().value_or("");
      info.server_time = time;
      info.flag = packet.dup;
      ProtocolLogDetail("P-reason-C;;;publish_ack;;;msgid:%d,status:%d,time:%u,ms:%d",
                        info.message_id, status, time, info.millis);
      // With dup 0 the answer belongs to the waiting command of a message sent from here. Any
      // other value goes to OnNotify with an empty topic, which selects HandleOwnMessageAck there.
      if (packet.dup == 0) {
        if (item.callback) {
          // The uid has to come before the result, because the callback is released right after
          // OnResult.
          if (!info.uid.empty()) item.callback->OnText(info.uid, 0);
          char text[32];
          std::snprintf(text, sizeof(text), "%u%03u", time, info.millis % 1000);
          item.callback->OnResult(status, text, 0, 0, std::string());
          item.callback.reset();
        }
      } else {
        OnNotify(std::string(), std::string(), packet.qos, nullptr, 0, info);
      }
      break;
    }
    case KMTP_QUERYACK: {
      const uint16_t id = static_cast<uint16_t>(reader.ReadInt(2));
      const uint32_t time = static_cast<uint32_t>(reader.ReadInt(4));
      const uint16_t status = static_cast<uint16_t>(reader.ReadInt(2));
      ProtocolLogDetail("P-reason-C;;;queryack;;;msgid:%d,status:%d,time:%u", id, status, time);
      if (item.callback) {
        const size_t left = reader.Remaining();
        if (left > 0) item.callback->OnData(reader.ReadBytes(left), left);
        item.callback->OnResult(status, std::to_string(time), 0, 0, std::string());
        item.callback.reset();
      }
      break;
    }
    case KMTP_PINGRESP: {
      ExceptionListener* listener = nullptr;
      {
        CAutoLock hold(exception_slot_.lock);
        listener = exception_slot_.listener;
      }
      if (listener != nullptr) listener->OnPingResponse();
      break;
    }
    case KMTP_DISCONNECT: {
      const uint16_t status = static_cast<uint16_t>(reader.ReadInt(2));
      const std::string reason = reader.ReadString().value_or("");
      ProtocolLog("P-code-C;;;recv_disconnect;;;%d,%s", status, reason.c_str());
      if (status == 1) NotifyConnectionStatus(kCodeServerDisconnect, 0, reason);
      if (status == 2) NotifyConnectionStatus(kCodeServerDisconnectOther, 0, std::string());
      break;
    }
    default:
      break;
  }
}

// Ends a connection attempt. A refusal is mapped through kConnAckRows; an acceptance hands over
// the user id, sets the clock offset and then reports kCodeOk. Each path makes exactly one
// OnResult call on the connect callback.
void CClient::HandleConnAck(CDataQueueItem& item) {
  CKmtpPacket& packet = *item.packet;
  CKmtpReader reader(packet.Body(), packet.length);
  const uint16_t status = static_cast<uint16_t>(reader.ReadInt(2));
  ConnectCallback& callback = connect_callback_;
  if (status != 0) {
    const ConnAckRow* row = nullptr;
    for (const ConnAckRow& r : kConnAckRows) {
      if (r.status == status) row = &r;
    }
    if (row == nullptr) {
      ProtocolLog("P-reason-C;;;connectack;;;unknown code:%d", status);
      callback.OnResult(kCodeConnackUnknown, "unknown", 0, 0, std::string());
      return;
    }
    ProtocolLog("P-reason-C;;;connectack;;;%s", row->log);
    std::string extra;
    if (status == 13) extra = reader.ReadString().value_or("");
    callback.OnResult(row->code, row->text, 0, 0, extra);
    return;
  }
  const std::optional<std::string> user_id = reader.ReadString();
  // Read and dropped, only to move the reader on to the server time. The string behind the flag
  // byte below is skipped for the same reason, and is there only when that byte is 1.
  reader.ReadString();
  const int64_t server_time = static_cast<int64_t>(reader.ReadInt(8));
  if (reader.ReadInt(1) == 1) reader.ReadString();
  const std::string extra = reader.ReadString().value_or("");
  const int64_t now = MonotonicMillis();
  int64_t round_trip = now - static_cast<int64_t>(item.connectStart);
  if (round_trip < 0) round_trip = 0;
  ProtocolLog("P-reason-C;;;connectack;;;b:%llu,e:%llu,%llu",
              static_cast<unsigned long long>(item.connectStart),
              static_cast<unsigned long long>(now),
              static_cast<unsigned long long>(transport_->CurrentPongTimeoutMs()));
  // The user id goes out through OnData before the result, so the callback knows who is connected
  // by the time it hears kCodeOk.
  if (user_id) {
    ProtocolLogDetail("P-reason-C;;;connectack;;;userid:%s", user_id->c_str());
    callback.OnData(reinterpret_cast<const uint8_t*>(user_id->data()), user_id->size());
  } else {
    ProtocolLog("P-reason-C;;;connectack;;;userid null");
  }
  SetConnectAckTime(server_time);
  // The offset is known from the CONNACK on: a listener told of the connection may read it at
  // once, before any command's answer brings a server time.
  if (server_time > 0) SetDeltaTime(server_time);
  callback.OnResult(kCodeOk, "0", 0, static_cast<uint16_t>(round_trip), extra);
}

// Routes a publish by topic and tells HandleItem whether the server may forget it. The one false
// answer is for a message whose save failed; a payload that cannot be parsed answers true, since
// another delivery of the same bytes would fare no better.
bool CClient::OnNotify(const std::string& topic, const std::string& target_id, int qos,
                       const uint8_t* payload, size_t length, const CPublishInfo& info) {
  (void)qos;
  if (topic.empty() && info.flag >= 1) {
    HandleOwnMessageAck(info);
    return true;
  }
  ProtocolLogDetail("P-reason-C;;;on_notify;;;Method:%s", topic.c_str());
  const CPbEnv* env = PbEnv();
  if (env == nullptr) {
    ProtocolLog("P-reason-C;;;on_notify;;;m_env null");
    return true;
  }
  CMessageStore& store = Store();
  if (topic == "s_msg") {
    DownStreamMessage message;
    if (!env->Parse(payload, length, &message)) {
      ProtocolLog("P-code-C;;;on_notify;;;%d", kCodeMessageCodecFailed);
      return true;
    }
    CMessageInfo record;
    record.message_id = -1;
    record.sent_status = 10;
    SaveReceivedMessage(message, &record, false);
    // An id still at -1 means the store did not take the message. If its uid is found there, it is
    // a copy, which is acknowledged but not announced again. Without a uid this cannot be checked,
    // and the message is acknowledged as well.
    if (record.message_id == -1 && !record.message_uid.empty() &&
        !store.HasMessageUid(record.message_uid)) {
      // Refused without a stored copy: the save failed.
      ProtocolLog("P-reason-C;;;on_notify;;;save failed:%s", record.message_uid.c_str());
      return false;
    }
    record.signal = IsSignalMessage(record.object_name);
    // An id of 0 passes this test, so messages that are not meant for the store still reach the
    // listener.
    if (record.message_id != -1) {
      if (InPushBatch()) {
        push_batch_.records.push_back(std::move(record));
      } else {
        NotifyMessage(record, 0, false);
      }
    }
    return true;
  }
  if (topic == "s_ntf") {
    NotifyMsg notice;
    if (!env->Parse(payload, length, &notice)) return true;
    const int64_t time = notice.has_time() ? notice.time() : 0;
    if (notice.type() == 1) {
      int64_t sync_time = 0;
      int64_t send_time = 0;
      store.GetSyncTime(&sync_time, &send_time);
      ProtocolLogDetail("P-reason-C;;;ntf_pull;;;time:%lld,sync:%lld", static_cast<long long>(time),
                        static_cast<long long>(sync_time));
      // A notice that arrives during a sync starts no second one; the newest time is remembered
      // under state_lock_ instead, so notices of 50 and 40 leave 50. StartSync is called after the
      // scope of that lock has ended.
      if (sync_time < time && !IsRtcOnly()) {
        bool running = false;
        {
          CAutoLock hold(state_lock_);
          running = syncing_;
          if (running && time > newest_sync_notice_) newest_sync_notice_ = time;
        }
        if (!running) StartSync(false, false, false, false);
      }
    } else if (notice.has_chrmid()) {
      OnChatroomNotice(notice.chrmid(), time);
    } else {
      ProtocolLog("P-reason-C;;;notify_chrm;;;no chrmId");
    }
    return true;
  }
  if (topic == "s_cmd") {
    NotifyMsg notice;
    if (!env->Parse(payload, length, &notice)) return true;
    if (notice.type() == 2) {
      const std::string& room = notice.chrmid();
      const int64_t time = notice.has_time() ? notice.time() : 0;
      int64_t version = 0;
      // Only a notice newer than the stored version leads to a pull, which then starts from the
      // stored one: at version 70 a notice of 70 does nothing, while 71 pulls from 70.
      if (!room.empty() && IsChatroomKVEnabled() &&
          store.GetChatroomStatusVersion(room, &version) && version < time) {
        PullChatroomStatus(room, version);
      }
    } else if (notice.type() == 1) {
      CAutoLock hold(rtlog_slot_.lock);
      if (rtlog_slot_.listener != nullptr) rtlog_slot_.listener->OnLogUpload(notice.chrmid());
    }
    return true;
  }
  if (topic == "s_us") {
    OnSettingsNotice(payload, length);
    return true;
  }
  if (topic == "s_stat") return true;
  // Until a sync is finished such a message is passed over here, yet still acknowledged.
  if (!target_id.empty() && IsSyncFinished() && topic.find("Msg") != std::string::npos) {
    HandleOwnMessageFromOtherDevice(topic, target_id, payload, length, info);
  }
  return true;
}

// Files a message this user sent elsewhere as sent and read. The server's time and uid are not
// known yet, so the current time stands in until HandleOwnMessageAck replaces it.
void CClient::HandleOwnMessageFromOtherDevice(const std::string& topic,
                                              const std::string& target_id, const uint8_t* payload,
                                              size_t length, const CPublishInfo& info) {
  // "pdMsg" gives the prefix "pd" and category 2. A prefix without a branch below, "recall" among
  // them, stays in category 1, while "pc" is matched as a beginning, so longer prefixes that start
  // with it also give 5.
  const std::string prefix = topic.substr(0, topic.find("Msg"));
  int32_t category = 1;
  if (prefix == "pd") {
    category = 2;
  } else if (prefix == "pg") {
    category = 3;
  } else if (prefix == "chat") {
    category = 4;
  } else if (prefix.rfind("pc", 0) == 0) {
    category = 5;
  } else if (prefix == "pmc") {
    category = 7;
  } else if (prefix == "pmp") {
    category = 8;
  }
  const CPbEnv* env = PbEnv();
  UpStreamMessage up;
  if (env == nullptr || !env->Parse(payload, length, &up)) return;
  int32_t flags = 0;
  const bool stored =
      MessageTypeFlags(up.classname(), &flags) ? (flags & 1) != 0 : (up.sessionid() & 1) != 0;
  const std::string me = CurrentUserId();
  const int64_t now = CurrentTimeMillis();
  CMessageInfo record;
  record.target_id = target_id;
  record.category = category;
  record.sender_id = me;
  record.object_name = up.classname();
  record.content = up.content();
  record.incoming = false;
  record.received_status = 1;
  record.sent_status = 30;
  record.sent_time = now;
  record.received_time = now;
  record.client_sequence = up.has_i10() ? up.i10() : 0;
  record.signal = IsSignalMessage(record.object_name);
  if (stored) {
    CSaveMessageArgs args;
    args.target_id = target_id;
    args.category = category;
    args.object_name = record.object_name;
    args.sender_id = me;
    args.content = record.content;
    args.direction = 0;
    args.read_flag = 1;
    args.sent_status = 30;
    args.sent_time = now;
    args.received_time = now;
    args.client_message_id = record.client_sequence;
    args.received_status = 1;
    std::string words;
    GetSearchWords(record.object_name, record.content, &words);
    if (!words.empty()) args.search_text = words;
    args.keep_time = true;
    record.message_id = Store().SaveMessage(args);
  }
  if (prefix == "recall") {
    NotifyMessage(record, 0, false);
  } else if (info.flag >= 1 && info.message_id != 0) {
    pending_own_[info.message_id] = std::move(record);
  } else if (record.message_id != -1) {
    NotifyMessage(record, 0, false);
  }
}

// An answer with a server time completes the parked record, updates its stored row and announces
// it. One without a server time deletes the row again, and the listener hears nothing.
void CClient::HandleOwnMessageAck(const CPublishInfo& info) {
  auto it = pending_own_.find(info.message_id);
  if (it == pending_own_.end()) return;
  CMessageInfo record = std::move(it->second);
  // Erased before the listener is called, so a repeated answer for the same id finds nothing and
  // cannot announce the message twice.
  pending_own_.erase(it);
  CMessageStore& store = Store();
  if (info.server_time >= 1) {
    record.sent_time = JoinSecondsAndMillis(info.server_time, info.millis);
    record.received_time = record.sent_time;
    record.message_uid = info.uid;
    if (IsMergeMessage(record.object_name)) {
      store.SaveCommandMessage(record.target_id, record.category, record.object_name, info.uid,
                               record.sent_time);
    }
    if (record.message_id > 0) {
      store.UpdateSentMessage(record.message_id, record.sent_time, info.uid, record.target_id,
                              record.category);
    }
    if (IsSyncFinished()) store.SetSyncTime(record.sent_time, false);
    NotifyMessage(record, 0, false);
  } else if (record.message_id > 0) {
    store.DeleteMessages(&record.message_id, 1);
  }
}

void CClient::TimerLoop() {
  while (!Stopping()) {
    if (IsConnected() && !IsRtcOnly() &&
        CurrentTimeSeconds() - LastSyncTime() > kSyncIntervalSeconds) {
      StartSync(true, false, false, true);
    }
    // Stands outside the connection test, so stale rooms are tried again even while there is no
    // connection.
    RepullStaleChatrooms();
    // One pass per second of the project clock, checking the stop flag meanwhile.
    const base::MonoTime next = base::clock().monotonic() + std::chrono::seconds(1);
    while (!Stopping() && base::clock().monotonic() < next) {
      // real_wait_for turns what is left of the project clock's second into real time. The cap
      // makes the thread look at the stop flag and the clock again after about 50 milliseconds,
      // however long that wait would be.
      const auto wait = std::min<base::Nanos>(base::clock().real_wait_for(next), kTimerPoll);
      std::this_thread::sleep_for(wait);
    }
  }
}

}  // namespace KeshCloud
