/*
 * Carries one connection from the race over its server list to the end of its socket loop.
 * WorkThread drives it: Race starts the attempts at intervals and returns the winning session,
 * which the thread then polls, pings and checks until its socket closes. Attempt results pass
 * through an observer into the transport's data queue, as does the answer to the connect callback
 * when no address works. A stop request reaches the race through atomics, and session_ is guarded
 * by session_lock_. The work thread deletes the channel as its last step.
 */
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
#include "messaging/engine/transport/transport.h"

namespace KeshCloud {

// Stores its arguments and makes the socket handler, but starts no thread. The transport and the
// callback are kept as plain pointers.
CChannel::CChannel(CTransport* transport, std::string app_name, std::string device_id,
                   std::string app_key, std::string token, std::vector<collectionEntry> servers,
                   ICallback* connect_callback, uint8_t nat64, uint8_t reconnect_kick,
                   std::string client_address)
    : transport_(transport),
      app_name_(std::move(app_name)),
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
    // The inner scope releases the lock before the members, the mutex among them, are destroyed.
    CAutoLock hold(session_lock_);
    if (session_ != nullptr) {
      session_->Close();
      delete session_;
      session_ = nullptr;
    }
  }
  // The session was built with a plain pointer to the handler, so the handler must go after it.
  handler_.reset();
}

void CChannel::SetSelectTimeoutMs(int ms) { select_timeout_ms_.store(ms); }

void CChannel::RequestStop(int reason) {
  // The reason is stored before the flag, so a thread that sees stop_ set also reads the right
  // reason.
  stop_reason_.store(reason);
  stop_.store(true);
  handler_->Wake();
}

// Runs on the work thread, so left_ needs no lock. Only failures lower it: with three addresses
// the third failure sends the final answer, and after one success it can no longer reach 0,
// because Race reports each address at most once.
void CWorkConnectObserver::OnAttempt(const collectionEntry& entry, bool success) {
  CDataQueueItem report;
  report.attempt = entry;
  channel_->Transport().Queue().Add(std::move(report));
  last_success_ = success;
  if (success) return;
  if (--left_ > 0) return;
  // Every address failed: the connect callback learns why the last one did.
  CDataQueueItem item;
  int32_t e = entry.error_number;
  // The entry holds a protocol error number, so the system's errno constants are converted the
  // same way before they are compared.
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
  channel_->Transport().Queue().Add(std::move(item));
}

// Returns null when the race is stopped or when every attempt has ended without a winner. The
// vectors share one index per server, and begun and reported keep an address from being connected
// or reported twice.
CKsSocket* CChannel::Race(const std::vector<collectionEntry>& servers,
                          KSConnectObserver& observer) {
  uint32_t race = transport_->BeginConnectRace();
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
    // Duration and error number come from the socket, so report must run before that socket is
    // reset.
    collectionEntry entry = servers[i];
    entry.connect_duration = sockets[i]->ConnectDuration();
    entry.error_number = success ? 0 : ProtocolErrorNumber(sockets[i]->ErrorNumber());
    reported[i] = true;
    observer.OnAttempt(entry, success);
  };
  // Set back by one interval so that the first attempt starts in the first pass. With 2000 ms
  // between starts, the next ones follow no earlier than about 2000 and 4000 ms. A quick failure
  // does not bring the next start forward.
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
        // The handler gets a plain pointer; the vector still owns the socket. An attempt that
        // fails at once is never added.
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
        // Being connected is not enough to win: the transport must also have recorded this
        // socket's uid as the current connection. Until then the socket stays in the race, already
        // reported as a success.
        if (transport_->ConnectRaceSent() && transport_->CurrentConnectionUid() == s->Uid()) {
          winner = s;
        }
      }
    }
    if (winner != nullptr) break;
    // Addresses not yet started still have their socket object, so the race goes on until each has
    // been tried.
    bool any = false;
    for (auto& s : sockets) any = any || s != nullptr;
    if (!any) break;
  }
  bool stopped = stop_.load() && winner == nullptr;
  if (stopped) ProtocolLogDetail("P-reason-C;;;complexconnection;;;stopped");
  for (size_t i = 0; i < n; ++i) {
    // Addresses that were never begun are dropped without a report. When there is a winner, losers
    // still under way are reported as failed.
    if (!sockets[i] || sockets[i].get() == winner) continue;
    // A stopped race was abandoned by its caller: its attempts are not reported.
    if (!stopped && begun[i] && !reported[i]) report(i, false);
    sockets[i].reset();
  }
  for (auto& s : sockets) {
    // Gives up ownership, or the vector would delete the session that is about to be returned.
    if (s.get() == winner) s.release();
  }
  ProtocolLogDetail("P-reason-C;;;complexconnection;;;retsocket:%d,totalcost:%d",
                    winner ? winner->GetSocket() : -1, static_cast<int>(MonotonicMillis() - begin));
  return winner;
}

