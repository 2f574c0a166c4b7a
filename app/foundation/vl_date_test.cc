/*
 * Pins down the relative, push, moment and conversation texts of VLDateFormat and the calendar
 * work of VLDate. The Dates fixture sets the zone to UTC and installs a manual clock, so now_is()
 * must run before anything that depends on the present. Expected instants come from utc(), which
 * does not use the calendar under test. Cases about zones switch the zone themselves, and
 * TearDown() clears it again.
 */
#include "app/foundation/vl_date.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/foundation/date_format.h"
#include "platform/base/clock.h"

namespace {

// Seconds since 1970 of a UTC date and time.
int64_t utc(int64_t y, int64_t mo, int64_t d, int64_t h = 0, int64_t mi = 0, int64_t s = 0) {
  // One day and one hour after the epoch, utc(1970, 1, 2, 1), is 86400 + 3600 = 90000.
  return base::days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
}

// The manual clock at a chosen UTC time, with the calendar in UTC unless a case sets a zone.
class Dates : public ::testing::Test {
 protected:
  void SetUp() override { base::TimeZone::set_current(base::TimeZone::utc()); }
  // The zone is process-wide, so one left set would leak into later tests.
  void TearDown() override { base::TimeZone::set_current(std::nullopt); }
  void now_is(int64_t seconds) { clock_.set_wall(base::WallTime(std::chrono::seconds(seconds))); }

