/*
 * Runs the key exchange behind encrypted one-to-one sessions and keeps each session's state. A
 * request goes out with a fresh public key, the response brings the peer's key, and the confirm
 * lets the session become established; incoming signals enter through didHoldEncryptSignalMessage
 * and mostly end in changeStatus. Sessions live in a per-user cache in front of the host's store,
 * and secrets pass through the vault's seal before they reach a row. The cache and the set of held
 * requests share one recursive mutex, and the status delegate is told after a handler's locked
 * block has ended.
 */
#include "messaging/services/ks_encrypt_session_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cerrno>
#include <chrono>

#include "messaging/infra/fw_log.h"
#include "messaging/services/ks_encrypt_contents.h"
#include "messaging/services/ks_session_crypto.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "platform/base/run_loop.h"

namespace {

constexpr char kSessionTag[] = "KSEncryptSessionService";
using ks_conversation::kEncrypted;
using ks_conversation::kPrivate;
constexpr uint32_t kReceivedFlagged = 8;  // the server marked the message (held before handling)
// startEncryptedSession reports this one code for a missing enc id, a missing key pair and an
// empty peer id alike.
constexpr int kCodeNoKeyComponent = 30017;

void Log(int level, const std::string& line, std::vector<base::Json> values = {}) {
  KSFwLog::log(level, KSLogTypeDEB, kSessionTag, line, std::move(values));
}

// Compares the class name before the cast, so a content registered under another name is not taken
// for T. A message without content gives null, but the message pointer itself must not be null.
template <class T>
std::shared_ptr<T> ContentAs(const std::shared_ptr<KSMessage>& message) {
  if (!message->content || message->content->messageType().className() !=
                               T::contentType().className()) {
    return nullptr;
  }
  return std::dynamic_pointer_cast<T>(message->content);
}

// Makes an absent text and an empty one the same, so the signal handlers need only one test for
// empty ids.
std::string TextOr(const std::optional<std::string>& text) { return text.value_or(""); }

// Fills `key` only when the whole file was read. `error` keeps the errno of a failed open, which
// lets keyLocked tell a missing file from an unusable one; each failure after the open becomes
// EINVAL.
bool ReadKeyFile(const std::filesystem::path& path, std::string* key, int* error) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  struct stat st {};
  // The checks use the open descriptor, not the path, so they concern the very file that is read
  // below. A file of any other length than kKeySize is refused.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_size == static_cast<off_t>(ks_crypto::kKeySize);
  // Takes away group and other permissions before the key is used: mode 0644 & 077 leaves 044, so
  // the file is set to 0600. If that fails, the key is refused.
  if (ok && (st.st_mode & 077) != 0) ok = ::fchmod(fd, 0600) == 0;
  std::string bytes(ks_crypto::kKeySize, '\0');
  size_t got = 0;
  // A read may return fewer bytes than asked for, so the loop goes on from `got`. An interrupted
  // read is tried again, and an early end of file (n == 0) counts as failure.
  while (ok && got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else got += static_cast<size_t>(n);
  }
  ::close(fd);
  *error = ok ? 0 : EINVAL;
  if (ok) *key = std::move(bytes);
  return ok;
}

