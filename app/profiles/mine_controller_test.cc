// The "Me" root screen loading the member's own profile from the loopback API server.
#include "app/profiles/mine_controller.h"

#include <gtest/gtest.h>

#include "app/foundation/internal/test_env.h"
#include "app/ui/toast.h"
#include "platform/ui/text_measure.h"

namespace {

using testkit::ApiServer;

constexpr char kInfo[] = "api/v6/Qvuser/qvIndex";

class MineScreen : public vl_test::FoundationTest {
 protected:
  // Layout measures label text, so a fixed measurer stays installed for the whole life of each
  // test and the results don't depend on real fonts.
  ui::ScopedTextMeasurer measurer{std::make_shared<ui::FixedTextMeasurer>()};
};

TEST_F(MineScreen, GetInfoLoadsTheOwnProfileByUserIdAndShowsIt) {
  sign_in_member("57");
  // The answer mixes types on purpose: a numeric userId has to become "57", the string age "31"
  // has to become the number 31, and the unknown key must not stop the load.
  api.answer("GET", kInfo,
             ApiServer::ok({{"userId", 57},
                            {"userName", "Ava"},
                            {"age", "31"},
                            {"gender", 2},
                            {"unknownKey", true}}));
  auto mine = std::make_shared<VLMineController>();
  mine->loadViewIfNeeded();
  EXPECT_EQ(mine->model()->userId, "57");  // from the signed-in member before any answer
  // The load asks for the profile by itself.
  ASSERT_TRUE(pump_until([&] { return mine->model()->userName == "Ava"; }));
  auto requests = api.requests_to(kInfo);
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_FALSE(requests[0].params.empty());
  EXPECT_EQ(requests[0].params[0], (std::pair<std::string, std::string>{"userId", "57"}));
  EXPECT_EQ(mine->model()->userId, "57");
  EXPECT_EQ(mine->model()->userName, "Ava");
  EXPECT_EQ(mine->model()->age, 31);
  EXPECT_EQ(mine->model()->gendr, 2);
  // The label joins name, age and gender, so gender 2 has to come out as F.
  EXPECT_EQ(mine->name_des->text(), "Ava, 31/F");
}

TEST_F(MineScreen, FailedLoadKeepsTheProfileQuietlyAndTriesAgainLater) {
  sign_in_member("58");
  // The scripted answers are served in order: an error envelope first, then a success that carries
  // just the name.
  api.script("GET", kInfo,
             {ApiServer::envelope(5, "Busy right now"), ApiServer::ok({{"userName", "Noor"}})});
  auto mine = std::make_shared<VLMineController>();
  mine->loadViewIfNeeded();
  // Held to prove below that a failed load keeps the same model object rather than replacing it
  // with an empty one.
  const auto first = mine->model();
  ASSERT_TRUE(pump_until([&] { return mine->infoRetryPending(); }));
  EXPECT_TRUE(mine->infoRetryPending());
  // Looks two levels down, for a label inside a direct subview of the screen's view.
  auto shows_toast = [&] {
    for (auto& v : mine->view()->subviews())
      for (auto& sub : v->subviews())
        if (auto l = std::dynamic_pointer_cast<ui::Label>(sub); l && l->text() == "Busy right now")
          return true;
    return false;
  };
  EXPECT_FALSE(shows_toast());
  EXPECT_EQ(mine->model(), first);
  EXPECT_EQ(mine->model()->userId, "58");
  advance(VLMineController::kRetrySeconds);
  ASSERT_TRUE(pump_until([&] { return mine->model()->userName == "Noor"; }))
      << api.requests_to(kInfo).size() << " requests";
  // Exactly two requests: the failed load and one retry, with no extra attempt queued.
  EXPECT_EQ(api.requests_to(kInfo).size(), 2u);
}

}  // namespace
