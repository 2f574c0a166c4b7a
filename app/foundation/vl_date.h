// The shared date utility: one Gregorian calendar in the device's time zone, date parts, days
// of a month, Unix times from local date parts, and formatters cached by their pattern (they
// write "AM" and "PM" whatever the language). Dates are seconds since 1970, as double.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/date.h"

// Calendar unit flags of stringFromDate().
enum VLDateUnit : int64_t {
  kVLUnitYear = 4,
  kVLUnitMonth = 8,
  kVLUnitDay = 16,
  kVLUnitHour = 32,
  kVLUnitMinute = 64,
  kVLUnitSecond = 128,
  kVLUnitWeekday = 512,
};

class VLDate {
 public:
  static VLDate& shared();

  const base::Calendar& getCalendar() const { return calendar_; }

  // 1 (Monday) to 7 (Sunday).
  int64_t weekFromDate(double date) const;
  // The chosen parts in the order year, month, day, hour, minute, second, joined by `sep`; the
  // year as four digits, the others as two. No flag gives the empty text.
  std::string stringFromDate(double date, int64_t type, std::string_view sep) const;
  // `parserDate:year:month:day:`.
  void parserDate(double date, int64_t* year, int64_t* month, int64_t* day) const;
  // `parserDate:hour:min:sec:`.
  void parserTime(double date, int64_t* hour, int64_t* min, int64_t* sec) const;
  // February has 29 days in leap years; April, June, September and November 30; every other
  // month value, one outside 1-12 included, 31.
  static int64_t days(int64_t year, int64_t month);
  // Days of the month of `date`, from the calendar.
  int64_t days(double date) const;
  // Seconds since 1970 of that local time, the fraction dropped.
  int64_t unixFromYear(int64_t year, int64_t month, int64_t day) const;
  int64_t unixFromYear(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t min,
                       int64_t sec) const;

  std::string stringFromDate(double date, std::string_view format);
  // Nothing for an empty text or one the format does not read.
  std::optional<double> dateFormString(std::string_view text, std::string_view format);
  // The cached formatter of `format`, made on first request; never removed.
  const base::DateFormatter& dateFormatterFromFormat(std::string_view format);

  VLDate(const VLDate&) = delete;
  VLDate& operator=(const VLDate&) = delete;

 private:
  VLDate() = default;

  base::Calendar calendar_;
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<base::DateFormatter>, std::less<>> formats_;
};