// Writes a fresh key beside `path` and links it into place, so a reader never sees half a file
// and the first of two writers wins.
bool CreateKeyFile(const std::filesystem::path& path) {
  if (!base::Container::create_directories(path.parent_path()).ok()) return false;
  unsigned char bytes[ks_crypto::kKeySize];
  unsigned char suffix[8];
  if (RAND_priv_bytes(bytes, sizeof bytes) != 1 || RAND_bytes(suffix, sizeof suffix) != 1) {
    return false;
  }
  std::string temp = path.string() + ".new-";
  // The low four bits of each random byte pick one hex digit, so 8 bytes give an 8-character
  // suffix; 0x3f, for example, gives "f".
  for (unsigned char c : suffix) temp += "0123456789abcdef"[c & 15];
  // O_EXCL refuses a name that already exists, so two writers cannot share one temporary file.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t put = 0;
  bool ok = true;
  while (ok && put < sizeof bytes) {
    const ssize_t n = ::write(fd, bytes + put, sizeof bytes - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else put += static_cast<size_t>(n);
  }
  // The bytes are flushed before the link below gives them their final name; otherwise a crash
  // could leave that name on an incomplete key.
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  OPENSSL_cleanse(bytes, sizeof bytes);
  // link() does not replace an existing file. EEXIST means another writer was first, which counts
  // as success because keyLocked then reads whatever key lies at `path`. Removing the temporary
  // name afterwards leaves the linked file intact.
  if (ok && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
  ::unlink(temp.c_str());
  return ok;
}

}  // namespace

// --- Secrets. ---

void KSCleanseSecret(std::string& secret) {
  // The whole buffer, also what a shorter value left behind it.
  secret.resize(secret.capacity());
  // Growing a string to its own capacity does not reallocate, so this overwrites the same buffer
  // that held the secret.
  OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

// The old secrets are wiped first because assigning a longer text can free the old buffer with its
// bytes still in it. The self-assignment test must precede the wipe, or the session would erase
// its own keys.
KSEncryptedSession& KSEncryptedSession::operator=(const KSEncryptedSession& other) {
  if (this == &other) return *this;
  KSCleanseSecret(encryptedKey);
  KSCleanseSecret(encPrivateKey);
  targetId = other.targetId;
  remoteEncId = other.remoteEncId;
  encryptedKey = other.encryptedKey;
  encPrivateKey = other.encPrivateKey;
  status = other.status;
  return *this;
}

// Wipes before taking over the other session's strings, for the same reason as the copy
// assignment, and needs the same self-assignment test.
KSEncryptedSession& KSEncryptedSession::operator=(KSEncryptedSession&& other) noexcept {
  if (this == &other) return *this;
  KSCleanseSecret(encryptedKey);
  KSCleanseSecret(encPrivateKey);
  targetId = std::move(other.targetId);
  remoteEncId = std::move(other.remoteEncId);
  encryptedKey = std::move(other.encryptedKey);
  encPrivateKey = std::move(other.encPrivateKey);
  status = other.status;
  return *this;
}

KSEncryptedSession::~KSEncryptedSession() {
  KSCleanseSecret(encryptedKey);
  KSCleanseSecret(encPrivateKey);
}

// --- The key component. ---

std::optional<KSEncryptedDH::KeyPair> KSEncryptedDH::generatePairKey() {
  auto pair = ks_crypto::generateKeyPair();
  if (!pair) return std::nullopt;
  return KeyPair{ks_crypto::keyText(pair->privateKey), ks_crypto::keyText(pair->publicKey)};
}

// Computes the session key text from the peer's public key text and this side's private key text.
// This side's public key is not passed in: it is derived again by multiplying the X25519 base
// point (9, little-endian) by the private key. The result is absent if either text does not parse
// or a step of the agreement fails.
std::optional<std::string> KSEncryptedDH::computeKey(const std::string& peerPublicKey,
                                                     const std::string& privateKey) {
  static const std::string kBasePoint = [] {
    std::string point(ks_crypto::kKeySize, '\0');
    point[0] = 9;
    return point;
  }();
  auto peer = ks_crypto::keyFromText(peerPublicKey);
  auto own = ks_crypto::keyFromText(privateKey);
  std::optional<std::string> agreed;
  if (peer && own) {
    if (auto ownPublic = ks_crypto::x25519(*own, kBasePoint)) {
      agreed = ks_crypto::agreeSessionKey(*own, *ownPublic, *peer);
    }
  }
  // The raw private key is wiped whether or not the agreement worked; the peer's key is public and
  // needs no wipe.
  if (own) KSCleanseSecret(*own);
  if (!agreed) return std::nullopt;
  std::string text = ks_crypto::keyText(*agreed);
  KSCleanseSecret(*agreed);
  return text;
}

// `key` is the text form made by computeKey. It is turned into raw bytes for this one call, and
// those are wiped before returning, also when sealing failed.
std::optional<std::string> KSEncryptedDH::encryptMessage(const std::string& plain,
                                                         const std::string& key) {
  auto raw = ks_crypto::keyFromText(key);
  if (!raw) return std::nullopt;
  auto sealed = ks_crypto::seal(*raw, plain);
  KSCleanseSecret(*raw);
  return sealed;
}

std::optional<std::string> KSEncryptedDH::decryptMessage(const std::string& cipher,
                                                         const std::string& key) {
  auto raw = ks_crypto::keyFromText(key);
  if (!raw) return std::nullopt;
  auto plain = ks_crypto::open(*raw, cipher);
  KSCleanseSecret(*raw);
  return plain;
}

// --- The device key. ---

std::filesystem::path KSSessionKeyVault::defaultPath() {
  return base::Container::application_support() / "KeshCloud" / kFileName;
}

// Call with mu_ held. The first success is remembered for the life of the vault; a failure is not,
// so the next call tries the file again.
std::optional<std::string> KSSessionKeyVault::keyLocked() {
  if (key_) return key_;
  std::string key;
  int error = 0;
  // Only a missing file leads to a new key. A file that exists but is unreadable or of the wrong
  // size is left alone, since replacing it would make every secret sealed under it unreadable.
  if (!ReadKeyFile(file_, &key, &error) && error == ENOENT && CreateKeyFile(file_)) {
    // Reads the file back instead of using the bytes just made, because another writer's key may
    // have been linked first.
    ReadKeyFile(file_, &key, &error);
  }
  if (key.empty()) {
    Log(KSLogLevelE, "\"session key file unusable, errno %d\"", {error});
    return std::nullopt;
  }
  key_ = std::move(key);
  return key_;
}

std::optional<std::string> KSSessionKeyVault::seal(const std::string& secret) {
  std::lock_guard<std::mutex> hold(mu_);
  auto key = keyLocked();
  if (!key) return std::nullopt;
  return ks_crypto::seal(*key, secret);
}

std::optional<std::string> KSSessionKeyVault::open(const std::string& sealed) {
  std::lock_guard<std::mutex> hold(mu_);
  auto key = keyLocked();
  if (!key) return std::nullopt;
  return ks_crypto::open(*key, sealed);
}

// --- The service. ---

KSEncryptSessionService::KSEncryptSessionService(KSServiceHost& host, std::filesystem::path keyFile)
    : host_(host), vault_(std::move(keyFile)) {}

// Resetting life_ makes the weak pointers in pending send callbacks expire, so they no longer
// touch this object. The cancel drops the delayed requests that were posted with `this` as their
// owner.
KSEncryptSessionService::~KSEncryptSessionService() {
  life_.reset();
  base::RunLoop::main().cancel(this);
}

// Enc id "ab12" and user "bob" give "ab12;;;bob". The enc id is the one of this side, so the two
// sides file the same session under different keys.
std::string KSEncryptSessionService::sessionKeyOf(const std::string& encId,
                                                  const std::string& userId) {
  return encId + kSeparator + userId;
}

// "ab12;;;bob" gives "bob"; the 3 is the length of kSeparator.
std::string KSEncryptSessionService::peerOf(const std::string& sessionKey) {
  const size_t at = sessionKey.rfind(kSeparator);
  return at == std::string::npos ? std::string() : sessionKey.substr(at + 3);
}

// Takes the text before the first separator. Without a separator, find returns npos and the whole
// text comes back.
std::string KSEncryptSessionService::encIdOf(const std::string& sessionKey) {
  return sessionKey.substr(0, sessionKey.find(kSeparator));
}

// An empty result means that no id could be made; callers must test for it before building a
// session key.
std::string KSEncryptSessionService::getNewEncId() {
  return ks_crypto::newEncId().value_or("");
}

bool KSEncryptSessionService::messageDHEncryptEnable() { return true; }

void KSEncryptSessionService::setKSEncryptedStatusDelegate(
    std::weak_ptr<KSEncryptedStatusDelegate> delegate) {
  std::lock_guard<std::mutex> hold(delegate_mu_);
  delegate_ = std::move(delegate);
}

// Takes a strong reference under the lock and calls the delegate after releasing it. The delegate
// thus stays alive during the call and may replace itself without deadlocking on delegate_mu_,
// which is not recursive.
void KSEncryptSessionService::notify(const std::string& sessionKey, uint32_t status) {
  std::shared_ptr<KSEncryptedStatusDelegate> delegate;
  {
    std::lock_guard<std::mutex> hold(delegate_mu_);
    delegate = delegate_.lock();
  }
  if (delegate) delegate->onEncryptSessionStatusChange(sessionKey, status);
}

// Empty callbacks are replaced with ones that do nothing, so the host gets callable functions in
// both places.
void KSEncryptSessionService::send(uint32_t type, const std::string& peer,
                                   std::shared_ptr<KSMessageContent> content,
                                   KSServiceHost::SendSuccess success,
                                   KSServiceHost::SendError error) {
  host_.serviceSendMessage(type, peer, std::move(content),
                           success ? std::move(success) : [](int64_t) {},
                           error ? std::move(error) : [](int, int64_t) {});
}

// Call with mu_ held, and use the reference only while holding it. A change of user empties the
// cache and the held request ids, so one member's sessions are not seen by the next. Some callers
// ignore the result and call this just for that check, before they touch expired_signals_.
std::map<std::string, KSEncryptedSession>& KSEncryptSessionService::cacheLocked() {
  const std::string user = host_.serviceCurrentUserId();
  if (user != user_) {
    cache_.clear();
    expired_signals_.clear();
    user_ = user;
  }
  return cache_;
}

// Absent as soon as one secret cannot be sealed, so that no row is written with a secret missing
// or in clear. A session without an agreed key leaves info.key unset, which lookupLocked reads
// back as an empty key.
std::optional<KeshCloud::CEncryptedChatInfo> KSEncryptSessionService::sealedRecord(
    const KSEncryptedSession& session) {
  KeshCloud::CEncryptedChatInfo info;
  info.target_id = session.targetId;
  info.remote_id = session.remoteEncId;
  info.status = static_cast<int32_t>(session.status);
  // An empty private key is sealed too, so that erasing it overwrites the stored one.
  auto extra = vault_.seal(session.encPrivateKey);
  if (!extra) return std::nullopt;
  info.extra = std::move(*extra);
  if (!session.encryptedKey.empty()) {
    auto key = vault_.seal(session.encryptedKey);
    if (!key) return std::nullopt;
    info.key = std::move(*key);
  }
  return info;
}

// Looks in the cache first, then in the store, and caches a row it finds. The result is a copy: a
// change to it has no effect until it is given to saveLocked.
std::optional<KSEncryptedSession> KSEncryptSessionService::lookupLocked(
    const std::string& sessionKey) {
  auto& cache = cacheLocked();
  auto found = cache.find(sessionKey);
  if (found != cache.end()) return found->second;
  KeshCloud::CEncryptedChatInfo info;
  if (sessionKey.empty() || !host_.serviceGetEncInfo(sessionKey, &info)) return std::nullopt;
  KSEncryptedSession session;
  session.targetId = sessionKey;
  session.remoteEncId = info.remote_id;
  session.status = static_cast<uint32_t>(info.status);
  // A secret that cannot be opened becomes empty instead of failing the lookup. The session can
  // then still be listed, quit or terminated, but sealForSession and openForSession refuse it.
  const auto unseal = [&](const std::string& sealed) {
    if (sealed.empty()) return std::string();
    auto plain = vault_.open(sealed);
    if (!plain) Log(KSLogLevelE, "\"stored session secret not readable on this device\"");
    return plain ? std::move(*plain) : std::string();
  };
  session.encryptedKey = unseal(info.key);
  session.encPrivateKey = unseal(info.extra);
  cache[sessionKey] = session;
  return session;
}

// The cache is updated first, even when sealing fails; the store then keeps its earlier row. The
// row is named by session.targetId, so that must equal `sessionKey`.
void KSEncryptSessionService::saveLocked(const std::string& sessionKey,
                                         const KSEncryptedSession& session) {
  cacheLocked()[sessionKey] = session;
  if (auto info = sealedRecord(session)) host_.serviceSetEncInfo(*info);
}

std::optional<KSEncryptedSession> KSEncryptSessionService::getEncryptedSession(
    const std::string& sessionKey) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  std::optional<KSEncryptedSession> session = lookupLocked(sessionKey);
  if (session) {
    // Only the copy loses its secrets; the cached session keeps them.
    KSCleanseSecret(session->encryptedKey);
    KSCleanseSecret(session->encPrivateKey);
  }
  return session;
}

std::optional<std::string> KSEncryptSessionService::sealForSession(const std::string& sessionKey,
                                                                   const std::string& plain) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  std::optional<KSEncryptedSession> session = lookupLocked(sessionKey);
  // Status alone is not enough: didReceiveRequest can store a session without an agreed key, and a
  // confirm still makes it established. The test for an empty key stops such a session here.
  if (!session || session->status != KSEncryptedSession::kStatusEstablished ||
      session->encryptedKey.empty()) {
    return std::nullopt;
  }
  return KSEncryptedDH::encryptMessage(plain, session->encryptedKey);
}

