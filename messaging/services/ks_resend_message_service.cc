/*
 * Stores message contents in a disk cache of the signed-in member and sends them again in a paced
 * pass. Contents are appended under a key made of target id and conversation type, each with a
 * sequence number. A pass copies the decodable entries out of the cache, hands them to the host
 * one by one, and takes an entry out by key and number once its answer says sent or refused for
 * good. Cache access runs under mu_ and through cacheLocked, which follows changes of member; the
 * sends are made with mu_ released, because their answers take it again.
 */
#include "messaging/services/ks_resend_message_service.h"

#include "messaging/engine/core/client.h"
#include "messaging/infra/fw_log.h"
#include "platform/base/container.h"

namespace {

constexpr char kResendTag[] = "KSResendMessageService";

// An entry of a key's array: its sequence number (so that a sent one is removed exactly, even
// beside an equal one) and the content's archive.
base::Json Entry(int64_t seq, const KSMessageContent& content) {
  return base::Json{{"seq", seq}, {"content", content.archive()}};
}

}  // namespace

KSResendMessageService::KSResendMessageService(KSServiceHost& host) : host_(host) {}

KSResendMessageService::~KSResendMessageService() {
  // Send answers and the posted next step hold only a weak pointer to life_. Those that run after
  // this find it expired and return before they use a member.
  life_.reset();
  base::RunLoop::main().cancel(this);
  std::lock_guard<std::mutex> hold(mu_);
  if (cache_) write(*cache_);
}

std::filesystem::path KSResendMessageService::cachePathFor(const std::string& appKey,
                                                           const std::string& userId) {
  return base::Container::application_support() / "KeshCloud" /
         KeshCloud::CClient::SafeFileName(appKey) / KeshCloud::CClient::SafeFileName(userId) /
         kCacheFileName;
}

// Target "alice" with type 1 gives "alice#&^$%1"; SplitKey takes such a key apart again.
std::string KSResendMessageService::keyOf(const std::string& targetId, uint32_t type) {
  return targetId + kKeySeparator + std::to_string(type);
}

// The caller holds mu_. With "bob" open and nobody signed in now, the ids differ: bob's cache is
// written and closed, and null is returned. The pointer is good only until the next call, which
// may switch caches.
KSDiskCache* KSResendMessageService::cacheLocked() {
  const std::string user = host_.serviceCurrentUserId();
  if (user != user_ || (!cache_ && !user.empty())) {
    if (cache_) write(*cache_);
    cache_.reset();
    user_ = user;
    if (!user.empty()) {
      const std::filesystem::path path = cachePathFor(host_.serviceAppKey(), user);
      if (!base::Container::create_directories(path.parent_path()).ok()) {
        KSFwLog::log(KSLogLevelE, KSLogTypeDEB, kResendTag, "\"resend cache folder not created\"");
      }
      cache_ = std::make_unique<KSDiskCache>(path);
      // Sequence numbers go on after the highest one stored.
      next_seq_ = 0;
      // With 3 and 7 stored, next_seq_ becomes 7 and the next content gets 8. Starting from 0
      // again could give two entries of one key the same number, and removeSent would then drop
      // both.
      for (const std::string& key : cache_->getAllCacheKeys()) {
        auto list = cache_->objectForKey(key);
        if (!list || !list->is_array()) continue;
        for (const base::Json& entry : *list) {
          if (entry.is_object() && entry.contains("seq") && entry["seq"].is_number_integer()) {
            next_seq_ = std::max(next_seq_, entry["seq"].get<int64_t>());
          }
        }
      }
    }
  }
  return cache_.get();
}

// A failed write is only logged; the callers go on as if it had worked.
void KSResendMessageService::write(KSDiskCache& cache) {
  if (!cache.writeDataInDisk().ok()) {
    KSFwLog::log(KSLogLevelE, KSLogTypeDEB, kResendTag, "\"resend cache not written\"");
  }
}

void KSResendMessageService::addResendMessage(std::shared_ptr<KSMessageContent> content,
                                              const std::string& targetId,
                                              uint32_t conversationType) {
  // An empty target would make a key that SplitKey rejects, so its content would never be sent.
  if (!content || targetId.empty()) return;
  std::lock_guard<std::mutex> hold(mu_);
  KSDiskCache* cache = cacheLocked();
  if (cache == nullptr) {
    KSFwLog::log(KSLogLevelW, KSLogTypeDEB, kResendTag, "\"no member signed in, %@ not kept\"",
                 {content->getObjectName()});
    return;
  }
  const std::string key = keyOf(targetId, conversationType);
  // A missing key starts an empty array, and a stored value of another kind is replaced by one.
  // Appending keeps the contents of a conversation in the order they were added.
  base::Json list = cache->objectForKey(key).value_or(base::Json::array());
  if (!list.is_array()) list = base::Json::array();
  list.push_back(Entry(++next_seq_, *content));
  cache->setObjectForKey(std::move(list), key);
  write(*cache);
}

