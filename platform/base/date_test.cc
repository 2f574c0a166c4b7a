/*
 * Checks calendar arithmetic, time zone lookup, date formatting and parsing, largely through
 * tables of cases. One instant, kThursday, is written in several zones and patterns, so a wrong
 * offset shows as a shifted hour or day. Expected times are often built with a UTC Calendar, whose
 * date() is itself checked against plain numbers here. The test of the current zone changes a
 * process-wide setting, which ScopedZone clears again when each block ends.
 */
#include "platform/base/date.h"

#include <gtest/gtest.h>

#include "platform/base/clock.h"

namespace base {
namespace {

// 2024-03-07T15:05:09Z, a Thursday.
constexpr double kThursday = 1709823909;

// Reports a missing zone as a failure but goes on in UTC, so the caller can finish its remaining
// cases instead of dereferencing an empty optional.
TimeZone zone(const char* name) {
  auto z = TimeZone::named(name);
  EXPECT_TRUE(z.has_value()) << name;
  return z.value_or(TimeZone::utc());
}

// Sets the process zone for one test, then goes back to the system's.
class ScopedZone {
 public:
  explicit ScopedZone(TimeZone z) { TimeZone::set_current(std::move(z)); }
  // Clears the setting rather than restoring an earlier zone, so nested scopes would not bring
  // back the outer one.
  ~ScopedZone() { TimeZone::set_current(std::nullopt); }
};

TEST(Calendar, DaysInMonth) {
  struct Case {
    int64_t year, month;
    int days;
  };
  // 1900 and 2000 separate the century rules: a year divisible by 100 is a leap year only if 400
  // divides it too. Months 0 and 13 give 0 instead of carrying over.
  const Case cases[] = {{2000, 2, 29}, {2024, 2, 29}, {1900, 2, 28},  {2023, 2, 28},
                        {2023, 1, 31}, {2023, 4, 30}, {2023, 11, 30}, {2023, 12, 31},
                        {2023, 0, 0},  {2023, 13, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(Calendar::days_in_month(c.year, c.month), c.days) << c.year << "-" << c.month;
  }
  Calendar utc(TimeZone::utc());
  EXPECT_EQ(utc.days_in_month_of(utc.date({2024, 2, 10})), 29);
}

TEST(Calendar, ComponentsInSeveralZones) {
  struct Case {
    const char* zone;
    int64_t year, month, day, hour, minute;
    int weekday;
  };
  // 15:05 UTC plus nine hours is 24:05, so Tokyo is already on Friday the 8th. New York is still
  // on winter time, five hours behind, and Kolkata checks a half-hour offset.
  const Case cases[] = {
      {"UTC", 2024, 3, 7, 15, 5, 5},
      {"Asia/Tokyo", 2024, 3, 8, 0, 5, 6},
      {"America/New_York", 2024, 3, 7, 10, 5, 5},
      {"Asia/Kolkata", 2024, 3, 7, 20, 35, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    DateComponents got = Calendar(zone(c.zone)).components(kThursday);
    EXPECT_EQ(got.year, c.year);
    EXPECT_EQ(got.month, c.month);
    EXPECT_EQ(got.day, c.day);
    EXPECT_EQ(got.hour, c.hour);
    EXPECT_EQ(got.minute, c.minute);
    EXPECT_EQ(got.second, 9);
    EXPECT_EQ(got.weekday, c.weekday);
  }
  // Times before 1970 must round down: -1.5 becomes -2, which is 23:59:58 on 31 December 1969.
  // Cutting off the fraction would give -1 and second 59.
  DateComponents before = Calendar(TimeZone::utc()).components(-1.5);
  EXPECT_EQ(before.year, 1969);
  EXPECT_EQ(before.hour, 23);
  EXPECT_EQ(before.second, 58);
  EXPECT_EQ(before.weekday, 4);  // Wednesday
}

TEST(Calendar, DateFromComponentsInLocalTimeWithCarryOver) {
  Calendar utc(TimeZone::utc());
  EXPECT_EQ(utc.date({1970, 1, 1}), 0);
  EXPECT_EQ(Calendar(zone("Europe/Berlin")).date({1970, 1, 1}), -3600);
  EXPECT_EQ(utc.date({2024, 3, 7, 15, 5, 9}), kThursday);
  EXPECT_EQ(utc.date({2023, 13, 1}), utc.date({2024, 1, 1}));
  EXPECT_EQ(utc.date({2024, 3, 1, 0, 0, -1}), utc.date({2024, 2, 29, 23, 59, 59}));
  EXPECT_EQ(utc.date({2024, 0, 1}), utc.date({2023, 12, 1}));
}

TEST(Calendar, DaylightSavingChangesAndRulesBeyondTheTable) {
  Calendar berlin(zone("Europe/Berlin"));
  // 2024-03-31T01:00:00Z: clocks jumped from 02:00 to 03:00 local.
  EXPECT_EQ(berlin.components(1711846800).hour, 3);
  EXPECT_EQ(berlin.components(1711846799).hour, 1);
  // Past the last listed transition the zone's rule applies.
  Calendar utc(TimeZone::utc());
  EXPECT_EQ(berlin.components(utc.date({2060, 7, 1, 12})).hour, 14);
  EXPECT_EQ(berlin.components(utc.date({2060, 1, 1, 12})).hour, 13);
  Calendar sydney(zone("Australia/Sydney"));
  EXPECT_EQ(sydney.components(utc.date({2060, 1, 1, 0})).hour, 11);
  EXPECT_EQ(sydney.components(utc.date({2060, 7, 1, 0})).hour, 10);
  // A repeated wall time takes its first occurrence; a skipped one still gives a time.
  double repeated = berlin.date({2024, 10, 27, 2, 30});
  // 02:30 occurs first at plus two hours (00:30 UTC) and again at plus one (01:30 UTC); the
  // earlier is expected.
  EXPECT_EQ(repeated, utc.date({2024, 10, 27, 0, 30}));
  double skipped = berlin.date({2024, 3, 31, 2, 30});
  // Read with the winter offset, 02:30 becomes 01:30 UTC, which is shown as 03:30 because summer
  // time began at 01:00 UTC.
  EXPECT_EQ(berlin.components(skipped).hour, 3);
}

TEST(TimeZone, UnknownAndUnsafeNamesGiveNothing) {
  // Europe/../UTC would resolve to a real zone, so its refusal shows that the name itself is
  // checked, not just whether a file opens.
  for (const char* bad :
       {"Mars/Olympus", "../../etc/passwd", "/etc/localtime", "", "Europe/../UTC"}) {
    EXPECT_FALSE(TimeZone::named(bad).has_value()) << bad;
  }
  EXPECT_EQ(TimeZone::named("UTC")->offset_at(0), 0);
  EXPECT_EQ(zone("Asia/Tokyo").offset_at(0), 9 * 3600);
  EXPECT_EQ(zone("America/New_York").name(), "America/New_York");
}

TEST(DateFormatter, PatternsTable) {
  struct Case {
    const char* pattern;
    const char* text;
  };
  // The hour letters differ at 15:05: H and k give 15, h and K give 3. A doubled quote yields one
  // quote both inside and outside quoted text.
  const Case cases[] = {
      {"yyyy/MM/dd HH:mm", "2024/03/07 15:05"},
      {"yyyy/MM/dd", "2024/03/07"},
      {"dd/MM/yyyy", "07/03/2024"},
      {"MMM dd, yy", "Mar 07, 24"},
      {"hh:mm", "03:05"},
      {"h:mm a", "3:05 PM"},
      {"HH:mm:ss", "15:05:09"},
      {"yyyy-MM-dd", "2024-03-07"},
      {"yyyy'-'MM'-'dd' 'HH':'mm':'ss", "2024-03-07 15:05:09"},
      {"YYYYMMddHHmmss", "20240307150509"},
      {"EEE d M", "Thu 7 3"},
      {"EEEE, MMMM d", "Thursday, March 7"},
      {"H 'o''clock'", "15 o'clock"},
      {"''yy''", "'24'"},
      {"k K", "15 3"},
      {"y", "2024"},
  };
  for (const auto& c : cases) {
    DateFormatter f(c.pattern, TimeZone::utc());
    EXPECT_EQ(f.format(kThursday), c.text) << c.pattern;
  }
  EXPECT_EQ(DateFormatter("HH:mm:ss.SSS", TimeZone::utc()).format(kThursday + 0.25),
            "15:05:09.250");
  EXPECT_EQ(DateFormatter("hh a", TimeZone::utc()).format(0), "12 AM");
  EXPECT_EQ(DateFormatter("hh a", TimeZone::utc()).format(12 * 3600), "12 PM");
}

TEST(DateFormatter, YearLetterYIsTheCalendarYearAtTheTurnOfTheYear) {
  Calendar utc(TimeZone::utc());
  DateFormatter f("YYYYMMdd", TimeZone::utc());
  // Under ISO week numbering, 30 December 2024 belongs to 2025 and 1 January 2021 to 2020, so a
  // week-based year would fail both checks.
  EXPECT_EQ(f.format(utc.date({2024, 12, 30})), "20241230");
  EXPECT_EQ(f.format(utc.date({2021, 1, 1})), "20210101");
}

TEST(DateFormatter, FollowsTheCurrentTimeZoneWhenItChanges) {
  // Built before a zone is set, f has to find its zone when it formats, while fixed keeps Tokyo
  // throughout.
  DateFormatter f("yyyy/MM/dd HH:mm");
  DateFormatter fixed("HH:mm", zone("Asia/Tokyo"));
  {
    ScopedZone z(TimeZone::utc());
    EXPECT_EQ(f.format(kThursday), "2024/03/07 15:05");
    EXPECT_EQ(fixed.format(kThursday), "00:05");
  }
  {
    ScopedZone z(zone("Asia/Tokyo"));
    EXPECT_EQ(f.format(kThursday), "2024/03/08 00:05");
    EXPECT_EQ(Calendar().components(kThursday).day, 8);
  }
  {
    ScopedZone z(zone("America/New_York"));
    EXPECT_EQ(f.format(kThursday), "2024/03/07 10:05");
    EXPECT_EQ(fixed.format(kThursday), "00:05");
    EXPECT_EQ(Calendar().date({1970, 1, 1}), 5 * 3600);
  }
}

TEST(DateFormatter, ParsesWhatItFormats) {
  const char* patterns[] = {"yyyy/MM/dd HH:mm:ss", "dd/MM/yyyy HH:mm:ss", "yyyyMMddHHmmss",
                            "EEE, MMM d yyyy h:mm:ss a", "yyyy'-'MM'-'dd' 'HH':'mm':'ss"};
  const char* zones[] = {"UTC", "Europe/Berlin", "Australia/Sydney"};
  Calendar utc(TimeZone::utc());
  // 00:30 UTC on 27 October 2024 is the first 02:30 in Berlin. The second, at 01:30 UTC, would not
  // survive the round trip, because parse picks the first occurrence. Whole seconds are used since
  // the patterns carry no fraction.
  const double times[] = {kThursday, utc.date({2024, 10, 27, 0, 30}),
                          utc.date({1999, 12, 31, 23, 59, 59}), utc.date({2060, 7, 1, 12, 0, 1})};
  for (const char* zn : zones) {
    for (const char* p : patterns) {
      DateFormatter f(p, zone(zn));
      for (double t : times) {
        std::string text = f.format(t);
        auto back = f.parse(text);
        ASSERT_TRUE(back.has_value()) << zn << " " << p << " " << text;
        EXPECT_EQ(*back, t) << zn << " " << p << " " << text;
      }
    }
  }
}

TEST(DateFormatter, ParseTable) {
  Calendar utc(TimeZone::utc());
  struct Case {
    const char* pattern;
    const char* text;
    std::optional<double> expected;
  };
  // An empty optional equals only another empty one, so a row expecting nothing fails if a time is
  // returned. 12:15 am is hour 0 and 12:15 PM hour 12, while 13 is outside the range of h.
  const Case cases[] = {
      {"yyyy-MM-dd", "2024-02-29", utc.date({2024, 2, 29})},
      {"yyyy-MM-dd", "2023-02-29", std::nullopt},
      {"yyyy-MM-dd", "2024-13-01", std::nullopt},
      {"yyyy-MM-dd", "2024-03-07 ", std::nullopt},
      {"yyyy-MM-dd", "2024/03/07", std::nullopt},
      {"yyyy-MM-dd", "", std::nullopt},
      {"HH:mm", "25:00", std::nullopt},
      {"HH:mm", "07:30", utc.date({1970, 1, 1, 7, 30})},
      {"h:mm a", "12:15 am", utc.date({1970, 1, 1, 0, 15})},
      {"h:mm a", "12:15 PM", utc.date({1970, 1, 1, 12, 15})},
      {"h:mm a", "13:15 PM", std::nullopt},
      {"MMM dd, yy", "mar 07, 24", utc.date({2024, 3, 7})},
      {"MMM dd, yy", "Foo 07, 24", std::nullopt},
      {"MMMM d yyyy", "September 3 2025", utc.date({2025, 9, 3})},
      {"d/M/yyyy", "3/9/2025", utc.date({2025, 9, 3})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateFormatter(c.pattern, TimeZone::utc()).parse(c.text), c.expected)
        << c.pattern << " | " << c.text;
  }
}

TEST(DateFormatter, TwoDigitYearsFallWithinEightyYearsBeforeAndTwentyAfterNow) {
  ManualClock manual;  // 2026-01-01
  ScopedClock scoped(manual);
  Calendar utc(TimeZone::utc());
  DateFormatter f("dd/MM/yy", TimeZone::utc());
  EXPECT_EQ(f.parse("01/01/24"), utc.date({2024, 1, 1}));
  EXPECT_EQ(f.parse("01/01/45"), utc.date({2045, 1, 1}));
  // The window excludes its far end: 1 January 2046 is exactly twenty years after now, so 46 falls
  // back to 1946, while 45 stays in 2045.
  EXPECT_EQ(f.parse("01/01/46"), utc.date({1946, 1, 1}));
  EXPECT_EQ(f.parse("01/01/99"), utc.date({1999, 1, 1}));
  EXPECT_EQ(now_seconds(), 1767225600);
}

}  // namespace
}  // namespace base
