// A member's journey through velmora as its start-up composes it, against a running
// velmora-sandbox, driven by touch: each step checks what the member sees and what the sandbox
// stored.
#include <gtest/gtest.h>

#include "app/velmora/composed_app.h"

namespace {

using velmora::ComposedApp;

TEST(Journey, ASeededMemberSignsInFromTheEntryScreen) {
  ComposedApp app;
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.waitForText("Create an Account"));
  app.shoot("journey_entry_classic");
  const testkit::ApiSeedMember& amara = app.seed().at(0);
  ASSERT_TRUE(app.signIn(amara));
  EXPECT_TRUE(app.waitForLog("api: POST /api/v6/Qvlogin/qvIndex 200"));
  ASSERT_TRUE(app.closeDailyReward());
  ASSERT_TRUE(app.selectTab("Msg"));
  EXPECT_TRUE(app.waitForLog("api: GET /api/v6/Qvhot/qvMessageCount 200"));
  app.shoot("journey_signed_in_classic");
}

}  // namespace