std::optional<std::vector<std::shared_ptr<KSMessageContent>>>
KSResendMessageService::getResendMessagesByTargetId(const std::string& targetId,
                                                    uint32_t conversationType) {
  std::lock_guard<std::mutex> hold(mu_);
  KSDiskCache* cache = cacheLocked();
  if (cache == nullptr) return std::nullopt;
  auto list = cache->objectForKey(keyOf(targetId, conversationType));
  // No value means no member or no list under the key. A list in which nothing can be decoded
  // gives an empty vector instead.
  if (!list || !list->is_array()) return std::nullopt;
  std::vector<std::shared_ptr<KSMessageContent>> contents;
  for (const base::Json& entry : *list) {
    if (!entry.is_object() || !entry.contains("content")) continue;
    if (auto content = KSMessageContent::unarchive(entry["content"])) contents.push_back(content);
  }
  return contents;
}

namespace {

// Target id before the first separator, type after the last.
bool SplitKey(const std::string& key, std::string* target, uint32_t* type) {
  // In "alice#&^$%1" both searches find position 5, which gives target "alice" and digits "1".
  const size_t first = key.find(KSResendMessageService::kKeySeparator);
  const size_t last = key.rfind(KSResendMessageService::kKeySeparator);
  if (first == std::string::npos) return false;
  *target = key.substr(0, first);
  const std::string digits = key.substr(last + std::strlen(KSResendMessageService::kKeySeparator));
  *type = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 10));
  return !target->empty();
}

// Every decodable entry of the cache in order: its key, conversation, sequence number and content.
template <class Visit>
void ForEachEntry(const KSDiskCache& cache, Visit visit) {
  // The callers hold mu_ while this runs, so visit must not call a method that locks it.
  for (const std::string& key : cache.getAllCacheKeys()) {
    std::string target;
    uint32_t type = 0;
    if (!SplitKey(key, &target, &type)) continue;
    auto list = cache.objectForKey(key);
    if (!list || !list->is_array()) continue;
    for (const base::Json& entry : *list) {
      // An entry without a whole number is left out, since removeSent could not pick it out after
      // sending.
      if (!entry.is_object() || !entry.contains("content") || !entry.contains("seq") ||
          !entry["seq"].is_number_integer()) {
        continue;
      }
      auto content = KSMessageContent::unarchive(entry["content"]);
      if (!content) continue;
      auto message = std::make_shared<KSMessage>();
      message->targetId = target;
      message->conversationType = type;
      message->content = content;
      visit(key, entry["seq"].get<int64_t>(), std::move(message));
    }
  }
}

}  // namespace

std::vector<std::shared_ptr<KSMessage>> KSResendMessageService::getAllResendMessages() {
  std::vector<std::shared_ptr<KSMessage>> messages;
  std::lock_guard<std::mutex> hold(mu_);
  KSDiskCache* cache = cacheLocked();
  if (cache == nullptr) return messages;
  ForEachEntry(*cache, [&](const std::string&, int64_t, std::shared_ptr<KSMessage> message) {
    messages.push_back(std::move(message));
  });
  return messages;
}

void KSResendMessageService::clearResendMessageByTargetId(const std::string& targetId,
                                                          uint32_t conversationType) {
  std::lock_guard<std::mutex> hold(mu_);
  if (KSDiskCache* cache = cacheLocked()) {
    // A running pass works from its own copy, so a cleared entry may still be sent; removeSent
    // then finds nothing to remove.
    cache->removeObjectForKey(keyOf(targetId, conversationType));
    write(*cache);
  }
}

void KSResendMessageService::clearResendMessage() {
  std::lock_guard<std::mutex> hold(mu_);
  if (KSDiskCache* cache = cacheLocked()) {
    cache->removeAllCache();
    write(*cache);
  }
}

void KSResendMessageService::reset() {
  std::lock_guard<std::mutex> hold(mu_);
  if (cache_) write(*cache_);
  cache_.reset();
  // With the user id forgotten, the next use by the same member also opens the file afresh and
  // counts next_seq_ again.
  user_.clear();
}

bool KSResendMessageService::isSending() const {
  std::lock_guard<std::mutex> hold(mu_);
  return sending_;
}

