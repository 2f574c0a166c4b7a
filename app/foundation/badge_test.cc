// Badge counters: the icon number shows the sum while signed in; clear empties everything.
#include "app/foundation/badge.h"

#include <gtest/gtest.h>

#include "app/foundation/internal/test_env.h"

namespace {

using vl_test::FoundationTest;

class BadgeTest : public FoundationTest {
 protected:
  static int64_t icon() { return VLPush::notificationCenter().badge_number(); }
};

TEST_F(BadgeTest, CountsKeepOrFloorNegativesAndShowTheSum) {
  sign_in_member("57");
  auto& push = VLPush::shared();
  push.setMl(2);
  push.setChat(5);
  push.setSquare(1);
  EXPECT_EQ(icon(), 8);
  struct Case {
    std::function<void()> set;
    std::function<int64_t()> read;
    int64_t stored;
    int64_t icon;
  };
  const Case cases[] = {
      {[&] { push.setChat(-3); }, [&] { return push.chat(); }, 0, 3},
      {[&] { push.setSquare(-1); }, [&] { return push.square(); }, 0, 2},
      {[&] { push.setVfw(-3); }, [&] { return push.vfw(); }, -3, -1},
      {[&] { push.setMl(-2); }, [&] { return push.ml(); }, -2, -5},
      {[&] { push.setVfw(10); }, [&] { return push.vfw(); }, 10, 8},
  };
  for (const Case& c : cases) {
    c.set();
    EXPECT_EQ(c.read(), c.stored);
    EXPECT_EQ(icon(), c.icon);
  }
}

TEST_F(BadgeTest, SignedOutSetsStoreButLeaveTheIcon) {
  auto& push = VLPush::shared();
  push.badge(7);
  push.setChat(3);
  push.setMl(4);
  EXPECT_EQ(push.chat(), 3);
  EXPECT_EQ(icon(), 7);
  sign_in_member("57");
  push.setSquare(1);
  EXPECT_EQ(icon(), 8);
}

TEST_F(BadgeTest, DirectChangesOfTheIconNumber) {
  auto& push = VLPush::shared();
  push.badge(5);
  push.increase(4);
  EXPECT_EQ(icon(), 9);
  push.increase(-2);
  EXPECT_EQ(icon(), 7);
  push.decrease(3);
  EXPECT_EQ(icon(), 4);
  push.decrease(10);
  EXPECT_EQ(icon(), 0);
  push.badge(-4);
  EXPECT_EQ(icon(), -4);
}

TEST_F(BadgeTest, LocalNoticeFiresOnceAfterATenthAndClearRemovesEverything) {
  auto& center = VLPush::notificationCenter();
  center.remove_all_delivered();
  center.set_authorization_status(device::NotificationAuthorizationStatus::kAuthorized);
  VLPush::shared().local("New wink", "Ava winked at you");
  auto pending = center.pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].content.title, "New wink");
  EXPECT_EQ(pending[0].content.body, "Ava winked at you");
  EXPECT_TRUE(pending[0].content.default_sound);
  EXPECT_DOUBLE_EQ(pending[0].trigger.seconds, 0.1);
  EXPECT_FALSE(pending[0].trigger.repeats);
  EXPECT_EQ(pending[0].identifier.size(), 36u);

  clock.advance_seconds(0.05);
  base::RunLoop::main().run_pending();
  EXPECT_TRUE(center.delivered().empty());
  clock.advance_seconds(0.06);
  ASSERT_TRUE(pump_until([&] { return center.delivered().size() == 1; }));
  EXPECT_TRUE(center.pending().empty());

  // A second notice still waiting, plus counts, all go with clear; signed out too.
  VLPush::shared().local("Second", "text");
  VLPush::shared().setChat(3);
  VLPush::shared().badge(6);
  VLPush::shared().clear();
  EXPECT_TRUE(center.pending().empty());
  EXPECT_TRUE(center.delivered().empty());
  EXPECT_EQ(VLPush::shared().chat(), 0);
  EXPECT_EQ(icon(), 0);
  clock.advance_seconds(1);
  base::RunLoop::main().run_pending();
  EXPECT_TRUE(center.delivered().empty());
}

}  // namespace
