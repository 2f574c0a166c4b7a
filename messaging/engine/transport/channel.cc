#include "messaging/engine/transport/channel.h"

#include <cerrno>
#include <future>
#include <list>
#include <system_error>
#include <thread>

#include "messaging/engine/transport/data_queue.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/engine_util.h"
#include "messaging/engine/transport/kmtp_codec.h"
#include "messaging/engine/transport/kmtp_package.h"
#include "messaging/engine/transport/ks_socket.h"
#include "messaging/engine/transport/protocol_log.h"
#include "messaging/engine/transport/socket_errors.h"
#include "messaging/engine/transport/socket_handler.h"

namespace KeshCloud {
namespace {

// Process-wide channel state. Never destroyed: work threads may outlive static destructors.
struct ChannelState {
  Mutex channel_lock{true};  // guards `current`
  CChannel* current = nullptr;

  Mutex info_lock;
  std::string network_type;
  std::string device_info;
  std::string library_version;
  int64_t last_network_change = MonotonicMillis();  // monotonic ms; the first use counts as one
};

ChannelState& State() {
  static ChannelState* state = new ChannelState();
  return *state;
}

struct WorkThreadHandle {
  std::thread thread;
  std::shared_future<void> done;
};

struct WorkThreads {
  Mutex lock;
  std::list<WorkThreadHandle> handles;  // the last started at the back
};

WorkThreads& Threads() {
  static WorkThreads* threads = new WorkThreads();
  return *threads;
}

// Joins finished threads so that handles do not pile up.
void ReapFinished(WorkThreads& t) {
  for (auto it = t.handles.begin(); it != t.handles.end();) {
    if (it->done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      it->thread.join();
      it = t.handles.erase(it);
    } else {
      ++it;
    }
  }
}

bool WaitHandle(WorkThreadHandle& handle, std::chrono::milliseconds limit) {
  if (handle.done.wait_for(limit) != std::future_status::ready) return false;
  handle.thread.join();
  return true;
}

// A connect this soon after the previous one with the same token is refused with 30015.
constexpr int64_t kReuseWindowMs = 2000;

void AnswerCommand(ICallback* command, const std::string& topic, int32_t code) {
  if (command == nullptr) return;
  CDataQueueItem item;
  item.callback = std::make_unique<CKmtpSendWaitting>(MonotonicMillis() / 1000, command, topic);
  item.answered = true;
  item.answer_code = code;
  CDataQueue::Instance().Add(std::move(item));
}

}  // namespace

CChannel::CChannel(std::string app_name, std::string device_id, std::string app_key,
                   std::string token, std::vector<collectionEntry> servers,
                   ICallback* connect_callback, uint8_t nat64, uint8_t reconnect_kick,
                   std::string client_address)
    : app_name_(std::move(app_name)),
      device_id_(std::move(device_id)),
      app_key_(std::move(app_key)),
      token_(std::move(token)),
      client_address_(std::move(client_address)),
      connect_callback_(connect_callback),
      handler_(std::make_unique<SocketHandler>()),
      nat64_(nat64),
      reconnect_kick_(reconnect_kick),
      servers_(std::move(servers)) {}

CChannel::~CChannel() {
  {
    CAutoLock hold(session_lock_);
    if (session_ != nullptr) {
      session_->Close();
      delete session_;
      session_ = nullptr;
    }
  }
  handler_.reset();
}

void CChannel::SetSelectTimeoutMs(int ms) { select_timeout_ms_.store(ms); }

void CChannel::RequestStop(int reason) {
  stop_reason_.store(reason);
  stop_.store(true);
  handler_->Wake();
}

void CWorkConnectObserver::OnAttempt(const collectionEntry& entry, bool success) {
  CDataQueueItem report;
  report.attempt = entry;
  CDataQueue::Instance().Add(std::move(report));
  last_success_ = success;
  if (success) return;
  if (--left_ > 0) return;
  // Every address failed: the connect callback learns why the last one did.
  CDataQueueItem item;
  int32_t e = entry.error_number;
  if (e == ProtocolErrorNumber(ECONNREFUSED)) {
    item.status = kCodeConnectionRefused;
  } else if (e == ProtocolErrorNumber(ENETDOWN) || e == ProtocolErrorNumber(ENETUNREACH)) {
    item.status = kCodeNetworkUnreachable;
  } else {
    item.status = kCodeAllServersFailed;
  }
  item.detail = e;
  item.connectPending = channel_ != nullptr && channel_->ConnectCallback() != nullptr ? 1 : 0;
  item.rtlog.code = kCodeAllServersFailed;
  item.rtlog.nativeCode = e;
  item.rtlog.type = "CON";
  item.rtlog.tag = "P-rttcp-E";
  CDataQueue::Instance().Add(std::move(item));
}

CKsSocket* CChannel::Race(const std::vector<collectionEntry>& servers,
                          KSConnectObserver& observer) {
  uint32_t race = BeginConnectRace();
  ProtocolLogDetail("P-reason-C;;;complexconnection;;;vecaddr size:%u,m_timeout:%d",
                    static_cast<unsigned>(servers.size()), static_cast<int>(kConnectTimeoutMs));
  int64_t begin = MonotonicMillis();
  const size_t n = servers.size();
  std::vector<std::unique_ptr<CKsSocket>> sockets;
  for (const collectionEntry& e : servers) {
    sockets.push_back(
        std::make_unique<CKsSocket>(handler_.get(), this, e.host, e.port, kConnectTimeoutMs, race));
  }
  std::vector<bool> begun(n, false), reported(n, false);
  auto report = [&](size_t i, bool success) {
    collectionEntry entry = servers[i];
    entry.connect_duration = sockets[i]->ConnectDuration();
    entry.error_number = success ? 0 : ProtocolErrorNumber(sockets[i]->ErrorNumber());
    reported[i] = true;
    observer.OnAttempt(entry, success);
  };
  int64_t last_start = MonotonicMillis() - kAttemptIntervalMs;
  size_t started = 0;
  CKsSocket* winner = nullptr;
  while (!stop_.load()) {
    size_t open = 0;
    for (auto& s : sockets) {
      if (s && s->GetSocket() >= 0) ++open;
    }
    int64_t now = MonotonicMillis();
    if (now - last_start >= kAttemptIntervalMs && started < n && open < kMaxConnecting) {
      last_start = now;
      ++started;
    }
    for (size_t i = 0; i < started; ++i) {
      if (!sockets[i] || begun[i]) continue;
      begun[i] = true;
      if (sockets[i]->Connect(Nat64())) {
        handler_->Add(sockets[i].get());
      } else {
        report(i, false);
        ProtocolLog("P-reason-C;;;sock_preconnect;;;failed");
        sockets[i].reset();
      }
    }
    handler_->Run(1, 0);
    for (size_t i = 0; i < started; ++i) {
      CKsSocket* s = sockets[i].get();
      if (s == nullptr || !begun[i]) continue;
      int state = s->GetConnectState();
      if (state == TcpSocket::kFailed) {
        if (!reported[i]) report(i, false);
        sockets[i].reset();
      } else if (state == TcpSocket::kConnected) {
        if (!reported[i]) report(i, true);
        if (ConnectRaceSent() && CurrentConnectionUid() == s->Uid()) winner = s;
      }
    }
    if (winner != nullptr) break;
    bool any = false;
    for (auto& s : sockets) any = any || s != nullptr;
    if (!any) break;
  }
  bool stopped = stop_.load() && winner == nullptr;
  if (stopped) ProtocolLogDetail("P-reason-C;;;complexconnection;;;stopped");
  for (size_t i = 0; i < n; ++i) {
    if (!sockets[i] || sockets[i].get() == winner) continue;
    // A stopped race was abandoned by its caller: its attempts are not reported.
    if (!stopped && begun[i] && !reported[i]) report(i, false);
    sockets[i].reset();
  }
  for (auto& s : sockets) {
    if (s.get() == winner) s.release();
  }
  ProtocolLogDetail("P-reason-C;;;complexconnection;;;retsocket:%d,totalcost:%d",
                    winner ? winner->GetSocket() : -1, static_cast<int>(MonotonicMillis() - begin));
  return winner;
}

void CChannel::WorkThread(CChannel* channel) {
  std::vector<collectionEntry> servers = channel->servers_;
  auto observer = std::make_unique<CWorkConnectObserver>(channel, static_cast<int>(servers.size()));
  CKsSocket* session = nullptr;
  if (servers.empty()) {
    // No address to try: the pending connect still gets its answer.
    CDataQueueItem item;
    item.status = kCodeAllServersFailed;
    item.connectPending = channel->ConnectCallback() != nullptr ? 1 : 0;
    CDataQueue::Instance().Add(std::move(item));
  } else {
    session = channel->Race(servers, *observer);
  }
  if (session != nullptr) {
    bool stopped;
    {
      CAutoLock hold(channel->session_lock_);
      channel->session_ = session;
      stopped = channel->stop_.load();
    }
    ProtocolLogDetail("P-reason-C;;;work;;;begin");
    // Destroyed while the race was being won: leave at once, the way a destroy would.
    if (stopped) session->SendDisconnect(channel->stop_reason_.load());
    int64_t last_ping_check = MonotonicMillis() / 1000;
    while (session->GetSocket() >= 0) {
      session->RunPosted();
      int ms = channel->SelectTimeoutMs();
      channel->handler_->Run(ms / 1000, (ms % 1000) * 1000);
      session->RunPosted();
      if (session->GetSocket() < 0) break;
      int64_t now = MonotonicMillis() / 1000;
      if (now - last_ping_check >= channel->PingIntervalSeconds()) {
        session->SendPing();
        last_ping_check = now;
      }
      session->CheckPong();
      session->CheckConnect();
      session->ScanMap();
      session->CheckDisconnectGrace();
    }
    // Let the handler finish a close it has begun and forget the descriptor.
    channel->handler_->Run(0, 0);
    ProtocolLogDetail("P-reason-C;;;work;;;end");
  } else {
    ProtocolLog("P-reason-C;;;work;;;failed to create socket");
  }
  observer.reset();
  servers.clear();
  {
    ChannelState& s = State();
    CAutoLock hold(s.channel_lock);
    ProtocolLogDetail("P-reason-C;;;work;;;destruction:%p,%p", static_cast<void*>(channel),
                      static_cast<void*>(s.current));
    if (s.current == channel) s.current = nullptr;
  }
  delete channel;
}

CChannel* CreateChannel(const std::string& app_name, const std::string& device_id,
                        const std::string& app_key, const std::string& token,
                        const collectionEntry* servers, int count, ICallback* connect_callback,
                        uint8_t nat64, const std::string& library_version, uint8_t reconnect_kick,
                        const std::string& client_address) {
  ChannelState& s = State();
  int32_t refusal = 0;
  const char* refusal_text = "";
  CChannel* result = nullptr;
  {
    CAutoLock hold(s.channel_lock);
    // Monotonic, so that a wall clock set back or forward cannot refuse or allow a reconnect.
    int64_t now = MonotonicMillis();
    int64_t last_change;
    {
      CAutoLock info(s.info_lock);
      last_change = s.last_network_change;
    }
    CChannel* current = s.current;
    if (current != nullptr && current->CreationTime() != 0 &&
        now - current->CreationTime() <= kReuseWindowMs && now - last_change > kReuseWindowMs &&
        current->Token() == token) {
      ProtocolLogDetail("P-reason-C;;;create;;;reuse:%x,time interval:%ld s",
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(current)),
                        static_cast<long>((now - current->CreationTime()) / 1000));
      refusal = kCodeReconnectTooSoon;
      refusal_text = "reconnect in 3s";
      result = current;
    } else {
      if (current != nullptr) DestroyChannel(3);
      {
        CAutoLock info(s.info_lock);
        s.library_version = library_version;
      }
      std::vector<collectionEntry> list;
      if (servers != nullptr && count > 0) list.assign(servers, servers + count);
      auto* channel = new CChannel(app_name, device_id, app_key, token, std::move(list),
                                   connect_callback, nat64, reconnect_kick, client_address);
      channel->creation_time_.store(now != 0 ? now : 1);
      std::promise<void> finished;
      WorkThreadHandle handle;
      handle.done = finished.get_future().share();
      try {
        handle.thread = std::thread([channel, finished = std::move(finished)]() mutable {
          CChannel::WorkThread(channel);
          finished.set_value();
        });
      } catch (const std::system_error& e) {
        ProtocolLog("P-reason-C;;;work;;;create:%d", e.code().value());
        refusal = kCodeResourceUnavailable;
        refusal_text = "resource unavailable";
        // Without its thread nobody would ever end this channel: it is not kept.
        delete channel;
        channel = nullptr;
      }
      if (channel != nullptr) {
        WorkThreads& t = Threads();
        CAutoLock threads(t.lock);
        ReapFinished(t);
        t.handles.push_back(std::move(handle));
        s.current = channel;
        ProtocolLogDetail("P-reason-C;;;create;;;channel:%p", static_cast<void*>(channel));
      }
      result = channel;
    }
  }
  if (refusal != 0 && connect_callback != nullptr) {
    connect_callback->OnResult(refusal, refusal_text, 0, 0, "");
  }
  return result;
}