std::optional<std::string> KSEncryptSessionService::openForSession(const std::string& sessionKey,
                                                                   const std::string& sealed) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  std::optional<KSEncryptedSession> session = lookupLocked(sessionKey);
  if (!session || session->status != KSEncryptedSession::kStatusEstablished ||
      session->encryptedKey.empty()) {
    return std::nullopt;
  }
  return KSEncryptedDH::decryptMessage(sealed, session->encryptedKey);
}

// Reads the store and not the cache, so a session whose request has not yet been reported as sent
// is missing from the list.
std::vector<KSEncryptedSession> KSEncryptSessionService::getAllEncryptSession() {
  std::vector<KSEncryptedSession> all;
  for (const KeshCloud::CEncryptedChatInfo& info : host_.serviceEncInfos()) {
    KSEncryptedSession& session = all.emplace_back();
    session.targetId = info.target_id;
    session.remoteEncId = info.remote_id;
  }
  return all;
}

// Writes only the store row, under `sessionKey` whatever targetId says. Callers put the session
// into the cache themselves.
bool KSEncryptSessionService::createEncryptedConversation(const std::string& sessionKey,
                                                          const KSEncryptedSession& session) {
  auto info = sealedRecord(session);
  if (!info) return false;
  info->target_id = sessionKey;
  return host_.serviceCreateEncInfo(*info);
}

