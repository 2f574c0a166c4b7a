/*
 * Keeps one process-wide list of pointers to the content types and walks it to fill a mapper. Each
 * entry is the address of the object that a class's contentType() returns, so the list owns
 * nothing. Registration reads the types from this list alone, so a type added to it is registered
 * with no other change here.
 */
#include "messaging/model/builtin_contents.h"

#include "messaging/model/combine_message.h"
#include "messaging/model/command_message.h"
#include "messaging/model/file_message.h"
#include "messaging/model/image_message.h"
#include "messaging/model/message_mapper.h"
#include "messaging/model/notification_messages.h"
#include "messaging/model/read_receipt_message.h"
#include "messaging/model/recall_command_message.h"
#include "messaging/model/recall_notification_message.h"
#include "messaging/model/rich_content_message.h"
#include "messaging/model/sight_message.h"
#include "messaging/model/text_message.h"
#include "messaging/model/voice_message.h"

const std::vector<const KSMessageContentType*>& KSBuiltinMessageContentTypes() {
  // Built on the first call and kept until the process ends; C++ runs this initialisation once
  // even when threads race to it. contentType() has to return a reference to a static object, or
  // the stored address would dangle.
  static const std::vector<const KSMessageContentType*> types = {
      &KSTextMessage::contentType(),
      &KSImageMessage::contentType(),
      &KSGIFMessage::contentType(),
      &KSVoiceMessage::contentType(),
      &KSHQVoiceMessage::contentType(),
      &KSSightMessage::contentType(),
      &KSFileMessage::contentType(),
      &KSLocationMessage::contentType(),
      &KSRichContentMessage::contentType(),
      &KSCombineMessage::contentType(),
      &KSRecallCommandMessage::contentType(),
      &KSRecallNotificationMessage::contentType(),
      &KSReadReceiptMessage::contentType(),
      &KSCommandMessage::contentType(),
      &KSGroupNotificationMessage::contentType(),
      &KSInformationNotificationMessage::contentType(),
      &KSContactNotificationMessage::contentType(),
      &KSProfileNotificationMessage::contentType(),
      &KSCommandNotificationMessage::contentType(),
      &KSDiscussionNotificationMessage::contentType(),
      &KSChatroomKVNotificationMessage::contentType(),
  };
  return types;
}

void KSRegisterBuiltinMessageContentTypes(KSMessageMapper& mapper) {
  for (const KSMessageContentType* type : KSBuiltinMessageContentTypes()) {
    mapper.registerMessageType(*type, type->getObjectName());
  }
}
