/*
 * Runs one messaging session over a TCP socket. OnConnect sends CONNECT, and once CONNACK has
 * moved the state to kAcknowledged, Usable() lets publishes, queries and acknowledgements out.
 * Received bytes pass from OnRawData through Dispatch to the transport's queue, which also takes
 * the answers and status reports made here, so the session does not call commands back itself. A
 * command awaiting a reply sits in table_ under its message id until a reply, a timeout, a reused
 * id or the destructor removes it. Post moves work from other threads to the work thread.
 */
#include "messaging/engine/transport/ks_socket.h"

#include <cerrno>

#include "messaging/engine/transport/channel.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/engine_util.h"
#include "messaging/engine/transport/kmtp_package.h"
#include "messaging/engine/transport/kmtp_reader.h"
#include "messaging/engine/transport/protocol_log.h"
#include "messaging/engine/transport/socket_errors.h"
#include "messaging/engine/transport/socket_handler.h"
#include "messaging/engine/transport/transport.h"

namespace KeshCloud {
namespace {

// Whole seconds of the monotonic clock: the ack table and the ping schedule must not move when
// the wall clock is set.
int64_t MonotonicSeconds() { return MonotonicMillis() / 1000; }

}  // namespace

// Counts from 1 to 65535 and wraps to 1, so 0 is not handed out: 65534 gives 65535, which gives 1.
// Dispatch depends on this, as large_packet_id_ uses 0 for no large packet.
uint16_t NextKmtpMessageId(uint16_t counter) {
  if (counter == 65535) counter = 0;
  return static_cast<uint16_t>(counter + 1);
}

// Doubles the round trip in milliseconds and keeps the result between 3000 and 10000: 800 gives
// 3000, 2000 gives 4000 and 7000 gives 10000. The steps meet at 1500 and 5000, so there is no
// jump.
int64_t PongTimeoutForRoundTrip(int64_t rtt) {
  if (rtt <= 1500) return 3000;
  if (rtt <= 5000) return 2 * rtt;
  return 10000;
}

void CKmtpSendWaitting::OnData(const uint8_t* bytes, size_t length) {
  if (command_) command_->OnData(bytes, length);
}

void CKmtpSendWaitting::OnResult(int32_t code, const std::string& text, int64_t detail,
                                 int64_t round_trip, const std::string&) {
  if (command_) command_->OnResult(code, text, detail, round_trip, "");
}

void CKmtpSendWaitting::OnText(const std::string& text, int64_t) {
  if (command_) command_->OnText(text, 0);
}

CKsSocket::CKsSocket(ISocketHandler* handler, CChannel* channel, std::string host, uint16_t port,
                     int64_t connect_timeout_ms, uint32_t race)
    : TcpSocket(handler, std::move(host), port, connect_timeout_ms),
      owner_(std::this_thread::get_id()),
      channel_(channel),
      transport_(channel != nullptr ? channel->Transport() : CTransport::Default()),
      race_(race) {}

CKsSocket::~CKsSocket() {
  // Posted tasks and waiting commands are swapped out under their locks and handled outside them,
  // because both end up adding to the transport's queue. The drop functions use this object, which
  // is still usable inside the destructor body.
  std::vector<Posted> posted;
  {
    CAutoLock hold(post_lock_);
    posted.swap(posted_);
  }
  for (Posted& p : posted) {
    if (p.drop) p.drop();
  }
  std::map<uint16_t, std::unique_ptr<CKmtpSendWaitting>> table;
  {
    CAutoLock hold(table_lock_);
    table.swap(table_);
  }
  if (!table.empty()) {
    ProtocolLogDetail("P-reason-C;;;destroy_map;;;socket ~");
    for (auto& [id, entry] : table) {
      CDataQueueItem item;
      item.callback = std::move(entry);
      Queue().Add(std::move(item));
    }
  }
}

CDataQueue& CKsSocket::Queue() { return transport_.Queue(); }

void CKsSocket::Post(std::function<void()> run, std::function<void()> drop) {
  // On the work thread the task runs before Post returns and `drop` is not used; EnvChanged nests
  // SendDisconnect this way. From elsewhere the task may be discarded by the destructor, so one
  // that owes an answer must pass a `drop` that gives it.
  if (OnWorkThread()) {
    run();
    return;
  }
  bool first;
  {
    CAutoLock hold(post_lock_);
    first = posted_.empty();
    posted_.push_back(Posted{std::move(run), std::move(drop)});
  }
  // The work thread takes every posted task until it finds none, so only the first of a run
  // needs to wake it.
  if (!first) return;
  if (auto* h = dynamic_cast<SocketHandler*>(Handler())) h->Wake();
}

void CKsSocket::RunPosted() {
  for (;;) {
    std::vector<Posted> posted;
    {
      CAutoLock hold(post_lock_);
      // Swapping leaves posted_ empty, so a task posted from another thread while these run counts
      // as the first again and wakes the thread. The lock is not held while the tasks run.
      posted.swap(posted_);
    }
    if (posted.empty()) return;
    // The frames of one run of tasks leave in one write.
    HoldSends();
    for (Posted& p : posted) p.run();
    ReleaseSends();
  }
}

int CKsSocket::SessionStateNow() {
  CAutoLock hold(state_lock_);
  return state_;
}

void CKsSocket::SetState(int state) {
  CAutoLock hold(state_lock_);
  state_ = state;
}

size_t CKsSocket::WaitingCount() {
  CAutoLock hold(table_lock_);
  return table_.size();
}

// A snapshot of three things: the network flag that EnvChanged clears, the TCP connection and the
// CONNACK state. They may change right after, so senders still test the result of Send.
bool CKsSocket::Usable() {
  return network_.load() && Connected() && SessionStateNow() == kAcknowledged;
}

bool CKsSocket::DisconnectSent() {
  CAutoLock hold(socket_lock_);
  return disconnect_sent_;
}

// Takes the pending connect at most once. The first status or CONNACK to get here carries
// connectPending and clears the pointer, so later items for the same connect, such as the close
// after a timeout, go out unmarked.
void CKsSocket::MarkPending(CDataQueueItem& item) {
  CAutoLock hold(pending_lock_);
  if (pending_connect_ == nullptr) return;
  item.connectPending = 1;
  pending_connect_ = nullptr;
}

void CKsSocket::Push(int32_t status, int32_t detail, bool mark_when_pending) {
  CDataQueueItem item;
  item.status = status;
  item.detail = detail;
  if (mark_when_pending) MarkPending(item);
  QueueStatus(std::move(item));
}

void CKsSocket::QueueStatus(CDataQueueItem item) {
  // A status that answers a waiting connect goes straight to the queue, even from a replaced
  // session, because a caller is owed it. Others pass QueueForSession, which can refuse them.
  if (item.connectPending != 0) {
    Queue().Add(std::move(item));
    return;
  }
  const int32_t status = item.status;
  if (!transport_.QueueForSession(Uid(), std::move(item))) {
    ProtocolLogDetail("P-reason-C;;;status;;;%d of a replaced session dropped", status);
  }
}

// closing_ stops CheckPong, CheckConnect and CheckDisconnectGrace, turns away a late CONNACK and
// keeps OnDisconnect from reporting a second loss. A caller with a reason to report therefore
// pushes it itself.
void CKsSocket::MarkClose() {
  closing_ = true;
  SetCloseAndDelete();
}

void CKsSocket::ClearChannelCreationTime() {
  if (channel_) channel_->ClearCreationTime();
}

void CKsSocket::SetChannelSelectTimeout(int ms) {
  if (channel_) channel_->SetSelectTimeoutMs(ms);
}

void CKsSocket::OnConnect() {
  if (!transport_.WinRace(race_, Uid())) {
    ProtocolLogDetail("P-reason-C;;;onconnect;;;connect sent");
    return;
  }
  ProtocolLogDetail("P-reason-C;;;onconnect;;;%d", GetSocket());
  // Only the session that sends CONNECT owes the connect callback a result; the race's losers
  // must not answer it.
  {
    CAutoLock hold(pending_lock_);
    pending_connect_ = channel_ ? channel_->ConnectCallback() : nullptr;
  }
  SendConnect();
}

void CKsSocket::SendConnect() {
  ProtocolLog("P-reason-C;;;send_connect;;;connect");
  if (channel_ == nullptr) {
    ProtocolLog("P-reason-C;;;send_connect;;;m_pWork null");
    Push(kCodeNoConnection, 0, true);
    return;
  }
  // The version text is a temporary passed as a view. It lives to the end of this statement, by
  // which time the constructor has put it in the frame.
  CKmtpConnect connect(
      channel_->ApplicationName(),
      KmtpVersionText(transport_.DeviceInfoText(), transport_.LibraryVersionText()),
      channel_->DeviceId(), channel_->ApplicationKey(), channel_->Token(), 2, true,
      channel_->ReconnectKick(), channel_->ClientAddress());
  // Stamped before the hand-over: once the bytes are out the answer may come back, and time may
  // pass, before Send returns; a later stamp would shorten the round trip and the CONNACK wait.
  connect_time_ms_ = MonotonicMillis();
  int result = connect.Length() == 0 ? -1 : Send(connect.Data(), connect.Length());
  if (result < 0) {
    ProtocolLog("P-reason-C;;;send_connect;;;failed");
    Push(kCodeSocketHandOverFailed, 0, true);
    return;
  }
  // Entered once the hand-over succeeded. CheckConnect times this state and Dispatch accepts
  // CONNACK in no other, so a failed send starts no wait.
  SetState(kConnectSent);
  CAutoLock hold(socket_lock_);
  disconnect_sent_ = false;
}

void CKsSocket::OnRawData(const uint8_t* bytes, size_t length) {
  WriteRing(bytes, length);
  for (;;) {
    ParseResult r = ParseFrame();
    if (r.large_packet_id != 0) {
      ProtocolLog("P-reason-C;;;onrawdata;;;large packet:%d", r.large_packet_id);
      ProtocolLogDetail("P-reason-C;;;large_packet;;;begin");
      // The id is kept so that the QUERYACK carrying it can end this mode. Until then CheckPong
      // stays idle and ScanMap lets commands wait on.
      large_packet_id_ = r.large_packet_id;
      large_packet_end_s_ = 0;
      streaming_ = true;
      SetChannelSelectTimeout(CChannel::kStreamingSelectTimeoutMs);
    }
    if (r.check_error || r.too_large) return;
    if (r.packet) {
      if (DisconnectSent()) {
        ProtocolLog("P-reason-C;;;abandon data if sent disconnect");
      } else {
        Dispatch(std::move(r.packet));
      }
      if (CloseAndDelete() && PeerClosed()) return;
      continue;
    }
    // Without a packet the loop stops to wait for more bytes, except after a pass that announced a
    // large packet and left bytes in the ring.
    if (r.large_packet_id == 0 || RingUsed() == 0) return;
  }
}

// Finds and removes in one locked step, so an entry is claimed by a single answer and its
// ownership passes to the caller. Null is a normal result, for example when ScanMap has already
// expired the command.
std::unique_ptr<CKmtpSendWaitting> CKsSocket::CheckMap(uint16_t message_id) {
  CAutoLock hold(table_lock_);
  auto it = table_.find(message_id);
  if (it == table_.end()) {
    ProtocolLogDetail("P-reason-C;;;check_map;;;%d not in map", message_id);
    return nullptr;
  }
  std::unique_ptr<CKmtpSendWaitting> entry = std::move(it->second);
  table_.erase(it);
  return entry;
}

void CKsSocket::Dispatch(std::unique_ptr<CKmtpPacket> packet) {
  if (packet->length > 0) {
    // The routine that scrambles outgoing bodies also restores this one, in place, so the packet
    // queued at the end holds the plain body.
    ScrambleBody(std::span<uint8_t>(packet->Body(), packet->length), CurrentScrambleKey());
  }
  CKmtpReader reader(packet->Body(), packet->length);
  CDataQueueItem item;
  switch (packet->type) {
    case KMTP_CONNACK: {
      // Only the session still waiting for its answer takes one: a CONNACK that comes after the
      // connect timed out, after DISCONNECT, or a second time, would otherwise answer whichever
      // connect is pending now (another session's).
      if (closing_ || DisconnectSent() || SessionStateNow() != kConnectSent) {
        ProtocolLogDetail("P-reason-C;;;connectack;;;late, state:%d", SessionStateNow());
        return;
      }
      SetState(kAcknowledged);
      uint16_t status = static_cast<uint16_t>(reader.ReadInt(2));
      if (status == 0) {
        int64_t now = MonotonicMillis();
        if (now > connect_time_ms_) {
          pong_timeout_ms_.store(PongTimeoutForRoundTrip(now - connect_time_ms_));
        }
      } else if (status == 4 || status == 6 || status == 11) {
        ClearChannelCreationTime();
      }
      item.connectStart = static_cast<uint64_t>(connect_time_ms_);
      MarkPending(item);
      break;
    }
    case KMTP_PUBLISH: {
      // Traffic is noted while a ping is unanswered. It shows that the peer is alive, and
      // CheckPong then restarts its wait.
      if (!pong_flag_) traffic_ = true;
      reader.Skip(kKmtpCheckFieldLength);
      // These reads just move the cursor to the message id. A zero text count is consumed although
      // ReadString returns nothing, so an empty text does not shift the id.
      reader.ReadInt(4);
      reader.ReadString();
      reader.ReadString();
      uint16_t id = static_cast<uint16_t>(reader.ReadInt(2));
      // Acknowledged by the engine once it has stored the message (AcknowledgePublish), so that
      // a message is never acknowledged and then lost; a duplicate is not acknowledged.
      if (packet->qos != 0 && packet->dup == 0) {
        item.ack_session = Uid();
        item.ack_message_id = id;
      }
      break;
    }
    case KMTP_PUBACK: {
      if (!pong_flag_) traffic_ = true;
      uint16_t id = static_cast<uint16_t>(reader.ReadInt(2));
      if (packet->dup == 0) item.callback = CheckMap(id);
      break;
    }
    case KMTP_QUERYACK: {
      if (!pong_flag_) traffic_ = true;
      uint16_t id = static_cast<uint16_t>(reader.ReadInt(2));
      if (packet->qos != 0) SendQueryConfirm(id);
      item.callback = CheckMap(id);
      // A short body reads as id 0, which also stands for no large packet, hence the first test.
      // The end time is kept because ScanMap counts the wait of older commands from it.
      if (id != 0 && id == large_packet_id_) {
        large_packet_id_ = 0;
        large_packet_end_s_ = MonotonicSeconds();
        streaming_ = false;
        ProtocolLogDetail("P-reason-C;;;large_packet;;;large message end");
        SetChannelSelectTimeout(CChannel::kSelectTimeoutMs);
      }
      break;
    }
    case KMTP_PINGRESP:
      pong_flag_ = true;
      last_ping_ms_ = 0;
      break;
    case KMTP_DISCONNECT:
      SetState(kIdle);
      server_disconnect_ = true;
      break;
    default:
      ProtocolLogDetail("P-code-C;;;unknown type;;;%d", packet->type);
      return;
  }
  item.packet = std::move(packet);
  Queue().Add(std::move(item));
}

void CKsSocket::SendPublish(const std::string& topic, const std::string& target_id, int qos,
                            const uint8_t* payload, size_t length, ICallback* command) {
  SendFrame(false, topic, target_id, qos, payload, length, command);
}

void CKsSocket::SendQuery(const std::string& topic, const std::string& target_id, int qos,
                          const uint8_t* payload, size_t length, ICallback* command) {
  SendFrame(true, topic, target_id, qos, payload, length, command);
}

namespace {

// Answers a command that has no entry in table_. The answer goes through the queue, so the command
// is not called back inside SendPublish or SendQuery.
void QueueAnswer(CDataQueue& queue, ICallback* command, const std::string& topic, int32_t code,
                 const std::string& text) {
  if (command == nullptr) return;
  CDataQueueItem item;
  item.callback = std::make_unique<CKmtpSendWaitting>(MonotonicSeconds(), command, topic);
  item.answered = true;
  item.answer_code = code;
  item.answer_text = text;
  queue.Add(std::move(item));
}

}  // namespace

void CKsSocket::SendFrame(bool query, const std::string& topic, const std::string& target_id,
                          int qos, const uint8_t* payload, size_t length, ICallback* command) {
  const char* tag = query ? "send_query" : "send_publish";
  if (!Usable()) {
    if (query) {
      ProtocolLog("P-reason-C;;;send_query;;;conn:%d,net:%d,method:%s", Connected() ? 1 : 0,
                  network_.load() ? 1 : 0, topic.c_str());
    } else {
      ProtocolLog("P-reason-C;;;send_publish;;;conn:%d,net:%d", Connected() ? 1 : 0,
                  network_.load() ? 1 : 0);
    }
    QueueAnswer(Queue(), command, topic, kCodeNoConnection, "channel unavailable");
    return;
  }
  uint16_t id;
  std::unique_ptr<CKmtpSendWaitting> replaced;
  // A query waits for QUERYACK and a publish with non-zero qos for PUBACK. A publish with qos 0
  // has no entry to match, so the outcome of its write becomes its answer.
  bool waits = query || qos != 0;
  {
    CAutoLock hold(table_lock_);
    // The id and its slot are taken under one lock, so two threads cannot draw the same number.
    // The entry is in place before the frame is written, so even an immediate reply finds its
    // command.
    message_id_ = NextKmtpMessageId(message_id_);
    id = message_id_;
    if (waits) {
      auto& slot = table_[id];
      replaced = std::move(slot);
      slot = std::make_unique<CKmtpSendWaitting>(MonotonicSeconds(), command, topic);
    }
  }
  if (replaced) {
    // The id came round while an older command still waited: it will never be matched now.
    ProtocolLogDetail("P-reason-C;;;%s;;;msgid:%u replaced", tag, id);
    CDataQueueItem item;
    item.callback = std::move(replaced);
    Queue().Add(std::move(item));
  }
  if (query) {
    ProtocolLogDetail("P-reason-C;;;send_query;;;len:%lu,qos:%d,msgid:%d,method:%s",
                      static_cast<unsigned long>(length), qos, id, topic.c_str());
  } else {
    ProtocolLogDetail("P-reason-C;;;send_publish;;;len:%lu,qos:%d,msgid:%u,method:%s",
                      static_cast<unsigned long>(length), qos, id, topic.c_str());
  }
  // Built on the calling thread, so `payload` has to stay valid just for this call. The bytes are
  // shared because std::function needs copyable captures and a package cannot be copied. A failed
  // package gives an empty vector, which the task treats as a failed send.
  auto frame = std::make_shared<std::vector<uint8_t>>();
  {
    std::unique_ptr<CKmtpPackage> package;
    if (query) {
      package = std::make_unique<CKmtpQuery>(id, payload, length, topic, target_id, qos, command);
    } else {
      package = std::make_unique<CKmtpPublish>(id, payload, length, topic, target_id, qos, command);
    }
    frame->assign(package->Data(), package->Data() + package->Length());
  }
  bool answer_now = !query && qos == 0;
  Post(
      [this, frame, tag, answer_now, command, topic] {
        int result = frame->empty() ? -1 : Send(frame->data(), frame->size());
        // A waiting command gets no answer here; its entry stays in table_ until it expires or the
        // session is destroyed.
        if (result < 0) ProtocolLog("P-reason-C;;;%s;;;failed", tag);
        if (answer_now) {
          QueueAnswer(Queue(), command, topic, result < 0 ? kCodeSocketHandOverFailed : kCodeOk,
                      "");
        }
      },
      [this, answer_now, command, topic] {
        // Runs from the destructor in place of the task. Waiting commands are left out because the
        // destructor queues their entries itself.
        if (answer_now) QueueAnswer(Queue(), command, topic, kCodeSocketHandOverFailed, "");
      });
}

void CKsSocket::SendPublishAck(uint16_t message_id) {
  ProtocolLogDetail("P-reason-C;;;send_publish_ack;;;%d", message_id);
  if (!Usable()) {
    ProtocolLog("P-reason-C;;;send_publish_ack;;;conn:%d,net:%d", Connected() ? 1 : 0,
                network_.load() ? 1 : 0);
    return;
  }
  CKmtpPublishAck ack(message_id);
  if (ack.Length() == 0 || Send(ack.Data(), ack.Length()) < 0) {
    ProtocolLog("P-reason-C;;;send_publish_ack;;;failed");
  }
}

void CKsSocket::PostPublishAck(uint16_t message_id) {
  Post([this, message_id] { SendPublishAck(message_id); });
}

void CKsSocket::SendQueryConfirm(uint16_t message_id) {
  if (!Usable()) {
    ProtocolLog("P-reason-C;;;send_query_confirm;;;conn:%d,net:%d", Connected() ? 1 : 0,
                network_.load() ? 1 : 0);
    return;
  }
  CKmtpQueryCon confirm(message_id);
  if (confirm.Length() == 0 || Send(confirm.Data(), confirm.Length()) < 0) {
    ProtocolLog("P-reason-C;;;send_query_confirm;;;failed");
  }
}

// Once the frame is handed over, the session stays open for the server to close it, with
// CheckDisconnectGrace as the limit. If no frame could go out, it is closed at once. The return
// value is fixed and tells nothing about the outcome.
int CKsSocket::SendDisconnect(int reason) {
  Post([this, reason] {
    ProtocolLog("P-reason-C;;;send_disconnect;;;%d", reason);
    if (Usable()) {
      CKmtpDisconnect disconnect(static_cast<uint16_t>(reason));
      // The grace starts when the frame is handed over, not when Send returns (see SendConnect).
      const int64_t handed_over = MonotonicMillis();
      int result = disconnect.Length() == 0 ? -2 : Send(disconnect.Data(), disconnect.Length());
      {
        CAutoLock hold(socket_lock_);
        disconnect_sent_ = true;
      }
      if (result != -2 && result != -3) {
        ProtocolLogDetail("P-reason-C;;;send_disconnect;;;done");
        // The first stamp is kept, so a repeated call does not prolong the grace.
        if (disconnect_time_ms_ == 0) disconnect_time_ms_ = handed_over;
        return;
      }
    }
    if (reason != 3) Push(kCodeNoConnection, 0, true);
    MarkClose();
  });
  return 1;
}

void CKsSocket::SendPing() {
  if (!Connected() || SessionStateNow() != kAcknowledged) {
    ProtocolLogDetail("P-reason-C;;;send_ping;;;socket disconnected");
    return;
  }
  int64_t now = MonotonicMillis();
  // last_ping_ms_ is 0 when no ping is outstanding. Otherwise a new one is held back until
  // kPingRepeatMs has passed, so ScanMap and EnvChanged can both ask without flooding the peer.
  if (last_ping_ms_ != 0 && now - last_ping_ms_ <= kPingRepeatMs) {
    ProtocolLogDetail("P-reason-C;;;send_ping;;;ping in progress");
    return;
  }
  last_ping_ms_ = now;
  pong_flag_ = false;
  if (Send(kKmtpPingReq, sizeof kKmtpPingReq) < 0) {
    ProtocolLog("P-reason-C;;;send_ping;;;failed");
    // Left unmarked, so a ping failure does not use up the pending connect's one answer.
    Push(kCodePingFailed, 0, false);
  }
}

void CKsSocket::CheckPong() {
  if (closing_ || pong_flag_ || last_ping_ms_ == 0 || streaming_) return;
  int64_t now = MonotonicMillis();
  // Other traffic moves the start of the wait to now and is used up by it. With a timeout of 3000,
  // a ping at 10000 and a PUBLISH before the check at 12500, the wait runs to 15500.
  if (traffic_) {
    traffic_ = false;
    last_ping_ms_ = now;
    return;
  }
  if (now - last_ping_ms_ >= pong_timeout_ms_.load() && !DisconnectSent()) {
    ProtocolLog("P-reason-C;;;check_pong;;;timeout");
    Push(kCodePongTimeout, 0, true);
    MarkClose();
  }
}

void CKsSocket::CheckConnect() {
  if (closing_ || SessionStateNow() != kConnectSent) return;
  if (MonotonicMillis() - connect_time_ms_ < kConnackTimeoutMs) return;
  ProtocolLog("P-reason-C;;;check_connect;;;timeout");
  CDataQueueItem item;
  item.status = kCodeConnackTimeout;
  MarkPending(item);
  item.rtlog.code = kCodeConnackTimeout;
  item.rtlog.type = "CON";
  item.rtlog.tag = "P-rtcon-E";
  Queue().Add(std::move(item));
  MarkClose();
}

void CKsSocket::ScanMap() {
  int64_t now = MonotonicSeconds();
  bool network = network_.load();
  std::vector<std::pair<uint16_t, std::unique_ptr<CKmtpSendWaitting>>> expired;
  {
    CAutoLock hold(table_lock_);
    // Entries added since the last scan were sent in this second or later: none has expired.
    const ScanState state{now, large_packet_end_s_, streaming_};
    // Waits are counted in whole seconds, so a second scan within one second is skipped unless the
    // large packet state changed. Without network the scan goes on and expires every entry,
    // pullMsg included.
    if (network && state == last_scan_) return;
    last_scan_ = state;
    for (auto it = table_.begin(); it != table_.end();) {
      int64_t since = it->second->SendTime();
      // A wait starts at the later of the send and the end of the last large packet: sent at 100
      // with a large packet ending at 130, a scan at 135 counts 5 seconds, not 35.
      if (large_packet_end_s_ > since) since = large_packet_end_s_;
      bool waits = network && (it->second->Topic() == "pullMsg" ||
                               now - since <= kAckTimeoutSeconds || streaming_);
      if (waits) {
        ++it;
        continue;
      }
      // Collected now and queued after table_lock_ is released. The key is read before erase
      // invalidates the iterator.
      expired.emplace_back(it->first, std::move(it->second));
      it = table_.erase(it);
    }
  }
  if (expired.empty()) return;
  bool acknowledged = Connected() && SessionStateNow() == kAcknowledged;
  for (auto& [id, entry] : expired) {
    ProtocolLogDetail("P-reason-C;;;scan_map;;;%d ack timeout", id);
    CDataQueueItem item;
    if (acknowledged) {
      item.rtlog.code = kCodeResponseTimeout;
      item.rtlog.seqId = id;
      item.rtlog.method = entry->Topic();
      item.rtlog.type = "MSG";
      item.rtlog.tag = "P-rtmsg-E";
    }
    item.callback = std::move(entry);
    Queue().Add(std::move(item));
  }
  // Unanswered commands may mean a dead connection; a ping lets CheckPong find out.
  SendPing();
}

void CKsSocket::CheckDisconnectGrace() {
  if (closing_ || disconnect_time_ms_ == 0) return;
  if (MonotonicMillis() - disconnect_time_ms_ < kDisconnectGraceMs) return;
  ProtocolLogDetail("P-reason-C;;;send_disconnect;;;no close from server");
  MarkClose();
}

void CKsSocket::EnvChanged(int code) {
  // Cleared on the calling thread, so sends are refused even before the task runs. For 101
  // SendDisconnect therefore finds Usable() false and closes at once, while 107 can still send the
  // DISCONNECT frame.
  if (code == 101) network_.store(false);
  Post([this, code] {
    ProtocolLogDetail("P-reason-C;;;env_changed;;;%d", code);
    switch (code) {
      case 107:
      case 101:
        SendDisconnect(2);
        break;
      case 105:
        SendPing();
        break;
      default:
        break;
    }
  });
}

void CKsSocket::OnDisconnect(int error) {
  ProtocolLog("P-code-C;;;ondisconnect;;;%d", ProtocolErrorNumber(error));
  int32_t status = error == ECONNRESET ? kCodeConnectionReset : kCodeConnectionLost;
  CDataQueueItem item;
  item.status = status;
  item.detail = ProtocolErrorNumber(error);
  MarkPending(item);
  // MarkPending has to come first: a session that still owes a connect its answer reports even
  // when it is not the current one. A replaced session owing nothing stops here, before it can
  // clear the channel's creation time.
  if (item.connectPending == 0 && transport_.CurrentConnectionUid() != Uid()) return;
  SetState(kIdle);
  ClearChannelCreationTime();
  // One status per lost connection: a session the engine closed itself (time-outs, a disconnect
  // without DISCONNECT) has reported why, and a DISCONNECT from the server was reported from its
  // frame; the close that follows is not a second loss.
  if (item.connectPending == 0 && (closing_ || server_disconnect_)) return;
  QueueStatus(std::move(item));
}

void CKsSocket::OnConnectFailed(int error) {
  ProtocolLog("P-more-C;;;onconnectfailed;;;%d;;;%d", ProtocolErrorNumber(error), GetSocket());
}

void CKsSocket::OnDelete() {
  // A replaced session changes nothing. For the current one ids start again at 1 and no ping
  // counts as unanswered.
  if (transport_.CurrentConnectionUid() != Uid()) return;
  {
    CAutoLock hold(table_lock_);
    message_id_ = 0;
  }
  pong_flag_ = true;
}

}  // namespace KeshCloud
