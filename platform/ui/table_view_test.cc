// Table views: reuse while scrolling, heights per reload, selection, row updates and swipes.
#include "platform/ui/table_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/internal/test_env.h"

namespace ui {
namespace {

// Checks the table view by feeding it a scripted data source and reading back its cells, geometry
// and recorded calls. One object plays both data source and delegate: a test changes its rows,
// heights or actions, then calls reloadData or a row update so that the table takes the change in.
// Touches come from a simulated driver, and advance moves test time on where scrolling or an
// animation has to settle. Most numbers rest on a table 440 points high with rows of 44, so ten
// rows fill the view.
class Rows : public TableViewDataSource, public TableViewDelegate {
 public:
  std::vector<std::vector<std::string>> sections{{}};
  std::map<IndexPath, double> heights;
  bool editable = true;
  std::optional<SwipeActionsConfiguration> custom;
  std::vector<IndexPath> committed, selected, deselected;
  int height_asks = 0;
  int created = 0;
  bool nil_cell = false;

  int64_t numberOfSections(TableView&) override { return sections.size(); }
  int64_t numberOfRows(TableView&, int64_t s) override { return sections[s].size(); }
  // Tries the pool first and makes a cell only when that gives nothing, so `created` counts the
  // cells the pool could not supply. Once a test registers a class for "cell", the table makes the
  // cells itself and `created` stays at 0.
  std::shared_ptr<TableViewCell> cellForRow(TableView& t, const IndexPath& p) override {
    if (nil_cell) return nullptr;
    auto cell = t.dequeueReusableCell("cell");
    if (!cell) {
      cell = make<TableViewCell>(CellStyle::Default, "cell");
      ++created;
    }
    // Set on every call, because a pooled cell still carries the text of the row it showed before.
    cell->textLabel()->setText(sections[p.section][p.row]);
    return cell;
  }
  bool canEditRow(TableView&, const IndexPath&) override { return editable; }
  // The data loses the row before deleteRows is called, since the table compares its new count
  // with the data source: 20 rows less one path must equal the 19 now reported.
  void commitEditingStyle(TableView& t, CellEditingStyle style, const IndexPath& p) override {
    if (style != CellEditingStyle::Delete) return;
    committed.push_back(p);
    sections[p.section].erase(sections[p.section].begin() + p.row);
    t.deleteRows({p}, RowAnimation::Fade);
  }
  std::optional<double> heightForRow(TableView&, const IndexPath& p) override {
    ++height_asks;
    auto it = heights.find(p);
    if (it == heights.end()) return std::nullopt;
    return it->second;
  }
  void didSelectRow(TableView&, const IndexPath& p) override { selected.push_back(p); }
  void didDeselectRow(TableView&, const IndexPath& p) override { deselected.push_back(p); }
  std::optional<SwipeActionsConfiguration> trailingSwipeActions(TableView&,
                                                                const IndexPath&) override {
    // Left unset, this is nullopt and the row offers the standard delete action.
    return custom;
  }
};

// The number in each text is the row's index when the data was made, so a text read later tells
// which data row a cell shows, even after rows have moved.
std::vector<std::string> numbered(int n, const std::string& prefix = "Row ") {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

class TableViewTest : public testing::UiTest {
 protected:
  // Nothing is loaded here; tests adjust `rows` first and then call reloadData themselves.
  TableViewTest() {
    table = make<TableView>(Rect{0, 0, 375, 440});
    rows->sections = {numbered(20)};
    table->setDataSource(rows);
    table->setDelegate(rows);
    window_->addSubview(table);
  }
  std::vector<std::string> visibleTexts() {
    std::vector<std::string> out;
    for (const auto& c : table->visibleCells()) out.push_back(c->textLabel()->text());
    return out;
  }
  std::shared_ptr<TableView> table;
  // The table holds its data source and delegate only weakly, so this pointer keeps them alive for
  // the whole test.
  std::shared_ptr<Rows> rows = std::make_shared<Rows>();
};

TEST_F(TableViewTest, ThousandRowsReuseAHandfulOfCellsWhileScrolling) {
  rows->sections = {numbered(1000)};
  table->reloadData();
  EXPECT_EQ(table->contentSize().height, 44000);
  EXPECT_EQ(table->visibleCells().size(), 10u);
  for (int i = 0; i < 30; ++i) {
    // Thirty drags of 300 points make 9000 points of finger travel; the bound of 8000 below leaves
    // room for travel that does not turn into scrolling.
    driver_->drag(*table, {0, -300}, 1500, /*holdBeforeLift=*/true);
    advance(0.5);
  }
  EXPECT_GT(table->contentOffset().y, 8000);
  // Every visible cell shows its own row.
  for (const auto& path : table->indexPathsForVisibleRows()) {
    EXPECT_EQ(table->cellForRow(path)->textLabel()->text(), "Row " + std::to_string(path.row));
    EXPECT_EQ(table->cellForRow(path)->frame(), table->rectForRow(path));
  }
  // The rows in view plus the one or two that slide in within a frame, never one per row.
  EXPECT_LE(rows->created, 12);
  // Ten rows of 44 points fill the 440 point view, so fewer than ten cells could not cover it.
  EXPECT_GE(rows->created, 10);
}

TEST_F(TableViewTest, PooledCellsAreHandedOutBeforeNewOnesAreMade) {
  // With a factory registered, the table makes the cells, so the count is read from cellsCreated
  // and not from `created`.
  table->registerClass<TableViewCell>("cell");
  rows->sections = {numbered(200)};
  table->reloadData();
  size_t first = table->cellsCreated();
  EXPECT_EQ(first, 10u);
  // Row 90 starts at 90 * 44 = 3960, so none of the first ten rows stays in view. The count holds
  // only if their cells reach the pool before the new rows ask for theirs.
  table->setContentOffset({0, 3960});
  table->layoutIfNeeded();
  EXPECT_EQ(table->cellsCreated(), first);
  EXPECT_EQ(visibleTexts().front(), "Row 90");
}

TEST_F(TableViewTest, HeightsAreAskedAgainOnEachReload) {
  rows->heights[{0, 0}] = 100;
  table->reloadData();
  // Row 1 has no entry in `heights`, so it gets the table's own 44 points and starts where the 100
  // points of row 0 end.
  EXPECT_EQ(table->rectForRow({0, 1}), (Rect{0, 100, 375, 44}));
  rows->heights[{0, 0}] = 10;
  rows->heights[{0, 1}] = 60;
  table->reloadData();
  EXPECT_EQ(table->rectForRow({0, 1}), (Rect{0, 10, 375, 60}));
  EXPECT_EQ(table->contentSize().height, 10 + 60 + 18 * 44);
}

TEST_F(TableViewTest, HeadersFootersAndTableViewsTakeTheirPlaces) {
  class Sectioned : public Rows {
   public:
    std::optional<double> heightForHeader(TableView&, int64_t) override { return 30; }
    std::optional<double> heightForFooter(TableView&, int64_t s) override {
      // An explicit 0 counts as an answer; nullopt would fall back to the table's own footer
      // height.
      return s == 0 ? 10 : 0;
    }
    std::shared_ptr<View> viewForHeader(TableView&, int64_t s) override {
      auto v = make<Label>();
      v->setText("Section " + std::to_string(s));
      return v;
    }
  };
  auto sectioned = std::make_shared<Sectioned>();
  sectioned->sections = {numbered(2), numbered(3, "B")};
  table->setDataSource(sectioned);
  table->setDelegate(sectioned);
  // Only the height of 50 matters: the table stretches the view from 10 to its own width of 375.
  table->setTableHeaderView(make<View>(Rect{0, 0, 10, 50}));
  table->reloadData();
  EXPECT_EQ(table->rectForHeader(0), (Rect{0, 50, 375, 30}));
  EXPECT_EQ(table->rectForRow({0, 0}), (Rect{0, 80, 375, 44}));
  // Rows start at 50 + 30 = 80, and two of them end at 80 + 88 = 168. The footer's 10 points then
  // put the next header at 178.
  EXPECT_EQ(table->rectForFooter(0), (Rect{0, 168, 375, 10}));
  EXPECT_EQ(table->rectForHeader(1), (Rect{0, 178, 375, 30}));
  EXPECT_EQ(table->contentSize().height, 178 + 30 + 3 * 44);
  auto header = std::dynamic_pointer_cast<Label>(table->headerView(1));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->text(), "Section 1");
  EXPECT_EQ(header->frame(), table->rectForHeader(1));
  EXPECT_EQ(table->tableHeaderView()->frame(), (Rect{0, 0, 375, 50}));
}

TEST_F(TableViewTest, TapSelectsARowAndTellsTheDelegateOfTheSwitch) {
  table->reloadData();
  ASSERT_TRUE(driver_->tap(table->cellForRow({0, 2})));
  EXPECT_EQ(rows->selected, (std::vector<IndexPath>{IndexPath{0, 2}}));
  EXPECT_TRUE(table->cellForRow({0, 2})->isSelected());
  // Multiple selection is off by default, so choosing row 4 has to drop row 2 and report it.
  ASSERT_TRUE(driver_->tap(table->cellForRow({0, 4})));
  EXPECT_EQ(rows->deselected, (std::vector<IndexPath>{IndexPath{0, 2}}));
  EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 4}));
  EXPECT_FALSE(table->cellForRow({0, 2})->isSelected());
  table->deselectRow({0, 4}, true);
  EXPECT_FALSE(table->indexPathForSelectedRow());
}

