// Paged lists against the loopback API server's member list, scrolled and tapped with the touch
// driver: pages of 20 until a short page, "No more data", refreshes that drop the answer of a
// load-more asked before them, failed pages offered again, and the empty and offline states.
#include "app/ui/paged_list.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <set>

#include "app/foundation/manager.h"
#include "app/foundation/request.h"
#include "app/foundation/url.h"
#include "app/foundation/user_model.h"
#include "app/ui/kit_test_env.h"
#include "app/ui/lable.h"
#include "app/ui/loadings.h"
#include "app/ui/none_view.h"
#include "app/ui/refresh_view.h"
#include "app/ui/toast.h"
#include "platform/base/container.h"
#include "platform/net/reachability.h"
#include "platform/net/url_cache.h"
#include "testkit/api/api_server.h"

namespace {

using testkit::ApiServer;

constexpr char kMembers[] = "api/v6/Qvhome/qvIndex";
constexpr int kOthers = 59;

// A list screen's table: one row per member id the paged list delivered.
class Rows : public ui::TableViewDataSource {
 public:
  std::vector<std::string> ids;
  int64_t numberOfRows(ui::TableView&, int64_t) override {
    return static_cast<int64_t>(ids.size());
  }
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& t,
                                                const ui::IndexPath& path) override {
    auto cell = t.dequeueReusableCell("row");
    if (!cell) cell = ui::make<ui::TableViewCell>(ui::CellStyle::Default, "row");
    cell->textLabel()->setText(ids[static_cast<size_t>(path.row)]);
    return cell;
  }
};

class PagedList : public KitTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(api.running());
    setenv(VLURL::kBaseEnvironment, api.base().c_str(), 1);
    VLManager::shared().setReachabilityReader(network.reader());
    net::UrlCache::set_shared(std::make_shared<net::UrlCache>(1 << 20, 0, ""));
    VLRequest::shared().resetForTesting();
    for (int i = 0; i <= kOthers; ++i) {
      // Women, whom the list's "seek" asks for.
      api.add_member({.userId = std::to_string(20000 + i),
                      .userName = "M" + std::to_string(i),
                      .gender = 2});
    }
    auto me = std::make_shared<VLUserModel>();
    me->userId = "20000";
    me->token = api.sign_in("20000");
    VLUserModel::resetModel(me);
    root = ui::make<ui::View>(ui::Rect{0, 0, 375, 667});
    window_->addSubview(root);
    table = ui::make<ui::TableView>(ui::Rect{0, 64, 375, 603});
    table->setRowHeight(44);
    table->setAlwaysBounceVertical(true);
    table->setDataSource(rows);
    root->addSubview(table);
    list = VLPagedList::attach(table, {.url = VLURL::actives(),
                                       .verb = VLPagedList::Verb::kPostJson,
                                       .none_type = kVLNoneHome,
                                       .params =
                                           [] {
                                             return base::ParamMap{
                                                 {"seek", base::Json::array({2})}};
                                           },
                                       .apply = [this](const base::Json& items, bool replace) {
                                         if (replace) rows->ids.clear();
                                         for (const auto& item : items)
                                           rows->ids.push_back(item.value("userId", ""));
                                       }});
  }
  void TearDown() override {
    api.release_held();
    base::RunLoop::main().discard_all();
    VLUserModel::resetModel(nullptr);
    VLManager::shared().setReachabilityReader(nullptr);
    net::UrlCache::set_shared(nullptr);
    unsetenv(VLURL::kBaseEnvironment);
  }

  bool pump_until(const std::function<bool()>& done) {
    return base::RunLoop::main().run_until(done, std::chrono::seconds(20));
  }
  // Waits for every answer, then lets the header close.
  bool settle() {
    const bool ok = pump_until([&] { return list->pending() == 0; });
    advance(0.6);
    return ok;
  }
  VLLoadView& footer() { return *vl_load_vieu(*table); }
  // Drags the list up like a finger until the footer leaves "Swipe up to load more" or a page is
  // asked for (a fast answer may already have brought the footer back, and one more drag would
  // ask for the next page too).
  bool scrollToEnd() {
    const size_t asked = api.requests_to(kMembers).size();
    const auto moved = [&] {
      return footer().state != 0 || api.requests_to(kMembers).size() > asked;
    };
    for (int i = 0; i < 30 && !moved(); ++i) {
      if (!driver_->drag(*table, {0, -250}, 1500, true)) return false;
      advance(0.3);
    }
    return moved();
  }
  // The load-more starts a little before the end; the member scrolls on to see the footer.
  void revealFooter() {
    driver_->drag(*table, {0, -250}, 1500, true);
    advance(0.5);
  }
  base::Json body(size_t i) { return api.requests_to(kMembers).at(i).json(); }

  base::TempDir home;
  base::ScopedContainerRoot container{home.path()};
  net::FakeReachability network{net::NetworkStatus::kWifi};
  ApiServer api;
  std::shared_ptr<Rows> rows = std::make_shared<Rows>();
  std::shared_ptr<ui::View> root;
  std::shared_ptr<ui::TableView> table;
  std::shared_ptr<VLPagedList> list;
};

