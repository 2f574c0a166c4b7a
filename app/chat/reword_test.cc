// The daily reward against the API server seeded with the sandbox's members, by touch: the
// status shows the pop-up on the application's window with the due day in focus; a double tap on
// the take button takes the day once, pays its coins into the server's balance (which the app
// then shows) and the next tap closes; the next day of the project clock continues the cycle, a
// missed day starts it again; fixed days at the end of the cycle; the close button below the
// panel; a refused take; screenshots on two screens.
#include <gtest/gtest.h>

#include "app/chat/gift.h"
#include "app/chat/reword.h"
#include "app/discovery/internal/test_env.h"
#include "app/foundation/request.h"
#include "app/foundation/url.h"
#include "app/ui/kit_test_env.h"
#include "app/ui/window_overlays.h"
#include "platform/ui/pango_text.h"

namespace {

using vl_discovery_test::kMe;
constexpr char kStatus[] = "api/v6/Bonus/getStatus";
constexpr char kClick[] = "api/v6/Bonus/click";
constexpr double kDay = 24 * 3600;
const std::string kCoinMark = "\xEF\xBF\xBC";  // the inline coin picture

class RewardPopup : public vl_discovery_test::DiscoveryTest {
 protected:
  void SetUp() override {
    DiscoveryTest::SetUp();
    VLCoinModel::clear();
    VLRewordModel::share().index = 0;
  }
  void TearDown() override {
    if (auto shown = reword_vieu(*window_)) shown->removeFromSuperview();
    setReword_vieu(*window_, nullptr);
    VLCoinModel::clear();
    DiscoveryTest::TearDown();
  }
  // Asks for the status and waits for its answer; the pop-up it showed, if any.
  std::shared_ptr<VLRewordView> pull() {
    // No answer gives this index, so its change shows that the answer was handled.
    constexpr int64_t kUnanswered = -100;
    VLRewordModel::share().index = kUnanswered;
    VLRewordModel::share().pullStatus();
    EXPECT_TRUE(pump_until([] { return VLRewordModel::share().index != kUnanswered; }));
    advance(1.1);  // the appearing animation
    return std::dynamic_pointer_cast<VLRewordView>(reword_vieu(*window_));
  }
  static std::vector<std::string> days(const VLRewordView& popup) {
    std::vector<std::string> names;
    for (const auto& iv : popup.ivs) names.push_back(iv->image() ? iv->image()->name() : "");
    return names;
  }
  static std::string message(const VLRewordView& popup) {
    return popup.show_des->attributedText().string();
  }
  // Taps the take button twice within the first take's round trip and waits for the answer.
  void doubleTap(VLRewordView& popup) {
    const size_t before = api.count(kClick);
    const auto centre = popup.handle_btn->convertPointTo(popup.handle_btn->bounds().center(), nullptr);
    ASSERT_TRUE(DoubleTapWhileAnswerHeld(*driver_, api, "POST", kClick, centre,
                                         [&](auto done) { return pump_until(done); }));
    ASSERT_TRUE(pump_until([&] { return popup.handle_btn->isSelected(); }));
    EXPECT_EQ(api.count(kClick), before + 1);
  }
  void close(VLRewordView& popup) {
    ASSERT_TRUE(driver_->tap(popup.cancel_btn));
    advance(0.3);
    EXPECT_FALSE(reword_vieu(*window_));
    EXPECT_FALSE(popup.superview());
  }
};

TEST_F(RewardPopup, TheDueDayIsTakenOnceADayAndItsCoinsReachTheServersBalance) {
  auto popup = pull();
  ASSERT_TRUE(popup);
  EXPECT_EQ(popup->superview().get(), window_.get());
  EXPECT_EQ(popup->frame(), window_->bounds());
  EXPECT_EQ(days(*popup), (std::vector<std::string>{"day1_h", "day2_n", "day3_n", "day4_n",
                                                     "day5_n", "day6_n", "day7_n"}));
  EXPECT_EQ(message(*popup), "Welcome~\nCome back for new reward!");
  EXPECT_FALSE(popup->handle_btn->isSelected());
  // A second status answer while it is on screen adds no second pop-up.
  showRewordView(*window_);
  EXPECT_EQ(reword_vieu(*window_), popup);

  // The dimmed area does nothing.
  driver_->tapAt({5, 5});
  advance(0.5);
  EXPECT_EQ(reword_vieu(*window_), popup);
  EXPECT_EQ(api.count(kClick), 0u);

  doubleTap(*popup);
  EXPECT_EQ(days(*popup), (std::vector<std::string>{"day1_s", "day2_h", "day3_n", "day4_n",
                                                     "day5_n", "day6_n", "day7_n"}));
  EXPECT_EQ(message(*popup), "Success!\nYou will get 10 " + kCoinMark + " tomorrow");
  const int64_t paid = testkit::ApiServer::kStartingCoins + 5;
  EXPECT_EQ(api.coins(kMe), paid);
  ASSERT_TRUE(pump_until([&] { return VLCoinModel::shared()->coin == paid; }));
  EXPECT_FALSE(driver_->findByText("Today's reward has already been taken"));

  // Taken: the button now closes, without a request.
  ASSERT_TRUE(driver_->tap(popup->handle_btn));
  advance(0.3);
  EXPECT_FALSE(reword_vieu(*window_));
  EXPECT_EQ(api.count(kClick), 1u);

  // The same day: nothing more to take, so no pop-up.
  EXPECT_FALSE(pull());
  EXPECT_EQ(VLRewordModel::share().index, -1);

  // The next day continues the cycle and pays day 2.
  advance(kDay);
  popup = pull();
  ASSERT_TRUE(popup);
  EXPECT_EQ(days(*popup), (std::vector<std::string>{"day1_s", "day2_h", "day3_n", "day4_n",
                                                     "day5_n", "day6_n", "day7_n"}));
  doubleTap(*popup);
  EXPECT_EQ(api.coins(kMe), paid + 10);
  EXPECT_EQ(message(*popup), "Success!\nYou will get 15 " + kCoinMark + " tomorrow");
  close(*popup);

  // A missed day starts the cycle again.
  advance(2 * kDay);
  popup = pull();
  ASSERT_TRUE(popup);
  EXPECT_EQ(VLRewordModel::share().index, 0);
  EXPECT_EQ(days(*popup)[0], "day1_h");
}

TEST_F(RewardPopup, TheEndOfTheCycleAndDaysWithNothingToShow) {
  struct Case {
    int64_t fixed;
    bool shown;
    std::vector<std::string> before, after;
    std::string message_after;
    int64_t pays;
  };
  const Case cases[] = {
      {5, true,
       {"day1_s", "day2_s", "day3_s", "day4_s", "day5_s", "day6_h", "day7_n"},
       {"day1_s", "day2_s", "day3_s", "day4_s", "day5_s", "day6_s", "day7_h"},
       "Success!\nYou will get 35 " + kCoinMark + " tomorrow", 30},
      {6, true,
       {"day1_s", "day2_s", "day3_s", "day4_s", "day5_s", "day6_s", "day7_h"},
       {"day1_s", "day2_s", "day3_s", "day4_s", "day5_s", "day6_s", "day7_s"},
       "Success!", 35},
      {7, false, {}, {}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixed);
    api.set_reward_index(kMe, c.fixed);
    const int64_t had = api.coins(kMe);
    auto popup = pull();
    EXPECT_EQ(VLRewordModel::share().index, c.fixed);
    ASSERT_EQ(static_cast<bool>(popup), c.shown);
    if (!popup) continue;
    EXPECT_EQ(days(*popup), c.before);
    doubleTap(*popup);
    EXPECT_EQ(days(*popup), c.after);
    EXPECT_EQ(message(*popup), c.message_after);
    EXPECT_EQ(api.coins(kMe), had + c.pays);
    close(*popup);
    advance(kDay);
  }
  // Nobody signed in: no request at all.
  VLUserModel::resetModel(std::make_shared<VLUserModel>());
  const size_t asked = api.count(kStatus);
  VLRewordModel::share().pullStatus();
  advance(1);
  EXPECT_EQ(api.count(kStatus), asked);
}

TEST_F(RewardPopup, OnlyTheCloseButtonClosesBeforeTheTakeAndARefusalKeepsTheDay) {
  auto popup = pull();
  ASSERT_TRUE(popup);
  // The close button lies below the panel, outside it, and still takes the tap.
  EXPECT_GT(popup->cancel_btn->frame().minY(), popup->takeV->bounds().height());
  close(*popup);
  EXPECT_EQ(api.count(kClick), 0u);

  // Taken elsewhere in the meantime: the server refuses, the day stays to be taken here.
  popup = pull();
  ASSERT_TRUE(popup);
  bool taken = false;
  VLRequest::shared().postB(VLURL::clickReword(), std::nullopt,
                            [&](const base::Json&) { taken = true; }, nullptr, nullptr);
  ASSERT_TRUE(pump_until([&] { return taken; }));
  const int64_t had = api.coins(kMe);
  ASSERT_TRUE(driver_->tap(popup->handle_btn));
  ASSERT_TRUE(pump_until([&] { return driver_->findByText("Today's reward has already been taken") != nullptr; }));
  EXPECT_FALSE(popup->handle_btn->isSelected());
  EXPECT_EQ(days(*popup)[0], "day1_h");
  EXPECT_EQ(api.coins(kMe), had);
  EXPECT_FALSE(popup->vl_taking);
}

TEST_F(RewardPopup, AFailedStatusIsAskedAgainLater) {
  api.script("GET", kStatus, {testkit::ApiServer::http_status(500), testkit::ApiServer::ok({{"index", 4}})});
  VLRewordModel::share().pullStatus();
  // The clock moves only once the failure has been applied, so the retry's interval counts from
  // the failure; a request sent by a step is counted at once.
  ASSERT_TRUE(pump_answered([&] { return api.count(kStatus) >= 1; }));
  advance(VLRewordModel::kRetrySeconds - 0.5);
  EXPECT_TRUE(answered());
  EXPECT_EQ(api.count(kStatus), 1u);
  advance(0.6);
  ASSERT_TRUE(pump_until([] { return VLRewordModel::share().index == 4; }));
  EXPECT_EQ(api.count(kStatus), 2u);
  advance(1.1);
  auto popup = std::dynamic_pointer_cast<VLRewordView>(reword_vieu(*window_));
  ASSERT_TRUE(popup);
  EXPECT_EQ(days(*popup)[4], "day5_h");
  api.restore("GET", kStatus);
}

TEST_F(RewardPopup, Screenshots) {
  useProgramLook();
  // Real text widths, so that the message is fitted as on a device.
  ui::ScopedTextMeasurer pango(std::make_shared<ui::PangoTextMeasurer>());
  const auto expectFits = [](const VLRewordView& popup) {
    const auto& label = *popup.show_des;
    EXPECT_LE(ui::textMeasurer().measure(label.attributedText(), ui::Font::system(14), {}).size.width,
              label.bounds().width() + 0.5)
        << label.attributedText().string();
  };
  const std::pair<const char*, ui::Screen> presets[] = {{"classic", ui::Screen::classic375()},
                                                         {"notched", ui::Screen::notched375()}};
  for (const auto& [preset, s] : presets) {
    useScreen(s);
    api.set_reward_index(kMe, 2);
    auto popup = pull();
    ASSERT_TRUE(popup);
    expectFits(*popup);
    shoot(std::string("reward_") + preset);
    doubleTap(*popup);
    advance(0.5);
    expectFits(*popup);
    shoot(std::string("reward_taken_") + preset);
    if (auto shown = reword_vieu(*window_)) shown->removeFromSuperview();
    setReword_vieu(*window_, nullptr);
    advance(kDay);
  }
}

}  // namespace
