#include "app/chat/chat.h"

#include <cstdlib>
#include <functional>
#include <mutex>

#include "app/chat/chat_route.h"
#include "app/chat/gift_message.h"
#include "app/chat/push_message.h"
#include "app/chat/reword.h"
#include "app/foundation/request.h"
#include "app/foundation/url.h"
#include "app/foundation/user_model.h"
#include "app/foundation/vl_thread.h"
#include "messaging/client/ks_im_client.h"
#include "messaging/infra/local_configuration.h"
#include "messaging/model/message.h"
#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"

namespace {

KSIMClient*& bound_client() {
  static KSIMClient* client = nullptr;
  return client;
}

std::shared_ptr<VLChat>& instance() {
  static std::shared_ptr<VLChat> chat;
  return chat;
}

std::mutex& instance_mutex() {
  static std::mutex mu;
  return mu;
}

std::function<void()>& receive_sound() {
  static std::function<void()> play;
  return play;
}

// Runs `block` on the main queue while the chat that scheduled it is still the shared one.
void on_main(const std::weak_ptr<VLChat>& weak, std::function<void(VLChat&)> block) {
  base::RunLoop::main().post([weak, block = std::move(block)] {
    if (auto chat = weak.lock()) block(*chat);
  });
}

}  // namespace

VLChat& VLChat::shared() {
  std::lock_guard<std::mutex> hold(instance_mutex());
  if (!instance()) {
    instance() = std::shared_ptr<VLChat>(new VLChat());
    instance()->init();
  }
  return *instance();
}

bool VLChat::loggedIn() {
  std::lock_guard<std::mutex> hold(instance_mutex());
  return instance() && instance()->login_state_;
}

KSIMClient& VLChat::client() {
  if (KSIMClient* bound = bound_client()) return *bound;
  return KSIMClient::sharedKSIMClient();
}

void VLChat::bindClientForTesting(KSIMClient* client) {
  std::lock_guard<std::mutex> hold(instance_mutex());
  bound_client() = client;
  instance().reset();
}

void VLChat::setReceiveSound(std::function<void()> play) { receive_sound() = std::move(play); }

void VLChat::installSessionHooks() {
  VLUserModel::setHook(VLSessionHook::kStartChat, [] { VLChat::shared().login(); });
  VLUserModel::setHook(VLSessionHook::kClearChat, [] { VLChat::shared().logout(); });
  VLUserModel::setHook(VLSessionHook::kStartReword, [] { VLRewordModel::share().pullStatus(); });
}

void VLChat::init() {
  KSIMClient& im = client();
  const std::string& app_key = KSLocalConfiguration::sharedInstance().appKey();
  if (app_key.empty()) base::log_error("chat", "the configuration holds no messaging app key");
  im.initWithAppKey(app_key);
  im.registerMessageType(VLPushMessage::contentType());
  im.registerMessageType(VLGiftMessage::contentType());
  // A test or sandbox configuration names its own navigation server; a phone uses the service's.
  if (const char* navi = std::getenv(kNaviServerSetting); navi && *navi)
    im.setServerInfo(std::string(navi), "");
  im.setReceiveMessageDelegate(weak_from_this(), nullptr);
  im.setKSConnectionStatusChangeDelegate(weak_from_this());
}

void VLChat::login() {
  auto member = VLUserModel::shared();
  if (!member || member->KSIM_token.empty()) {
    pullKSIMToken();
    return;
  }
  std::weak_ptr<VLChat> weak = weak_from_this();
  const std::string token = member->KSIM_token;
  client().connectWithToken(
      token,
      [weak](const std::string&) { on_main(weak, [](VLChat& chat) { chat.hasLoginSuccess(); }); },
      [weak](int code) {
        on_main(weak, [code](VLChat& chat) {
          // Other codes are retried by the client itself.
          if (code == kSessionEndedCode) chat.showOffline();
        });
      },
      [weak, token] { on_main(weak, [token](VLChat& chat) { chat.tokenRefused(token); }); });
}

// The client tells a refusal twice: the status change reaches the main thread at once, the
// connect's own block by way of the global queue, and under load only after the fetch the first
// started has stored a fresh token. A second fetch then would make the server drop that one.
void VLChat::tokenRefused(const std::string& token) {
  auto member = VLUserModel::shared();
  if (member && !member->KSIM_token.empty() && member->KSIM_token != token) return;
  pullKSIMToken();
}

void VLChat::pullKSIMToken() {
  auto member = VLUserModel::shared();
  if (!member || member->token.empty()) return;
  // The server keeps only the latest token it issued, so a second fetch would refuse the
  // connect the first one starts; the running one's login follows anyway.
  if (token_fetching_) return;
  token_fetching_ = true;
  std::weak_ptr<VLChat> weak = weak_from_this();
  auto retry = [weak] {
    VLThread::shared().delay_main(kTokenRetrySeconds, [weak] {
      if (auto chat = weak.lock()) chat->pullKSIMToken();
    });
  };
  VLRequest::shared().get(
      VLURL::KS_token(), std::nullopt, false,
      [weak, retry](const base::Json& result) {
        auto chat = weak.lock();
        if (!chat) return;
        // A null or missing token counts as a failure.
        std::string token;
        if (result.is_object() && result.contains("token") && result["token"].is_string())
          token = result["token"].get<std::string>();
        auto current = VLUserModel::shared();
        if (token.empty() || !current || current->token.empty()) {
          retry();
          return;
        }
        current->KSIM_token = token;
        VLUserModel::achiver();
        chat->login();
      },
      [retry](const base::Error&) { retry(); },
      [weak] {
        if (auto chat = weak.lock()) chat->token_fetching_ = false;
      });
}

void VLChat::hasLoginSuccess() {
  login_state_ = true;
  base::NotificationCenter::shared().post(kChatLogin);
}

void VLChat::logout() {
  client().logout();
  login_state_ = false;
}

void VLChat::showOffline() { VLRequest::shared().offline(kOfflineText); }

void VLChat::onReceived(const std::shared_ptr<KSMessage>& message, int left,
                        const std::shared_ptr<void>&) {
  on_main(weak_from_this(), [message, left](VLChat& chat) {
    // One sound for a batch of offline messages, rung with its last one, and none for messages
    // of the chat the member is reading.
    if (message && !VLIsOpenChat(message->conversationType, message->targetId))
      chat.batch_rings_ = true;
    if (left == 0) {
      if (chat.batch_rings_ && receive_sound()) receive_sound()();
      chat.batch_rings_ = false;
    }
    chat.posting_ = message;
    base::NotificationCenter::shared().post(kReceiveChatMessage, message.get());
    chat.posting_.reset();
  });
}

void VLChat::onConnectionStatusChanged(int64_t status) {
  on_main(weak_from_this(), [status](VLChat& chat) {
    if (status == KSIMClient::kStatusConnected) {
      if (!chat.login_state_) chat.hasLoginSuccess();
    } else if (status == KSIMClient::kStatusKickedOff) {
      chat.showOffline();
      return;
    } else if (status == KSIMClient::kStatusTokenIncorrect) {
      chat.pullKSIMToken();
      return;
    }
    base::NotificationCenter::shared().post(kChatConnectState);
  });
}
