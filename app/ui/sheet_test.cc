// Sheets, pickers, the switch and the gender views driven by the touch driver.
#include <gtest/gtest.h>

#include <chrono>

#include "app/foundation/vl_date.h"
#include "app/ui/kit_test_env.h"
#include "app/ui/lable.h"
#include "app/ui/switch_view.h"
#include "app/ui/text_input.h"
#include "app/ui/use_view.h"
#include "platform/ui/image.h"

namespace {

// An owner as screens are: it shows a sheet, closes it from a tap outside and confirms.
class Owner : public std::enable_shared_from_this<Owner> {
 public:
  int closes = 0, confirms = 0;
  std::shared_ptr<VLUseView> sheet;
  // The count rises at once, but the sheet is removed and released only when its closing animation
  // ends. Needs a sheet to be shown, as the pointer is not checked.
  void close() {
    ++closes;
    // A closing animation still running does not keep the owner alive.
    std::weak_ptr<Owner> weak = shared_from_this();
    sheet->disappear([weak] {
      if (auto self = weak.lock()) {
        self->sheet->removeFromSuperview();
        self->sheet.reset();
      }
    });
  }
  void confirm() { ++confirms; }
  void flip() { flips++; }
  int flips = 0;
};

class Sheets : public KitTest {
 protected:
  // Shows `sheet` the way every owner does.
  void present(const std::shared_ptr<VLUseView>& sheet) {
    // The owner must hold the sheet before a tap can reach close, which works on this pointer.
    owner->sheet = sheet;
    sheet->accessory->show_wrte->setText("Height");
    window_->addSubview(sheet);
    sheet->animation();
    sheet->addTap(owner, &Owner::close);
    sheet->accessory->sure_butn->addTarget(owner, &Owner::confirm, ui::kTouchUpInside);
    // Lets the slide finish, so tests read settled frames.
    advance(0.3);
  }
  // Has to be a shared pointer, because close calls shared_from_this.
  std::shared_ptr<Owner> owner = std::make_shared<Owner>();
};

TEST_F(Sheets, SheetSlidesUpAndATapAboveItClosesItButNotATapOnIt) {
  auto sheet = ui::make<VLPickerView>(ui::Rect{10, 10, 10, 10});
  // The sheet ignores the small rectangle it was given and covers the whole window, so taps
  // outside the panel still land on it.
  EXPECT_EQ(sheet->frame(), (ui::Rect{0, 0, 375, 667}));
  sheet->setData_sources({"140 cm", "145 cm", "150 cm"});
  present(sheet);
  // The panel is 250 high and rests on the bottom edge: 667 - 250 = 417. The 50 of the bar and the
  // 200 of the picker fill it.
  EXPECT_EQ(sheet->takepics_vieu->frame(), (ui::Rect{0, 417, 375, 250}));
  EXPECT_EQ(sheet->accessory->frame(), (ui::Rect{0, 0, 375, 50}));
  EXPECT_EQ(sheet->picker->frame(), (ui::Rect{0, 50, 375, 200}));
  EXPECT_DOUBLE_EQ(sheet->takepics_vieu->layer().shadowOpacity(), 0.2);

  // One tap on the bar's title and one at y 600, inside the picker: both are on the panel, so
  // neither may close the sheet.
  ASSERT_TRUE(driver_->tap(*sheet->accessory->show_wrte));
  driver_->tapAt({187, 600});
  EXPECT_EQ(owner->closes, 0);
  ASSERT_TRUE(driver_->tap(*sheet->accessory->sure_butn));
  // Confirming only reports to the owner; closing is a separate step that the sheet does not take
  // by itself.
  EXPECT_EQ(owner->confirms, 1);
  EXPECT_EQ(owner->closes, 0);

  // At y 200 the tap is above the panel's top edge at 417.
  driver_->tapAt({187, 200});
  EXPECT_EQ(owner->closes, 1);
  // The frame takes its final value as soon as the animation starts, while the sheet stays in the
  // window until the completion runs.
  EXPECT_DOUBLE_EQ(sheet->takepics_vieu->frame().y(), 667);
  ASSERT_TRUE(sheet->superview());
  advance(0.3);
  EXPECT_FALSE(sheet->superview());
  EXPECT_FALSE(owner->sheet);
}

TEST_F(Sheets, RangeThePickedMinimumLimitsTheMaximumColumn) {
  auto sheet = ui::make<VLPickerRangeView>();
  std::vector<std::string> ages;
  // Gives 82 texts, 18 to 99.
  for (int a = 18; a <= 99; ++a) ages.push_back(std::to_string(a));
  sheet->setData_sources(ages);
  present(sheet);
  auto& picker = *sheet->picker;
  ASSERT_EQ(picker.numberOfComponents(), 2);
  // Each column has one row fewer than the texts: the minimum cannot be 99, as no maximum would be
  // left above it, and the maximum starts one above the minimum.
  EXPECT_EQ(picker.numberOfRows(0), 81);
  EXPECT_EQ(picker.titleFor(0, 0), "18");
  EXPECT_EQ(picker.titleFor(80, 0), "98");
  EXPECT_EQ(picker.numberOfRows(1), 81);
  // The member turns the left wheel to 30: the right column follows.
  picker.userSelect(12, 0);
  ASSERT_EQ(picker.titleFor(picker.selectedRow(0), 0), "30");
  // Row 12 is 30, so the right column keeps 82 - 12 - 1 = 69 rows, 31 to 99.
  EXPECT_EQ(picker.numberOfRows(1), 69);
  EXPECT_EQ(picker.titleFor(0, 1), "31");
  EXPECT_EQ(picker.titleFor(68, 1), "99");
  picker.userSelect(4, 1);
  // The right row counts from the text after the picked minimum, so its index in the full list is
  // s + t + 1: 12 + 4 + 1 = 17, which is 35.
  const int64_t s = picker.selectedRow(0), t = picker.selectedRow(1);
  EXPECT_EQ(ages[s], "30");
  EXPECT_EQ(ages[s + t + 1], "35");
  // Past the end there is nothing.
  EXPECT_FALSE(sheet->titleForRow(picker, 69, 1));
}

TEST_F(Sheets, RangeWithoutTextsOffersNothing) {
  auto sheet = ui::make<VLPickerRangeView>();
  present(sheet);
  // One row fewer than no texts would be -1; the count has to stop at 0.
  EXPECT_EQ(sheet->picker->numberOfRows(0), 0);
  EXPECT_EQ(sheet->picker->numberOfRows(1), 0);
}

TEST_F(Sheets, BirthdayWheelSpansEighteenToNinetyNineYearsAndAgeCountsTheDay) {
  // 13 December 2026, noon local time.
  const base::Calendar& calendar = VLDate::shared().getCalendar();
  // Noon keeps the date well away from a change of day.
  const double today = calendar.date({.year = 2026, .month = 12, .day = 13, .hour = 12});
  // The clock is set before the view is made, because the view takes today's date and its limits
  // from it.
  clock_.set_wall(base::WallTime(
      std::chrono::duration_cast<base::WallTime::duration>(std::chrono::duration<double>(today))));
  auto sheet = ui::make<VLBirthView>();
  present(sheet);
  EXPECT_EQ(sheet->year, 2026);
  EXPECT_EQ(sheet->month, 12);
  EXPECT_EQ(sheet->day, 13);
  auto ymd = [](double date) {
    int64_t y, m, d;
    VLDate::shared().parserDate(date, &y, &m, &d);
    return std::to_string(y) + "-" + std::to_string(m) + "-" + std::to_string(d);
  };
  // The limits are today's day and month, 18 and 99 years back: 2026 - 18 = 2008 and 2026 - 99 =
  // 1927.
  EXPECT_EQ(ymd(*sheet->picker->maximumDate()), "2008-12-13");
  EXPECT_EQ(ymd(*sheet->picker->minimumDate()), "1927-12-13");

  sheet->current(25);
  // Choosing an age moves the wheel to today's date that many years ago, which reads back as the
  // same age.
  EXPECT_EQ(ymd(sheet->picker->date()), "2001-12-13");
  EXPECT_EQ(sheet->accessory->show_wrte->text(), "25");
  EXPECT_EQ(sheet->getAge(), 25);

  // The cases lie around the birthday. Born on 20 December 2007, the person is still 18 on 13
  // December 2026; born on the 13th, they turn 19 that day.
  struct Case {
    int64_t y, m, d, age;
  } cases[] = {{2007, 12, 20, 18},
               {2007, 12, 13, 19},
               {2007, 12, 12, 19},
               {2000, 1, 1, 26},
               {2000, 12, 31, 25}};
  for (const auto& c : cases) {
    sheet->picker->setDate(calendar.date({.year = c.y, .month = c.m, .day = c.d}));
    EXPECT_EQ(sheet->getAge(), c.age) << c.y << "-" << c.m << "-" << c.d;
  }
  // A turn of the wheel by the member writes the age into the bar.
  auto wheel = sheet->picker->pickerView();
  sheet->picker->setDate(calendar.date({.year = 2000, .month = 6, .day = 15}));
  // The year is the last column of the wheel.
  const int64_t year_wheel = wheel->numberOfComponents() - 1;
  // One row up is one year earlier, 15 June 1999. That birthday has passed by December, so the age
  // is 27, not the 25 written earlier.
  wheel->userSelect(wheel->selectedRow(year_wheel) - 1, year_wheel);
  EXPECT_EQ(sheet->accessory->show_wrte->text(), std::to_string(sheet->getAge()));
  EXPECT_EQ(sheet->getAge(), 27);
}

TEST_F(Sheets, ChecklistShowsTheStoredSetAndTapsToggleBits) {
  auto sheet = ui::make<VLMultipartView>();
  ASSERT_TRUE(sheet->setData_sources({"Friends", "Dating", "Marriage", "Chat"}).ok());
  // Each row is one bit: 5 is 1 + 4, so rows 0 and 2 are ticked.
  sheet->setSelect_index(5);
  present(sheet);
  auto& table = *sheet->table_vieu;
  auto checked = [&](int64_t row) {
    return table.cellForRow({0, row})->accessoryType() == ui::CellAccessoryType::Checkmark;
  };
  EXPECT_TRUE(checked(0));
  EXPECT_FALSE(checked(1));
  EXPECT_TRUE(checked(2));
  EXPECT_DOUBLE_EQ(table.rectForRow({0, 1}).height(), 50);
  ASSERT_TRUE(driver_->tap(*table.cellForRow({0, 2})));
  // Tapping row 2 clears its bit, worth 4, and leaves 1.
  EXPECT_EQ(sheet->select_index, 1);
  EXPECT_FALSE(checked(2));
  // A tap on a row is on the sheet: the owner's close is not run.
  EXPECT_EQ(owner->closes, 0);
  // The top bit reads back negative, as the server stores it.
  sheet->setSelect_index(static_cast<int32_t>(0x80000000u));
  EXPECT_EQ(sheet->select_index, INT32_MIN);
}

TEST_F(Sheets, ChecklistRefusesMoreRowsThanItsBitsHold) {
  auto sheet = ui::make<VLMultipartView>();
  ASSERT_TRUE(sheet->setData_sources({"a", "b"}).ok());
  // The set is a 32-bit number, so the 33rd row would have no bit.
  std::vector<std::string> many(33, "x");
  auto status = sheet->setData_sources(many);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().domain.find("33"), std::string::npos);
  // A refused list leaves the earlier rows in place.
  EXPECT_EQ(sheet->data_sources.size(), 2u);
  EXPECT_TRUE(sheet->setData_sources(std::vector<std::string>(32, "y")).ok());
}