TEST_F(PagedList, PagesThroughEveryMemberThenSaysNoMoreData) {
  list->begin();
  // The first load covers the list and blocks its touches until the answer.
  EXPECT_TRUE(vl_loadin_vieu(*table));
  EXPECT_FALSE(table->isUserInteractionEnabled());
  ASSERT_TRUE(settle());
  EXPECT_FALSE(vl_loadin_vieu(*table));
  EXPECT_TRUE(table->isUserInteractionEnabled());
  ASSERT_EQ(rows->ids.size(), 20u);
  EXPECT_EQ(footer().state, 0);
  EXPECT_EQ(footer().title_wrte->text(), "Swipe up to load more");
  // The list's own parameters first, then the page as JSON integers.
  EXPECT_EQ(body(0),
            (base::Json{{"seek", base::Json::array({2})}, {"offset", 20}, {"start", 1}}));

  ASSERT_TRUE(scrollToEnd());
  ASSERT_TRUE(settle());
  EXPECT_EQ(body(1)["start"], 2);
  EXPECT_EQ(rows->ids.size(), 40u);
  EXPECT_EQ(footer().state, 0);

  ASSERT_TRUE(scrollToEnd());
  ASSERT_TRUE(settle());
  EXPECT_EQ(body(2)["start"], 3);
  EXPECT_EQ(rows->ids.size(), 59u);
  EXPECT_EQ(footer().state, 3);
  EXPECT_EQ(footer().title_wrte->text(), "No more data");
  EXPECT_EQ(list->start(), 4);
  // Every other member once, in the server's order.
  EXPECT_EQ(std::set<std::string>(rows->ids.begin(), rows->ids.end()).size(), 59u);
  EXPECT_EQ(rows->ids.front(), "20001");
  EXPECT_EQ(rows->ids.back(), "20059");

  // At the end nothing more is asked for, however far the member scrolls.
  for (int i = 0; i < 3; ++i) driver_->drag(*table, {0, -250}, 1500, true);
  advance(0.5);
  EXPECT_EQ(api.count(kMembers), 3u);

  // A refresh starts again at page 1 and replaces the rows.
  list->refresh();
  ASSERT_TRUE(settle());
  EXPECT_EQ(body(3)["start"], 1);
  EXPECT_EQ(rows->ids.size(), 20u);
  EXPECT_EQ(list->start(), 2);
  EXPECT_EQ(footer().state, 0);
}

