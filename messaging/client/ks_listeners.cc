/*
 * Carries engine callbacks to the client and to the caller's blocks. Connection results are posted
 * to the main loop, where the client handles them; the connect blocks wait in slots under a mutex
 * until a deliver call takes them and posts one to a global queue. Shared blocks are moved or
 * copied out under the lock and run after it is released, so a block may call back into its
 * listener. The per-call listeners run their block directly on the calling thread and then free
 * themselves.
 */
#include "messaging/client/ks_listeners.h"

#include "messaging/client/ks_im_client.h"
#include "messaging/infra/fw_log.h"
#include "messaging/model/message_mapper.h"
#include "messaging/model/user_online_status_info.h"
#include "platform/base/dispatch.h"
#include "platform/base/json.h"
#include "platform/base/run_loop.h"

// --- Receive listener. ---

void KSReceiveMessageListener::setDelegate(
    std::weak_ptr<KSIMClientReceiveMessageDelegate> delegate, std::shared_ptr<void> object) {
  std::lock_guard<std::mutex> hold(mu_);
  delegate_ = std::move(delegate);
  delegate_set_ = true;
  object_ = std::move(object);
}

std::shared_ptr<KSIMClientReceiveMessageDelegate> KSReceiveMessageListener::delegate() const {
  std::lock_guard<std::mutex> hold(mu_);
  // Null when no delegate was set or its owner has released it; otherwise the returned pointer
  // keeps it alive for the caller.
  return delegate_.lock();
}

bool KSReceiveMessageListener::hasDelegate() const { return delegate() != nullptr; }

std::shared_ptr<void> KSReceiveMessageListener::object() const {
  std::lock_guard<std::mutex> hold(mu_);
  return object_;
}

// The deliveries and the search words are in ks_im_client_message_receive.cc.

// --- Connection listeners. ---

void KSConnectionStatusChangeListener::OnException(int32_t code, int32_t detail,
                                                   const std::string&) {
  // The task holds the client by reference and the codes by value, so the client must still exist
  // when the main loop runs it. The text is not passed on.
  client_.postToMain([&client = client_, code, detail] {
    client.onConnectionException(code, detail);
  });
}

void KSConnectAckListener::setBlocks(std::function<void(const std::string&)> success,
                                     KSErrorBlock error, KSVoidBlock tokenIncorrect,
                                     std::function<void(int)> dbOpened) {
  std::lock_guard<std::mutex> hold(mu_);
  // Replaces all the slots at once: blocks left from an earlier connect are dropped without being
  // called.
  blocks_ = Blocks{std::move(success), std::move(error), std::move(tokenIncorrect)};
  db_opened_ = std::move(dbOpened);
}

void KSConnectAckListener::OnConnectAck(int32_t code, const std::string& user_id, int32_t detail,
                                        int32_t round_trip, const std::string&) {
  client_.postToMain([&client = client_, code, user_id, detail, round_trip] {
    client.onConnectAck(code, user_id, detail, round_trip);
  });
}

void KSConnectAckListener::OnDatabaseOpened(int32_t code) {
  std::function<void(int)> opened;
  {
    std::lock_guard<std::mutex> hold(mu_);
    // Exchanging under the lock makes the block run at most once per setBlocks; a second opening
    // finds the slot empty.
    opened = std::exchange(db_opened_, nullptr);
  }
  if (opened) base::global_queue().post([opened, code] { opened(code); });
}

// Empties the three result slots in one step, so two results arriving together cannot both find a
// block. The database block is not among them: it stays until the database opens or setBlocks
// replaces it.
KSConnectAckListener::Blocks KSConnectAckListener::take() {
  std::lock_guard<std::mutex> hold(mu_);
  return std::exchange(blocks_, Blocks{});
}

void KSConnectAckListener::deliverSuccess(const std::string& userId) {
  // The error and token blocks are discarded here too, even when no success block was set; a later
  // deliverError for the same connect then calls nothing.
  if (auto success = take().success) {
    base::global_queue().post([success, userId] { success(userId); });
  }
}

void KSConnectAckListener::deliverError(int code) {
  if (auto error = take().error) base::global_queue().post([error, code] { error(code); });
}

void KSConnectAckListener::deliverTokenIncorrect() {
  if (auto token = take().tokenIncorrect) base::global_queue().post([token] { token(); });
}

void KSConnectAckListener::clearBlocks() { take(); }

bool KSConnectAckListener::hasBlocks() {
  std::lock_guard<std::mutex> hold(mu_);
  return blocks_.success || blocks_.error || blocks_.tokenIncorrect;
}

