// Picker views and date pickers: rows, titles, selection by code, drag and tap.
#include "platform/ui/picker_view.h"

#include <gtest/gtest.h>

#include "platform/ui/date_picker.h"
#include "platform/ui/internal/test_env.h"

namespace ui {
namespace {

// A range picker: the right column offers the values after the left one's choice.
class Range : public PickerViewDataSource, public PickerViewDelegate {
 public:
  std::vector<std::string> texts;
  std::vector<std::pair<int64_t, int64_t>> picks;
  int64_t numberOfComponents(PickerView&) override { return 2; }
  // The left column leaves out the last text so that each choice has a successor. With 82 texts
  // and left row 12, the right column has 82 - 12 - 1 = 69 rows. A left selection of -1 counts as
  // 0.
  int64_t numberOfRows(PickerView& p, int64_t c) override {
    int64_t n = texts.size();
    if (c == 0) return std::max<int64_t>(0, n - 1);
    return std::max<int64_t>(0, n - std::max<int64_t>(0, p.selectedRow(0)) - 1);
  }
  std::optional<std::string> titleForRow(PickerView& p, int64_t r, int64_t c) override {
    // Right rows start just after the left choice: left row 12 and right row 0 give index 13,
    // which is "31".
    size_t i = c == 0 ? r : std::max<int64_t>(0, p.selectedRow(0)) + r + 1;
    if (i >= texts.size()) return std::nullopt;
    return texts[i];
  }
  std::optional<double> rowHeightForComponent(PickerView&, int64_t) override { return 40; }
  void didSelectRow(PickerView& p, int64_t r, int64_t c) override {
    picks.push_back({r, c});
    // Only a left pick changes what the right column offers, so only that one reloads it.
    if (c == 0) p.reloadComponent(1);
  }
};

class PickerTest : public testing::UiTest {
 protected:
  // Ages 18 to 99 make 82 texts. The frame puts the picker's middle at window y 500, which the
  // gesture tests count from.
  PickerTest() {
    for (int age = 18; age <= 99; ++age) range->texts.push_back(std::to_string(age));
    picker = make<PickerView>(Rect{0, 400, 375, 200});
    window_->addSubview(picker);
    picker->setDataSource(range);
    picker->setDelegate(range);
  }
  // The picker keeps only weak pointers to its sources, so the fixture must own this object.
  std::shared_ptr<Range> range = std::make_shared<Range>();
  std::shared_ptr<PickerView> picker;
};

TEST_F(PickerTest, ComponentsRowsAndTitlesComeFromTheSources) {
  EXPECT_EQ(picker->numberOfComponents(), 2);
  EXPECT_EQ(picker->numberOfRows(0), 81);
  EXPECT_EQ(picker->titleFor(0, 0), "18");
  EXPECT_EQ(picker->titleFor(80, 0), "98");
  EXPECT_EQ(picker->rowHeight(0), 40);
}

TEST_F(PickerTest, SelectionInTheLeftColumnReloadsTheRight) {
  picker->userSelect(12, 0);  // 30
  EXPECT_EQ(picker->selectedRow(0), 12);
  EXPECT_EQ(picker->numberOfRows(1), 69);
  EXPECT_EQ(picker->titleFor(0, 1), "31");
  // The last right row is index 12 + 68 + 1 = 81, the final text.
  EXPECT_EQ(picker->titleFor(68, 1), "99");
  EXPECT_EQ(range->picks, (std::vector<std::pair<int64_t, int64_t>>{{12, 0}}));
  // Code selections are clamped and not reported.
  picker->selectRow(500, 1);
  EXPECT_EQ(picker->selectedRow(1), 68);
  EXPECT_EQ(range->picks.size(), 1u);
}

TEST_F(PickerTest, DraggingAWheelTurnsItByWholeRows) {
  Rect left = picker->rectForComponent(0);
  EXPECT_EQ(left, (Rect{0, 0, 187.5, 200}));
  // 120 points up over 40-point rows is three rows, and x 90 lies in the left column, which ends
  // at 187.5.
  driver_->pan({{90, 500}, {90, 380}}, 300);  // three rows up
  EXPECT_EQ(picker->selectedRow(0), 3);
  EXPECT_EQ(range->picks.back(), (std::pair<int64_t, int64_t>{3, 0}));
  // The wheel shows the chosen row in the middle.
  auto labels = picker->visibleLabels(0);
  // The middle row's label starts at 200 / 2 - 40 / 2 = 80.
  auto middle = std::find_if(labels.begin(), labels.end(),
                             [](const auto& l) { return l->frame().y() == 80; });
  ASSERT_NE(middle, labels.end());
  EXPECT_EQ((*middle)->text(), "21");
}

TEST_F(PickerTest, TappingARowBelowTheSelectionPicksIt) {
  // Window y 540 is 140 inside the picker, and (140 - 80) / 40 rounds down to an offset of 1.
  driver_->tapAt({90, 500 + 40});  // one row below the middle of the left wheel
  EXPECT_EQ(picker->selectedRow(0), 1);
}

class DatePickerTest : public testing::UiTest {
 protected:
  // A fixed zone keeps the expected dates the same on any machine; the destructor clears the
  // setting so it does not outlast the test.
  DatePickerTest() { base::TimeZone::set_current(base::TimeZone::utc()); }
  ~DatePickerTest() override { base::TimeZone::set_current(std::nullopt); }
  double day(int64_t y, int64_t m, int64_t d) {
    base::DateComponents c;
    c.year = y;
    c.month = m;
    c.day = d;
    return base::Calendar().date(c);
  }
};

TEST_F(DatePickerTest, DateModeStaysWithinItsLimitsAndReportsMemberChanges) {
  auto p = make<DatePicker>(Rect{0, 400, 375, 200});
  window_->addSubview(p);
  p->setDatePickerMode(DatePickerMode::Date);
  p->setPreferredDatePickerStyle(DatePickerStyle::Wheels);
  p->setMinimumDate(day(1927, 12, 13));
  p->setMaximumDate(day(2008, 12, 13));
  p->setDate(day(2001, 12, 13));
  int changes = 0;
  p->addAction([&](Control&) { ++changes; }, kValueChanged);
  auto wheel = p->pickerView();
  EXPECT_EQ(wheel->numberOfComponents(), 3);
  // Both limit years count, giving 82 rows, where row i stands for 1927 + i.
  EXPECT_EQ(wheel->numberOfRows(2), 2008 - 1927 + 1);
  EXPECT_EQ(wheel->titleFor(wheel->selectedRow(0), 0), "December");
  EXPECT_EQ(wheel->titleFor(wheel->selectedRow(2), 2), "2001");
  // Setting limits and dates from code must not fire the value-changed action.
  EXPECT_EQ(changes, 0);

  // Row 83 is past the last row, 81, so the wheel settles on 2008.
  wheel->userSelect(2010 - 1927, 2);  // past the maximum: clamped
  EXPECT_EQ(p->date(), day(2008, 12, 13));
  EXPECT_EQ(changes, 1);
  p->setDate(day(2007, 1, 31));
  // Row 1 is February. The 31st does not exist there, so the day falls back to 28, as 2007 is not
  // a leap year.
  wheel->userSelect(1, 0);  // February keeps its own last day
  EXPECT_EQ(p->date(), day(2007, 2, 28));
  // A date set from code is also held to the limits, here raised to the minimum.
  p->setDate(day(1800, 1, 1));
  EXPECT_EQ(p->date(), day(1927, 12, 13));
}

TEST_F(DatePickerTest, CountDownKeepsWholeMinutes) {
  auto p = make<DatePicker>();
  p->setDatePickerMode(DatePickerMode::CountDownTimer);
  // 3725 seconds is 62 minutes and 5 seconds; the 5 seconds are dropped.
  p->setCountDownDuration(3725);
  EXPECT_EQ(p->countDownDuration(), 3720);
  // Component 1 holds the minutes, so the hour stays and the total becomes 3600 + 1800 seconds.
  p->pickerView()->userSelect(30, 1);
  EXPECT_EQ(p->countDownDuration(), 3600 + 30 * 60);
}

}  // namespace
}  // namespace ui
