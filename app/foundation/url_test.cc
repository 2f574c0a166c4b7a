// Endpoint addresses and where the base address comes from.
#include "app/foundation/url.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/base/container.h"
#include "platform/base/user_defaults.h"

namespace {

// home is declared before root because members are constructed in that order and root needs the
// directory's path. Each test thus starts with a container of its own.
class UrlTest : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so a value from the shell or an earlier test
  // would override what is tested here.
  void SetUp() override { unsetenv(VLURL::kBaseEnvironment); }
  void TearDown() override { unsetenv(VLURL::kBaseEnvironment); }
  base::TempDir home;
  base::ScopedContainerRoot root{home.path()};
};

TEST_F(UrlTest, BaseComesFromTheEnvironmentThenTheDefaultsThenProduction) {
  EXPECT_EQ(VLURL::base(), "https://api.velmora.app/");
  ASSERT_TRUE(base::UserDefaults::standard().set_string("apiBase", "https://staging.test").ok());
  EXPECT_EQ(VLURL::base(), "https://staging.test/");
  setenv(VLURL::kBaseEnvironment, "http://127.0.0.1:4000/", 1);
  EXPECT_EQ(VLURL::base(), "http://127.0.0.1:4000/");
  // Empty rather than unset: the lookup must fall back to the staging setting stored above, not to
  // production.
  setenv(VLURL::kBaseEnvironment, "", 1);
  EXPECT_EQ(VLURL::base(), "https://staging.test/");
}

TEST_F(UrlTest, EndpointsAppendTheirPathWithOneSlash) {
  setenv(VLURL::kBaseEnvironment, "http://127.0.0.1:4000", 1);
  struct Case {
    // The accessors are static and share one signature, so plain function pointers can hold them.
    std::string (*accessor)();
    const char* path;
  };
  const Case cases[] = {
      {VLURL::login, "api/v6/Qvlogin/qvIndex"},
      {VLURL::getVipInfo, "api/v6/Qvpersonal/qvGetUserVip"},
      {VLURL::KS_token, "api/open/getNewToken"},
      {VLURL::Qiniu_token, "api/Qiniu/getUpToken"},
      {VLURL::commentMes, "api/v6/verses/toMyComment"},
      {VLURL::getSquareUnread, "api/v6/Qvverses/qvGetUserVersesCount"},
  };
  for (const Case& c : cases) {
    // The slash expected here is missing from the setting above, so base() has to supply it.
    EXPECT_EQ(c.accessor(), std::string("http://127.0.0.1:4000/") + c.path);
  }
}

TEST_F(UrlTest, LegalPagesAreBareNames) {
  EXPECT_EQ(VLURL::policy(), "policy");
  EXPECT_EQ(VLURL::service(), "term");
}

}  // namespace