// Replaces the session as a whole, secrets included, in both the cache and the row.
void KSEncryptSessionService::setEncryptedConversationInfo(const std::string& sessionKey,
                                                           const KSEncryptedSession& session) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  saveLocked(sessionKey, session);
}

// Cache entry and row go under one lock; otherwise a lookup between the two steps could load the
// row back into the cache.
void KSEncryptSessionService::removeEncryptedConversation(const std::string& sessionKey) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  cacheLocked().erase(sessionKey);
  host_.serviceRemoveEnc(sessionKey);
}

void KSEncryptSessionService::clearEncryptedConversations() {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  cacheLocked().clear();
  host_.serviceClearEnc();
}

// --- Start and end. ---

void KSEncryptSessionService::startEncryptedSession(const std::string& peerUserId,
                                                    StartSuccess success, StartError error) {
  const std::string encId = getNewEncId();
  auto pair = KSEncryptedDH::generatePairKey();
  // Without an id or a key pair no session could ever carry a content: refused at once.
  if (encId.empty() || !pair || peerUserId.empty()) {
    if (error) error(kCodeNoKeyComponent);
    return;
  }
  const std::string key = sessionKeyOf(encId, peerUserId);
  KSEncryptedSession session;
  session.targetId = key;
  session.encPrivateKey = pair->privKey;
  // The private key must stay in the session until the response arrives, because
  // didReceiveResponse computes the agreed key from it.
  session.status = KSEncryptedSession::kStatusRequested;
  auto request = std::make_shared<KSEncryptRequestMessage>();
  request->requesterEncId = encId;
  request->requesterKey = pair->pubKey;
  // Cached before the request goes out: the peer's response may be handled before this side
  // hears that its request was sent.
  {
    std::lock_guard<std::recursive_mutex> hold(mu_);
    cacheLocked()[key] = session;
  }
  std::weak_ptr<int> alive = life_;
  send(
      kPrivate, peerUserId, request,
      [this, alive, key, success](int64_t) {
        if (alive.expired()) return;
        {
          std::lock_guard<std::recursive_mutex> hold(mu_);
          auto& cache = cacheLocked();
          auto found = cache.find(key);
          if (found == cache.end()) return;  // quit meanwhile
          // The row starts from what the session is now (a response may have come already).
          createEncryptedConversation(key, found->second);
        }
        notify(key, KSEncryptedSession::kStatusRequested);
        if (success) success(key);
      },
      [this, alive, key, error](int code, int64_t) {
        // The caller hears of the failure even if the service is gone by then; only the cache is
        // left untouched in that case.
        if (!alive.expired()) {
          std::lock_guard<std::recursive_mutex> hold(mu_);
          cacheLocked().erase(key);
        }
        if (error) error(code);
      });
}

