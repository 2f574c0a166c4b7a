// Dates: time zones from the system's tz database (/usr/share/zoneinfo), a Gregorian calendar
// that splits a time into its parts and back, and a date formatter for patterns such as
// "yyyy/MM/dd HH:mm" or "MMM dd, yy". Times are seconds since 1970 (UTC) as double.
//
// Pattern letters: y/Y year (yy two digits; Y is written as the calendar year, never as a
// week-based one, so a file name made on 30 December carries its own year), M month (MMM
// "Jan", MMMM "January"), d day, H hour 0-23, h hour 1-12, k 1-24, K 0-11, m minute, s second,
// S fraction, a "AM"/"PM" (always English), E weekday ("Sun"; EEEE "Sunday"). Text in single
// quotes is literal ('' is a quote); other characters are written as they are.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day);
void civil_from_days(int64_t days, int64_t& year, int64_t& month, int64_t& day);

// The current time from base::clock(), in seconds since 1970.
double now_seconds();

class TimeZone {
 public:
  static TimeZone utc();
  // A zone of the tz database ("Europe/Berlin"); nothing for an unknown or unreadable name.
  // $TZDIR, when set, replaces /usr/share/zoneinfo.
  static std::optional<TimeZone> named(std::string_view name);
  // The machine's zone: $TZ, /etc/timezone, the /etc/localtime link; else UTC.
  static TimeZone system();
  // The zone the calendar and formatters use unless told otherwise: the one set with
  // set_current(), else system().
  static TimeZone current();
  static void set_current(std::optional<TimeZone> zone);

  const std::string& name() const;
  // Seconds east of UTC in force at `utc_seconds`.
  int32_t offset_at(int64_t utc_seconds) const;
  // The UTC time of a local wall time; a wall time skipped by a forward change is read with
  // the offset before it, a repeated one takes its first occurrence.
  int64_t utc_from_local(int64_t local_seconds) const;

  friend bool operator==(const TimeZone& a, const TimeZone& b) { return a.name() == b.name(); }

  struct Data;

 private:
  explicit TimeZone(std::shared_ptr<const Data> d) : d_(std::move(d)) {}
  std::shared_ptr<const Data> d_;
};

struct DateComponents {
  int64_t year = 1970;
  int64_t month = 1;
  int64_t day = 1;
  int64_t hour = 0;
  int64_t minute = 0;
  int64_t second = 0;
  int weekday = 0;  // 1 = Sunday ... 7 = Saturday (filled by Calendar::components)
};

class Calendar {
 public:
  // Follows TimeZone::current() at every call.
  Calendar() = default;
  explicit Calendar(TimeZone zone) : zone_(std::move(zone)) {}

  TimeZone time_zone() const;
  DateComponents components(double seconds) const;
  // The time of the local date and time; out-of-range parts carry over (month 13 is January
  // of the next year, second -1 the last second of the day before). The weekday is ignored.
  double date(const DateComponents& c) const;

  // Days of a month of the Gregorian calendar (month 1-12; 0 for any other month).
  static int days_in_month(int64_t year, int64_t month);
  int days_in_month_of(double seconds) const;

 private:
  std::optional<TimeZone> zone_;
};

class DateFormatter {
 public:
  explicit DateFormatter(std::string_view pattern);
  DateFormatter(std::string_view pattern, TimeZone zone);

  const std::string& pattern() const { return pattern_; }
  std::string format(double seconds) const;
  // The time written in `text` by this pattern; nothing when the text does not match it
  // completely or names an impossible date. Parts the pattern lacks are taken from
  // 1970-01-01 00:00:00; a two-digit year lies within 80 years before and 20 after now.
  std::optional<double> parse(std::string_view text) const;

  struct Token {
    char letter;  // 0 for literal text
    int count;
    std::string literal;
  };

 private:
  TimeZone zone() const;

  std::string pattern_;
  std::vector<Token> tokens_;
  std::optional<TimeZone> zone_;
};

}  // namespace base
