// KSUserInfo, KSMentionedInfo and KSReadReceiptInfo: the user summary carried inside contents
// and handed to the application, who a message mentions, and the read-receipt state of a message.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/json.h"

class KSUserInfo {
 public:
  static constexpr char kArchiveClass[] = "KSUserInfo";

  KSUserInfo() = default;
  KSUserInfo(std::optional<std::string> userId, std::optional<std::string> name,
             std::optional<std::string> portrait);
  static std::shared_ptr<KSUserInfo> initWithUserId(std::optional<std::string> userId,
                                                    std::optional<std::string> name,
                                                    std::optional<std::string> portrait);

  std::optional<std::string> userId;
  std::optional<std::string> portraitUri;
  std::optional<std::string> extra;

  // The stored name, or "user<id>" when none is stored.
  std::string name() const;
  const std::optional<std::string>& storedName() const { return name_; }
  void setName(std::optional<std::string> name) { name_ = std::move(name); }

  // Same id (an absent id here never matches), same portrait and extra, and the same name() (a
  // missing name compares as its fallback on both sides).
  bool isEqual(const KSUserInfo& other) const;
  friend bool operator==(const KSUserInfo& a, const KSUserInfo& b) { return a.isEqual(b); }

  // Keyed archive: "userId", "name" (the name() accessor's value), "portraitUri", "extra".
  base::Json encodeWithCoder() const;
  // Nothing unless `coder` is a KSUserInfo archive; fields of the wrong kind read as absent.
  static std::shared_ptr<KSUserInfo> initWithCoder(const base::Json& coder);

 private:
  std::optional<std::string> name_;
};

class KSMentionedInfo {
 public:
  static constexpr uint32_t kMentionedAll = 1;
  static constexpr uint32_t kMentionedUsers = 2;

  KSMentionedInfo() = default;
  KSMentionedInfo(uint32_t type, std::optional<std::vector<std::string>> userIdList,
                  std::optional<std::string> mentionedContent);
  static std::shared_ptr<KSMentionedInfo> initWithMentionedType(
      uint32_t type, std::optional<std::vector<std::string>> userIdList,
      std::optional<std::string> mentionedContent);

  uint32_t type = 0;
  std::optional<std::vector<std::string>> userIdList;
  std::optional<std::string> mentionedContent;

  // True for a mention of everyone; otherwise whether the list holds the current user's id.
  bool isMentionedMe(const std::optional<std::string>& currentUserId) const;
  // The same with the id the messaging client reports for its signed-in user.
  bool isMentionedMe() const;

  // Installed by the messaging client: the signed-in user's id, or nothing before sign-in.
  using CurrentUserIdProvider = std::function<std::optional<std::string>()>;
  static void setCurrentUserIdProvider(CurrentUserIdProvider provider);
};

class KSReadReceiptInfo {
 public:
  bool isReceiptRequestMessage = false;
  bool hasRespond = false;
  // User id of each member who answered -> send time (ms) of the answer.
  std::map<std::string, int64_t> userIdList;

  // {"isReceiptRequestMessage", "hasRespond", "userIdList"}, as the store keeps it.
  base::Json toJSON() const;
  // From a text holding a JSON object; nothing for an empty text or anything else.
  static std::shared_ptr<KSReadReceiptInfo> fromJSONText(const std::string& text);
};