int DestroyChannel(int reason) {
  ChannelState& s = State();
  CAutoLock hold(s.channel_lock);
  ProtocolLogDetail("P-reason-C;;;destroy;;;type:%d", reason);
  CChannel* channel = s.current;
  if (channel == nullptr) return 0;
  CAutoLock session(channel->session_lock_);
  if (channel->session_ != nullptr) {
    channel->session_->SendDisconnect(reason);
    return 1;
  }
  channel->RequestStop(reason);
  return 0;
}

void CChannel::SendCommand(bool query, const std::string& topic, const std::string& target_id,
                           int qos, const uint8_t* payload, size_t length, ICallback* command) {
  ChannelState& s = State();
  CAutoLock hold(s.channel_lock);
  CChannel* channel = s.current;
  CKsSocket* session = nullptr;
  std::unique_ptr<CAutoLock> session_hold;
  if (channel != nullptr) {
    session_hold = std::make_unique<CAutoLock>(channel->session_lock_);
    session = channel->session_;
  }
  if (session == nullptr) {
    ProtocolLogDetail("P-reason-C;;;%s;;;channel destroyed", query ? "send_query" : "send_publish");
    AnswerCommand(command, topic, kCodeNoConnection);
    return;
  }
  if (query) {
    session->SendQuery(topic, target_id, qos, payload, length, command);
  } else {
    session->SendPublish(topic, target_id, qos, payload, length, command);
  }
}