TEST_F(Sheets, SwitchFlipsOnlyThroughItsOwner) {
  auto row = ui::make<VLSwitch>(ui::Rect{0, 100, 375, 50});
  window_->addSubview(row);
  // The knob sits at the right edge, 375 - 51 = 324, and is centred in height: (50 - 31) / 2 =
  // 9.5.
  EXPECT_EQ(row->Switch->frame(), (ui::Rect{324, 9.5, 51, 31}));
  // The knob takes no touches itself, so a tap on it goes to the row and its owner.
  EXPECT_FALSE(row->Switch->isUserInteractionEnabled());
  // Without an owner's action a tap on the knob changes nothing.
  ASSERT_TRUE(driver_->tap(*row->Switch));
  EXPECT_FALSE(row->Switch->isOn());
  row->addTap(owner, &Owner::flip);
  ASSERT_TRUE(driver_->tap(*row->Switch));
  EXPECT_EQ(owner->flips, 1);
  // The owner's action here only counts, so the knob stays off until setOn is called.
  EXPECT_FALSE(row->Switch->isOn());
  row->Switch->setOn(true);
  EXPECT_TRUE(row->Switch->isOn());
}

TEST_F(Sheets, GenderRowPutsTheValueRightAfterTheTitle) {
  auto row = ui::make<VLSelectSexView>(ui::Rect{20, 100, 300, 40});
  row->title_wrte->setText("I am a");
  row->ti_butn->setTitle("Man", ui::kStateNormal);
  window_->addSubview(row);
  row->layoutIfNeeded();
  // The title's width depends on the text measurer, so the expected frames are built from the
  // measured value.
  const double w = row->title_wrte->frame().width();
  EXPECT_EQ(row->title_wrte->frame(), (ui::Rect{0, 0, w, 40}));
  EXPECT_EQ(row->ti_butn->frame(), (ui::Rect{w, 0, 85, 40}));
  EXPECT_EQ(row->line->frame(), (ui::Rect{w, 39, 80, 1}));
  ASSERT_TRUE(row->ti_butn->imageView()->image());
}

