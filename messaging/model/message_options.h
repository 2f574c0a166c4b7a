// Options callers pass to the messaging client's remote-history and send operations.
#pragma once

#include <cstdint>

class KSRemoteHistoryMsgOption {
 public:
  int64_t recordTime = 0;  // ms since 1970
  int64_t count = 0;
  uint32_t order = 0;  // the history request's "order"
  bool includeLocalExistMessage = false;
};

class KSSendMessageOption {
 public:
  bool isVoIPPush = false;
};