TEST_F(TableViewTest, DraggingTheListSelectsNothing) {
  table->reloadData();
  driver_->drag(*table->cellForRow({0, 3}), {0, -100}, 600, true);
  EXPECT_TRUE(rows->selected.empty());
  // Row 5 starts at 220 and a scroll of at most 100 points leaves it in view, so its cell can be
  // read here.
  EXPECT_FALSE(table->cellForRow({0, 5})->isHighlighted());
}

TEST_F(TableViewTest, SwipeDeleteCommitsTheSwipedRow) {
  table->reloadData();
  ASSERT_TRUE(driver_->swipeRow(*table, {0, 3}, 60));
  // A short swipe opens the row: its delete button sits behind it.
  ASSERT_EQ(table->swipedRow(), (IndexPath{0, 3}));
  auto cell = table->cellForRow({0, 3});
  ASSERT_EQ(cell->actionButtons().size(), 1u);
  EXPECT_EQ(cell->actionButtons()[0]->currentTitle(), "Delete");
  // That makes 75 points, more than the 60 swiped: an opened row settles at the full width of its
  // buttons.
  EXPECT_EQ(cell->swipeOffset(), 6 * 7.5 + 30);  // the title's width and its padding
  ASSERT_TRUE(driver_->tap(driver_->findByText("Delete")));
  // Checked before any time passes, as the commit must come with the tap and not after the
  // animation.
  EXPECT_EQ(rows->committed, (std::vector<IndexPath>{IndexPath{0, 3}}));
  advance(0.5);
  EXPECT_EQ(table->numberOfRows(0), 19);
  // The old row 4 has moved up into index 3.
  EXPECT_EQ(table->cellForRow({0, 3})->textLabel()->text(), "Row 4");
  EXPECT_FALSE(table->swipedRow());
}

