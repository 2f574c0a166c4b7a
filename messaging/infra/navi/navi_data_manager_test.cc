/*
 * Exercises the navigation cache on real stores in a temporary directory, under a clock the test
 * moves by hand, so that storing, ageing, rotation and restart are checked without a server.
 * Documents are built as XML text, decoded, and saved with a key and a token; the cache's answers
 * are then compared with literal lists. Steps within a test build on one another, because order,
 * index and last network type persist between calls.
 */
#include "messaging/infra/navi/navi_data_manager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "messaging/infra/reachability.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"

namespace {

// The first argument heads the expected server list and the comma-separated second one supplies
// its tail, so two documents differ in their servers alone.
std::string Document(const std::string& server, const std::string& backups) {
  return "<navi><code>200</code><server>" + server + "</server><bs>" + backups +
         "</bs><uploadServer>u.velmora.test</uploadServer><userId>m1</userId></navi>";
}

class NaviCache : public ::testing::Test {
 protected:
  // Initialisation follows the declaration order below: the directory precedes the stores, and
  // cache_ comes last because it refers to both. The lambda reads network_ at each call, so a test
  // changes networks by assigning the field.
  NaviCache()
      : scoped_(clock_),
        defaults_(dir_.path() / "defaults.json"),
        credentials_(dir_.path() / "credentials"),
        cache_(defaults_, credentials_,
               {.network_type = [this] { return network_; }}) {}

  bool Save(const std::string& xml, const std::string& token = "token-1") {
    return cache_.saveNavi(xml, KSNaviDataInfo::decodeWithXmlString(xml), "key", token);
  }

  // Not a pure read: each call moves the cache's index on. A result other than host and port
  // becomes an empty string, which matches no expected server.
  std::string Next() {
    auto parts = cache_.getCurrentConnectServerInfo();
    return parts.size() == 2 ? parts[0] + ":" + parts[1] : "";
  }