  base::ManualClock clock_;
  // Declared after clock_, so it is destroyed first and the installed clock never outlives its
  // object.
  base::ScopedClock use_{clock_};
};

TEST_F(Dates, RelativeTimesAcrossTheirBoundaries) {
  const int64_t now = utc(2026, 3, 15, 12, 0, 0);
  now_is(now);
  struct Case {
    int64_t ago;
    const char* want;
  };
  // The ages sit on both sides of each step, such as 19 and 20 or 3599 and 3600. Counts of two
  // never appear: 60 s already reads "3 mins ago" and 7200 s "3 hours ago".
  const Case cases[] = {
      {-3600, "just now"},  // a time in the future
      {0, "just now"},         {19, "just now"},       {20, "1 min ago"},
      {59, "1 min ago"},       {60, "3 mins ago"},     {179, "3 mins ago"},
      {180, "3 mins ago"},     {181, "3 mins ago"},    {240, "4 mins ago"},
      {3599, "59 mins ago"},   {3600, "1 hour ago"},   {7199, "1 hour ago"},
      {7200, "3 hours ago"},   {21599, "3 hours ago"}, {21600, "6 hours ago"},
      {86399, "23 hours ago"},
  };
  for (const auto& c : cases) {
    // Below one day both functions must give the same text.
    EXPECT_EQ(VLDateFormat::nearly(now - c.ago), c.want) << c.ago << " s ago";
    EXPECT_EQ(VLDateFormat::common(now - c.ago), c.want) << c.ago << " s ago";
  }
  // At exactly 86400 s nearly() has no answer and common() turns to the date, day first. Forty
  // days before 15 March is 3 February.
  EXPECT_EQ(VLDateFormat::nearly(now - 86400), std::nullopt);
  EXPECT_EQ(VLDateFormat::common(now - 86400), "14/03/2026");
  EXPECT_EQ(VLDateFormat::common(now - 86400 * 40), "03/02/2026");
}

TEST_F(Dates, RelativeTimesFollowTheClockAsItMoves) {
  const int64_t posted = utc(2026, 1, 1);
  now_is(posted);
  EXPECT_EQ(VLDateFormat::nearly(posted), "just now");
  // 19.9 s counts as 19, still below the step at 20.
  clock_.advance_seconds(19.9);
  EXPECT_EQ(VLDateFormat::nearly(posted), "just now") << "whole seconds of now count";
  clock_.advance_seconds(0.1);
  EXPECT_EQ(VLDateFormat::nearly(posted), "1 min ago");
  // The clock stands at 20 s, so this brings the age to 86399 s, the last second with a relative
  // text.
  clock_.advance_seconds(86380 - 1);
  EXPECT_EQ(VLDateFormat::nearly(posted), "23 hours ago");
  clock_.advance_seconds(1);
  EXPECT_EQ(VLDateFormat::nearly(posted), std::nullopt);
}

TEST_F(Dates, PushShowAndMomentFormats) {
  const int64_t now = utc(2026, 3, 15, 12, 0, 0);
  now_is(now);
  // An age of 30.7 s lies well inside the range from 20 to 59, so the result does not hinge on how
  // the fraction is rounded.
  EXPECT_EQ(VLDateFormat::pushShow(now - 30.7), "1 min ago");
  EXPECT_EQ(VLDateFormat::pushShow(utc(2025, 12, 24, 18, 5)), "2025/12/24 18:05");
  // The day is padded and the year has two digits.
  EXPECT_EQ(VLDateFormat::moment(utc(2026, 3, 7, 9)), "Mar 07, 26");
  EXPECT_EQ(VLDateFormat::moment(now), "Mar 15, 26") << "no relative text for moments";
}

TEST_F(Dates, ConversationTimes) {
  // Sunday 15 March 2026, 16:00.
  now_is(utc(2026, 3, 15, 16, 0));
  struct Case {
    int64_t when;
    const char* want;
  };
  // Days are counted by the calendar and not by 24 hours: 23:59 on the 14th is only 16 hours back
  // but reads "yesterday". Weekday names reach back six days, to Monday the 9th; the 8th, seven
  // days back, shows its date.
  const Case cases[] = {
      {utc(2026, 3, 15, 15, 5), "03:05"},  // today, 12-hour clock without a marker
      {utc(2026, 3, 15, 0, 30), "12:30"},  // half past midnight
      {utc(2026, 3, 14, 23, 59), "yesterday"}, {utc(2026, 3, 10, 8, 0), "Tues"},  // five days ago
      {utc(2026, 3, 12, 8, 0), "Thur"},        {utc(2026, 3, 9, 8, 0), "Mon"},
      {utc(2026, 3, 8, 8, 0), "2026/03/08"},   // a week ago
      {utc(2026, 3, 20, 8, 0), "Fri"},         // a later day of this month
      {utc(2026, 2, 28, 8, 0), "2026/02/28"},  // another month
      {utc(2025, 3, 15, 8, 0), "2025/03/15"},  // another year, same month and day
  };
  for (const auto& c : cases) EXPECT_EQ(VLDateFormat::chat_conv(c.when), c.want) << c.want;
  EXPECT_EQ(VLDateFormat::chat_conv(std::nullopt), std::nullopt);
}

TEST_F(Dates, ConversationOfTheLastDayOfAMonthSeenOnTheFirstShowsTheDate) {
  // The message is only 11 hours old, but its month differs from the current one, and that rules
  // out "yesterday".
  now_is(utc(2026, 4, 1, 9, 0));
  EXPECT_EQ(VLDateFormat::chat_conv(utc(2026, 3, 31, 22, 0)), "2026/03/31");
}

TEST_F(Dates, ConversationDayFollowsTheLocalZone) {
  // Replaces the UTC zone that SetUp() has chosen.
  base::TimeZone::set_current(base::TimeZone::named("Asia/Tokyo"));
  // 16:00 UTC on the 15th is 01:00 on the 16th in Tokyo; 14:00 UTC is 23:00 on the 15th.
  now_is(utc(2026, 3, 15, 16, 0));
  // Both instants fall on the 15th in UTC, so "yesterday" can only come from local days.
  EXPECT_EQ(VLDateFormat::chat_conv(utc(2026, 3, 15, 14, 0)), "yesterday");
}

// Needs no fixture, since the static days() uses neither clock nor zone. Months 0 and 13 fix the
// answer for values out of range.
TEST(VLDate, DaysOfAMonth) {
  struct Case {
    int64_t year, month, days;
  };
  for (const Case& c : {Case{2000, 2, 29}, Case{2024, 2, 29}, Case{1900, 2, 28}, Case{2023, 2, 28},
                        Case{2023, 4, 30}, Case{2023, 11, 30}, Case{2023, 1, 31},
                        Case{2023, 12, 31}, Case{2023, 0, 31}, Case{2023, 13, 31}}) {
    EXPECT_EQ(VLDate::days(c.year, c.month), c.days) << c.year << "-" << c.month;
  }
}

TEST_F(Dates, PartsOfADate) {
  auto& d = VLDate::shared();
  const double t = utc(2024, 3, 7, 9, 5, 30);
  EXPECT_EQ(d.stringFromDate(t, kVLUnitYear | kVLUnitMonth | kVLUnitDay, "-"), "2024-03-07");
  EXPECT_EQ(d.stringFromDate(t, kVLUnitHour | kVLUnitMinute | kVLUnitSecond, ":"), "09:05:30");
  // The flags are given in reverse to show that the output order does not follow them.
  EXPECT_EQ(d.stringFromDate(t, kVLUnitSecond | kVLUnitYear, "/"), "2024/30");
  EXPECT_EQ(d.stringFromDate(t, 0, "-"), "");
  int64_t y = 0, m = 0, day = 0, h = 0, mi = 0, s = 0;
  d.parserDate(t, &y, &m, &day);
  d.parserTime(t, &h, &mi, &s);
  EXPECT_EQ((std::vector<int64_t>{y, m, day, h, mi, s}),
            (std::vector<int64_t>{2024, 3, 7, 9, 5, 30}));
  EXPECT_EQ(d.days(t), 31);
  // February of a leap year, so a fixed 28 would fail.
  EXPECT_EQ(d.days(static_cast<double>(utc(2024, 2, 10))), 29);
}

TEST_F(Dates, WeekdaysRunFromMondayToSunday) {
  auto& d = VLDate::shared();
  // 2026-03-09 is a Monday.
  for (int64_t i = 0; i < 7; ++i) {
    // i runs from the 9th to the 15th, so Sunday the 15th must give 7 and not 0.
    EXPECT_EQ(d.weekFromDate(utc(2026, 3, 9 + i, 12)), i + 1) << "day " << 9 + i;
  }
}

TEST_F(Dates, UnixTimeFromLocalParts) {
  auto& d = VLDate::shared();
  EXPECT_EQ(d.unixFromYear(1970, 1, 1), 0);
  EXPECT_EQ(d.unixFromYear(2026, 3, 15, 16, 0, 0), utc(2026, 3, 15, 16, 0));
  // The shared instance already exists, so this also shows that its calendar follows a later
  // change of zone.
  base::TimeZone::set_current(base::TimeZone::named("Europe/Berlin"));
  // Berlin is one hour ahead of UTC in winter, so its midnight comes 3600 s before the epoch.
  EXPECT_EQ(d.unixFromYear(1970, 1, 1), -3600) << "local midnight is not 0 away from UTC";
  // Two hours ahead in summer: 12:00 local is 10:00 UTC.
  EXPECT_EQ(d.unixFromYear(2026, 7, 1, 12, 0, 0), utc(2026, 7, 1, 10, 0)) << "summer time";
}

TEST_F(Dates, FormattersAreCachedByFormatAndWriteEnglishMarkers) {
  auto& d = VLDate::shared();
  const auto& a = d.dateFormatterFromFormat("hh:mm a");
  const auto& b = d.dateFormatterFromFormat("hh:mm a");
  // Compares addresses: the second request must return the very same object, not an equal one.
  EXPECT_EQ(&a, &b);
  EXPECT_NE(&a, &d.dateFormatterFromFormat("yyyy"));
  EXPECT_EQ(d.stringFromDate(utc(2026, 1, 1, 15, 5), "hh:mm a"), "03:05 PM");
  EXPECT_EQ(d.stringFromDate(utc(2026, 1, 1, 9, 5), "hh:mm a"), "09:05 AM");
}

TEST_F(Dates, ReadingDatesFromText) {
  auto& d = VLDate::shared();
  EXPECT_EQ(d.dateFormString("", "yyyy-MM-dd"), std::nullopt);
  // A pattern without a time reads as local midnight, which is UTC midnight here.
  EXPECT_EQ(d.dateFormString("2026-03-15", "yyyy-MM-dd"), static_cast<double>(utc(2026, 3, 15)));
  // Text in another layout gives nothing instead of a partly read date.
  EXPECT_EQ(d.dateFormString("15/03/2026", "yyyy-MM-dd"), std::nullopt);
}

}  // namespace
