// Empty states, list outcomes, pull-to-refresh and load-more on real tables and collections,
// driven by the touch driver like a member would.
#include <gtest/gtest.h>

#include "app/foundation/vl_common.h"
#include "app/ui/kit_test_env.h"
#include "app/ui/lable.h"
#include "app/ui/list_outcome.h"
#include "app/ui/loadings.h"
#include "app/ui/none_view.h"
#include "app/ui/refresh_view.h"
#include "app/ui/text_input.h"
#include "app/ui/toast.h"
#include "app/ui/view_controller.h"
#include "platform/ui/image.h"

namespace {

// A list screen as the feature screens build one: pages of 20 from a loader it controls.
class ListScreen : public ui::TableViewDataSource, public std::enable_shared_from_this<ListScreen> {
 public:
  int64_t rows = 0;
  int first_loads = 0, next_loads = 0;
  std::shared_ptr<ui::TableView> table;

  int64_t numberOfRows(ui::TableView&, int64_t) override { return rows; }
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& t,
                                                const ui::IndexPath& path) override {
    auto cell = t.dequeueReusableCell("row");
    if (!cell) cell = ui::make<ui::TableViewCell>(ui::CellStyle::Default, "row");
    cell->textLabel()->setText("Member " + std::to_string(path.row + 1));
    return cell;
  }
  void loadFirst() { ++first_loads; }
  void loadNext() { ++next_loads; }
  // The answer to a page: the footer says whether more exist, then the outcome.
  void answer(int64_t page_rows) {
    // The count has to grow before suc(), which chooses between the rows and the empty state from
    // what the data source reports at that moment.
    rows += page_rows;
    // A full page of 20 gives state 0, more to load; 19 rows or fewer, an empty page included,
    // give state 3, no more data.
    vl_load_vieu(*table)->setState(page_rows >= 20 ? 0 : 3);
    suc(*table, kVLNoneData, nullptr);
  }
};

// Puts one empty table with a refresh header and a load footer on a root as tall as the screen.
// The table starts at y 64 and is 603 high, so with 44-point rows a page of 20 is 880 points and
// overflows it.
class ListStates : public KitTest {
 protected:
  ListStates() {
    root = ui::make<ui::View>(ui::Rect{0, 0, 375, 667});
    root->setBackgroundColor(ui::Color::rgb(0x161934));
    window_->addSubview(root);
    screen = std::make_shared<ListScreen>();
    screen->table = ui::make<ui::TableView>(ui::Rect{0, 64, 375, 603});
    screen->table->setRowHeight(44);
    // The table starts without rows, so its content is shorter than its frame; bouncing is what
    // lets such a list still be pulled down to refresh.
    screen->table->setAlwaysBounceVertical(true);
    screen->table->setDataSource(screen);
    root->addSubview(screen->table);
    // Must come before the next two lines, which look up the header and the footer this call
    // attaches and dereference them.
    vl_refreshAndLoadView(*screen->table);
    vl_refresh_vieu(*screen->table)->addTarget(screen, &ListScreen::loadFirst);
    vl_load_vieu(*screen->table)->addTarget(screen, &ListScreen::loadNext);
  }
  ui::ScrollView& table() { return *screen->table; }
  std::shared_ptr<ui::View> root;
  std::shared_ptr<ListScreen> screen;
};

// Holding `none` keeps the removed view alive, so the end of the test can check that it left the
// table's hierarchy as well as that the lookup no longer finds it.
TEST_F(ListStates, EmptySuccessShowsItsStateAndRowsRemoveIt) {
  suc(*screen->table, kVLNoneChat, nullptr);
  auto none = vl_none_vieu(table());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->title_wrte->text(), "No conversations yet");
  EXPECT_EQ(none->value_txtvieu->text(), "Say hello to a match and your chats will appear here.");
  EXPECT_EQ(none->image_vieu->image(), ui::Image::named("none_chat"));
  EXPECT_TRUE(none->handle_butn->isHidden());
  // A plain list: the empty state fills it from its top.
  EXPECT_EQ(none->frame(), (ui::Rect{0, 0, 375, 603}));
  screen->answer(3);
  EXPECT_FALSE(vl_none_vieu(table()));
  EXPECT_FALSE(none->superview());
}

