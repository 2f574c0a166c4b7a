/*
 * Splits dates into local parts with one calendar, rebuilds Unix times from such parts, and
 * formats or reads text by pattern. The pattern methods all go through dateFormatterFromFormat(),
 * whose map is guarded by mu_; the methods working on parts take no lock.
 */
#include "app/foundation/vl_date.h"

#include <cmath>
#include <cstdio>
#include <vector>

VLDate& VLDate::shared() {
  static VLDate* instance = new VLDate();
  return *instance;
}

int64_t VLDate::weekFromDate(double date) const {
  const int weekday = calendar_.components(date).weekday;  // 1 = Sunday
  // Shifts Sunday from first to last: Sunday 1 becomes 0 and then 7, Monday 2 becomes 1, Saturday
  // 7 becomes 6.
  const int monday_first = weekday - 1;
  return monday_first == 0 ? 7 : monday_first;
}

std::string VLDate::stringFromDate(double date, int64_t type, std::string_view sep) const {
  const base::DateComponents c = calendar_.components(date);
  std::vector<std::string> parts;
  char buffer[32];
  // The year stands apart from the table below because it is padded to four digits instead of two.
  if (type & kVLUnitYear) {
    std::snprintf(buffer, sizeof(buffer), "%04lld", static_cast<long long>(c.year));
    parts.emplace_back(buffer);
  }
  // The table's order fixes the order of the output, whatever way the flags were combined: second
  // | year with "/" gives "2024/30".
  const std::pair<int64_t, int64_t> two_digit[] = {{kVLUnitMonth, c.month},
                                                   {kVLUnitDay, c.day},
                                                   {kVLUnitHour, c.hour},
                                                   {kVLUnitMinute, c.minute},
                                                   {kVLUnitSecond, c.second}};
  for (const auto& [flag, value] : two_digit) {
    if (type & flag) {
      std::snprintf(buffer, sizeof(buffer), "%02lld", static_cast<long long>(value));
      parts.emplace_back(buffer);
    }
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

void VLDate::parserDate(double date, int64_t* year, int64_t* month, int64_t* day) const {
  const base::DateComponents c = calendar_.components(date);
  // A null pointer means the caller does not want that part.
  if (year) *year = c.year;
  if (month) *month = c.month;
  if (day) *day = c.day;
}

void VLDate::parserTime(double date, int64_t* hour, int64_t* min, int64_t* sec) const {
  const base::DateComponents c = calendar_.components(date);
  if (hour) *hour = c.hour;
  if (min) *min = c.minute;
  if (sec) *sec = c.second;
}

int64_t VLDate::days(int64_t year, int64_t month) {
  if (month == 2) {
    // Century years are leap only when divisible by 400: 2000 has 29 days in February, 1900 has
    // 28.
    const bool leap = year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
    return leap ? 29 : 28;
  }
  if (month == 4 || month == 6 || month == 9 || month == 11) return 30;
  return 31;
}

// Unlike the static overload, this depends on the time zone, as the same instant can fall in
// different months.
int64_t VLDate::days(double date) const { return calendar_.days_in_month_of(date); }

int64_t VLDate::unixFromYear(int64_t year, int64_t month, int64_t day) const {
  return unixFromYear(year, month, day, 0, 0, 0);
}

int64_t VLDate::unixFromYear(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t min,
                             int64_t sec) const {
  base::DateComponents c;
  c.year = year;
  c.month = month;
  c.day = day;
  c.hour = hour;
  c.minute = min;
  c.second = sec;
  // Truncation goes toward zero, so a time before 1970 with a fraction moves up: -1.5 becomes -1.
  return static_cast<int64_t>(std::trunc(calendar_.date(c)));
}

std::string VLDate::stringFromDate(double date, std::string_view format) {
  return dateFormatterFromFormat(format).format(date);
}

std::optional<double> VLDate::dateFormString(std::string_view text, std::string_view format) {
  // Returns before the lookup, so empty text never adds a formatter to the cache.
  if (text.empty()) return std::nullopt;
  return dateFormatterFromFormat(format).parse(text);
}

const base::DateFormatter& VLDate::dateFormatterFromFormat(std::string_view format) {
  std::lock_guard lock(mu_);
  // The map's transparent comparison finds a string_view directly; a string is built only for a
  // new pattern.
  auto it = formats_.find(format);
  if (it == formats_.end()) {
    // The platform's formatters always write "AM" and "PM" in English.
    it = formats_.emplace(std::string(format), std::make_unique<base::DateFormatter>(format)).first;
  }
  // The reference stays valid after the lock is released, because the formatter lives on the heap
  // and its entry is never erased.
  return *it->second;
}