void send_publish(const std::string& topic, const std::string& target_id, int qos,
                  const uint8_t* payload, size_t length, ICallback* command) {
  CChannel::SendCommand(false, topic, target_id, qos, payload, length, command);
}

void send_query(const std::string& topic, const std::string& target_id, int qos,
                const uint8_t* payload, size_t length, ICallback* command) {
  CChannel::SendCommand(true, topic, target_id, qos, payload, length, command);
}

void NotifyEnvironment(int code) {
  ChannelState& s = State();
  CAutoLock hold(s.channel_lock);
  CChannel* channel = s.current;
  if (channel != nullptr) {
    CAutoLock session(channel->session_lock_);
    if (channel->session_ != nullptr) {
      if (code == 103) channel->SetPingIntervalSeconds(CChannel::kPingIntervalSeconds);
      if (code == 102) channel->SetPingIntervalSeconds(CChannel::kSuspendedPingIntervalSeconds);
      channel->session_->EnvChanged(code);
      return;
    }
  }
  ProtocolLogDetail("P-reason-C;;;env;;;channel destroyed");
  CDataQueueItem item;
  item.status = kCodeNoConnection;
  CDataQueue::Instance().Add(std::move(item));
}

void SetDeviceInfo(const std::string& manufacturer, const std::string& model,
                   const std::string& os_version, const std::string& network_type,
                   const std::string& carrier) {
  ProtocolLogDetail("P-reason-C;;;devinfo;;;manufacturer:%s,model:%s,os:%s,network:%s,operator:%s",
                    manufacturer.c_str(), model.c_str(), os_version.c_str(), network_type.c_str(),
                    carrier.c_str());
  ChannelState& s = State();
  CAutoLock hold(s.info_lock);
  if (network_type != s.network_type && !s.network_type.empty()) {
    s.last_network_change = MonotonicMillis();
  }
  s.network_type = network_type;
  s.device_info = KmtpDeviceInfoText(manufacturer, model, os_version, network_type, carrier);
}

