// The root screen of the "Msg" tab: the conversation list. It remembers the notifications list
// it pushed, so that a switch back to the tab can return to the conversations.
#pragma once
#include <memory>

#include "app/chat/chat_title_view.h"
#include "app/ui/view_controller.h"

class VLChatController : public VLViewController {
 public:
  void viewDidLoad() override;
  // Resets the stack to its first screen, without animation, while the pushed notifications
  // list still lives.
  void removePushVC();
  std::weak_ptr<ui::ViewController> weak_push;
  // "Message" with the messaging connection state.
  std::shared_ptr<VLChatTitleView> title_vieu;
  const char* className() const override { return "VLChatController"; }
};