// Takes over the channel and deletes it at the end, so a pointer to it is valid only until then.
void CChannel::WorkThread(CChannel* channel) {
  std::vector<collectionEntry> servers = channel->servers_;
  auto observer = std::make_unique<CWorkConnectObserver>(channel, static_cast<int>(servers.size()));
  CKsSocket* session = nullptr;
  if (servers.empty()) {
    // No address to try: the pending connect still gets its answer.
    CDataQueueItem item;
    item.status = kCodeAllServersFailed;
    item.connectPending = channel->ConnectCallback() != nullptr ? 1 : 0;
    channel->Transport().Queue().Add(std::move(item));
  } else {
    session = channel->Race(servers, *observer);
  }
  if (session != nullptr) {
    bool stopped;
    {
      // Setting session_ and reading stop_ under one lock leaves no gap: a caller holding the lock
      // either finds the session or has its earlier stop seen here.
      CAutoLock hold(channel->session_lock_);
      channel->session_ = session;
      stopped = channel->stop_.load();
    }
    ProtocolLogDetail("P-reason-C;;;work;;;begin");
    // Destroyed while the race was being won: leave at once, the way a destroy would.
    if (stopped) session->SendDisconnect(channel->stop_reason_.load());
    // Counts in whole seconds from now, so the first ping is due one full interval after the loop
    // starts.
    int64_t last_ping_check = MonotonicMillis() / 1000;
    while (session->GetSocket() >= 0) {
      session->RunPosted();
      int ms = channel->SelectTimeoutMs();
      // Splits milliseconds into seconds and microseconds: 1000 becomes 1 and 0, 10 becomes 0 and
      // 10000.
      channel->handler_->Run(ms / 1000, (ms % 1000) * 1000);
      session->RunPosted();
      // The pass may have closed the socket, and then no ping or check should follow.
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
  // The observer holds a plain pointer to the channel, so it goes first.
  observer.reset();
  servers.clear();
  // The transport is told while the pointer is still valid; the delete that follows also closes
  // and frees the session.
  channel->Transport().ChannelEnded(channel);
  delete channel;
}

CChannel* CreateChannel(const std::string& app_name, const std::string& device_id,
                        const std::string& app_key, const std::string& token,
                        const collectionEntry* servers, int count, ICallback* connect_callback,
                        uint8_t nat64, const std::string& library_version, uint8_t reconnect_kick,
                        const std::string& client_address) {
  // The caller does not own the returned channel: its work thread deletes it, which may happen
  // while the caller still holds the pointer.
  return CTransport::Default().CreateChannel(app_name, device_id, app_key, token, servers, count,
                                             connect_callback, nat64, library_version,
                                             reconnect_kick, client_address);
}

int DestroyChannel(int reason) { return CTransport::Default().DestroyChannel(reason); }

void send_publish(const std::string& topic, const std::string& target_id, int qos,
                  const uint8_t* payload, size_t length, ICallback* command) {
  CTransport::Default().send_publish(topic, target_id, qos, payload, length, command);
}

void send_query(const std::string& topic, const std::string& target_id, int qos,
                const uint8_t* payload, size_t length, ICallback* command) {
  CTransport::Default().send_query(topic, target_id, qos, payload, length, command);
}

void NotifyEnvironment(int code) { CTransport::Default().NotifyEnvironment(code); }

void SetDeviceInfo(const std::string& manufacturer, const std::string& model,
                   const std::string& os_version, const std::string& network_type,
                   const std::string& carrier) {
  CTransport::Default().SetDeviceInfo(manufacturer, model, os_version, network_type, carrier);
}

int64_t CurrentPongTimeoutMs() { return CTransport::Default().CurrentPongTimeoutMs(); }

// The scramble key stays process-wide: every engine of a process talks to the same environment.
void SetEnvironmentKey(int flag) { SelectScrambleKey(flag != 0); }

std::string DeviceInfoText() { return CTransport::Default().DeviceInfoText(); }

std::string LibraryVersionText() { return CTransport::Default().LibraryVersionText(); }

bool WaitLastWorkThread(std::chrono::milliseconds limit) {
  return CTransport::Default().WaitLastWorkThread(limit);
}

bool WaitAllWorkThreads(std::chrono::milliseconds limit) {
  return CTransport::Default().WaitAllWorkThreads(limit);
}

}  // namespace KeshCloud