int64_t CurrentPongTimeoutMs() {
  ChannelState& s = State();
  CAutoLock hold(s.channel_lock);
  if (s.current == nullptr) return 0;
  CAutoLock session(s.current->session_lock_);
  return s.current->session_ ? s.current->session_->PongTimeoutMs() : 0;
}

void SetEnvironmentKey(int flag) { SelectScrambleKey(flag != 0); }

std::string DeviceInfoText() {
  ChannelState& s = State();
  CAutoLock hold(s.info_lock);
  return s.device_info;
}

std::string LibraryVersionText() {
  ChannelState& s = State();
  CAutoLock hold(s.info_lock);
  return s.library_version;
}

bool WaitLastWorkThread(std::chrono::milliseconds limit) {
  WorkThreads& t = Threads();
  WorkThreadHandle handle;
  {
    CAutoLock hold(t.lock);
    if (t.handles.empty()) return true;
    handle = std::move(t.handles.back());
    t.handles.pop_back();
  }
  if (WaitHandle(handle, limit)) return true;
  CAutoLock hold(t.lock);
  t.handles.push_back(std::move(handle));
  return false;
}

bool WaitAllWorkThreads(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  WorkThreads& t = Threads();
  for (;;) {
    WorkThreadHandle handle;
    {
      CAutoLock hold(t.lock);
      if (t.handles.empty()) return true;
      handle = std::move(t.handles.front());
      t.handles.pop_front();
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    if (!WaitHandle(handle, left)) {
      CAutoLock hold(t.lock);
      t.handles.push_front(std::move(handle));
      return false;
    }
  }
}

}  // namespace KeshCloud
