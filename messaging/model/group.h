// KSGroup: a group's id, name and picture address, as the messaging client returns groups.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/base/json.h"

class KSGroup {
 public:
  static constexpr char kArchiveClass[] = "KSGroup";

  KSGroup() = default;
  KSGroup(std::optional<std::string> groupId, std::optional<std::string> groupName,
          std::optional<std::string> portraitUri);
  static std::shared_ptr<KSGroup> initWithGroupId(std::optional<std::string> groupId,
                                                  std::optional<std::string> groupName,
                                                  std::optional<std::string> portraitUri);

  // Same id (an absent id here never matches), name and portrait (absent on both sides equal).
  bool isEqual(const KSGroup& other) const;
  friend bool operator==(const KSGroup& a, const KSGroup& b) { return a.isEqual(b); }

  // Keyed archive: "groupId", "groupName", "portraitUri".
  base::Json encodeWithCoder() const;
  static std::shared_ptr<KSGroup> initWithCoder(const base::Json& coder);

  std::optional<std::string> groupId;
  std::optional<std::string> groupName;
  std::optional<std::string> portraitUri;
};