// Tells the peer, then forgets the session without waiting for the send. The session has to be
// read first, since the terminate signal needs its remote enc id. A cancelled session sends
// nothing, and an unknown key leads only to the removal.
void KSEncryptSessionService::quitEncryptedSession(const std::string& sessionKey) {
  std::optional<KSEncryptedSession> session = getEncryptedSession(sessionKey);
  if (session && session->status != KSEncryptedSession::kStatusCanceled) {
    auto terminate = std::make_shared<KSEncryptTerminateMessage>();
    terminate->senderEncId = encIdOf(sessionKey);
    terminate->receiverEncId = session->remoteEncId;
    send(kPrivate, peerOf(sessionKey), terminate);
  }
  removeEncryptedConversation(sessionKey);
}

// Drops the sessions on this side only: no terminate signal goes to the peers. With no stored
// rows, clearing the cache is enough.
void KSEncryptSessionService::quitAllEncryptedSessions() {
  if (host_.serviceEncInfos().empty()) {
    std::lock_guard<std::recursive_mutex> hold(mu_);
    cacheLocked().clear();
    return;
  }
  clearEncryptedConversations();
}

// --- Receiving. ---

bool KSEncryptSessionService::didHoldEncryptSignalMessage(const std::shared_ptr<KSMessage>& message,
                                                          bool /*isOffline*/) {
  // At most one of the five pointers is set, as each later test runs only when the earlier ones
  // found nothing.
  auto request = ContentAs<KSEncryptRequestMessage>(message);
  auto response = request ? nullptr : ContentAs<KSEncryptResponseMessage>(message);
  auto confirm = request || response ? nullptr : ContentAs<KSEncryptConfirmMessage>(message);
  auto cancel = request || response || confirm ? nullptr : ContentAs<KSEncryptCancelMessage>(message);
  auto terminate = request || response || confirm || cancel
                       ? nullptr
                       : ContentAs<KSEncryptTerminateMessage>(message);
  if (!request && !response && !confirm && !cancel && !terminate) return false;
  const std::string me = host_.serviceCurrentUserId();
  // Signals sent by this user, or arriving with nobody signed in, count as consumed but change
  // nothing.
  if (me.empty() || message->senderUserId == me) return true;
  // A signal counts only in the one-to-one conversation with its sender: that sender is the
  // peer every session key below is built from.
  const bool one_to_one =
      (message->conversationType == kPrivate || message->conversationType == kEncrypted) &&
      message->targetId == message->senderUserId && !message->senderUserId.empty();
  if (!one_to_one) {
    Log(KSLogLevelW, "\"encryption signal outside its sender's conversation ignored\"");
    return true;
  }
  const bool flagged = message->receivedStatus == kReceivedFlagged;
  if (request) {
    if (!flagged) {
      didReceiveRequest(message);
      return true;
    }
    // A flagged request waits 0.2 * 1000 = 200 ms with its id in expired_signals_. A flagged
    // confirm or a cancel naming that id removes it, as does a change of user, and the timer then
    // drops the request. If the same id is held twice, the first timer erases it and handles its
    // request, and the second finds nothing.
    const std::string id = TextOr(request->requesterEncId);
    {
      std::lock_guard<std::recursive_mutex> hold(mu_);
      cacheLocked();
      expired_signals_.insert(id);
    }
    std::weak_ptr<int> alive = life_;
    base::RunLoop::main().post_after(
        std::chrono::milliseconds(static_cast<int>(kHoldSeconds * 1000)),
        [this, alive, id, message] {
          if (alive.expired()) return;
          bool still_held = false;
          {
            std::lock_guard<std::recursive_mutex> hold(mu_);
            cacheLocked();
            still_held = expired_signals_.erase(id) > 0;
          }
          if (still_held) didReceiveRequest(message);
        },
        this);
    return true;
  }
  if (response) {
    didReceiveResponse(message);
  } else if (confirm) {
    if (flagged) {
      std::lock_guard<std::recursive_mutex> hold(mu_);
      cacheLocked();
      expired_signals_.erase(TextOr(confirm->requesterEncId));
    }
    didReceiveConfirm(message);
  } else if (cancel) {
    {
      std::lock_guard<std::recursive_mutex> hold(mu_);
      cacheLocked();
      expired_signals_.erase(TextOr(cancel->requesterEncId));
    }
    didReceiveCancel(message);
  } else {
    didReceiveTerminate(message);
  }
  return true;
}

