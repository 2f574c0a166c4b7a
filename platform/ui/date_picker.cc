// Date pickers: calendar arithmetic behind month, day, year, hour and minute wheels.
#include "platform/ui/date_picker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/base/clock.h"

namespace ui {
namespace {

// Indexed from 0, while calendar months count from 1, so a month wheel's row is the month minus
// one.
constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};
constexpr int64_t kDefaultFirstYear = 1900;
constexpr int64_t kDefaultLastYear = 2100;

// Pads to two digits, so 5 becomes "05" and 42 stays "42".
std::string twoDigits(int64_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", static_cast<int>(v));
  return buf;
}

}  // namespace

DatePicker::DatePicker(const Rect& frame) : Control(frame) {
  // The picker starts at the current time cut to whole seconds: 1999 ms gives 1.
  date_ = std::floor(base::clock().now_ms() / 1000.0);
}

// The wheels are built here and not in the constructor because the data source and delegate links
// need a shared pointer to this object. They are handed over as weak pointers, since this object
// owns the picker and strong ones would form a cycle. Until this has run picker_ is null, which is
// why the setters and showDate() test it.
void DatePicker::didBecomeShared() {
  Control::didBecomeShared();
  picker_ = make<PickerView>(bounds());
  addSubview(picker_);
  auto me = std::static_pointer_cast<DatePicker>(self());
  picker_->setDataSource(std::weak_ptr<PickerViewDataSource>(me));
  picker_->setDelegate(std::weak_ptr<PickerViewDelegate>(me));
  showDate();
}

// The position in this list is the component index the picker view uses. Counting, titling,
// selecting and reading wheels all look it up here, so reordering one mode's list needs no change
// elsewhere.
std::vector<DatePicker::Wheel> DatePicker::wheels() const {
  switch (mode_) {
    case DatePickerMode::Date:
      return {Wheel::Month, Wheel::Day, Wheel::Year};
    case DatePickerMode::Time:
    case DatePickerMode::CountDownTimer:
      return {Wheel::Hour, Wheel::Minute};
    case DatePickerMode::DateAndTime:
      return {Wheel::Month, Wheel::Day, Wheel::Year, Wheel::Hour, Wheel::Minute};
  }
  return {};
}

// Row 0 of the year wheel. Titles, selected rows and picked rows are all offsets from this year,
// so they must use the same value.
int64_t DatePicker::firstYear() const {
  return min_ ? calendar_.components(*min_).year : kDefaultFirstYear;
}
// Never falls below the first year while no maximum is set: a minimum in 2150 gives 2150 for both
// ends and a year wheel of one row.
int64_t DatePicker::lastYear() const {
  return max_ ? calendar_.components(*max_).year : std::max(kDefaultLastYear, firstYear());
}

void DatePicker::setDatePickerMode(DatePickerMode m) {
  mode_ = m;
  if (picker_) picker_->reloadAllComponents();
  showDate();
}

// Both limits are inclusive. The order of the two tests doesn't matter as long as the minimum is
// not above the maximum, which the two limit setters ensure.
double DatePicker::clamp(double d) const {
  if (min_ && d < *min_) d = *min_;
  if (max_ && d > *max_) d = *max_;
  return d;
}

void DatePicker::setDate(double seconds, bool /*animated*/) {
  date_ = clamp(seconds);
  showDate();
}

void DatePicker::setMinimumDate(std::optional<double> d) {
  min_ = d;
  // The limit set last wins and drags the other along. With limits 100 and 200, a new minimum of
  // 300 makes both 300, and the date is then clamped to 300.
  if (min_ && max_ && *max_ < *min_) max_ = min_;
  date_ = clamp(date_);
  if (picker_) picker_->reloadAllComponents();
  showDate();
}

void DatePicker::setMaximumDate(std::optional<double> d) {
  max_ = d;
  // The mirror case: with limits 100 and 200, a new maximum of 50 lowers the minimum to 50 too.
  if (min_ && max_ && *max_ < *min_) min_ = max_;
  date_ = clamp(date_);
  if (picker_) picker_->reloadAllComponents();
  showDate();
}

void DatePicker::setCountDownDuration(double seconds) {
  // Rounds down to a whole minute, then keeps the value between 00:01 and 23:59, the largest the
  // two wheels can show. So 90 becomes 60, 0 becomes 60 and 100000 becomes 86340.
  countdown_ = std::clamp(std::floor(seconds / 60) * 60, 60.0, 23 * 3600.0 + 59 * 60);
  showDate();
}

