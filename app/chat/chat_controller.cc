// The "Msg" tab's root screen.
#include "app/chat/chat_controller.h"

#include "platform/ui/navigation_controller.h"

void VLChatController::viewDidLoad() {
  VLViewController::viewDidLoad();
  setTitle("Msg");
}

void VLChatController::removePushVC() {
  if (!weak_push.lock()) return;
  auto nav = navigationController();
  if (!nav || nav->viewControllers().empty()) return;
  nav->setViewControllers({nav->viewControllers().front()}, false);
}
