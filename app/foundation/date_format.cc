/*
 * Turns a time into list text by measuring it against the project clock. The relative texts go by
 * elapsed seconds, whereas chat_conv goes by calendar days, so a few minutes across midnight
 * already read as "yesterday". When nearly has no answer, its callers fall back to a date pattern
 * of the shared VLDate.
 */
#include "app/foundation/date_format.h"

#include <cmath>

#include "app/foundation/vl_common.h"
#include "app/foundation/vl_date.h"

namespace {

int64_t now_whole_seconds() { return static_cast<int64_t>(std::floor(base::now_seconds())); }

}  // namespace

std::optional<std::string> VLDateFormat::chat_conv(std::optional<double> date) {
  if (!date) return std::nullopt;
  VLDate& dates = VLDate::shared();
  const base::DateComponents then = dates.getCalendar().components(*date);
  const base::DateComponents now = dates.getCalendar().components(base::now_seconds());
  // Day numbers can be subtracted only within one month: on the 1st, the 31st before it shows as a
  // date, not as "yesterday".
  if (then.year != now.year || then.month != now.month) {
    return dates.stringFromDate(*date, "yyyy/MM/dd");
  }
  const int64_t difference = now.day - then.day;
  if (difference == 0) return dates.stringFromDate(*date, "hh:mm");
  if (difference == 1) return std::string("yesterday");
  if (difference < 7) {
    static constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tues", "Wed", "Thur", "Fri", "Sat"};
    // Weekday 1 gives (1 + 6) % 7 = 0, "Sun"; weekday 7 gives 6, "Sat".
    return std::string(kWeekdays[(then.weekday + 6) % 7]);
  }
  return dates.stringFromDate(*date, "yyyy/MM/dd");
}

std::optional<std::string> VLDateFormat::nearly(int64_t time) {
  // A time ahead of the clock makes d negative and reads as "just now".
  const int64_t d = now_whole_seconds() - time;
  if (d < 20) return VLLocalized("just now");
  if (d < 60) return VLLocalized("1 min ago");
  if (d < 180) return VLLocalized("3 mins ago");
  // Whole minutes, rounded down: 200 s gives 3 and 3599 s gives 59.
  if (d < 3600) return std::to_string(d / 60) + " " + VLLocalized("mins ago");
  if (d < 7200) return VLLocalized("1 hour ago");
  if (d < 21600) return VLLocalized("3 hours ago");
  if (d < 86400) return std::to_string(d / 3600) + " " + VLLocalized("hours ago");
  return std::nullopt;
}

std::string VLDateFormat::common(int64_t time) {
  if (auto text = nearly(time)) return *text;
  return VLDate::shared().stringFromDate(static_cast<double>(time), "dd/MM/yyyy");
}

std::string VLDateFormat::moment(int64_t time) {
  return VLDate::shared().stringFromDate(static_cast<double>(time), "MMM dd, yy");
}

std::string VLDateFormat::pushShow(double date) {
  if (auto text = nearly(static_cast<int64_t>(std::trunc(date)))) return *text;
  return VLDate::shared().stringFromDate(date, "yyyy/MM/dd HH:mm");
}