void KSConnectionCollectionListener::OnCollect(const KeshCloud::collectionEntry& entry) {
  KSFwLog::log(KSLogLevelV, KSLogTypeCON, KSIMClient::kSourceTag,
               "\"L-collection-S,host:%@,port:%@,cost:%@,nettype:%@,error:%@\"",
               {entry.host, entry.port, entry.connect_duration, entry.network_status,
                entry.error_number});
  const std::string server = entry.host + ":" + std::to_string(entry.port);
  KSFwLog::log(entry.error_number == 0 ? KSLogLevelI : KSLogLevelE, KSLogTypeCON,
               "P-connect_entry-S", "code:%@,cmp:%@,duration:%@",
               {entry.error_number, server, entry.connect_duration});
  // Error number 0 marks a successful attempt. The server is handed over as host and port in one
  // text, such as "a:80" for host "a" and port 80, the form the navigation splits at the colon.
  if (entry.error_number == 0) client_.navigation().setMainCMP(server);
}

void KSChatroomStatusNotificationListener::setBlock(std::function<void(const std::string&)> b) {
  std::lock_guard<std::mutex> hold(mu_);
  block_ = std::move(b);
}

void KSChatroomStatusNotificationListener::OnNotify(const std::string& chatroom_id) {
  std::function<void(const std::string&)> block;
  {
    std::lock_guard<std::mutex> hold(mu_);
    // Copied, not taken: the block stays set for later notifications.
    block = block_;
  }
  KSFwLog::log(KSLogLevelV, KSLogTypeDEB, "KeshIMListener", "chatroom status changed %@",
               {chatroom_id});
  if (block) block(chatroom_id);
}

// --- Per-call listeners. ---

std::optional<std::vector<KSUserOnlineStatusInfo>> KSGetUserStatusListener::parse(
    const std::string& text) {
  if (text.empty()) return std::nullopt;
  base::Json root = base::parse_json(text);
  if (!root.is_object()) return std::nullopt;
  auto us = root.find("us");
  if (us == root.end() || !us->is_array() || us->empty()) return std::nullopt;
  // A missing or non-numeric field reads as 0, and a fraction is cut off, so 2.9 becomes 2.
  const auto integer = [](const base::Json& object, const char* key) -> int32_t {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return 0;
    return static_cast<int32_t>(it->get<double>());
  };
  std::vector<KSUserOnlineStatusInfo> out;
  for (const base::Json& element : *us) {
    if (!element.is_object()) continue;
    auto p = element.find("p");
    if (p == element.end() || !p->is_array() || p->empty()) continue;
    KSUserOnlineStatusInfo info;
    info.ksServiceStatus = integer(element, "o");
    info.customerStatus = integer(element, "s");
    // Each pass overwrites the platform. A name that is not a string is looked up as empty text
    // and, when last, still replaces the earlier result.
    for (const base::Json& name : *p) {
      info.platform = KSUserOnlineStatusInfo::platformForName(
          name.is_string() ? name.get<std::string>() : std::string());
    }
    out.push_back(info);
  }
  return out;
}

void KSGetUserStatusListener::OnComplete(int32_t code, const std::string& text) {
  if (code != 0) {
    if (error_) error_(code);
  } else if (success_) {
    // Code 0 leads to the success block even when the text cannot be used; the caller then gets an
    // absent list and no error.
    success_(parse(text));
  }
  // The listener must have been created with new and be answered only once; no member may be
  // touched after this line.
  delete this;
}

void KSSetUserStatusListener::OnComplete(int32_t code, int64_t) {
  if (code != 0) {
    if (error_) error_(code);
  } else if (success_) {
    success_();
  }
  delete this;
}

void KSGetVendorTokenListener::OnComplete(int32_t code, const std::string& text) {
  if (code != 0) {
    if (error_) error_(code);
  } else if (success_) {
    success_(text);
  }
  delete this;
}

void KSPushSettingListener::OnSuccess(const std::string&, int64_t) {
  if (success_) success_();
  // Either answer ends the listener's life, so the engine may call only one of OnSuccess and
  // OnError, and only once.
  delete this;
}

void KSPushSettingListener::OnError(int32_t code) {
  if (error_) error_(code);
  delete this;
}

void KSOfflineMessageDrationListener::OnSuccess(int64_t version) {
  if (success_) success_(version);
  delete this;
}

void KSOfflineMessageDrationListener::OnError(int32_t code) {
  if (failure_) failure_(code);
  delete this;
}