TEST_F(Sheets, GenderBadgeIsAPillOfFixedSizeColouredByGender) {
  auto badge = ui::make<VLSexView>(ui::Rect{50, 50, 200, 200});
  // The rectangle passed in has no effect on the frame; the radius of 6 is half the height of 12,
  // which makes the ends round.
  EXPECT_EQ(badge->frame(), (ui::Rect{0, 0, 26, 12}));
  EXPECT_DOUBLE_EQ(badge->layer().cornerRadius(), 6);
  EXPECT_TRUE(dynamic_cast<ui::GradientLayer*>(&badge->layer()));
  // Gender 0 looks the same as 2. The male case stands between the two, so one badge has to change
  // its picture and colour both ways.
  struct Case {
    int64_t gender, age;
    const char* image;
    uint32_t rgb;
  } cases[] = {{2, 30, "female", 0xFD74AE}, {1, 25, "male", 0x7AB4FF}, {0, 41, "female", 0xFD74AE}};
  for (const auto& c : cases) {
    badge->config(c.gender, c.age);
    EXPECT_EQ(badge->age_wrte->text(), std::to_string(c.age));
    EXPECT_EQ(badge->icons_vieu->image(), ui::Image::named(c.image));
    EXPECT_EQ(badge->backgroundColor(), ui::Color::rgb(c.rgb));
  }
}

}  // namespace
