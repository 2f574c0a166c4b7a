// The settings store, the held language, the network check, the ways out of the app and the
// bundle facts.
#include "app/foundation/manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/base/container.h"
#include "platform/base/user_defaults.h"
#include "platform/device/app_services.h"

namespace {

// Gives each test its own container root in a temporary directory, so stored settings do not pass
// between tests.
class ManagerTest : public ::testing::Test {
 protected:
  // The reader sits in the shared manager and may refer to a fake local to one test, so it is
  // taken out again.
  void TearDown() override { VLManager::shared().setReachabilityReader(nullptr); }
  // Declared before root, which takes its path; members are destroyed in reverse, so the directory
  // outlives the root that points to it.
  base::TempDir home;
  base::ScopedContainerRoot root{home.path()};
};

// A missing integer reads as 0. The values are then read through the manager and through a second
// store opened on the same file.
TEST_F(ManagerTest, IntegersAndObjectsPersistUnderTheirKeys) {
  auto& m = VLManager::shared();
  EXPECT_EQ(m.getInteger("versionNumber"), 0);
  m.storeInteger(10204, "versionNumber");
  m.storeObject({{"a", 1}}, "shape");
  EXPECT_EQ(m.getInteger("versionNumber"), 10204);
  EXPECT_EQ(m.getObject("shape"), (base::Json{{"a", 1}}));
  // Written at once: a new store on the same file (the next launch) sees them.
  base::UserDefaults next(base::UserDefaults::standard().file());
  EXPECT_EQ(next.integer("versionNumber"), 10204);
  EXPECT_EQ(next.object("shape"), (base::Json{{"a", 1}}));
}

TEST_F(ManagerTest, EmptyKeysStoreAndReadNothing) {
  auto& m = VLManager::shared();
  // Comparing the whole dictionary catches a value stored under any key, the empty one included.
  base::Json before = base::UserDefaults::standard().dictionary();
  m.storeInteger(5, "");
  m.storeObject("x", "");
  EXPECT_EQ(base::UserDefaults::standard().dictionary(), before);
  EXPECT_EQ(m.getInteger(""), 0);
  EXPECT_FALSE(m.getObject(""));
}

// Changes the environment between calls: an empty list holds nothing, the first real list is held,
// and the later "ja" is ignored.
TEST_F(ManagerTest, LanguageIsHeldForTheRun) {
  setenv("LANG", "C", 1);
  setenv("LANGUAGE", "", 1);
  VLManager::resetLanguageForTesting();
  EXPECT_FALSE(VLManager::language());  // none listed: nothing held, read again next time
  setenv("LANGUAGE", "pt_BR:en", 1);
  auto first = VLManager::language();
  ASSERT_TRUE(first);
  setenv("LANGUAGE", "ja", 1);
  EXPECT_EQ(VLManager::language(), first);
  unsetenv("LANGUAGE");
  unsetenv("LANG");
  // Forgets the value held here, so later tests read the device again.
  VLManager::resetLanguageForTesting();
}

// The same fake changes its status between calls, which shows that network() does not keep an
// earlier reading. Cellular and Wi-Fi both count as reachable.
TEST_F(ManagerTest, NetworkFollowsTheMonitor) {
  net::FakeReachability fake(net::NetworkStatus::kNone);
  VLManager::shared().setReachabilityReader(fake.reader());
  EXPECT_FALSE(VLManager::shared().network());
  fake.set(net::NetworkStatus::kCellular);
  EXPECT_TRUE(VLManager::shared().network());
  fake.set(net::NetworkStatus::kWifi);
  EXPECT_TRUE(VLManager::shared().network());
}

// Three texts must leave the list untouched: one that is no URL, an empty one and one with an
// unhandled scheme. The next three calls each add one entry, in order.
TEST_F(ManagerTest, OpensOnlyUrlsSomeProgramHandles) {
  auto& services = device::AppServices::shared();
  // Opened URLs accumulate in a shared object, so positions are counted from here.
  size_t before = services.opened_urls().size();
  VLManager::shared().openURL("not a url");
  VLManager::shared().openURL("");
  VLManager::shared().openURL("nobodyhandles://x");
  EXPECT_EQ(services.opened_urls().size(), before);
  VLManager::shared().openURL("https://velmora.app/help");
  VLManager::shared().call("5551234");
  VLManager::shared().gotoSetting();
  auto opened = services.opened_urls();
  ASSERT_EQ(opened.size(), before + 3);
  EXPECT_EQ(opened[before], "https://velmora.app/help");
  EXPECT_EQ(opened[before + 1], "telprompt://5551234");
  EXPECT_EQ(opened[before + 2], device::AppServices::kSettingsUrl);
}

TEST_F(ManagerTest, BundleFacts) {
  EXPECT_EQ(VLManager::shared().name(), "Velmora");
  EXPECT_FALSE(VLManager::shared().version().empty());
  EXPECT_FALSE(VLManager::shared().build().empty());
}

}  // namespace