  base::TempDir dir_;
  base::ManualClock clock_;
  base::ScopedClock scoped_;
  base::UserDefaults defaults_;
  base::CredentialStore credentials_;
  std::string network_ = "WIFI";
  KSNaviDataManager cache_;
};

TEST_F(NaviCache, ServersRotateAsConnectionsSucceedAndFail) {
  EXPECT_TRUE(Save(Document("a.b:1", "c.d:2,e.f:3")));
  using List = std::vector<std::string>;
  EXPECT_EQ(cache_.totalCmpServerList(), (List{"a.b:1", "c.d:2", "e.f:3"}));
  EXPECT_EQ(Next(), "a.b:1");
  EXPECT_EQ(Next(), "c.d:2");
  EXPECT_EQ(Next(), "e.f:3");
  // Three servers, so the fourth call wraps round to the first.
  EXPECT_EQ(Next(), "a.b:1");

  cache_.setMainCMP("e.f:3");
  EXPECT_EQ(cache_.totalCmpServerList(), (List{"e.f:3", "a.b:1", "c.d:2"}));
  // The server in front goes last and the others keep their order: e, a, c becomes a, c, e.
  cache_.updateCmpList();
  EXPECT_EQ(cache_.totalCmpServerList(), (List{"a.b:1", "c.d:2", "e.f:3"}));
  cache_.setMainCMP("c.d:2");
  // Same network: the order that worked stays; another network: the document's order again.
  EXPECT_EQ(cache_.getSuitableCmpList(), (List{"c.d:2", "a.b:1", "e.f:3"}));
  network_ = "4G";
  EXPECT_EQ(cache_.getSuitableCmpList(), (List{"a.b:1", "c.d:2", "e.f:3"}));

  // The same servers again change nothing; another backup list resets order and index.
  cache_.setMainCMP("e.f:3");
  // Moves the index off zero; otherwise a kept index could not be told from a reset one after the
  // next save.
  Next();
  const int64_t index = cache_.currentConnectIndex();
  ASSERT_NE(index, 0);
  EXPECT_FALSE(Save(Document("a.b:1", "c.d:2,e.f:3")));
  EXPECT_EQ(cache_.totalCmpServerList(), (List{"e.f:3", "a.b:1", "c.d:2"}));
  EXPECT_EQ(cache_.currentConnectIndex(), index);
  EXPECT_TRUE(Save(Document("a.b:1", "c.d:2")));
  EXPECT_EQ(cache_.totalCmpServerList(), (List{"a.b:1", "c.d:2"}));
  EXPECT_EQ(cache_.currentConnectIndex(), 0);
}

TEST(NaviSharedCache, TheProcessCacheReadsTheNetworkTypeOfTheProcess) {
  using List = std::vector<std::string>;
  net::NetworkStatus link = net::NetworkStatus::kWifi;
  // The reader belongs to the whole process and refers to the local link, so the previous one is
  // kept to be put back before link goes out of scope.
  const auto previous = KSReachability::setLinkReader([&link] { return link; });
  KSReachability::getCacheReachabilityStatus(true);
  KSNaviDataManager& cache = KSNaviDataManager::sharedInstance();
  const std::string xml = Document("a.b:1", "c.d:2");
  ASSERT_TRUE(cache.saveNavi(xml, KSNaviDataInfo::decodeWithXmlString(xml), "key", "token-1"));
  cache.setMainCMP("c.d:2");
  EXPECT_EQ(cache.getSuitableCmpList(), (List{"c.d:2", "a.b:1"}));
  // The link changes from Wi-Fi to cellular: the document's order again.
  link = net::NetworkStatus::kCellular;
  KSReachability::getCacheReachabilityStatus(true);
  EXPECT_EQ(cache.getSuitableCmpList(), (List{"a.b:1", "c.d:2"}));
  cache.clearNaviData();
  KSReachability::setLinkReader(previous);
  KSReachability::getCacheReachabilityStatus(true);
}

TEST_F(NaviCache, FreshForTwoHoursOfTheProjectClockForTheSameKeyAndToken) {
  EXPECT_TRUE(cache_.needRequestNavi("key", "token-1"));
  Save(Document("a.b:1", ""));
  EXPECT_FALSE(cache_.needRequestNavi("key", "token-1"));
  EXPECT_TRUE(cache_.needRequestNavi("key", "token-2"));
  EXPECT_TRUE(cache_.needRequestNavi("other", "token-1"));
  // The limit is inclusive: an age of exactly 7200 s is still fresh, 7201 s is due.
  clock_.advance_seconds(7200);
  EXPECT_FALSE(cache_.needRequestNavi("key", "token-1"));
  clock_.advance_seconds(1);
  EXPECT_TRUE(cache_.needRequestNavi("key", "token-1"));
  // A running fetch holds back another one even though the document is overdue here.
  cache_.setFetching(true);
  EXPECT_FALSE(cache_.needRequestNavi("key", "token-1"));
  cache_.setFetching(false);

  // The servers are unchanged, yet saving renews the stamp, so the age starts from zero again.
  Save(Document("a.b:1", ""));
  EXPECT_FALSE(cache_.needRequestNavi("key", "token-1"));
  cache_.setNaviDataOverTime();
  EXPECT_TRUE(cache_.needRequestNavi("key", "token-1"));
}

TEST_F(NaviCache, TokenStaysOutOfTheSettingsAndTheDocumentSurvivesARestart) {
  Save(Document("a.b:1", "c.d:2"), "secret+token/=");
  std::ifstream in(defaults_.file());
  std::stringstream text;
  text << in.rdbuf();
  // Only the part before the slash is searched, so an escaped slash in the settings text could not
  // hide the token.
  EXPECT_EQ(text.str().find("secret+token"), std::string::npos);
  EXPECT_EQ(cache_.getNaviToken(), "secret+token/=");

  // New stores on the same files stand for the restart: what the second manager knows must have
  // come from disk.
  base::UserDefaults defaults(defaults_.file());
  base::CredentialStore credentials(credentials_.file());
  KSNaviDataManager restarted(defaults, credentials, {});
  ASSERT_NE(restarted.naviData(), nullptr);
  EXPECT_EQ(restarted.naviData()->userId, "m1");
  EXPECT_EQ(restarted.totalCmpServerList(), (std::vector<std::string>{"a.b:1", "c.d:2"}));
  EXPECT_FALSE(restarted.needRequestNavi("key", "secret+token/="));

  restarted.clearNaviData();
  EXPECT_EQ(restarted.naviData(), nullptr);
  EXPECT_FALSE(restarted.getNaviToken());
  EXPECT_TRUE(restarted.totalCmpServerList().empty());
  // Clearing empties the total list but leaves the backup list, which has two entries although the
  // document names one backup.
  EXPECT_EQ(restarted.backUpCmpServerList().size(), 2u);
}

TEST_F(NaviCache, ConfiguredNavigationServersAndAddresses) {
  Save(Document("a.b:1", ""));
  cache_.clearOutdatedNaviIfNeed({"https://n1.test/navi.xml"});
  EXPECT_NE(cache_.naviData(), nullptr);  // nothing was configured before
  cache_.clearOutdatedNaviIfNeed({"https://n1.test/navi.xml", "https://n2.test/navi.xml"});
  EXPECT_NE(cache_.naviData(), nullptr);  // a server added keeps the cache
  cache_.clearOutdatedNaviIfNeed({"https://n2.test/navi.xml"});
  EXPECT_EQ(cache_.naviData(), nullptr);  // the one it came from was dropped

  KSNaviDataManager plain(defaults_, credentials_, {.plain_http_navi = true});
  const std::tuple<const char*, std::string, std::string> table[] = {
      {"n.test:8443", "https://n.test:8443/navi.xml", "http://n.test:8443/navi.xml"},
      {"https://n.test/", "https://n.test/navi.xml", "https://n.test/navi.xml"},
      {"http://n.test/x/navi.xml", "http://n.test/x/navi.xml", "http://n.test/x/navi.xml"},
  };
  // The option matters only for the bare address; one that brings its own scheme keeps it.
  for (const auto& [given, secure, test] : table) {
    EXPECT_EQ(cache_.formatCorrectNaviServer(given), secure);
    EXPECT_EQ(plain.formatCorrectNaviServer(given), test);
  }
  // Empty entries are dropped, while an empty list gives no value at all.
  EXPECT_EQ(cache_.formatNaviServers({"", "a.b"}), (std::vector<std::string>{"https://a.b/navi.xml"}));
  EXPECT_FALSE(cache_.formatNaviServers({}));
  // Without a scheme an upload address gets http, unlike the https of navigation, and no path is
  // added.
  EXPECT_EQ(KSNaviDataManager::formatFileServer("up.test/x"), "http://up.test/x");
  EXPECT_EQ(KSNaviDataManager::formatFileServer("https://up.test"), "https://up.test");
  EXPECT_FALSE(KSNaviDataManager::formatFileServer(""));
}

}  // namespace
