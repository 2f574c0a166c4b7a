// The app's one entry into the messaging client: it starts the client with the app key, connects
// with the member's messaging token (fetching one from the API server when there is none) and
// turns the client's callbacks into app-wide notifications on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "messaging/client/ks_delegates.h"

class KSIMClient;
class KSMessage;

class VLChat : public KSIMClientReceiveMessageDelegate,
               public KSConnectionStatusChangeDelegate,
               public std::enable_shared_from_this<VLChat> {
 public:
  // Connected for the first time in this session; no object.
  static constexpr char kChatLogin[] = "chatLogin";
  // The connection status changed; observers ask the client for it.
  static constexpr char kChatConnectState[] = "chatConnectState";
  // A message arrived; the object is the KSMessage (see receivedMessage()).
  static constexpr char kReceiveChatMessage[] = "receiveChatMessage";
  // The navigation address the client asks first, when the process names one.
  static constexpr char kNaviServerSetting[] = "VELMORA_NAVIGATION_NAMED_URL";
  static constexpr char kOfflineText[] =
      "Your account has been logged out. Any question, please contact us on Sign In page";
  static constexpr double kTokenRetrySeconds = 5.0;
  static constexpr int kSessionEndedCode = 31010;

  static VLChat& shared();
  // The messaging client every screen uses (the process's own unless a test bound another).
  static KSIMClient& client();
  // Makes the chat use `client` from the next shared() on (tests run it on their own servers);
  // nullptr returns to the process's client. Drops the current instance.
  static void bindClientForTesting(KSIMClient* client);

  void login();
  void pullKSIMToken();
  // The connect made with `token` was refused for it: a fresh token is fetched unless `token`
  // has been replaced meanwhile.
  void tokenRefused(const std::string& token);
  void hasLoginSuccess();
  void logout();
  void showOffline();

  bool login_state() const { return login_state_; }
  // A token fetch is on its way.
  bool fetchingToken() const { return token_fetching_; }
  // login_state() of the shared instance, false while there is none; it creates nothing, so a
  // screen can ask before the session has started the client.
  static bool loggedIn();
  void setLogin_state(bool state) { login_state_ = state; }
  // The message of the "receiveChatMessage" post being delivered (nullptr outside one).
  std::shared_ptr<KSMessage> receivedMessage() const { return posting_; }

  void onReceived(const std::shared_ptr<KSMessage>& message, int left,
                  const std::shared_ptr<void>& object) override;
  void onConnectionStatusChanged(int64_t status) override;

  // Plays the receive sound; installed by the part that owns the sounds.
  static void setReceiveSound(std::function<void()> play);
  // Installs the start and clear hooks of the session.
  static void installSessionHooks();

 private:
  void init();
  bool login_state_ = false;
  bool token_fetching_ = false;
  // A message of the running batch asks for the receive sound.
  bool batch_rings_ = false;
  std::shared_ptr<KSMessage> posting_;
};
