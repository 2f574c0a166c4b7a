// How the message tab and the chat screen find each other. The chat screen part installs its
// factory once; the screen, once it shows a conversation, registers itself as the open chat so
// that the tab hands it the messages of that conversation (and leaves its unread count alone).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/view_controller.h"

class KSConversation;
class KSMessage;

// Makes the chat screen for a conversation (private conversations: type 1 and the member id).
using VLChatScreenFactory =
    std::function<std::shared_ptr<ui::ViewController>(std::shared_ptr<KSConversation> conv)>;

// Replaces the factory; nullptr removes it.
void VLSetChatScreenFactory(VLChatScreenFactory make);
// The screen for `conv`, or nullptr when no factory is installed.
std::shared_ptr<ui::ViewController> VLMakeChatScreen(std::shared_ptr<KSConversation> conv);

// What an open chat screen offers the message tab.
class VLOpenChat {
 public:
  virtual ~VLOpenChat() = default;
  virtual uint32_t openConversationType() const = 0;
  virtual std::string openTargetId() const = 0;
  // A message of the open conversation, as it arrived (main queue).
  virtual void receiveNewMessage(const std::shared_ptr<KSMessage>& message) = 0;
  // The screen itself, for the tab's navigation stacks.
  virtual std::shared_ptr<ui::ViewController> openScreen() = 0;
};

// Registers the open chat (held weakly: it stops counting when the screen goes). At most one is
// open; a later registration replaces the earlier one.
void VLSetOpenChat(std::weak_ptr<VLOpenChat> chat);
// Unregisters `chat` if it is the registered one (a screen that leaves while another is open
// keeps the other registered).
void VLClearOpenChat(const VLOpenChat* chat);
// The open chat while its screen lives, else nullptr.
std::shared_ptr<VLOpenChat> VLCurrentOpenChat();
// True when the open chat shows the conversation of `type` and `targetId`.
bool VLIsOpenChat(uint32_t type, const std::string& targetId);

// The latest message the app has seen for a conversation (type and target id), which its row
// shows before the stored one: set by the message tab when one arrives and by the chat screen
// when it sends. Main queue only.
std::shared_ptr<KSMessage> vl_message(const KSConversation& conv);
void setVl_message(const KSConversation& conv, std::shared_ptr<KSMessage> message);

// "receiveNewConv": the chat screen's first confirmed send; the object is the KSConversation.
inline constexpr char kVLReceiveNewConv[] = "receiveNewConv";
