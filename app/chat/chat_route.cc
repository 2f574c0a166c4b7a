// The chat screen factory and the open-chat registration.
#include "app/chat/chat_route.h"

#include <map>
#include <utility>

#include "messaging/model/conversation.h"

namespace {

VLChatScreenFactory& factory() {
  static VLChatScreenFactory make;
  return make;
}

std::weak_ptr<VLOpenChat>& open_chat() {
  static std::weak_ptr<VLOpenChat> chat;
  return chat;
}

}  // namespace

void VLSetChatScreenFactory(VLChatScreenFactory make) { factory() = std::move(make); }

std::shared_ptr<ui::ViewController> VLMakeChatScreen(std::shared_ptr<KSConversation> conv) {
  if (!factory() || !conv) return nullptr;
  return factory()(std::move(conv));
}

void VLSetOpenChat(std::weak_ptr<VLOpenChat> chat) { open_chat() = std::move(chat); }

void VLClearOpenChat(const VLOpenChat* chat) {
  auto current = open_chat().lock();
  // An expired registration is cleared too: its screen is gone either way.
  if (!current || current.get() == chat) open_chat().reset();
}

std::shared_ptr<VLOpenChat> VLCurrentOpenChat() { return open_chat().lock(); }

bool VLIsOpenChat(uint32_t type, const std::string& targetId) {
  auto chat = VLCurrentOpenChat();
  return chat && !targetId.empty() && chat->openConversationType() == type &&
         chat->openTargetId() == targetId;
}

namespace {

std::map<std::pair<uint32_t, std::string>, std::shared_ptr<KSMessage>>& seen_messages() {
  static std::map<std::pair<uint32_t, std::string>, std::shared_ptr<KSMessage>> seen;
  return seen;
}

}  // namespace

std::shared_ptr<KSMessage> vl_message(const KSConversation& conv) {
  auto it = seen_messages().find({conv.conversationType, conv.targetId});
  return it == seen_messages().end() ? nullptr : it->second;
}

void setVl_message(const KSConversation& conv, std::shared_ptr<KSMessage> message) {
  const std::pair<uint32_t, std::string> key{conv.conversationType, conv.targetId};
  if (message)
    seen_messages()[key] = std::move(message);
  else
    seen_messages().erase(key);
}