// Answers a request with a new enc id and key pair of this side. Repeated requests are not
// detected here: each one gets its own session and response, and the requester cancels the surplus
// ones in didReceiveResponse. The content must already have been matched by
// didHoldEncryptSignalMessage, since the cast is unchecked.
void KSEncryptSessionService::didReceiveRequest(const std::shared_ptr<KSMessage>& message) {
  auto request = std::static_pointer_cast<KSEncryptRequestMessage>(message->content);
  const std::string peer = message->senderUserId;
  const std::string remote = TextOr(request->requesterEncId);
  const std::string encId = getNewEncId();
  auto pair = KSEncryptedDH::generatePairKey();
  if (remote.empty() || encId.empty() || !pair) return;
  const std::string key = sessionKeyOf(encId, peer);
  KSEncryptedSession session;
  session.targetId = key;
  session.remoteEncId = remote;
  // A key that agrees to nothing usable (malformed or of small order) leaves the session
  // without a key: it can still be confirmed, but it never carries a content.
  session.encryptedKey =
      KSEncryptedDH::computeKey(TextOr(request->requesterKey), pair->privKey).value_or("");
  // Kept until the confirm arrives; changeStatus erases it then.
  session.encPrivateKey = pair->privKey;
  session.status = KSEncryptedSession::kStatusReceived;
  {
    std::lock_guard<std::recursive_mutex> hold(mu_);
    createEncryptedConversation(key, session);
    cacheLocked()[key] = session;
  }
  notify(key, KSEncryptedSession::kStatusReceived);
  auto reply = std::make_shared<KSEncryptResponseMessage>();
  reply->requesterEncId = remote;
  reply->responserEncId = encId;
  reply->responserKey = pair->pubKey;
  // The response travels as kEncrypted while the request went as kPrivate, so the conversation
  // check on receipt has to accept both types.
  send(kEncrypted, peer, reply);
}

