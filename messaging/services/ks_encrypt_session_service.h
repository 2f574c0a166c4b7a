// KSEncryptSessionService: negotiates, keeps and ends the encrypted one-to-one sessions of the
// signed-in member. A session is set up by request, response and confirm signals, withdrawn by a
// cancel and ended by a terminate; each is kept in a memory cache over the store's encrypted
// conversation row (category 11). The agreed key and the private key never reach the store in
// clear: they are sealed under a device-local key file (mode 0600), and the private key is
// erased once the session is established.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "messaging/engine/transport/engine_records.h"
#include "messaging/model/message.h"
#include "messaging/services/ks_service_host.h"

class KSEncryptedSession {
 public:
  static constexpr uint32_t kStatusRequested = 1;  // request sent by this side
  static constexpr uint32_t kStatusReceived = 2;   // request received from the peer
  static constexpr uint32_t kStatusEstablished = 3;
  static constexpr uint32_t kStatusCanceled = 4;
  static constexpr uint32_t kStatusTerminated = 5;

  KSEncryptedSession() = default;
  KSEncryptedSession(const KSEncryptedSession&) = default;
  KSEncryptedSession(KSEncryptedSession&&) = default;
  // The secrets a session held are overwritten before their memory is given back.
  KSEncryptedSession& operator=(const KSEncryptedSession& other);
  KSEncryptedSession& operator=(KSEncryptedSession&& other) noexcept;
  ~KSEncryptedSession();

  std::string targetId;  // the session key: own enc id ";;;" peer's user id
  std::string remoteEncId;
  std::string encryptedKey;   // the agreed key text; never in a copy the service hands out
  std::string encPrivateKey;  // this side's private key text, empty once established
  uint32_t status = 0;
};

// Overwrites a secret (OPENSSL_cleanse) and empties it.
void KSCleanseSecret(std::string& secret);

class KSEncryptedStatusDelegate {
 public:
  virtual ~KSEncryptedStatusDelegate() = default;
  virtual void onEncryptSessionStatusChange(const std::string& sessionKey, uint32_t status) = 0;
};

// The key-agreement and cipher component: X25519 pairs agreed through HKDF-SHA256 and
// AES-256-GCM texts (messaging/services/ks_session_crypto.h). Every answer is absent when the
// operation cannot be done, so nothing is ever sent or shown in clear in its place.
class KSEncryptedDH {
 public:
  struct KeyPair {
    std::string privKey;
    std::string pubKey;
  };
  static std::optional<KeyPair> generatePairKey();
  static std::optional<std::string> computeKey(const std::string& peerPublicKey,
                                               const std::string& privateKey);
  static std::optional<std::string> encryptMessage(const std::string& plain,
                                                   const std::string& key);
  static std::optional<std::string> decryptMessage(const std::string& cipher,
                                                   const std::string& key);
};

// The device-local key that seals the session secrets at rest: 32 random bytes in a file of
// mode 0600, made once (atomically, so two clients of one process agree on it).
class KSSessionKeyVault {
 public:
  static constexpr char kFileName[] = "EncSessionKey";
  explicit KSSessionKeyVault(std::filesystem::path file) : file_(std::move(file)) {}
  // application support / "KeshCloud" / kFileName.
  static std::filesystem::path defaultPath();

  // Absent when the key file cannot be read or made.
  std::optional<std::string> seal(const std::string& secret);
  // Absent for a text that was not sealed under this device's key.
  std::optional<std::string> open(const std::string& sealed);

 private:
  std::optional<std::string> keyLocked();
  std::filesystem::path file_;
  std::mutex mu_;
  std::optional<std::string> key_;
};

class KSEncryptSessionService {
 public:
  static constexpr char kSeparator[] = ";;;";
  static constexpr double kHoldSeconds = 0.2;  // received-status-8 requests wait this long
  using StartSuccess = std::function<void(const std::string& sessionKey)>;
  using StartError = std::function<void(int code)>;

