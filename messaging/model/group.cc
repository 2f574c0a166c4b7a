/*
 * Creates, compares and archives groups. The archive is tagged with the class name, and
 * initWithCoder opens it under that same tag before reading any field, so the two methods must
 * keep using the same tag and keys.
 */
#include "messaging/model/group.h"

#include "messaging/model/coder.h"

KSGroup::KSGroup(std::optional<std::string> groupId, std::optional<std::string> groupName,
                 std::optional<std::string> portraitUri)
    : groupId(std::move(groupId)),
      groupName(std::move(groupName)),
      portraitUri(std::move(portraitUri)) {}

std::shared_ptr<KSGroup> KSGroup::initWithGroupId(std::optional<std::string> groupId,
                                                  std::optional<std::string> groupName,
                                                  std::optional<std::string> portraitUri) {
  return std::make_shared<KSGroup>(std::move(groupId), std::move(groupName),
                                   std::move(portraitUri));
}

bool KSGroup::isEqual(const KSGroup& other) const {
  // The first test makes two groups without an id unequal even when all else matches; such a group
  // does not even equal itself, so a search by == cannot find it.
  return groupId && other.groupId == groupId && other.groupName == groupName &&
         other.portraitUri == portraitUri;
}

base::Json KSGroup::encodeWithCoder() const {
  base::Json coder = KSCoder::archiveOf(kArchiveClass);
  KSCoder::putText(coder, "groupId", groupId);
  KSCoder::putText(coder, "groupName", groupName);
  KSCoder::putText(coder, "portraitUri", portraitUri);
  return coder;
}

std::shared_ptr<KSGroup> KSGroup::initWithCoder(const base::Json& coder) {
  auto reader = KSCoder::open(coder, kArchiveClass);
  // An archive that cannot be opened under this class gives a null pointer, which callers must
  // check.
  if (!reader) return nullptr;
  return std::make_shared<KSGroup>(reader->text("groupId"), reader->text("groupName"),
                                   reader->text("portraitUri"));
}