class TwoSections : public ListScreen {
 public:
  int64_t numberOfSections(ui::TableView&) override { return 2; }
};

TEST_F(ListStates, TwoEmptySectionsCountAsData) {
  auto two = std::make_shared<TwoSections>();
  screen->table->setDataSource(two);
  // An empty state is put up first, so that its absence after suc() proves a removal. One section
  // with zero rows would keep it up, but a second section is enough to count as data.
  vl_showNone(table(), kVLNoneData, nullptr);
  suc(*screen->table, kVLNoneData, nullptr);
  EXPECT_TRUE(table_hasDatas(*screen->table));
  EXPECT_FALSE(vl_none_vieu(table()));
}

// Code 2 selects the network state and code 500 the general error. A second failure refills the
// view already up; its button runs the retry, which answers with 20 rows and so takes the state
// down.
TEST_F(ListStates, FailureChoosesTheStateByCodeAndRetriesFromItsButton) {
  int retries = 0;
  // The empty state keeps the retry for its button, inside the table that `screen` owns. A strong
  // capture would close a ring of owners and keep them all alive.
  std::weak_ptr<ListScreen> weak = screen;
  auto retry = [&retries, weak] {
    ++retries;
    if (auto s = weak.lock()) s->answer(20);
  };
  fail(*screen->table, VLError(2, "Network Unavailable"), retry);
  auto none = vl_none_vieu(table());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->title_wrte->text(), "No network connection");
  EXPECT_EQ(none->image_vieu->image(), ui::Image::named("none_net"));
  // The toast goes on the screen-tall ancestor.
  advance(0.2);
  ASSERT_TRUE(driver_->findByText("Network Unavailable"));
  EXPECT_EQ(driver_->findByText("Network Unavailable")->superview()->superview(), root);

  fail(*screen->table, VLError(500, "Server busy"), retry);
  EXPECT_EQ(vl_none_vieu(table()), none);
  EXPECT_EQ(none->title_wrte->text(), "Something went wrong");
  ASSERT_FALSE(none->handle_butn->isHidden());
  ASSERT_TRUE(driver_->tap(*none->handle_butn));
  EXPECT_EQ(retries, 1);
  EXPECT_EQ(screen->rows, 20);
  EXPECT_FALSE(vl_none_vieu(table()));
}

TEST_F(ListStates, FailedNextPageKeepsTheRowsAndShowsOnlyTheToast) {
  screen->answer(20);
  fail(*screen->table, VLError(2, "Network Unavailable"), nullptr);
  EXPECT_FALSE(vl_none_vieu(table()));
  EXPECT_EQ(screen->table->numberOfRows(0), 20);
  advance(0.2);
  EXPECT_TRUE(driver_->findByText("Network Unavailable"));
  // An empty or over-long message shows the generic text.
  fail(*screen->table, VLError(7, ""), nullptr);
  advance(0.2);
  EXPECT_TRUE(driver_->findByText(kVLDefaultErrorText));
}

// The list and its parent are both 300 high and the parent is in no window, so no ancestor is tall
// enough to carry a toast. The one child left is the list itself, yet the empty state still
// appears in it.
TEST_F(ListStates, NoToastWithoutAScreenTallAncestor) {
  auto lone = ui::make<ui::View>(ui::Rect{0, 0, 375, 300});
  auto list = ui::make<ui::TableView>(ui::Rect{0, 0, 375, 300});
  lone->addSubview(list);
  fail(*list, VLError(9, "Nope"), nullptr);
  EXPECT_EQ(lone->subviews().size(), 1u);
  ASSERT_TRUE(vl_none_vieu(*list));
}

