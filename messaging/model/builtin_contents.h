// The content types this library defines, for the messaging client to register at start-up
// (with the registry, then with the engine under the same wire names).
#pragma once

#include <vector>

#include "messaging/model/message_content.h"

class KSMessageMapper;

// In registration order.
const std::vector<const KSMessageContentType*>& KSBuiltinMessageContentTypes();
// Registers each of them with `mapper` under its wire name; an already registered name keeps its
// first type.
void KSRegisterBuiltinMessageContentTypes(KSMessageMapper& mapper);
