// KSSearchConversationResult: a conversation that matched a search and its number of matches.
#pragma once

#include <cstdint>
#include <memory>

#include "messaging/model/conversation.h"

class KSSearchConversationResult {
 public:
  std::shared_ptr<KSConversation> conversation;
  int32_t matchCount = 0;
};
