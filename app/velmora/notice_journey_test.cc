// The message tab's bell as a member meets it in velmora composed by its start-up, against a
// running velmora-sandbox: another member's like reaches the signed-in member's system
// conversation at once, the bell counts it, opens the notice under its date, and the notice's
// link opens the members who liked her, on both screen presets.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "app/chat/chat_controller.h"
#include "app/chat/push_controller.h"
#include "app/discovery/match_result_controller.h"
#include "app/ui/lable.h"
#include "app/ui/navigation_controller.h"
#include "app/velmora/composed_app.h"
#include "messaging/model/conversation.h"
#include "platform/base/json.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/tab_bar_controller.h"
#include "testkit/sandbox/sandbox_process.h"

namespace {

using velmora::badgeText;
using velmora::ComposedApp;
using velmora::ScreenPreset;

class NoticeJourney : public ::testing::TestWithParam<ScreenPreset> {
 protected:
  std::string shot(const std::string& name) const {
    return "notice_" + name + "_" + GetParam().name;
  }
};

// Amara is on the message tab when Jonas, who had not liked her, likes her from his phone (a
// real sign-in and like over HTTP): the bell shows 1; its list shows the notice with his name and
// the link text, and a tap on it opens "Liked me" on the I-match tab.
TEST_P(NoticeJourney, ALikeFromAnotherMemberShowsBehindTheBell) {
  ComposedApp app(GetParam().screen);
  ASSERT_TRUE(app.started());
  const testkit::ApiSeedMember& amara = app.seed().at(0);
  const testkit::ApiSeedMember& jonas = app.seed().at(1);
  ASSERT_TRUE(app.signIn(amara));
  ASSERT_TRUE(app.closeDailyReward());
  ASSERT_TRUE(app.selectTab("Msg"));
  auto tab = app.waitForScreen<VLChatController>();
  ASSERT_TRUE(tab);
  // Connected, with the seed's conversations listed and no notice yet.
  ASSERT_TRUE(app.pump([&] { return tab->data_sources && !tab->data_sources->empty(); }));
  EXPECT_EQ(tab->system, nullptr);
  EXPECT_EQ(badgeText(*tab->bell_butn), "");

  const std::string token = testkit::sandbox_sign_in(app.sandbox().api_base, jonas);
  ASSERT_FALSE(token.empty());
  ASSERT_EQ(app.memberCall(token, "POST", "api/v6/Qvuser/qvAddConcern",
                           {{"concernUserId", amara.member.userId}}),
            1);
  EXPECT_TRUE(app.waitForLog("api: POST /api/v6/Qvuser/qvAddConcern 200"));

  ASSERT_TRUE(app.pump([&] {
    app.settle();
    return badgeText(*tab->bell_butn) == "1";
  }));
  ASSERT_TRUE(tab->system);
  EXPECT_EQ(tab->system->targetId, "velmora_notice");
  app.advance(0.5);
  app.shoot(shot("bell"));

  ASSERT_TRUE(app.touch().tap(*tab->bell_butn));
  auto list = app.waitForScreen<VLPushController>();
  ASSERT_TRUE(list);
  ASSERT_TRUE(app.pump([&] { return list->messages.size() == 1; }));
  EXPECT_EQ(badgeText(*tab->bell_butn), "");
  app.window().layoutIfNeeded();
  auto card = std::dynamic_pointer_cast<VLPushCell>(
      list->collections_vieu->cellForItem(ui::IndexPath::forItem(0, 0)));
  ASSERT_TRUE(card);
  EXPECT_EQ(card->title_wrte->text(), "New like");
  EXPECT_EQ(card->value_wrte->text(),
            jonas.member.userName + " liked you. Tap here to check the details >>");
  EXPECT_EQ(list->messages[0]->userId.value_or(""), jonas.member.userId);
  // His portrait as the icon, once it has loaded.
  app.pump([&] {
    app.advance(0.1);
    return card->icons_vieu->image() != nullptr;
  });
  EXPECT_TRUE(card->icons_vieu->image());
  app.advance(0.5);
  app.shoot(shot("list"));

  ASSERT_TRUE(app.touch().tap(*card->title_wrte));
  auto likes = app.waitForScreen<VLMatchResultController>();
  ASSERT_TRUE(likes);
  EXPECT_EQ(app.tabBar()->selectedIndex(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Presets, NoticeJourney,
                         ::testing::Values(ScreenPreset{"classic", ui::Screen::classic375()},
                                           ScreenPreset{"notched", ui::Screen::notched375()}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