// Runs on the side that sent the request, so requesterEncId is its own id and names the session. A
// response for a session that is unknown or already quit is ignored.
void KSEncryptSessionService::didReceiveResponse(const std::shared_ptr<KSMessage>& message) {
  auto response = std::static_pointer_cast<KSEncryptResponseMessage>(message->content);
  const std::string peer = message->senderUserId;
  const std::string key = sessionKeyOf(TextOr(response->requesterEncId), peer);
  const std::string responder = TextOr(response->responserEncId);
  if (response->requesterEncId.value_or("").empty() || responder.empty()) return;
  bool duplicate = false;
  {
    std::lock_guard<std::recursive_mutex> hold(mu_);
    std::optional<KSEncryptedSession> session = lookupLocked(key);
    if (!session) return;
    // An agreed key shows that an earlier response was taken. If request "a1" is answered by "b1"
    // and then "b2", the first sets key and remote id, and the second is answered with a cancel
    // naming "b2".
    duplicate = !session->encryptedKey.empty();
    if (!duplicate) {
      session->encryptedKey =
          KSEncryptedDH::computeKey(TextOr(response->responserKey), session->encPrivateKey)
              .value_or("");
      session->remoteEncId = responder;
      saveLocked(key, *session);
    }
  }
  if (duplicate) {
    auto cancel = std::make_shared<KSEncryptCancelMessage>();
    cancel->requesterEncId = responder;
    send(kEncrypted, peer, cancel);
    return;
  }
  auto confirm = std::make_shared<KSEncryptConfirmMessage>();
  confirm->requesterEncId = response->requesterEncId;
  confirm->responserEncId = responder;
  std::weak_ptr<int> alive = life_;
  // The session becomes established only once the confirm has been sent; until then sealForSession
  // refuses it. The remote id is compared again because the session may have changed or been quit
  // in the meantime.
  send(kEncrypted, peer, confirm, [this, alive, key, responder](int64_t) {
    if (alive.expired()) return;
    changeStatus(key, KSEncryptedSession::kStatusEstablished,
                 [&](const KSEncryptedSession& s) { return s.remoteEncId == responder; });
  });
}