void KSResendMessageService::sendAllResendMessages() {
  auto pass = std::make_shared<std::vector<Pending>>();
  std::string user;
  {
    std::lock_guard<std::mutex> hold(mu_);
    // The flag is tested here and set below under one hold of the lock, so two callers cannot both
    // start a pass.
    if (sending_) return;
    KSDiskCache* cache = cacheLocked();
    if (cache == nullptr) return;
    user = user_;
    ForEachEntry(*cache,
                 [&](const std::string& key, int64_t seq, std::shared_ptr<KSMessage> message) {
                   pass->push_back(Pending{key, seq, std::move(message)});
                 });
    if (pass->empty()) return;
    sending_ = true;
  }
  // Called after the lock is released: sendNext takes mu_ itself, and std::mutex cannot be locked
  // twice by one thread.
  sendNext(pass, 0, user);
}

// Steps are timed, not chained to the answers: three entries go out at about 0, 300 and 600 ms.
// sending_ falls once the last is handed over, even if answers are still to come.
void KSResendMessageService::sendNext(std::shared_ptr<std::vector<Pending>> pass, size_t index,
                                      std::string user) {
  if (index >= pass->size()) {
    std::lock_guard<std::mutex> hold(mu_);
    sending_ = false;
    return;
  }
  const Pending& pending = (*pass)[index];
  std::weak_ptr<int> alive = life_;
  // Each block keeps its own copy of the entry, because an answer may come after the pass list is
  // gone.
  host_.serviceSendMessage(
      pending.message->conversationType, pending.message->targetId, pending.message->content,
      [this, alive, user, sent = pending](int64_t) {
        if (alive.lock()) removeSent(user, sent);
      },
      // A transient failure stays cached for the next pass; a refusal would be refused at
      // every connect, so it leaves the cache.
      [this, alive, user, sent = pending](int code, int64_t) {
        if (!alive.lock() || !KSServiceRefusedForGood(code)) return;
        KSFwLog::log(KSLogLevelW, KSLogTypeDEB, kResendTag,
                     "\"resend refused with %@, %@ dropped\"",
                     {code, sent.message->content->getObjectName()});
        removeSent(user, sent);
      });
  if (index + 1 >= pass->size()) {
    std::lock_guard<std::mutex> hold(mu_);
    sending_ = false;
    return;
  }
  // Posting with this as owner lets the destructor cancel the step.
  base::RunLoop::main().post_after(
      kPause,
      [this, alive, pass, index, user] {
        if (alive.lock()) sendNext(pass, index + 1, user);
      },
      this);
}

void KSResendMessageService::removeSent(const std::string& user, const Pending& sent) {
  std::lock_guard<std::mutex> hold(mu_);
  KSDiskCache* cache = cacheLocked();
  // The member signed out or changed since: the sent entry stays in its own member's file,
  // which is not open now; it goes at that member's next pass (a repeated signal is harmless).
  if (cache == nullptr || user_ != user) return;
  // The list is read again, as entries may have been added since the pass began. With 3, 4 and 5
  // stored and 4 sent, 3 and 5 stay in order.
  auto list = cache->objectForKey(sent.key);
  if (!list || !list->is_array()) return;
  base::Json kept = base::Json::array();
  for (const base::Json& entry : *list) {
    if (entry.is_object() && entry.contains("seq") && entry["seq"] == sent.seq) continue;
    kept.push_back(entry);
  }
  // An emptied key is removed, so getResendMessagesByTargetId reports no list rather than an empty
  // one.
  if (kept.empty()) {
    cache->removeObjectForKey(sent.key);
  } else {
    cache->setObjectForKey(std::move(kept), sent.key);
  }
  write(*cache);
}

void KSResendMessageService::sendMessage(std::shared_ptr<KSMessageContent> content,
                                         uint32_t conversationType, const std::string& targetId,
                                         KSServiceHost::SendSuccess success,
                                         KSServiceHost::SendError error) {
  host_.serviceSendMessage(conversationType, targetId, std::move(content), std::move(success),
                           std::move(error));
}

// Works apart from the cache: nothing is stored, and the caller hears neither success nor final
// failure. With times 3, failures lead to calls with 2, 1 and then 0, which returns without
// sending, so three attempts are made. A refusal for good ends it earlier.
void KSResendMessageService::resendMessage(std::shared_ptr<KSMessageContent> content,
                                           const std::string& targetId, uint32_t conversationType,
                                           int64_t times) {
  if (times <= 0) return;
  std::weak_ptr<int> alive = life_;
  host_.serviceSendMessage(
      conversationType, targetId, content, [](int64_t) {},
      [this, alive, content, targetId, conversationType, times](int code, int64_t) {
        if (!alive.lock() || KSServiceRefusedForGood(code)) return;
        resendMessage(content, targetId, conversationType, times - 1);
      });
}
