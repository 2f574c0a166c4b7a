// CPullUserSettingCommand: fetches the member's server-side settings changed after the stored
// settings version ("pullUS"), stores them with the new version in one transaction and hands the
// version to the client. It has no listener; the client launches it after connect and on a
// settings notice.
#pragma once

#include <cstdint>

#include "messaging/engine/commands/command.h"

namespace KeshCloud {

class CPullUserSettingCommand : public CCommand {
 public:
  // `version`: the stored settings version to pull from (0 when none is stored).
  explicit CPullUserSettingCommand(int64_t version) : version_(version) {}

  void Send() override;
  void Decode() override;
  void Complete() override;

 private:
  int64_t version_;
};

}  // namespace KeshCloud
