// Date pickers: wheels of months, days and years (date mode), hours and minutes (time mode),
// both (date and time), or hours and minutes of a count-down, within optional minimum and
// maximum dates. A member's turn of a wheel sends value-changed; dates set by code do not.
// Dates are seconds since 1970, in the calendar's (the current) time zone for the wheels.
#pragma once

#include <optional>

#include "platform/base/date.h"
#include "platform/ui/control.h"
#include "platform/ui/picker_view.h"

namespace ui {

enum class DatePickerMode { Time, Date, DateAndTime, CountDownTimer };
enum class DatePickerStyle { Automatic, Wheels, Compact, Inline };

class DatePicker : public Control, public PickerViewDataSource, public PickerViewDelegate {
 public:
  explicit DatePicker(const Rect& frame = {});

  DatePickerMode datePickerMode() const { return mode_; }
  void setDatePickerMode(DatePickerMode m);
  DatePickerStyle preferredDatePickerStyle() const { return style_; }
  void setPreferredDatePickerStyle(DatePickerStyle s) { style_ = s; }
  // The style shown: wheels for automatic, as the wheels are the only one drawn.
  DatePickerStyle datePickerStyle() const { return DatePickerStyle::Wheels; }

  double date() const { return date_; }
  // Kept within the minimum and maximum.
  void setDate(double seconds, bool animated = false);
  std::optional<double> minimumDate() const { return min_; }
  void setMinimumDate(std::optional<double> d);
  std::optional<double> maximumDate() const { return max_; }
  void setMaximumDate(std::optional<double> d);
  // Seconds, for the count-down mode (a whole number of minutes).
  double countDownDuration() const { return countdown_; }
  void setCountDownDuration(double seconds);
  const base::Calendar& calendar() const { return calendar_; }

  const std::shared_ptr<PickerView>& pickerView() const { return picker_; }
  void layoutSubviews() override;

  // Wheels.
  int64_t numberOfComponents(PickerView& p) override;
  int64_t numberOfRows(PickerView& p, int64_t component) override;
  std::optional<std::string> titleForRow(PickerView& p, int64_t row, int64_t component) override;
  void didSelectRow(PickerView& p, int64_t row, int64_t component) override;

 protected:
  void didBecomeShared() override;

 private:
  enum class Wheel { Month, Day, Year, Hour, Minute };
  std::vector<Wheel> wheels() const;
  int64_t firstYear() const;
  int64_t lastYear() const;
  void showDate();
  double clamp(double d) const;

  DatePickerMode mode_ = DatePickerMode::DateAndTime;
  DatePickerStyle style_ = DatePickerStyle::Automatic;
  double date_ = 0;
  std::optional<double> min_, max_;
  double countdown_ = 0;
  base::Calendar calendar_;
  std::shared_ptr<PickerView> picker_;
};

}  // namespace ui
