// Shared set-up of the editor and settings tests: the seeded loopback API server, the signed-in
// member's own profile loaded by the Me tab as the first screen of a navigation stack, and the
// by-name screens registered.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/discovery/internal/test_env.h"
#include "app/profiles/mine_controller.h"
#include "app/profiles/profile_editor.h"
#include "app/profiles/settings/setting_controller.h"
#include "app/ui/navigation_controller.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/label.h"

namespace vl_settings_test {

using vl_discovery_test::kMe;

class MeTest : public vl_discovery_test::DiscoveryTest {
 protected:
  void SetUp() override {
    DiscoveryTest::SetUp();
    VLInstallSettingScreens();
    api.set_member_extras(kMe, 2, 3);
    api.set_profile_details(kMe, {{"height", 2},
                                  {"weight", 5},
                                  {"maritalStatus", 1},
                                  {"religion", 2},
                                  {"education", 3},
                                  {"drink", 1},
                                  {"smoke", 1},
                                  {"distance", 2},
                                  {"seek", 1},
                                  {"lookFor", {2}},
                                  {"interests", {3, 1}}});
  }
  void TearDown() override {
    window_->setRootViewController(nullptr);
    DiscoveryTest::TearDown();
  }

  // The Me tab as the root of a navigation stack, its own profile loaded from the server.
  void openMe() {
    mine = std::make_shared<VLMineController>();
    mine->setModel(VLCenterModel::vl_copyModel(*VLUserModel::shared()));
    nav = VLNavigationController::build<VLNavigationController>(mine);
    window_->setRootViewController(nav);
    advance(0.1);
    ASSERT_TRUE(load());
  }
  // The screen of `name` pushed over the Me tab (editors get the Me tab's profile).
  template <class T>
  std::shared_ptr<T> push(const std::string& name) {
    auto screen = VLMakeEditor(name, mine->model());
    if (!screen) screen = VLMakeScreen(name);
    auto typed = std::dynamic_pointer_cast<T>(screen);
    if (!typed) return nullptr;
    nav->pushViewController(typed, true);
    advance(0.6);
    return typed;
  }
  // The profile the server now returns for the signed-in member.
  std::shared_ptr<VLCenterModel> reloaded() {
    EXPECT_TRUE(load());
    return mine->model();
  }
  // The Me tab fills its record in place from the answer, so it is handed an empty one to fill:
  // the earlier record stays as it was for the test to compare with. The tab's own loads, asked
  // for when it appeared, may fill it first: their answers are waited for too, or one of them,
  // applied later, archives the session again after the test signed out.
  bool load() {
    auto fresh = std::make_shared<VLCenterModel>();
    mine->setModel(fresh);
    mine->getInfo();
    return pump_answered([&] { return !fresh->userId.empty(); });
  }
  // A toast (or any label) with `text` somewhere on the window.
  bool shows(const std::string& text) { return driver_->findByText(text) != nullptr; }
  std::shared_ptr<ui::ViewController> top() { return nav->topViewController(); }

  std::shared_ptr<VLMineController> mine;
  std::shared_ptr<VLNavigationController> nav;
};

}  // namespace vl_settings_test