TEST_F(PagedList, RefreshDropsTheAnswerOfALoadMoreAskedBeforeIt) {
  list->begin();
  ASSERT_TRUE(settle());
  // From now on page 2 is held back and page 1 answers with another filter's members.
  base::Json page2 = base::Json::array(), other = base::Json::array();
  for (int i = 0; i < 20; ++i) {
    page2.push_back({{"userId", "old-" + std::to_string(i)}});
    other.push_back({{"userId", "new-" + std::to_string(i)}});
  }
  api.answer("POST", kMembers, [&](const testkit::RecordedRequest& r) {
    if (r.json().value("start", 0) == 2) {
      auto held = ApiServer::ok(page2);
      held.hold = true;
      return held;
    }
    return ApiServer::ok(other);
  });
  ASSERT_TRUE(scrollToEnd());
  ASSERT_TRUE(pump_until([&] { return api.count(kMembers) == 2; }));
  EXPECT_EQ(footer().state, 1);
  list->refresh();  // a refresh started in code, not held back by the load-more
  ASSERT_TRUE(pump_until([&] { return list->pending() == 1; }));
  ASSERT_EQ(rows->ids.size(), 20u);
  EXPECT_EQ(rows->ids.front(), "new-0");
  api.release_held();
  ASSERT_TRUE(settle());
  // The late page of the earlier list is not mixed in.
  ASSERT_EQ(rows->ids.size(), 20u);
  for (const auto& id : rows->ids) EXPECT_EQ(id.rfind("new-", 0), 0u) << id;
  EXPECT_EQ(list->start(), 2);
  EXPECT_EQ(footer().state, 0);
}

TEST_F(PagedList, FailedRefreshAfterADroppedLoadMoreOffersThePageAgain) {
  list->begin();
  ASSERT_TRUE(settle());
  api.answer("POST", kMembers, [&](const testkit::RecordedRequest& r) {
    if (r.json().value("start", 0) == 2) {
      auto held = ApiServer::ok(base::Json::array());
      held.hold = true;
      return held;
    }
    return ApiServer::envelope(5, "Busy right now");
  });
  ASSERT_TRUE(scrollToEnd());
  ASSERT_TRUE(pump_until([&] { return api.count(kMembers) == 2; }));
  list->refresh();
  ASSERT_TRUE(pump_until([&] { return list->pending() == 1; }));
  advance(0.6);
  // The rows stay, and the footer no longer waits for the dropped page.
  EXPECT_EQ(rows->ids.size(), 20u);
  EXPECT_EQ(footer().state, 2);
  api.restore("POST", kMembers);
  api.release_held();
  ASSERT_TRUE(settle());
  EXPECT_EQ(footer().state, 2);
  advance(3);  // the failure's toast covers the footer until it goes
  revealFooter();
  ASSERT_TRUE(driver_->tap(footer()));
  ASSERT_TRUE(settle());
  EXPECT_EQ(body(3)["start"], 2);
  EXPECT_EQ(rows->ids.size(), 40u);
}

TEST_F(PagedList, FailedLoadMoreKeepsThePageAndATapAsksForItAgain) {
  list->begin();
  ASSERT_TRUE(settle());
  api.answer("POST", kMembers, ApiServer::envelope(5, "Busy right now"));
  ASSERT_TRUE(scrollToEnd());
  ASSERT_TRUE(settle());
  EXPECT_EQ(footer().state, 2);
  EXPECT_EQ(footer().title_wrte->text(), "Loading failed, tap to retry");
  EXPECT_EQ(rows->ids.size(), 20u);
  EXPECT_EQ(list->start(), 2);
  EXPECT_TRUE(driver_->findByText("Busy right now"));  // the server's message as a toast
  api.restore("POST", kMembers);
  advance(3);
  revealFooter();
  ASSERT_TRUE(driver_->tap(footer()));
  ASSERT_TRUE(settle());
  EXPECT_EQ(body(2)["start"], 2);
  EXPECT_EQ(rows->ids.size(), 40u);
  EXPECT_EQ(footer().state, 0);
}

TEST_F(PagedList, EmptyAnswersShowTheListsEmptyStateAndOfflineTheNetworkOne) {
  api.answer("POST", kMembers, ApiServer::ok(base::Json::array()));
  list->begin();
  ASSERT_TRUE(settle());
  ASSERT_TRUE(vl_none_vieu(*table));
  EXPECT_EQ(vl_none_vieu(*table)->image_vieu->image(), ui::Image::named("none_home"));
  EXPECT_EQ(footer().state, 3);

  network.set(net::NetworkStatus::kNone);
  list->refresh();
  ASSERT_TRUE(settle());
  EXPECT_EQ(vl_none_vieu(*table)->image_vieu->image(), ui::Image::named("none_net"));
  EXPECT_EQ(api.count(kMembers), 1u);  // nothing is sent offline
}

}  // namespace
