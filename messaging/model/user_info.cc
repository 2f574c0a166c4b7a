/*
 * Implements the user summary, the test whether a mention concerns the current user, and the JSON
 * form of read-receipt state. A summary without a stored name shows one derived from its id, and
 * comparison and archiving both use that shown name. The current user's id comes from one
 * process-wide provider, which is guarded by a mutex and has to be installed before the
 * isMentionedMe() without arguments can match a list.
 */
#include "messaging/model/user_info.h"

#include <algorithm>
#include <mutex>

#include "messaging/model/coder.h"
#include "messaging/model/internal/json_values.h"

// Inside each std::move the name means the parameter, which hides the member of the same name.
KSUserInfo::KSUserInfo(std::optional<std::string> userId, std::optional<std::string> name,
                       std::optional<std::string> portrait)
    : userId(std::move(userId)), portraitUri(std::move(portrait)), name_(std::move(name)) {}

std::shared_ptr<KSUserInfo> KSUserInfo::initWithUserId(std::optional<std::string> userId,
                                                       std::optional<std::string> name,
                                                       std::optional<std::string> portrait) {
  return std::make_shared<KSUserInfo>(std::move(userId), std::move(name), std::move(portrait));
}

// For the id "42" the fallback is "user<42>", and without an id it is "user<>". A stored empty
// name counts as stored and is returned empty.
std::string KSUserInfo::name() const {
  if (name_) return *name_;
  return "user<" + userId.value_or("") + ">";
}

bool KSUserInfo::isEqual(const KSUserInfo& other) const {
  // Two absent ids do not match either, so a summary without an id is not even equal to itself.
  if (!userId || other.userId != userId) return false;
  if (portraitUri != other.portraitUri || extra != other.extra) return false;
  // Both names through the accessor, so that a summary without a stored name equals itself.
  return name() == other.name();
}

base::Json KSUserInfo::encodeWithCoder() const {
  base::Json coder = KSCoder::archiveOf(kArchiveClass);
  KSCoder::putText(coder, "userId", userId);
  // Since the shown name is written, a nameless summary with id "42" comes back with "user<42>" as
  // its stored name. The two still compare equal, though storedName() differs.
  coder["name"] = name();
  KSCoder::putText(coder, "portraitUri", portraitUri);
  KSCoder::putText(coder, "extra", extra);
  return coder;
}

std::shared_ptr<KSUserInfo> KSUserInfo::initWithCoder(const base::Json& coder) {
  auto reader = KSCoder::open(coder, kArchiveClass);
  if (!reader) return nullptr;
  auto info = std::make_shared<KSUserInfo>();
  info->userId = reader->text("userId");
  info->setName(reader->text("name"));
  info->portraitUri = reader->text("portraitUri");
  info->extra = reader->text("extra");
  return info;
}

KSMentionedInfo::KSMentionedInfo(uint32_t type, std::optional<std::vector<std::string>> userIdList,
                                 std::optional<std::string> mentionedContent)
    : type(type),
      userIdList(std::move(userIdList)),
      mentionedContent(std::move(mentionedContent)) {}

std::shared_ptr<KSMentionedInfo> KSMentionedInfo::initWithMentionedType(
    uint32_t type, std::optional<std::vector<std::string>> userIdList,
    std::optional<std::string> mentionedContent) {
  return std::make_shared<KSMentionedInfo>(type, std::move(userIdList),
                                           std::move(mentionedContent));
}

namespace {
// Allocated once and never freed, so it stays usable while other static objects are destroyed at
// exit.
std::mutex& ProviderMutex() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}
// Hold ProviderMutex() while reading or replacing the object returned here.
KSMentionedInfo::CurrentUserIdProvider& Provider() {
  static auto* provider = new KSMentionedInfo::CurrentUserIdProvider;
  return *provider;
}
}  // namespace

void KSMentionedInfo::setCurrentUserIdProvider(CurrentUserIdProvider provider) {
  std::lock_guard lock(ProviderMutex());
  Provider() = std::move(provider);
}

bool KSMentionedInfo::isMentionedMe(const std::optional<std::string>& currentUserId) const {
  // A mention of everyone matches even when no user is known. For other types the list alone
  // decides, whatever the value of `type`.
  if (type == kMentionedAll) return true;
  if (!currentUserId || !userIdList) return false;
  return std::find(userIdList->begin(), userIdList->end(), *currentUserId) != userIdList->end();
}

bool KSMentionedInfo::isMentionedMe() const {
  // The provider is copied under the lock and called after its release. It may therefore call
  // setCurrentUserIdProvider() itself, which would deadlock if the mutex were still held.
  CurrentUserIdProvider provider;
  {
    std::lock_guard lock(ProviderMutex());
    provider = Provider();
  }
  return isMentionedMe(provider ? provider() : std::nullopt);
}

base::Json KSReadReceiptInfo::toJSON() const {
  // Starting from an object makes an empty map come out as {}, the kind fromJSONText() expects.
  base::Json users = base::Json::object();
  for (const auto& [user, time] : userIdList) users[user] = time;
  return {{"isReceiptRequestMessage", isReceiptRequestMessage},
          {"hasRespond", hasRespond},
          {"userIdList", users}};
}

std::shared_ptr<KSReadReceiptInfo> KSReadReceiptInfo::fromJSONText(const std::string& text) {
  auto object = ks_model::ParseContentObject(text);
  if (!object) return nullptr;
  auto info = std::make_shared<KSReadReceiptInfo>();
  info->isReceiptRequestMessage =
      ks_model::BoolOf(ks_model::Member(*object, "isReceiptRequestMessage"));
  info->hasRespond = ks_model::BoolOf(ks_model::Member(*object, "hasRespond"));
  // A missing list, or one that is not an object, leaves the map empty; the two flags read above
  // still count.
  if (auto users = ks_model::Member(*object, "userIdList"); users && users->is_object()) {
    for (const auto& [user, time] : users->items()) {
      info->userIdList[user] = ks_model::IntegerOf(time);
    }
  }
  return info;
}
