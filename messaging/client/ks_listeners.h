// The client's engine listeners. The long-lived ones are made once by the client and installed
// at start-up; the per-call ones are made for one engine call, turn its one answer into at most
// one of the caller's blocks and then delete themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "messaging/client/ks_delegates.h"
#include "messaging/engine/transport/engine_listeners.h"
#include "messaging/engine/transport/engine_records.h"

class KSIMClient;
class KSMessage;
#include "messaging/model/user_online_status_info.h"

using KSErrorBlock = std::function<void(int)>;
using KSVoidBlock = std::function<void()>;

// One engine delivery on its way to the receive queue: the engine's record (converted there, so
// the engine's thread only copies fields), the delegate and object current at delivery, and the
// delivery counters.
struct KSReceivedItem {
  KeshCloud::CMessageInfo record;
  std::shared_ptr<KSIMClientReceiveMessageDelegate> delegate;
  std::shared_ptr<void> object;
  int left = 0;
  int signalLeft = 0;
  bool batch = false;
  bool offline = false;
  bool hasPackage = false;
};

class KSReceiveMessageListener final : public KeshCloud::MessageListener {
 public:
  explicit KSReceiveMessageListener(KSIMClient& client) : client_(client) {}
  // `has_package`: the server holds more; `signal_left`: signal messages among those left.
  void OnReceived(const KeshCloud::CMessageInfo& record, int left, bool offline, int has_package,
                  int signal_left) override;
  void OnReceivedBatch(const std::vector<KeshCloud::CMessageInfo>& records, int more,
                       int signal_count) override;
  // A message the client made itself, to the delegate on the receive queue with left 0.
  void PostLocalMessage(std::shared_ptr<KSMessage> message);

  void setDelegate(std::weak_ptr<KSIMClientReceiveMessageDelegate> delegate,
                   std::shared_ptr<void> object);
  std::shared_ptr<KSIMClientReceiveMessageDelegate> delegate() const;
  bool hasDelegate() const;
  std::shared_ptr<void> object() const;

 private:
  void deliver(const KeshCloud::CMessageInfo& record, int left, int signalLeft, bool batch,
               bool offline, bool hasPackage);

  KSIMClient& client_;
  mutable std::mutex mu_;
  std::weak_ptr<KSIMClientReceiveMessageDelegate> delegate_;
  bool delegate_set_ = false;
  std::shared_ptr<void> object_;
};

class KSFilterListener final : public KeshCloud::FilterListener {
 public:
  // Each searchable word of the content followed by a line feed; empty when it has none.
  std::string GetSearchableWords(const std::string& object_name,
                                 const std::string& content) override;
};

// The engine's status changes after a connect; each goes to the client on the main loop.
class KSConnectionStatusChangeListener final : public KeshCloud::ExceptionListener {
 public:
  explicit KSConnectionStatusChangeListener(KSIMClient& client) : client_(client) {}
  void OnException(int32_t code, int32_t detail, const std::string& text) override;
  void OnPingResponse() override {}

 private:
  KSIMClient& client_;
};

// The one connect listener of the client. Its block slots are filled by each connect and each
// slot is emptied once a result used it; the result itself goes to the client on the main loop.
class KSConnectAckListener final : public KeshCloud::ConnectAckListener {
 public:
  explicit KSConnectAckListener(KSIMClient& client) : client_(client) {}
  void setBlocks(std::function<void(const std::string&)> success, KSErrorBlock error,
                 KSVoidBlock tokenIncorrect, std::function<void(int)> dbOpened);
  void OnConnectAck(int32_t code, const std::string& user_id, int32_t detail, int32_t round_trip,
                    const std::string& text) override;
  // Takes the database block on the calling engine thread; it runs on a global queue.
  void OnDatabaseOpened(int32_t code) override;

  // Each runs the one block on a global queue (when the slot holds one) and then empties the
  // success, error and token slots.
  void deliverSuccess(const std::string& userId);
  void deliverError(int code);
  void deliverTokenIncorrect();
  void clearBlocks();
  bool hasBlocks();

 private:
  struct Blocks {
    std::function<void(const std::string&)> success;
    KSErrorBlock error;
    KSVoidBlock tokenIncorrect;
  };
  Blocks take();

  KSIMClient& client_;
  std::mutex mu_;
  Blocks blocks_;
  std::function<void(int)> db_opened_;
};

// Per-attempt statistics of a connect, on the engine's connect thread: logged, and a successful
// server becomes the first of the list.
class KSConnectionCollectionListener final : public KeshCloud::ConnectionCollectionListener {
 public:
  explicit KSConnectionCollectionListener(KSIMClient& client) : client_(client) {}
  void OnCollect(const KeshCloud::collectionEntry& entry) override;

 private:
  KSIMClient& client_;
};

class KSChatroomStatusNotificationListener final : public KeshCloud::StatusNotificationListener {
 public:
  void setBlock(std::function<void(const std::string&)> block);
  void OnNotify(const std::string& chatroom_id) override;

 private:
  std::mutex mu_;
  std::function<void(const std::string&)> block_;
};

// --- Per-call listeners. ---

// The online-status query: the status text parsed into entries (absent for an answer without
// usable entries).
class KSGetUserStatusListener final : public KeshCloud::TokenListener {
 public:
  using Success = std::function<void(std::optional<std::vector<KSUserOnlineStatusInfo>>)>;
  KSGetUserStatusListener(Success success, KSErrorBlock error)
      : success_(std::move(success)), error_(std::move(error)) {}
  void OnComplete(int32_t code, const std::string& text) override;
  // {"us": [{"p": [names], "o": n, "s": n}, ...]}; the last platform name of an entry decides.
  static std::optional<std::vector<KSUserOnlineStatusInfo>> parse(const std::string& text);

 private:
  Success success_;
  KSErrorBlock error_;
};

class KSSetUserStatusListener final : public KeshCloud::BizAckListener {
 public:
  KSSetUserStatusListener(KSVoidBlock success, KSErrorBlock error)
      : success_(std::move(success)), error_(std::move(error)) {}
  void OnComplete(int32_t code, int64_t number) override;

 private:
  KSVoidBlock success_;
  KSErrorBlock error_;
};

class KSGetVendorTokenListener final : public KeshCloud::TokenListener {
 public:
  KSGetVendorTokenListener(std::function<void(const std::string&)> success, KSErrorBlock error)
      : success_(std::move(success)), error_(std::move(error)) {}
  void OnComplete(int32_t code, const std::string& text) override;

 private:
  std::function<void(const std::string&)> success_;
  KSErrorBlock error_;
};

class KSPushSettingListener final : public KeshCloud::PushSettingListener {
 public:
  KSPushSettingListener(KSVoidBlock success, KSErrorBlock error)
      : success_(std::move(success)), error_(std::move(error)) {}
  void OnSuccess(const std::string& text, int64_t version) override;
  void OnError(int32_t code) override;

 private:
  KSVoidBlock success_;
  KSErrorBlock error_;
};

class KSOfflineMessageDrationListener final : public KeshCloud::UserSettingListener {
 public:
  KSOfflineMessageDrationListener(std::function<void(int64_t)> success, KSErrorBlock failure)
      : success_(std::move(success)), failure_(std::move(failure)) {}
  void OnSuccess(int64_t version) override;
  void OnError(int32_t code) override;

 private:
  std::function<void(int64_t)> success_;
  KSErrorBlock failure_;
};