// Runs on the side that answered, so here responserEncId is the own id and requesterEncId the
// remote one.
void KSEncryptSessionService::didReceiveConfirm(const std::shared_ptr<KSMessage>& message) {
  auto confirm = std::static_pointer_cast<KSEncryptConfirmMessage>(message->content);
  const std::string requester = TextOr(confirm->requesterEncId);
  changeStatus(sessionKeyOf(TextOr(confirm->responserEncId), message->senderUserId),
               KSEncryptedSession::kStatusEstablished, [&](const KSEncryptedSession& s) {
                 // The test for an empty id matters because a session still waiting for its
                 // response has an empty remoteEncId, which a confirm without an id would
                 // otherwise match.
                 return !requester.empty() && s.remoteEncId == requester;
               });
}

// Despite its name, requesterEncId here carries the id this side gave in its response, as
// didReceiveResponse fills it. The signal has no second id to compare, so a session found under
// that id and sender is accepted.
void KSEncryptSessionService::didReceiveCancel(const std::shared_ptr<KSMessage>& message) {
  auto cancel = std::static_pointer_cast<KSEncryptCancelMessage>(message->content);
  changeStatus(sessionKeyOf(TextOr(cancel->requesterEncId), message->senderUserId),
               KSEncryptedSession::kStatusCanceled, [](const KSEncryptedSession&) { return true; });
}

// receiverEncId is this side's id and senderEncId must match the stored remote id. The session is
// only marked terminated; its row stays until it is removed by a quit or a clear.
void KSEncryptSessionService::didReceiveTerminate(const std::shared_ptr<KSMessage>& message) {
  auto terminate = std::static_pointer_cast<KSEncryptTerminateMessage>(message->content);
  const std::string sender = TextOr(terminate->senderEncId);
  changeStatus(sessionKeyOf(TextOr(terminate->receiverEncId), message->senderUserId),
               KSEncryptedSession::kStatusTerminated, [&](const KSEncryptedSession& s) {
                 return !sender.empty() && s.remoteEncId == sender;
               });
}

void KSEncryptSessionService::changeStatus(
    const std::string& sessionKey, uint32_t status,
    const std::function<bool(const KSEncryptedSession&)>& accept) {
  {
    std::lock_guard<std::recursive_mutex> hold(mu_);
    std::optional<KSEncryptedSession> session = lookupLocked(sessionKey);
    // `accept` runs under the lock on the same copy that is changed and saved below, so no other
    // thread can alter the session between check and save.
    if (!session || !accept(*session)) return;
    session->status = status;
    // Once both sides hold the agreed key the private key has no further use.
    if (status == KSEncryptedSession::kStatusEstablished) KSCleanseSecret(session->encPrivateKey);
    // For an established session this also removes the private key elsewhere: the assignment wipes
    // the cached one, and the sealed empty text replaces the stored one.
    saveLocked(sessionKey, *session);
  }
  notify(sessionKey, status);
}