TEST_F(TableViewTest, FullSwipePerformsTheFirstCustomAction) {
  std::vector<std::string> done;
  auto archive =
      ContextualAction::make(ContextualAction::Style::Normal, "Archive",
                             [&](ContextualAction& a, View&, std::function<void(bool)> completion) {
                               done.push_back(a.title());
                               // Called from within the handler, so the row is already closed when
                               // the checks below run, without advancing time.
                               completion(true);
                             });
  archive->setBackgroundColor(Color::rgb(0x3389E2));
  // Has no handler, so an entry in `done` can come only from the first action.
  auto mute = ContextualAction::make(ContextualAction::Style::Normal, "Mute", nullptr);
  rows->custom = SwipeActionsConfiguration{{archive, mute}, true};
  table->reloadData();
  ASSERT_TRUE(driver_->swipeRow(*table, {0, 1}, 300));
  EXPECT_EQ(done, std::vector<std::string>{"Archive"});
  // Custom actions take the place of the standard delete, so commitEditingStyle is not called.
  EXPECT_TRUE(rows->committed.empty());
  EXPECT_FALSE(table->swipedRow());
  EXPECT_EQ(table->cellForRow({0, 1})->swipeOffset(), 0);
}

TEST_F(TableViewTest, RowsThatCannotBeEditedDoNotSwipe) {
  rows->editable = false;
  table->reloadData();
  // The same 300 points perform an action in the full swipe test; here canEditRow alone makes the
  // difference.
  driver_->swipeRow(*table, {0, 1}, 300);
  EXPECT_FALSE(table->swipedRow());
  EXPECT_TRUE(rows->committed.empty());
  EXPECT_EQ(table->cellForRow({0, 1})->swipeOffset(), 0);
}