void DatePicker::showDate() {
  if (!picker_) return;
  // Reloading comes before selecting because the number of day rows depends on the month now held
  // in date_, and year rows on the limits.
  picker_->reloadAllComponents();
  auto c = calendar_.components(date_);
  auto list = wheels();
  for (size_t i = 0; i < list.size(); ++i) {
    int64_t row = 0;
    switch (list[i]) {
      case Wheel::Month:
        row = c.month - 1;
        break;
      case Wheel::Day:
        row = c.day - 1;
        break;
      case Wheel::Year:
        row = c.year - firstYear();
        break;
      case Wheel::Hour:
        // A count-down of 5400 seconds selects hour row 5400 / 3600 = 1 and minute row 5400 / 60 %
        // 60 = 30.
        row = mode_ == DatePickerMode::CountDownTimer ? static_cast<int64_t>(countdown_) / 3600
                                                      : c.hour;
        break;
      case Wheel::Minute:
        row = mode_ == DatePickerMode::CountDownTimer ? static_cast<int64_t>(countdown_) / 60 % 60
                                                      : c.minute;
        break;
    }
    picker_->selectRow(row, static_cast<int64_t>(i));
  }
}

int64_t DatePicker::numberOfComponents(PickerView&) {
  return static_cast<int64_t>(wheels().size());
}

int64_t DatePicker::numberOfRows(PickerView&, int64_t component) {
  auto list = wheels();
  if (component < 0 || component >= static_cast<int64_t>(list.size())) return 0;
  switch (list[component]) {
    case Wheel::Month:
      return 12;
    case Wheel::Day:
      return calendar_.days_in_month_of(date_);
    case Wheel::Year:
      // Both end years have a row: 1900 to 2100 makes 201.
      return lastYear() - firstYear() + 1;
    case Wheel::Hour:
      return 24;
    case Wheel::Minute:
      return 60;
  }
  return 0;
}

std::optional<std::string> DatePicker::titleForRow(PickerView&, int64_t row, int64_t component) {
  auto list = wheels();
  if (component < 0 || component >= static_cast<int64_t>(list.size())) return std::nullopt;
  switch (list[component]) {
    case Wheel::Month:
      return row >= 0 && row < 12 ? std::optional<std::string>(kMonths[row]) : std::nullopt;
    case Wheel::Day:
      return std::to_string(row + 1);
    case Wheel::Year:
      return std::to_string(firstYear() + row);
    case Wheel::Hour:
      return std::to_string(row);
    case Wheel::Minute:
      return twoDigits(row);
  }
  return std::nullopt;
}

void DatePicker::didSelectRow(PickerView&, int64_t row, int64_t component) {
  auto list = wheels();
  if (component < 0 || component >= static_cast<int64_t>(list.size())) return;
  if (mode_ == DatePickerMode::CountDownTimer) {
    // The wheel that was turned supplies its row; the other part is taken from the current
    // duration. Turning the hour wheel to 2 at 5400 seconds keeps 30 minutes and gives 9000.
    // Choosing 0 hours and 0 minutes is raised to 60 seconds, and the minute wheel moves to row 1.
    double h = list[component] == Wheel::Hour ? row : std::floor(countdown_ / 3600);
    double m = list[component] == Wheel::Minute ? row : std::fmod(std::floor(countdown_ / 60), 60);
    setCountDownDuration(h * 3600 + m * 60);
    sendActionsForControlEvents(kValueChanged);
    return;
  }
  auto c = calendar_.components(date_);
  switch (list[component]) {
    case Wheel::Month:
      c.month = row + 1;
      break;
    case Wheel::Day:
      c.day = row + 1;
      break;
    case Wheel::Year:
      c.year = firstYear() + row;
      break;
    case Wheel::Hour:
      c.hour = row;
      break;
    case Wheel::Minute:
      c.minute = row;
      break;
  }
  // 31 January → February keeps the last day of February rather than spilling into March.
  c.day = std::min<int64_t>(c.day, base::Calendar::days_in_month(c.year, c.month));
  // A pick outside the limits is pulled back to the nearest one, and showDate() then turns the
  // wheels to the date really held. The event goes last so that its handlers read the final date.
  date_ = clamp(calendar_.date(c));
  showDate();
  sendActionsForControlEvents(kValueChanged);
}

void DatePicker::layoutSubviews() { picker_->setFrame(bounds()); }

}  // namespace ui