TEST_F(ListStates, PullingPastTheThresholdRefreshesOnceAndTheOutcomeClosesIt) {
  auto header = vl_refresh_vieu(table());
  // A reference to the shared store, not a copy. The checks below index up to 89, hence the stop
  // if the bundle did not give 90 frames.
  const auto& frames = VLLoadings::loadings();
  ASSERT_EQ(frames.size(), 90u);
  EXPECT_EQ(header->frame(), (ui::Rect{0, -65, 375, 65}));
  EXPECT_EQ(header->show_vieu->frame(), (ui::Rect{136.5, 15, 102, 42}));
  // While pulled, the frame follows the pull.
  table().setContentOffset({0, -32.5});
  // Half of the header's 65 points: 32.5 / 65 × 90 = 45.
  EXPECT_EQ(header->show_vieu->image(), frames[45]);
  // Further than the header is tall, so the frame stops at the last one, 89, instead of running
  // past the end of the list.
  table().setContentOffset({0, -80});
  EXPECT_EQ(header->show_vieu->image(), frames[89]);
  table().setContentOffset({0, 0});

  // 60 points (under the threshold) and released: nothing.
  ASSERT_TRUE(driver_->drag(table(), {0, 60}, 300, true));
  advance(1);
  EXPECT_EQ(screen->first_loads, 0);
  EXPECT_EQ(header->state, 0);
  // 90 points: one refresh, with the header held open.
  ASSERT_TRUE(driver_->drag(table(), {0, 90}, 300, true));
  EXPECT_EQ(header->state, 1);
  advance(0.5);
  EXPECT_EQ(screen->first_loads, 1);
  // The added inset of 65, the header's height, keeps the header in view after the release;
  // without it the list would settle back at 0.
  EXPECT_DOUBLE_EQ(table().contentInset().top, 65);
  EXPECT_DOUBLE_EQ(table().contentOffset().y, -65);
  // The frames run while it refreshes.
  auto shown = header->show_vieu->image();
  advance(0.1);
  EXPECT_NE(header->show_vieu->image(), shown);
  // Pulling again while it refreshes does not start a second one.
  ASSERT_TRUE(driver_->drag(table(), {0, 90}, 300, true));
  advance(0.5);
  EXPECT_EQ(screen->first_loads, 1);

  screen->answer(20);
  advance(0.6);
  EXPECT_EQ(header->state, 0);
  EXPECT_DOUBLE_EQ(table().contentInset().top, 0);
  EXPECT_EQ(header->show_vieu->image(), frames[0]);
  // Closed means out of sight: the list is back at its top, the header above it.
  EXPECT_DOUBLE_EQ(table().contentOffset().y, 0);
  EXPECT_LE(header->frame().maxY(), table().bounds().minY());
  // A minute later nothing may have moved the list again, as a leftover closing step or timer
  // would.
  advance(60);
  EXPECT_DOUBLE_EQ(table().contentOffset().y, 0);
}

TEST_F(ListStates, ReachingTheEndLoadsOneMorePageAndAShortPageSaysNoMoreData) {
  auto footer = vl_load_vieu(table());
  EXPECT_EQ(footer->title_wrte->text(), "No more data");
  EXPECT_DOUBLE_EQ(table().contentInset().bottom, 60);
  screen->answer(20);
  EXPECT_EQ(footer->title_wrte->text(), "Swipe up to load more");
  EXPECT_EQ(footer->frame(), (ui::Rect{0, 880, 375, 60}));
  // The member scrolls to the end.
  ASSERT_TRUE(driver_->drag(table(), {0, -400}, 600, true));
  // The end of the list is at offset 880 + 60 - 603 = 337, so a 400-point drag reaches it.
  advance(1);
  EXPECT_EQ(screen->next_loads, 1);
  EXPECT_EQ(footer->state, 1);
  EXPECT_EQ(footer->title_wrte->text(), "Loading for more data");
  EXPECT_FALSE(footer->ind->isHidden());
  EXPECT_TRUE(footer->ind->isAnimating());
  // More scrolling while it loads asks nothing more.
  ASSERT_TRUE(driver_->drag(table(), {0, -100}, 600, true));
  advance(1);
  EXPECT_EQ(screen->next_loads, 1);

  // Five rows make a short page: state 3, 25 rows in all, and a footer at 25 × 44 = 1100. State 3
  // also keeps the next drag to the end from loading.
  screen->answer(5);
  EXPECT_EQ(footer->title_wrte->text(), "No more data");
  EXPECT_TRUE(footer->ind->isHidden());
  EXPECT_EQ(footer->frame(), (ui::Rect{0, 25 * 44, 375, 60}));
  ASSERT_TRUE(driver_->drag(table(), {0, -600}, 600, true));
  advance(1);
  EXPECT_EQ(screen->next_loads, 1);
}

