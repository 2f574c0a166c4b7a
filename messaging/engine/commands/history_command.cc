/*
 * Fetches pages of server-side message history for conversations and chat rooms, and asks the
 * server to clean a conversation's history. For a fetch, Decode reads the page, StorePage writes
 * it in one transaction while a callback picks the records to report, and the listener is called
 * only after the commit. Complete then runs Fail, which does nothing if Decode already claimed the
 * report, and deletes the command. The clean-up has no body to decode and reports from Complete. A
 * Send that cannot build its request reports and deletes the command at once.
 */
#include "messaging/engine/commands/history_command.h"

#include <algorithm>
#include <functional>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/commands/engine_client.h"
#include "messaging/engine/store/message_store.h"

namespace KeshCloud {
namespace {

constexpr char kHistoryTag[] = "history_msg";
constexpr char kCleanTag[] = "clean_history_msg";
constexpr char kRoomTag[] = "chrm_history_msg";
constexpr int32_t kPrivate = 1;
constexpr int32_t kChatroom = 4;
constexpr int32_t kSentRead = 50;
// The server's "no history for this conversation" answer.
constexpr int32_t kStatusRefused = 1;

// Stores every message of the page as read history, handing each filled record to `take` in
// answer order. The records' rows stand only once the page is committed: false when the
// commit failed, the rows then being gone.
bool StorePage(ICommandClient* client, const HistoryMessagesO& page, const std::string& target_id,
               const std::function<void(CMessageInfo&)>& take) {
  IEngineClient* engine = EngineOf(client);
  // With no engine client, or with an empty page, there is nothing to lose, so this counts as
  // committed without opening a transaction. The listener then gets a success with no records.
  if (engine == nullptr || page.list_size() == 0) return true;
  CMessageStore& store = client->Store();
  // One transaction holds the whole page, so its rows stand or fall together.
  store.BeginTransaction();
  for (const DownStreamMessage& message : page.list()) {
    CMessageInfo record;
    record.target_id = target_id;
    engine->SaveReceivedMessage(message, &record, true);
    // Set after the save call, so the mark is for the record handed on to `take`.
    record.history_mark = 1;
    // `take` may move the record away, so this has to be the last use of it in the loop.
    take(record);
  }
  return store.CommitTransaction();
}

void Report(HistoryMessageListener* listener, const std::vector<CMessageInfo>& records,
            const HistoryMessagesO& page) {
  // The pointer leads into the caller's local vector and is good only during the call. An empty
  // list goes out as null with count 0, and a nonzero hasmsg becomes true.
  listener->OnSuccess(records.empty() ? nullptr : records.data(), static_cast<int>(records.size()),
                      page.synctime(), page.hasmsg() != 0);
}

// An answer status of a fetching command that goes to OnError, as the listener hears it.
int32_t FailureCode(int32_t status, bool refused_as_history) {
  // Status 1 becomes kCodeHistoryRefused where the caller passes true, and stays 1 where it passes
  // false, as the chat-room command does. Other statuses pass through.
  return (refused_as_history && status == kStatusRefused) ? kCodeHistoryRefused : status;
}

}  // namespace

std::string HistoryTopic(int32_t category) {
  // Type 4, the chat room, has no topic here because its history has a command of its own further
  // down.
  switch (category) {
    case 1:
      return "qryPMsg";
    case 2:
      return "qryDMsg";
    case 3:
      return "qryGMsg";
    case 5:
      return "qryCMsg";
    case 6:
      return "qrySMsg";
    case 7:
      return "qryMCMsg";
    case 8:
      return "qryMPMsg";
    default:
      return std::string();
  }
}

std::string CleanHistoryTopic(int32_t category) {
  // Fewer types can be cleaned than read: 7 and 8 have a history topic but none here, so a
  // clean-up for them fails before anything is sent.
  switch (category) {
    case 1:
      return "cleanPMsg";
    case 2:
      return "cleanDMsg";
    case 3:
      return "cleanGMsg";
    case 5:
      return "cleanCMsg";
    case 6:
      return "cleanSMsg";
    default:
      return std::string();
  }
}

// ---------------------------------------------------------------------------------------------
// Conversation history

void CHistoryCommand::Fail(int32_t code) {
  // Once the report is claimed this does nothing, which is what lets Complete call it after a
  // success too.
  if (listener_ != nullptr && ClaimReport()) listener_->OnError(code);
}

void CHistoryCommand::Send() {
  const std::string topic = HistoryTopic(category_);
  if (topic.empty()) {
    // A type without a topic is turned down locally and no frame goes out.
    Fail(kCodeInvalidArgument);
    delete this;
    return;
  }
  int32_t code = 0;
  std::unique_ptr<HistoryMsgI> request = NewRequest<HistoryMsgI>(kHistoryTag, &code);
  if (!request) {
    Fail(code);
    delete this;
    return;
  }
  request->set_targetid(target_id_);
  request->set_time(record_time_);
  request->set_count(count_);
  request->set_order(order_);
  SendRequest(Frame::kQuery, topic, std::string(), 1, *request);
}

// `m` is the time up to which the peer is taken to have read. An incoming message at or after `s`
// settles it: h = 500, s = 300 gives m = 500, and the store is marked to min(500, 300) = 300. With
// h = 100, s = 300 and a receipt at 200, m is 200: an outgoing record sent at 150 becomes read,
// the one at 300 does not. If the store knows of read activity later than 300, m rises to 300 and
// both are read.
void CHistoryCommand::InferRead(std::vector<CMessageInfo>& kept, int64_t h, int64_t s) {
  CMessageStore& store = client()->Store();
  int64_t m = h;
  if (h < s) {
    // Starts at 0, so that without a receipt time the maximum below falls back to `h`.
    int64_t receipt = 0;
    store.GetReceiptTime(target_id_, kPrivate, &receipt);
    m = std::max(receipt, h);
    // The store is asked only while the receipt still falls short of the first outgoing message.
    if (m < s && store.HasLaterReadActivity(target_id_, kPrivate, s)) m = s;
  }
  bool marked = false;
  for (CMessageInfo& record : kept) {
    // Incoming records are skipped because the status set here is about the user's own messages
    // being read by the peer.
    if (record.incoming || record.sent_time > m) continue;
    record.sent_status = kSentRead;
    marked = true;
  }
  // The store is marked only as far as the peer is known to have read: up to s when the reading
  // reaches it, else up to m, so that no stored message is read that the page reports unread.
  if (marked) store.MarkMessagesReadByPeer(target_id_, kPrivate, std::min(m, s));
}

void CHistoryCommand::Decode() {
  HistoryMessagesO page;
  // Returning without a claim leaves the listener's call to Complete, which reports
  // kCodeMessageCodecFailed for an answer status.
  if (!DecodePayload(kHistoryTag, &page)) return;
  ProtocolLogDetail("P-reason-C;;;history_msg;;;size:%d,time:%lld,remain:%d", page.list_size(),
                    static_cast<long long>(page.synctime()), page.hasmsg());
  std::vector<CMessageInfo> kept;
  bool seen_in = false;
  bool seen_out = false;
  int64_t h = 0;
  int64_t s = 0;
  const bool committed = StorePage(client(), page, target_id_, [&](CMessageInfo& record) {
    if (category_ == kPrivate) {
      // The first record of each direction in answer order gives `h` and `s`. They are taken
      // before the filter below, so a message that is not reported still counts for the reading.
      if (record.incoming && !seen_in) {
        seen_in = true;
        h = record.sent_time;
      } else if (!record.incoming && !seen_out) {
        seen_out = true;
        s = record.sent_time;
      }
    }
    // A record left with id -1 is reported only when include_stored_ asks for messages the store
    // already had. The move is fine because StorePage does not use the record again.
    if (record.message_id != -1 || include_stored_) kept.push_back(std::move(record));
  });
  if (!committed) {
    // Nothing of the page was kept: hand none of it on as stored.
    ProtocolLog("P-code-C;;;%s;;;%d", kHistoryTag, kCodeStoreOpenFailed);
    // This claims the report, so the call to Fail in Complete has no effect afterwards.
    Fail(kCodeStoreOpenFailed);
    return;
  }
  // The marks need the page's rows, so they follow its commit.
  if (category_ == kPrivate && seen_out && !kept.empty()) InferRead(kept, h, s);
  if (listener_ != nullptr && ClaimReport()) Report(listener_, kept, page);
}

void CHistoryCommand::Complete() {
  if (status() != kCodeOk) ProtocolLog("P-code-C;;;%s;;;%d", kHistoryTag, status());
  // A page that did not read still gets its one call.
  Fail(IsAnswerStatus(status()) ? kCodeMessageCodecFailed : FailureCode(status(), true));
  delete this;
}

// ---------------------------------------------------------------------------------------------
// Clean-up on the server

void CCleanHistoryCommand::Send() {
  const std::string topic = CleanHistoryTopic(category_);
  // Preset for a type without a topic, where NewRequest is skipped. When NewRequest does run and
  // fails, its code takes over, and both cases share the branch below.
  int32_t code = kCodeInvalidArgument;
  std::unique_ptr<HistoryMsgI> request;
  if (!topic.empty()) request = NewRequest<HistoryMsgI>(kCleanTag, &code);
  if (!request) {
    if (listener_ != nullptr && ClaimReport()) listener_->OnComplete(code, 0);
    delete this;
    return;
  }
  request->set_targetid(target_id_);
  request->set_time(time_);
  SendRequest(Frame::kQuery, topic, std::string(), 1, *request);
}

void CCleanHistoryCommand::Complete() {
  if (status() != kCodeOk) ProtocolLog("P-code-C;;;%s;;;%d", kCleanTag, status());
  // A status of 1 reaches the listener as kCodeHistoryRefused. Only the server's copy is
  // concerned; this command does not touch the local store.
  if (listener_ != nullptr && ClaimReport()) listener_->OnComplete(FailureCode(status(), true), 0);
  delete this;
}

// ---------------------------------------------------------------------------------------------
// Chat-room history

void CChatroomHistoryCommand::Fail(int32_t code) {
  if (listener_ != nullptr && ClaimReport()) listener_->OnError(code);
}

void CChatroomHistoryCommand::Send() {
  int32_t code = 0;
  std::unique_ptr<HistoryMsgI> request = NewRequest<HistoryMsgI>(kRoomTag, &code);
  if (!request) {
    Fail(code);
    delete this;
    return;
  }
  // The room travels in the request body, and the frame's target stays empty.
  request->set_targetid(room_id_);
  request->set_time(record_time_);
  request->set_count(count_);
  request->set_order(order_);
  ProtocolLogDetail("P-reason-C;;;chrm_history_msg;;;time:%lld,count:%d,order:%d",
                    static_cast<long long>(record_time_), count_, order_);
  SendRequest(Frame::kQuery, "qryCHMsg", std::string(), 1, *request);
}

void CChatroomHistoryCommand::Decode() {
  HistoryMessagesO page;
  if (!DecodePayload(kRoomTag, &page)) return;
  ProtocolLogDetail("P-reason-C;;;chrm_history_msg;;;size:%d,time:%lld,remain:%d", page.list_size(),
                    static_cast<long long>(page.synctime()), page.hasmsg());
  std::vector<CMessageInfo> kept;
  const bool committed = StorePage(client(), page, room_id_, [&](CMessageInfo& record) {
    // The room's type and id are put on the record after the save, so the listener sees them
    // whatever the save filled in.
    record.category = kChatroom;
    record.target_id = room_id_;
    // There is no option to include stored messages here: a record with id -1 is left out of the
    // report.
    if (record.message_id != -1) kept.push_back(std::move(record));
  });
  if (!committed) {
    ProtocolLog("P-code-C;;;%s;;;%d", kRoomTag, kCodeStoreOpenFailed);
    Fail(kCodeStoreOpenFailed);
    return;
  }
  if (listener_ != nullptr && ClaimReport()) Report(listener_, kept, page);
}

void CChatroomHistoryCommand::Complete() {
  if (status() != kCodeOk) ProtocolLog("P-code-C;;;%s;;;%d", kRoomTag, status());
  // Passing false keeps a status of 1 as it is, unlike the conversation history above.
  Fail(IsAnswerStatus(status()) ? kCodeMessageCodecFailed : FailureCode(status(), false));
  delete this;
}

}  // namespace KeshCloud
