// CAccountCommand: brings the stored list of followed public services up to date ("pullMp"),
// sending the digest of the stored list so the server answers only what changed, and marks the
// list loaded on the client once an answer was stored. Launched by the client after connect.
#pragma once

#include "messaging/engine/commands/command.h"

namespace KeshCloud {

class CAccountCommand : public CCommand {
 public:
  CAccountCommand() = default;

  void Send() override;
  void Decode() override;
  void Complete() override;

 private:
  // The answer was read and stored as a whole; only then is the list marked loaded.
  bool stored_ = false;
};

}  // namespace KeshCloud