TEST_F(ListStates, FooterTapLoadsOnlyAfterAFailure) {
  screen->answer(20);
  auto footer = vl_load_vieu(table());
  table().setContentOffset({0, 880 + 60 - 603});
  // Offset 337 is the very end. Setting it directly triggers the load just as a drag does, so the
  // count is 1 before the first tap.
  EXPECT_EQ(screen->next_loads, 1);
  for (int64_t state : {0, 1, 3}) {
    footer->setState(state);
    ASSERT_TRUE(driver_->tap(*footer));
    EXPECT_EQ(screen->next_loads, 1) << state;
  }
  // State 2, failed, is the one in which a tap loads. The footer then goes back to 1, loading.
  footer->setState(2);
  EXPECT_EQ(footer->title_wrte->text(), "Loading failed, tap to retry");
  ASSERT_TRUE(driver_->tap(*footer));
  EXPECT_EQ(screen->next_loads, 2);
  EXPECT_EQ(footer->state, 1);
}

TEST_F(ListStates, ShortListsNeverLoadMore) {
  screen->answer(20);
  // Five rows take 220 of the 603 points, so the end is in view from the start. The footer is in
  // state 0, ready to load, which leaves the list's shortness as the thing that holds the load
  // back.
  screen->rows = 5;
  screen->table->reloadData();
  vl_load_vieu(table())->setState(0);
  ASSERT_TRUE(driver_->drag(table(), {0, -200}, 600, true));
  advance(1);
  EXPECT_EQ(screen->next_loads, 0);
}

TEST_F(ListStates, AttachingTwiceKeepsOneHeaderAndOneFooter) {
  auto header = vl_refresh_vieu(table());
  auto footer = vl_load_vieu(table());
  // The two refer to each other weakly, hence lock(); strong links both ways would keep the pair
  // alive after the scroll view is gone.
  EXPECT_EQ(footer->refresh_vieu.lock(), header);
  EXPECT_EQ(header->load_vieu.lock(), footer);
  vl_refreshAndLoadView(table());
  vl_addRefreshView(table());
  vl_addLoadView(table());
  EXPECT_EQ(vl_refresh_vieu(table()), header);
  EXPECT_EQ(vl_load_vieu(table()), footer);
  int headers = 0;
  for (auto& v : table().subviews()) headers += std::dynamic_pointer_cast<VLRefreshView>(v) ? 1 : 0;
  EXPECT_EQ(headers, 1);

  // Only a header: the pair call adds the missing footer beside it.
  auto plain = ui::make<ui::ScrollView>(ui::Rect{0, 0, 375, 300});
  vl_addRefreshView(*plain);
  auto lone = vl_refresh_vieu(*plain);
  vl_refreshAndLoadView(*plain);
  EXPECT_EQ(vl_refresh_vieu(*plain), lone);
  ASSERT_TRUE(vl_load_vieu(*plain));
  EXPECT_EQ(vl_load_vieu(*plain)->refresh_vieu.lock(), lone);
  // A scroll view goes away with its views and their observations.
  plain.reset();
  EXPECT_FALSE(vl_goNext(table()));
  setVl_goNext(table(), true);
  EXPECT_TRUE(table().passesTouchesToNextResponder());
}

TEST_F(ListStates, HeaderIsTallerAtTheTopOfANotchedScreen) {
  // At y 0 the header gains 20 points: its height goes from 65 to 85 and the animation moves from
  // y 15 to 35, which keeps the gap below it. The list at y 88 gains nothing.
  useScreen(ui::Screen::notched375());
  auto top = ui::make<ui::ScrollView>(ui::Rect{0, 0, 375, 700});
  vl_addRefreshView(*top);
  EXPECT_DOUBLE_EQ(vl_refresh_vieu(*top)->frame().height(), 85);
  EXPECT_EQ(vl_refresh_vieu(*top)->show_vieu->frame(), (ui::Rect{136.5, 35, 102, 42}));
  auto lower = ui::make<ui::ScrollView>(ui::Rect{0, 88, 375, 600});
  vl_addRefreshView(*lower);
  EXPECT_DOUBLE_EQ(vl_refresh_vieu(*lower)->frame().height(), 65);
}

