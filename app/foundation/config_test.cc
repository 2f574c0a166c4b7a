// The version check and the login-time report against the loopback API server, on the manual
// clock.
#include "app/foundation/config.h"

#include <gtest/gtest.h>

#include "app/foundation/internal/test_env.h"
#include "app/foundation/retry.h"

namespace {

// Relative to the API base. The same paths replace the server's answers and count its requests.
constexpr char kVersion[] = "api/v6/Qvversion/qvGetNewestVersion";
constexpr char kLogin[] = "api/v6/Qvcommon/qvLoginTime";

// VLConfig is one object for the whole run, so retry intervals and the prompt would leak from test
// to test without a reset on both sides.
class Config : public vl_test::FoundationTest {
 protected:
  void SetUp() override {
    FoundationTest::SetUp();
    VLConfig::shared().resetForTesting();
    VLConfig::shared().setPrompt([this](const VLVersionModel& m) { prompts.push_back(m); });
  }
  void TearDown() override {
    // The prompt captures this fixture, so it has to go before the fixture does.
    VLConfig::shared().resetForTesting();
    FoundationTest::TearDown();
  }
  // Runs the check and waits for its answer.
  void check() {
    VLConfig::shared().version();
    answered();
  }
  // Waits for the next answer of the version check.
  void answered() {
    // Counts from this point on, so call it right after starting a check and before the loop is
    // pumped again.
    const uint64_t before = VLConfig::shared().versionAnswers();
    ASSERT_TRUE(pump_until([&] { return VLConfig::shared().versionAnswers() > before; }));
  }
  std::vector<VLVersionModel> prompts;
};

TEST(ConfigVersionNumber, PartsCombineAndMissingPartsReadAsZero) {
  const struct {
    const char* text;
    int64_t number;
  } cases[] = {
      {"1.2.3", 10203}, {"2.0.14", 20014}, {"1.2", 10200},     {"3", 30000},
      {"", 0},          {"1.x.5", 10005},  {"1.2.3.4", 10204}, {"10.11.12", 101112},
  };
  for (const auto& c : cases) EXPECT_EQ(VLConfig::versionNumber(c.text), c.number) << c.text;
}

TEST(ConfigRetryDelay, KeepsTheFirstIntervalThenDoublesUpToTheCap) {
  // The first interval comes three times, then doubles to 10, 20 and 40; the next doubling would
  // be 80 and is held at the cap of 60.
  VLRetryDelay delay(5, 60);
  std::vector<double> seen;
  for (int i = 0; i < 8; ++i) seen.push_back(delay.next());
  EXPECT_EQ(seen, (std::vector<double>{5, 5, 5, 10, 20, 40, 60, 60}));
  delay.reset();
  EXPECT_EQ(delay.next(), 5);
}

TEST_F(Config, PromptOnlyForANewerVersionNotDismissedBefore) {
  const int64_t installed = VLConfig::shared().versionNumber();
  // Offers are relative to the installed version, so the table holds for whatever version the
  // bundle has. Forcing overrides an earlier dismissal (last row) but does not offer an older
  // version (third row).
  const struct {
    int64_t offered;
    bool forced;
    int64_t dismissed;
    bool prompt;
  } cases[] = {
      {installed + 1, false, 0, true},
      {installed, false, 0, false},
      {installed - 1, true, 0, false},
      {installed + 1, false, installed + 1, false},
      {installed + 2, false, installed + 1, true},
      {installed + 1, true, installed + 1, true},
  };
  for (const auto& c : cases) {
    // One fixture serves all the rows, so prompts of the previous row must not count.
    prompts.clear();
    VLManager::shared().storeInteger(c.dismissed, VLConfig::kVersionNumberKey);
    api.set_newest_version({.version = c.offered, .isForced = c.forced});
    check();
    ASSERT_EQ(prompts.size(), c.prompt ? 1u : 0u) << "offered " << c.offered;
    if (c.prompt) {
      EXPECT_EQ(prompts[0].version, c.offered);
      EXPECT_EQ(prompts[0].isForced, c.forced);
    }
  }
}

TEST_F(Config, ModelReadsEitherForcedKeyAndNumericText) {
  // The version arrives as text and the flag as the number 1 under "isForce"; "updateTime" fills
  // updateTm.
  auto m = VLVersionModel::from(
      {{"version", "20304"}, {"isForce", 1}, {"appStore", "https://s/x"}, {"updateTime", 7}});
  EXPECT_EQ(m.version, 20304);
  EXPECT_TRUE(m.isForced);
  EXPECT_EQ(m.appStore, "https://s/x");
  EXPECT_EQ(m.updateTm, 7);
  EXPECT_EQ(VLVersionModel::from({{"content", "x"}}).version, 0);
}

TEST_F(Config, FailedChecksRetryAtFiveSecondsThenBackOff) {
  api.answer("GET", kVersion, testkit::ApiServer::http_status(500));
  check();
  ASSERT_EQ(api.count(kVersion), 1u);
  // Three retries 5 s apart, then 10 s.
  for (size_t expected : {2u, 3u, 4u}) {
    // Stopping 0.1 s short and then stepping over the mark pins the retry to 5 s from both sides.
    advance(4.9);
    EXPECT_EQ(api.count(kVersion), expected - 1);
    // Read before the clock moves, because the retry starts inside the next advance.
    const uint64_t before = VLConfig::shared().versionAnswers();
    advance(0.1);
    ASSERT_TRUE(pump_until([&] { return VLConfig::shared().versionAnswers() > before; }));
    EXPECT_EQ(api.count(kVersion), expected);
  }
  advance(9.9);
  EXPECT_EQ(api.count(kVersion), 4u);
  // Restored while the fourth wait is still running, so the fifth request is the first to succeed.
  api.restore("GET", kVersion);
  const uint64_t before = VLConfig::shared().versionAnswers();
  advance(0.1);
  ASSERT_TRUE(pump_until([&] { return VLConfig::shared().versionAnswers() > before; }));
  EXPECT_EQ(api.count(kVersion), 5u);
  // Answered: no more checks.
  advance(600);
  EXPECT_EQ(api.count(kVersion), 5u);
}

TEST_F(Config, LoginReportSendsTheFourKeysOnlyWhenSignedIn) {
  // The set-up left no member, so the call must end without a request.
  VLConfig::shared().updateLogin();
  advance(1);
  EXPECT_EQ(api.count(kLogin), 0u);

  sign_in_member("41");
  VLConfig::shared().updateLogin();
  ASSERT_TRUE(pump_until([&] { return api.reports("loginTime").size() == 1; }));
  const base::Json body = api.reports("loginTime")[0].body;
  ASSERT_TRUE(body.is_object());
  EXPECT_EQ(body.size(), 4u);
  for (const char* key : {"iOSVersion", "deviceModel", "qvTimezone"})
    EXPECT_TRUE(body.contains(key) && body[key].is_string()) << key;
  EXPECT_EQ(body["osType"], 1);
  EXPECT_EQ(api.reports("loginTime")[0].userId, "41");
}

TEST_F(Config, LoginReportRetriesAfterTenSecondsAndStopsWhenSignedOut) {
  sign_in_member("42");
  // Here the failure is a code inside the answer's envelope; it leads to a retry just as a failed
  // status does for the version check.
  api.answer("PUT", kLogin, testkit::ApiServer::envelope(5, "Busy"));
  VLConfig::shared().updateLogin();
  ASSERT_TRUE(pump_until([&] { return VLConfig::shared().loginAnswers() == 1; }));
  advance(9.9);
  EXPECT_EQ(api.count(kLogin), 1u);
  advance(0.1);
  ASSERT_TRUE(pump_until([&] { return VLConfig::shared().loginAnswers() == 2; }));
  EXPECT_EQ(api.count(kLogin), 2u);
  // A model without id or token takes the member's place while the next retry is pending. The 60 s
  // that follow reach well past that 10 s retry, which must send nothing.
  VLUserModel::resetModel(std::make_shared<VLUserModel>());
  advance(60);
  EXPECT_EQ(api.count(kLogin), 2u);
}

}  // namespace
