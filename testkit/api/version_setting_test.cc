// The sandbox's setting of the newest version its API offers.
#include <gtest/gtest.h>

#include "testkit/api/api_server.h"

namespace {

// A version counts as major * 10000 + minor * 100 + patch, with absent parts as zero: "2.0.14"
// gives 20000 + 0 + 14 = 20014 and "4" gives 40000. A fourth part, an empty part or an unknown
// mark refuses the whole text.
TEST(ApiVersionSetting, ReadsVersionsAndTheForcedMark) {
  const struct {
    const char* text;
    int64_t version;  // -1: refused
    bool forced;
  } cases[] = {
      {"1.3.0", 10300, false}, {"2.0.14,forced", 20014, true}, {"4", 40000, false},
      {"1.2", 10200, false},   {"1.2.3.4", -1, false},         {"1.x", -1, false},
      {"", -1, false},         {"1.0.0,maybe", -1, false},     {"1..2", -1, false},
  };
  for (const auto& c : cases) {
    auto v = testkit::ApiServer::version_setting(c.text);
    if (c.version < 0) {
      EXPECT_FALSE(v) << c.text;
      continue;
    }
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->version, c.version) << c.text;
    EXPECT_EQ(v->isForced, c.forced) << c.text;
    EXPECT_EQ(v->appStore.rfind("https://", 0), 0u);
  }
}

}  // namespace