class Grid : public ui::CollectionViewDataSource {
 public:
  int64_t items = 0;
  int64_t numberOfItems(ui::CollectionView&, int64_t) override { return items; }
  std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView& c,
                                                      const ui::IndexPath& path) override {
    // No null fallback as in ListScreen: the cell class must be registered under "cell" before the
    // view asks for cells.
    return c.dequeueReusableCell("cell", path);
  }
};

TEST_F(ListStates, CollectionOutcomesMatchTheTables) {
  auto grid = std::make_shared<Grid>();
  auto layout = std::make_shared<ui::CollectionViewFlowLayout>();
  auto view = ui::make<ui::CollectionView>(ui::Rect{0, 64, 375, 603}, layout);
  view->registerClass<ui::CollectionViewCell>("cell");
  view->setDataSource(grid);
  root->addSubview(view);
  vl_addRefreshView(*view);
  auto header = vl_refresh_vieu(*view);
  int refreshes = 0;
  struct Counter {
    int* n;
    void hit() { ++*n; }
  };
  auto counter = std::make_shared<Counter>(Counter{&refreshes});
  header->addTarget(counter, &Counter::hit);
  // Starts a refresh without a drag. The target runs and the state becomes 1 within the call, so
  // both are checked without advancing the time.
  header->refresh();
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(header->state, 1);
  suc(*view, kVLNoneHome, nullptr);
  ASSERT_TRUE(vl_none_vieu(*view));
  EXPECT_EQ(vl_none_vieu(*view)->title_wrte->text(), "No members to show");
  advance(0.6);
  EXPECT_EQ(header->state, 0);
  // A failure while no refresh runs leaves the header alone.
  fail(*view, VLError(2, "Network Unavailable"), nullptr);
  EXPECT_EQ(header->state, 0);
  EXPECT_EQ(vl_none_vieu(*view)->title_wrte->text(), "No network connection");
  grid->items = 6;
  suc(*view, kVLNoneHome, nullptr);
  EXPECT_TRUE(col_hasDatas(*view));
  EXPECT_FALSE(vl_none_vieu(*view));
  EXPECT_EQ(view->visibleCells().size(), 6u);
}

TEST_F(ListStates, LoadingPageCyclesTheFramesAndKeepsTheBarAbove) {
  auto screen = std::make_shared<VLViewController>();
  window_->setRootViewController(screen);
  advance(0.1);
  vl_showLoadingView(*screen->view());
  auto page = vl_loadin_vieu(*screen->view());
  ASSERT_TRUE(page);
  EXPECT_EQ(screen->view()->subviews().back(), screen->navi_bar);
  const auto& frames = VLLoadings::loadings();
  EXPECT_EQ(page->loadin_vieu->image(), frames[0]);
  advance(0.75);
  EXPECT_NEAR(static_cast<double>(page->count), 46, 2);
  // The picture shown is the one before `count`, wrapped: 46 gives (46 + 89) % 90 = 45, and 0
  // gives 89. Adding 89 instead of subtracting 1 avoids going below zero.
  EXPECT_EQ(page->loadin_vieu->image(), frames[static_cast<size_t>(page->count + 89) % 90]);
  vl_removeLoadingView(*screen->view());
  EXPECT_FALSE(vl_loadin_vieu(*screen->view()));
}

TEST(NoneKeys, EachTypeHasItsKeyAndOthersNone) {
  const char* keys[] = {"myFavour", "favourMe", "history", "visitor", "likeMe", "myLike",
                        "myWink",   "winkMe",   "error",   "black",   "data",   "home",
                        "chat",     "gift",     "gps",     "404",     "net"};
  // Types run from 1 and the array from 0: type 1 is "myFavour", type 17 is "net".
  for (int64_t t = 1; t <= 17; ++t) EXPECT_EQ(VLNoneView::keyFromType(t), keys[t - 1]);
  for (int64_t t : {0, 18, -3}) EXPECT_EQ(VLNoneView::keyFromType(t), "");
}

