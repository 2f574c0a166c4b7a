// The "Msg" tab's root screen.
#include "app/chat/chat_controller.h"

#include "app/foundation/screen_metrics.h"
#include "platform/ui/navigation_controller.h"

void VLChatController::viewDidLoad() {
  VLViewController::viewDidLoad();
  setTitle("Msg");
  title_vieu = ui::make<VLChatTitleView>(ui::Rect{0, 0, VLScaled(200), VLScaled(20)});
  title_vieu->name_wrte->setText("Message");
  navi_item->setTitleView(title_vieu);
  title_vieu->chatStateChange();
}

void VLChatController::removePushVC() {
  if (!weak_push.lock()) return;
  auto nav = navigationController();
  if (!nav || nav->viewControllers().empty()) return;
  nav->setViewControllers({nav->viewControllers().front()}, false);
}
