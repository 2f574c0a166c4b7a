// The program's tabs: the kit's tab bar gets the feature screens from here.
#include "app/velmora/tab_roots.h"

#include <memory>

#include "app/chat/chat_controller.h"
#include "app/chat/room/conv_controller.h"
#include "app/discovery/home_controller.h"
#include "app/discovery/interest_controller.h"
#include "app/foundation/user_model.h"
#include "app/moments/dynamic_controller.h"
#include "app/moments/square_controller.h"
#include "app/profiles/center_model.h"
#include "app/profiles/mine_controller.h"
#include "app/profiles/other/other_controller.h"
#include "app/profiles/profile_screens.h"
#include "app/profiles/settings/setting_controller.h"
#include "app/ui/navigation_controller.h"

void VLRegisterTabRoots() {
  // The member lists of every tab open profiles on this screen.
  VLInstallProfileScreen();
  // The editors, the settings and its screens, which the Me tab opens by class name.
  VLInstallSettingScreens();
  // The message tab opens conversations on the chat screen.
  VLInstallChatRoom();
  // A profile's moments, and the Me tab's "My Moments", open on the member's moments list.
  const auto moments = [](std::shared_ptr<VLCenterModel> model) {
    auto list = std::make_shared<VLDynamicController>();
    list->model = std::move(model);
    return list;
  };
  VLSetMomentsScreen(moments);
  VLRegisterProfileScreen("VLDynamicController", moments);
  std::vector<VLTabRoot> tabs;
  tabs.push_back({.title = "Browse",
                  .normal = "home_n",
                  .select = "home_s",
                  .make = [] { return std::make_shared<VLHomeController>(); },
                  .reselected =
                      [](ui::ViewController& root) {
                        if (auto* home = dynamic_cast<VLHomeController*>(&root)) home->scrolToTop();
                      }});
  tabs.push_back({.title = "Msg",
                  .normal = "chat_n",
                  .select = "chat_s",
                  .make = [] { return std::make_shared<VLChatController>(); },
                  .loadAtOnce = true,
                  .entered =
                      [](ui::ViewController& root) {
                        if (auto* chat = dynamic_cast<VLChatController*>(&root))
                          chat->removePushVC();
                      }});
  tabs.push_back({.title = "I-match",
                  .normal = "match_n",
                  .select = "match_s",
                  .make = [] { return std::make_shared<VLInterestController>(); },
                  .loadAtOnce = true});
  tabs.push_back({.title = "Moment",
                  .normal = "square_n",
                  .select = "square_s",
                  .make = [] { return std::make_shared<VLSquareController>(); },
                  .loadAtOnce = true,
                  .reselected =
                      [](ui::ViewController& root) {
                        if (auto* square = dynamic_cast<VLSquareController*>(&root))
                          square->scrolToTop();
                      }});
  tabs.push_back({.title = "Me",
                  .normal = "center_n",
                  .select = "center_s",
                  .make =
                      [] {
                        auto mine = std::make_shared<VLMineController>();
                        // A copy of the session's fields, before the screen's view loads.
                        mine->setModel(VLCenterModel::vl_copyModel(*VLUserModel::shared()));
                        return mine;
                      },
                  .loadAtOnce = true});
  VLTabBarController::registerTabs(std::move(tabs));
}