TEST_F(TableViewTest, InsertedRowsFadeInAndPushTheOthersDown) {
  table->reloadData();
  rows->sections[0].insert(rows->sections[0].begin() + 1, "New");
  // The path is the row's index after the insertion, and the data already holds it: 20 rows plus
  // one path match the 21 reported.
  table->insertRows({{0, 1}}, RowAnimation::Fade);
  auto cell = table->cellForRow({0, 1});
  EXPECT_EQ(cell->textLabel()->text(), "New");
  // The view's own alpha is at its final value at once; the fade runs as an animation on the
  // layer.
  EXPECT_EQ(cell->alpha(), 1);
  EXPECT_TRUE(cell->layer().animationForKey("opacity") != nullptr ||
              !cell->layer().animationKeys().empty());
  EXPECT_EQ(table->cellForRow({0, 2})->textLabel()->text(), "Row 1");
  // Row 2 already has its final frame, 2 * 44 = 88, though no time has passed.
  EXPECT_EQ(table->cellForRow({0, 2})->frame().y(), 88);
}

TEST_F(TableViewTest, UpdateThatDoesNotMatchTheDataReloadsEverything) {
  table->reloadData();
  rows->sections[0].push_back("Extra");
  // A deletion from 20 rows should leave 19, but the data source reports 21. Had the table trusted
  // the call, "Row 1" would now be in front.
  table->deleteRows({{0, 0}}, RowAnimation::Fade);  // the data grew: not a deletion
  EXPECT_EQ(table->numberOfRows(0), 21);
  EXPECT_EQ(visibleTexts().front(), "Row 0");
}

TEST_F(TableViewTest, ReloadedRowIsAskedForAgain) {
  table->reloadData();
  rows->sections[0][2] = "Changed";
  table->reloadRows({{0, 2}}, RowAnimation::None);
  EXPECT_EQ(table->cellForRow({0, 2})->textLabel()->text(), "Changed");
}

TEST_F(TableViewTest, DefaultCellShowsCheckmarkAndSelectionStyle) {
  auto cell = make<TableViewCell>(CellStyle::Default, "cell");
  cell->setAccessoryType(CellAccessoryType::Checkmark);
  ASSERT_TRUE(cell->accessoryView());
  // The accessory's drawing is a named sublayer; at() throws if there is none, which fails the
  // test instead of reading past the end.
  EXPECT_EQ(cell->accessoryView()->layer().sublayers().at(0)->name(), "checkmark");
  cell->setAccessoryType(CellAccessoryType::None);
  EXPECT_FALSE(cell->accessoryView());
  cell->setSelectionStyle(CellSelectionStyle::None);
  cell->setSelected(true);
  EXPECT_TRUE(cell->selectedBackgroundView()->isHidden());
  // The cell is still selected, so changing the style alone must bring the background back, with
  // no second setSelected.
  cell->setSelectionStyle(CellSelectionStyle::Default);
  EXPECT_FALSE(cell->selectedBackgroundView()->isHidden());
}

TEST_F(TableViewTest, DataSourceWithoutACellGetsAnEmptyRow) {
  rows->nil_cell = true;
  table->reloadData();
  // Rows without a cell from the data source still count as visible, so the table has to put a
  // cell of its own in each.
  EXPECT_EQ(table->visibleCells().size(), 10u);
}

}  // namespace
}  // namespace ui