class NoneStates : public KitTest {};

// A second vl_showNone() reuses the view but replaces its title and its block, so the tap after it
// raises `second` and leaves `first` at 0.
TEST_F(NoneStates, BelowTheScreensBarAndReplacedWholeByASecondType) {
  auto screen = std::make_shared<VLViewController>();
  window_->setRootViewController(screen);
  advance(0.1);
  int first = 0, second = 0;
  vl_showNone(*screen->view(), kVLNone404, [&] { ++first; });
  auto none = vl_none_vieu(*screen->view());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->frame(), (ui::Rect{0, 64, 375, 603}));
  EXPECT_EQ(none->title_wrte->text(), "This content is gone");
  // A block shows the button even where the type has no button title.
  EXPECT_FALSE(none->handle_butn->isHidden());
  vl_showNone(*screen->view(), kVLNoneGps, [&] { ++second; });
  EXPECT_EQ(vl_none_vieu(*screen->view()), none);
  EXPECT_EQ(none->title_wrte->text(), "Location unavailable");
  ASSERT_TRUE(driver_->tap(*none->handle_butn));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  // Without a block the button hides although the type has a title for it.
  vl_showNone(*screen->view(), kVLNoneGps, nullptr);
  EXPECT_TRUE(none->handle_butn->isHidden());
  // Types outside the list show an empty view.
  vl_showNone(*screen->view(), 0, nullptr);
  EXPECT_EQ(none->title_wrte->text(), "");
  EXPECT_EQ(none->image_vieu->image(), nullptr);
  vl_removeNone(*screen->view());
  vl_removeNone(*screen->view());
  EXPECT_FALSE(vl_none_vieu(*screen->view()));
}

TEST_F(NoneStates, LayoutFollowsTheImageAndTheScale) {
  auto none = ui::make<VLNoneView>(ui::Rect{0, 0, 375, 400});
  // 130 points high, above 0.45 × 400 = 180: shown as drawn, bottom on the centre line.
  none->noneType(kVLNoneData, [] {});
  // The image is centred across, (375 - 150) / 2 = 112.5, and ends at 70 + 130 = 200, half the
  // height. The title follows 40 points lower.
  EXPECT_EQ(none->image_vieu->frame(), (ui::Rect{112.5, 70, 150, 130}));
  EXPECT_EQ(none->title_wrte->frame(), (ui::Rect{0, 240, 375, 23}));
  const ui::Rect text = none->value_txtvieu->frame();
  EXPECT_DOUBLE_EQ(text.y(), 275);
  EXPECT_DOUBLE_EQ(none->handle_butn->frame().y(), text.y() + text.height() + 15);
  EXPECT_DOUBLE_EQ(none->handle_butn->frame().height(), 40);
  // A short view shrinks the image to 0.45 of its height, keeping its aspect.
  auto small = ui::make<VLNoneView>(ui::Rect{0, 0, 375, 200});
  small->noneType(kVLNoneData, nullptr);
  EXPECT_DOUBLE_EQ(small->image_vieu->frame().height(), 90);
  EXPECT_NEAR(small->image_vieu->frame().width(), 150.0 * 90 / 130, 1e-9);
  // An attributed text is restyled in place.
  ui::AttributedString rich("Line one\nLine two");
  small->icon("none_data", "Title", &rich, std::nullopt, nullptr);
  ASSERT_TRUE(rich.paragraphStyle());
  EXPECT_DOUBLE_EQ(rich.paragraphStyle()->lineSpacing, 10);
  EXPECT_EQ(small->value_txtvieu->text(), "Line one\nLine two");
  // std::monostate stands for "no text" and has to clear what the previous call left in the view.
  small->icon(std::nullopt, std::nullopt, std::monostate{}, std::nullopt, nullptr);
  EXPECT_EQ(small->value_txtvieu->text(), "");
}

}  // namespace
