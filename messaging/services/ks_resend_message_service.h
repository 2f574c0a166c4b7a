// KSResendMessageService: the signal contents whose send failed (conversation read receipts,
// burn notices), kept on disk per signed-in member and sent again after the next connect, 0.3 s
// apart. The cache belongs to the member signed in when it is used: another member (or none)
// gets a cache of their own, never this one's. Each change is written to the file at once (an
// atomic replace), and a content leaves the cache only when its resend was answered as sent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "messaging/infra/disk_cache.h"
#include "messaging/model/message.h"
#include "messaging/model/message_content.h"
#include "messaging/services/ks_service_host.h"
#include "platform/base/run_loop.h"

class KSResendMessageService {
 public:
  static constexpr char kKeySeparator[] = "#&^$%";
  static constexpr char kCacheFileName[] = "ResendMsgCache";
  static constexpr auto kPause = std::chrono::milliseconds(300);

  explicit KSResendMessageService(KSServiceHost& host);
  ~KSResendMessageService();
  KSResendMessageService(const KSResendMessageService&) = delete;
  KSResendMessageService& operator=(const KSResendMessageService&) = delete;

  // The cache file of a member: application support / "KeshCloud" / app key / user id /
  // "ResendMsgCache", both names made safe path components.
  static std::filesystem::path cachePathFor(const std::string& appKey, const std::string& userId);
  static std::string keyOf(const std::string& targetId, uint32_t conversationType);

  // Appends the content under its conversation. Without a signed-in member there is no cache
  // to keep it in: the content is dropped with a log line.
  void addResendMessage(std::shared_ptr<KSMessageContent> content, const std::string& targetId,
                        uint32_t conversationType);
  std::optional<std::vector<std::shared_ptr<KSMessageContent>>> getResendMessagesByTargetId(
      const std::string& targetId, uint32_t conversationType);
  // Every cached content as a message with only target id, conversation type and content.
  std::vector<std::shared_ptr<KSMessage>> getAllResendMessages();
  void clearResendMessageByTargetId(const std::string& targetId, uint32_t conversationType);
  void clearResendMessage();

  // Starts the resend pass (after a connect): every cached content in turn, kPause apart on the
  // main loop's clock. A content answered as sent leaves the cache; one that fails stays for
  // the next pass. A pass that is still running is not started twice.
  void sendAllResendMessages();
  void sendMessage(std::shared_ptr<KSMessageContent> content, uint32_t conversationType,
                   const std::string& targetId, KSServiceHost::SendSuccess success,
                   KSServiceHost::SendError error);
  // Sends; a failure tries again at once, up to `times` attempts in all.
  void resendMessage(std::shared_ptr<KSMessageContent> content, const std::string& targetId,
                     uint32_t conversationType, int64_t times);

  // The member signed out: the cache is written and let go; the next use opens the cache of
  // whoever is signed in then.
  void reset();
  // Whether a pass is sending.
  bool isSending() const;

 private:
  struct Pending {
    std::string key;
    int64_t seq = 0;
    std::shared_ptr<KSMessage> message;
  };
  // The signed-in member's cache (opened or switched here); null when nobody is signed in.
  KSDiskCache* cacheLocked();
  void write(KSDiskCache& cache);
  void sendNext(std::shared_ptr<std::vector<Pending>> pass, size_t index, std::string user);
  void removeSent(const std::string& user, const Pending& sent);

  KSServiceHost& host_;
  mutable std::mutex mu_;  // every read-modify-write of the cache, and the fields below
  std::string user_;
  std::unique_ptr<KSDiskCache> cache_;
  int64_t next_seq_ = 0;
  bool sending_ = false;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};
