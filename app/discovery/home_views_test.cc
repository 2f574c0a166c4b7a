// The browse tab's header, grid layout, tiles and grids, fed from the API server's seeded
// members over real HTTP and driven with the touch driver; screenshots of the grids.
#include "app/discovery/home_views.h"

#include <gtest/gtest.h>

#include "app/discovery/internal/test_env.h"
#include "app/ui/paged_list.h"
#include "app/ui/refresh_view.h"
#include "platform/ui/image.h"
#include "platform/ui/pango_text.h"

namespace {

using vl_discovery_test::kMe;

// The path under which the paging test reads the server's request log back.
constexpr char kActives[] = "api/v6/Qvhome/qvIndex";
// Seconds since the epoch. The screenshot test dates its visits back from here and sets the wall
// clock 60 seconds later, so the newest visit is a minute old on any run.
constexpr int64_t kNow = 1765800000;

// Keeps the tags in the order they arrive, so a second tap on the same choice shows up as a second
// entry. The header holds its delegate weakly, so a test must keep its own pointer to this object.
class Chosen : public VLHomeItemProtocol {
 public:
  std::vector<int64_t> tags;
  void selectItem(int64_t tag) override { tags.push_back(tag); }
};

class HomeViews : public vl_discovery_test::DiscoveryTest {
 protected:
  // Joins a grid to a paged list the way a screen would. It works for either grid because the
  // record type is read from the element type of the grid's data_sources.
  template <class Grid>
  std::shared_ptr<VLPagedList> feed(const std::shared_ptr<Grid>& grid, const std::string& url,
                                    VLPagedList::Verb verb) {
    // The callback holds the grid weakly, so it does not keep the grid alive and a page that
    // arrives after the grid is gone is dropped.
    std::weak_ptr<Grid> weak = grid;
    using Record = typename decltype(grid->data_sources)::value_type::element_type;
    return VLPagedList::attach(grid, {.url = url,
                                      .verb = verb,
                                      .none_type = 12,
                                      .apply = [weak](const base::Json& items, bool replace) {
                                        auto g = weak.lock();
                                        if (!g) return;
                                        // A replacing page empties the records first; other pages
                                        // are appended, which is how the paging test gets from 20
                                        // records to 40 and then 59.
                                        if (replace) g->data_sources.clear();
                                        for (auto& r : Record::parser(items))
                                          g->data_sources.push_back(r);
                                      }});
  }
  // Waits until the list has no request pending, then runs the clock on by 0.6 seconds. The extra
  // time passes even when the wait failed, and the result tells only whether the requests ended.
  bool settled(VLPagedList& list) {
    const bool ok = pump_until([&] { return list.pending() == 0; });
    advance(0.6);
    return ok;
  }
  // Drags upwards by 250 points until the footer leaves state 0. It gives up after 60 drags, or at
  // once when the driver can't drag, so a footer that stays idle ends as false and not as an
  // endless loop.
  bool scrollToEnd(ui::ScrollView& grid) {
    auto footer = vl_load_vieu(grid);
    for (int i = 0; i < 60 && footer->state == 0; ++i) {
      if (!driver_->drag(grid, {0, -250}, 1500, true)) return false;
      advance(0.3);
    }
    return footer->state != 0;
  }
};

TEST_F(HomeViews, HeaderLaysOutTheChoiceAndTellsItsDelegateEveryTap) {
  auto header = ui::make<VLHomeItem>(ui::Rect{0, 100, 375, 40});
  window_->addSubview(header);
  auto chosen = std::make_shared<Chosen>();
  header->weak_delegate = chosen;
  header->clickItem(*header->active_butn);
  advance(0.4);
  EXPECT_EQ(chosen->tags, std::vector<int64_t>{0});
  EXPECT_DOUBLE_EQ(header->active_butn->frame().x(), 20);
  EXPECT_EQ(header->active_butn->titleLabel()->font().size(), 22);
  EXPECT_EQ(header->nearby_butn->titleLabel()->font().size(), 14);
  EXPECT_EQ(header->active_butn->titleColorForState(ui::kStateNormal), ui::Color::white());
  EXPECT_EQ(header->history_butn->titleColorForState(ui::kStateNormal), ui::Color::rgb(0x6356F9));
  // The same 30 points that separate the titles are the gap the tap below falls into.
  EXPECT_DOUBLE_EQ(header->nearby_butn->frame().x(), header->active_butn->frame().maxX() + 30);
  EXPECT_DOUBLE_EQ(header->line->center().x, header->active_butn->center().x);
  EXPECT_DOUBLE_EQ(header->line->center().y, 36);
  // The gap right of "Nearby" belongs to it.
  const ui::Rect nearby = header->nearby_butn->frame();
  // The header starts at x 0 and y 100 and is 40 high, so button x values are also window x values
  // and 100 + 20 is its middle line. 15 points past the title is half way into the gap.
  driver_->tapAt({nearby.maxX() + 15, 100 + 20});
  advance(0.4);
  EXPECT_EQ(chosen->tags, (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(header->nearby_butn->titleColorForState(ui::kStateNormal), ui::Color::white());
  EXPECT_DOUBLE_EQ(header->line->center().x, header->nearby_butn->center().x);
  ASSERT_TRUE(driver_->tap(header->nearby_butn));  // the chosen one again still tells
  EXPECT_EQ(chosen->tags, (std::vector<int64_t>{0, 1, 1}));
}

TEST_F(HomeViews, LayoutStartsTheLeftColumnWithFiveTallTiles) {
  auto grid = ui::make<VLHomeView>(ui::Rect{0, 0, 375, 600});
  window_->addSubview(grid);
  auto& layout = static_cast<VLHomeLayout&>(*grid->collectionViewLayout());
  grid->reloadData();
  // A grid without records has no content height at all, not even a margin.
  EXPECT_EQ(layout.collectionViewContentSize().height, 0);
  for (int i = 0; i < 11; ++i) {
    auto m = std::make_shared<VLHomeModel>();
    m->userId = std::to_string(i);
    m->userName = "M" + std::to_string(i);
    m->photoCount = i;
    m->authStatus = i % 4;
    m->isPremium = i == 3;
    grid->data_sources.push_back(m);
    if (i == 0) {
      grid->reloadData();
      // With one record the height is exactly one tall tile: the 10-point gap counts only between
      // tiles.
      EXPECT_DOUBLE_EQ(layout.collectionViewContentSize().height, layout.longHeight);
    }
  }
  grid->reloadData();
  // The 375-point width less 20 points at both sides and a 10-point gap leaves 325, so a column is
  // 162.5 wide and the right one starts at 20 + 162.5 + 10 = 192.5.
  EXPECT_DOUBLE_EQ(layout.cellWidth, 162.5);
  EXPECT_DOUBLE_EQ(layout.cellHeight, 162.5 + 55);
  EXPECT_DOUBLE_EQ(layout.longHeight, layout.cellHeight * 1.1);
  const auto& a = layout.attrs;
  ASSERT_EQ(a.size(), 11u);
  // Item 10 is the sixth tile on the left, under five tall ones of 239.25 points: it starts at 5 *
  // 249.25 = 1246.25 and has the short height again.
  EXPECT_EQ(a[10].frame, (ui::Rect{20, 5 * (layout.longHeight + 10), 162.5, layout.cellHeight}));
  // Item 9 is the fifth tile on the right, where the tiles above are short: 4 * (217.5 + 10) =
  // 910. The columns don't line up in rows.
  EXPECT_EQ(a[9].frame, (ui::Rect{192.5, 4 * (layout.cellHeight + 10), 162.5, layout.cellHeight}));
  EXPECT_DOUBLE_EQ(a[8].frame.height(), layout.longHeight);
  // The content ends with the longer column. Here that is the left one, at 1246.25 + 217.5 =
  // 1463.75 against 1127.5 on the right.
  EXPECT_DOUBLE_EQ(layout.collectionViewContentSize().height,
                   std::max(a[9].frame.maxY(), a[10].frame.maxY()));
  // Tiles: the tall ones use "long"; badges follow the member.
  for (int i : {0, 1, 2, 3}) {
    auto cell = std::static_pointer_cast<VLHomeCell>(grid->cellForItem(ui::IndexPath::forItem(i, 0)));
    ASSERT_TRUE(cell) << i;
    EXPECT_EQ(cell->reuseIdentifier(), i % 2 == 0 ? "long" : "short");
    EXPECT_EQ(cell->numV->isHidden(), i < 2) << i;
    // The count's text is set even while the badge is hidden, as for members 0 and 1.
    EXPECT_EQ(cell->numV->des->text(), std::to_string(i));
    EXPECT_EQ(cell->ver_iv->isHidden(), i != 3) << i;
    EXPECT_EQ(cell->name_wrte->textColor(), ui::Color::rgb(i == 3 ? 0xFFC236 : 0xFFFFFF));
  }
  // A long name is cut so that name and badge end at the favourite button.
  grid->data_sources[0]->userName = "Maximiliana Alexandrina Bartholomew";
  // The record was edited in place, which the grid can't notice, so it has to be reloaded before
  // the tile is read.
  grid->reloadData();
  auto cell = std::static_pointer_cast<VLHomeCell>(grid->cellForItem(ui::IndexPath::forItem(0, 0)));
  EXPECT_DOUBLE_EQ(cell->sexes_vieu->frame().maxX(), cell->favour_butn->frame().minX());
  // A reused tile of another member loses the gold name.
  grid->data_sources[3]->isPremium = false;
  grid->reloadData();
  cell = std::static_pointer_cast<VLHomeCell>(grid->cellForItem(ui::IndexPath::forItem(3, 0)));
  EXPECT_EQ(cell->name_wrte->textColor(), ui::Color::white());
}

TEST_F(HomeViews, GridPagesThroughTheSeededMembersAndOpensATappedTile) {
  // Gives the first listed member 4 photos and authStatus 3, so that both the count badge and the
  // ver_iv mark must show on tile 0.
  api.set_member_extras("10002", 4, 3);
  auto grid = ui::make<VLHomeView>(ui::Rect{0, 64, 375, 603});
  window_->addSubview(grid);
  std::shared_ptr<VLHomeModel> picked;
  grid->selectItem = [&](const std::shared_ptr<VLHomeModel>& m) { picked = m; };
  auto list = feed(grid, VLURL::actives(), VLPagedList::Verb::kPostJson);
  list->begin();
  ASSERT_TRUE(settled(*list));
  ASSERT_EQ(grid->data_sources.size(), 20u);
  EXPECT_EQ(grid->data_sources[0]->userId, "10002");
  EXPECT_EQ(grid->data_sources[0]->photoCount, 4);
  EXPECT_EQ(grid->data_sources[0]->authStatus, 3);
  EXPECT_EQ(grid->data_sources[0]->vl_addr(), "Hamburg, Hamburg, Germany");
  auto first = std::static_pointer_cast<VLHomeCell>(grid->cellForItem(ui::IndexPath::forItem(0, 0)));
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->numV->isHidden());
  EXPECT_FALSE(first->ver_iv->isHidden());
  EXPECT_EQ(first->addr_wrte->text(), "Hamburg, Hamburg, Germany");
  // The tap lands on the picture inside the tile and must still reach the grid's selectItem.
  ASSERT_TRUE(driver_->tap(first->mainpic_vieu));
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->userId, "10002");

  ASSERT_TRUE(scrollToEnd(*grid));
  ASSERT_TRUE(settled(*list));
  EXPECT_EQ(grid->data_sources.size(), 40u);
  ASSERT_TRUE(scrollToEnd(*grid));
  ASSERT_TRUE(settled(*list));
  // Pages of 20, 20 and 19 records. The short third page puts the footer into its final state 3.
  EXPECT_EQ(grid->data_sources.size(), 59u);  // every member but the signed-in one
  EXPECT_EQ(vl_load_vieu(*grid)->state, 3);
  EXPECT_EQ(vl_load_vieu(*grid)->title_wrte->text(), "No more data");
  auto pages = api.requests_to(kActives);
  ASSERT_EQ(pages.size(), 3u);
  // "start" is a page number counted from 1, not a record offset.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pages[i].json()["start"], i + 1);
  for (const auto& m : grid->data_sources) EXPECT_NE(m->userId, kMe);
}

class GridShots : public HomeViews {
 protected:
  // Set in the constructor because googletest runs it before SetUp.
  GridShots() { with_photos = true; }
  ui::ScopedTextMeasurer pango_{std::make_shared<ui::PangoTextMeasurer>()};
  // Waits until no visible tile is without a picture or still on the "place" image. A grid with no
  // visible tiles passes at once, so the list must have settled first.
  template <class Grid>
  bool photosIn(Grid& grid) {
    return pump_until([&] {
      advance(0.2);
      for (auto& c : grid.visibleCells()) {
        auto cell = std::static_pointer_cast<VLGridCell>(c);
        auto img = cell->mainpic_vieu->image();
        if (!img || img == ui::Image::named("place")) return false;
      }
      return true;
    });
  }
};

TEST_F(GridShots, ActiveAndHistoryGridsOnTwoScreens) {
  for (const char* id : {"10003", "10006", "10009"}) api.set_member_extras(id, 3, 3);
  api.add_favourite(kMe, "10004", kNow);
  // Eight visits, members 10002 to 10009, each 5000 seconds older than the one before; the history
  // grid must hold exactly these 8 records.
  for (int i = 0; i < 8; ++i) api.add_visit(kMe, std::to_string(10002 + i), kNow - 5000 * i);
  const std::pair<const char*, ui::Screen> presets[] = {{"classic", ui::Screen::classic375()},
                                                         {"notched", ui::Screen::notched375()}};
  for (const auto& [preset, s] : presets) {
    useScreen(s);
    window_->setBackgroundColor(ui::Color::rgb(0x161936));
    clock_.set_wall(base::WallTime(std::chrono::seconds(kNow + 60)));
    const double top = VLNavigationHeight();
    const ui::Rect frame{0, top, VLScreenWidth(), VLScreenHeight() - top};
    {
      auto grid = ui::make<VLHomeView>(frame);
      window_->addSubview(grid);
      auto list = feed(grid, VLURL::actives(), VLPagedList::Verb::kPostJson);
      list->begin();
      ASSERT_TRUE(settled(*list));
      ASSERT_TRUE(photosIn(*grid));
      shoot(std::string("grid_active_") + preset);
      // Takes the grid off the window so that it can't appear in the next screenshot.
      grid->removeFromSuperview();
    }
    {
      auto grid = ui::make<VLHistoryView>(frame);
      window_->addSubview(grid);
      auto list = feed(grid, VLURL::viewHistory(), VLPagedList::Verb::kGet);
      list->begin();
      ASSERT_TRUE(settled(*list));
      ASSERT_EQ(grid->data_sources.size(), 8u);
      ASSERT_TRUE(photosIn(*grid));
      shoot(std::string("grid_history_") + preset);
      grid->removeFromSuperview();
    }
  }
}

}  // namespace