  explicit KSEncryptSessionService(KSServiceHost& host,
                                   std::filesystem::path keyFile = KSSessionKeyVault::defaultPath());
  ~KSEncryptSessionService();
  KSEncryptSessionService(const KSEncryptSessionService&) = delete;
  KSEncryptSessionService& operator=(const KSEncryptSessionService&) = delete;

  void setKSEncryptedStatusDelegate(std::weak_ptr<KSEncryptedStatusDelegate> delegate);
  void startEncryptedSession(const std::string& peerUserId, StartSuccess success,
                             StartError error);
  void quitEncryptedSession(const std::string& sessionKey);
  void quitAllEncryptedSessions();
  // A copy of the session without its secrets (later changes go through
  // setEncryptedConversationInfo); absent when neither the cache nor the store has it.
  std::optional<KSEncryptedSession> getEncryptedSession(const std::string& sessionKey);
  // Seals `plain` with, or opens `sealed` with, the agreed key of an established session; the
  // key itself never leaves the service. Absent without such a session or for a text that does
  // not open.
  std::optional<std::string> sealForSession(const std::string& sessionKey,
                                            const std::string& plain);
  std::optional<std::string> openForSession(const std::string& sessionKey,
                                            const std::string& sealed);
  // One per stored row: key and remote enc id only, status 0.
  std::vector<KSEncryptedSession> getAllEncryptSession();
  bool createEncryptedConversation(const std::string& sessionKey,
                                   const KSEncryptedSession& session);
  void setEncryptedConversationInfo(const std::string& sessionKey,
                                    const KSEncryptedSession& session);
  void removeEncryptedConversation(const std::string& sessionKey);
  void clearEncryptedConversations();
  // True when the message was one of the five signals (then consumed).
  bool didHoldEncryptSignalMessage(const std::shared_ptr<KSMessage>& message, bool isOffline);
  static std::string getNewEncId();
  static bool messageDHEncryptEnable();
  static std::string sessionKeyOf(const std::string& encId, const std::string& userId);
  // The peer's user id: the text after the last separator (empty when there is none).
  static std::string peerOf(const std::string& sessionKey);
  static std::string encIdOf(const std::string& sessionKey);

 private:
  friend class KSEncryptSessionSecretsForTesting;
  void didReceiveRequest(const std::shared_ptr<KSMessage>& message);
  void didReceiveResponse(const std::shared_ptr<KSMessage>& message);
  void didReceiveConfirm(const std::shared_ptr<KSMessage>& message);
  void didReceiveCancel(const std::shared_ptr<KSMessage>& message);
  void didReceiveTerminate(const std::shared_ptr<KSMessage>& message);
  // The cache of the signed-in member (emptied when another member signs in).
  std::map<std::string, KSEncryptedSession>& cacheLocked();
  std::optional<KSEncryptedSession> lookupLocked(const std::string& sessionKey);
  void saveLocked(const std::string& sessionKey, const KSEncryptedSession& session);
  std::optional<KeshCloud::CEncryptedChatInfo> sealedRecord(const KSEncryptedSession& session);
  // A received signal's session, when `accept` takes it, gets `status` (saved, then told).
  void changeStatus(const std::string& sessionKey, uint32_t status,
                    const std::function<bool(const KSEncryptedSession&)>& accept);
  void notify(const std::string& sessionKey, uint32_t status);
  void send(uint32_t type, const std::string& peer, std::shared_ptr<KSMessageContent> content,
            KSServiceHost::SendSuccess success = nullptr, KSServiceHost::SendError error = nullptr);

  KSServiceHost& host_;
  KSSessionKeyVault vault_;
  std::recursive_mutex mu_;  // the tables; a handler's lookup, change and save run under it
  std::string user_;
  std::map<std::string, KSEncryptedSession> cache_;
  std::set<std::string> expired_signals_;  // requester enc ids of held requests
  std::mutex delegate_mu_;
  std::weak_ptr<KSEncryptedStatusDelegate> delegate_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};
