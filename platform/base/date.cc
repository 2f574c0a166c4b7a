/*
 * Converts between seconds since 1970 and calendar fields in a time zone, and formats or parses
 * dates by a letter pattern. The day arithmetic rests on days_from_civil() and its inverse.
 * TimeZone loads transitions from the zoneinfo files and continues past the last one with the
 * POSIX rule in the footer; Calendar adds the offset to split an instant and asks utc_from_local()
 * for the way back; DateFormatter builds on Calendar. A Calendar or formatter without a zone looks
 * up TimeZone::current() at each use, so it follows set_current(), whose override is shared and
 * guarded by a mutex.
 */
#include "platform/base/date.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "platform/base/utf16.h"

namespace base {

// Days since 1970-01-01 in the Gregorian calendar. The year is taken to start in March, so the
// leap day comes last and the months follow a pattern of 153 days per five; eras of 400 years,
// 146097 days each, keep the remainders non-negative. For 1970-01-01: y becomes 1969, era 4, yoe
// 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The terms take out the leap days so that dividing by 365 yields a year from 0 to 399. On the
  // era's last day, 146096, this is (146096 - 100 + 4 - 1) / 365 = 399; without the final term it
  // would be 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

double now_seconds() { return static_cast<double>(clock().now_ms()) / 1000.0; }

namespace {

// Rounds towards minus infinity, unlike /, so times before 1970 fall on the right day:
// floor_div(-1, 86400) is -1, not 0.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// A POSIX TZ rule ("CET-1CEST,M3.5.0,M10.5.0/3"), used past the table's last transition.
struct PosixRule {
  int32_t std_offset = 0;  // seconds east of UTC
  int32_t dst_offset = 0;
  bool has_dst = false;
  struct When {
    char kind = 'M';  // 'M' month/week/day, 'J' Julian day 1-365 without 29 Feb, 'D' day 0-365
    int month = 0, week = 0, weekday = 0, day = 0;
    int32_t time = 7200;
  } start, end;
};

// Cursor over the rule text. Except for eat(), a method may have consumed part of the text when it
// returns false, so parse_rule() then gives up instead of trying another reading.
class RuleReader {
 public:
  explicit RuleReader(std::string_view s) : s_(s) {}
  bool done() const { return i_ >= s_.size(); }
  bool eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool name() {
    if (eat('<')) {
      size_t end = s_.find('>', i_);
      if (end == std::string_view::npos) return false;
      i_ = end + 1;
      return true;
    }
    size_t b = i_;
    while (i_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[i_]))) ++i_;
    return i_ - b >= 3;
  }
  bool number(int& out) {
    size_t b = i_;
    out = 0;
    while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) {
      out = out * 10 + (s_[i_++] - '0');
      // The cap keeps the arithmetic within 32 bits, also in hms(): 100000 hours make 360000000
      // seconds.
      if (out > 100000) return false;
    }
    return i_ > b;
  }
  // [+-]hh[:mm[:ss]] in seconds.
  bool hms(int32_t& out) {
    int sign = 1;
    if (eat('-')) {
      sign = -1;
    } else {
      eat('+');
    }
    int h = 0, m = 0, s = 0;
    if (!number(h)) return false;
    if (eat(':')) {
      if (!number(m)) return false;
      if (eat(':') && !number(s)) return false;
    }
    out = sign * (h * 3600 + m * 60 + s);
    return true;
  }
  bool when(PosixRule::When& w) {
    if (eat('M')) {
      w.kind = 'M';
      if (!number(w.month) || !eat('.') || !number(w.week) || !eat('.') || !number(w.weekday)) {
        return false;
      }
      if (w.month < 1 || w.month > 12 || w.week < 1 || w.week > 5 || w.weekday > 6) return false;
    } else if (eat('J')) {
      w.kind = 'J';
      if (!number(w.day) || w.day < 1 || w.day > 365) return false;
    } else {
      w.kind = 'D';
      if (!number(w.day) || w.day > 365) return false;
    }
    w.time = 7200;
    if (eat('/') && !hms(w.time)) return false;
    return true;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

std::optional<PosixRule> parse_rule(std::string_view s) {
  PosixRule r;
  RuleReader rd(s);
  int32_t off = 0;
  if (!rd.name() || !rd.hms(off)) return std::nullopt;
  // POSIX counts west of Greenwich as positive, hence the sign change: CET-1 gives off = -3600 and
  // std_offset = 3600.
  r.std_offset = -off;
  if (rd.done()) return r;
  if (!rd.name()) return std::nullopt;
  r.has_dst = true;
  r.dst_offset = r.std_offset + 3600;
  if (!rd.done() && !rd.eat(',')) {
    if (!rd.hms(off)) return std::nullopt;
    r.dst_offset = -off;
    if (!rd.eat(',')) return std::nullopt;
  }
  if (!rd.when(r.start) || !rd.eat(',') || !rd.when(r.end) || !rd.done()) return std::nullopt;
  return r;
}

// Local midnight (as days since 1970) of a rule's day in `year`.
int64_t rule_day(const PosixRule::When& w, int64_t year) {
  if (w.kind == 'J') {
    int64_t d = days_from_civil(year, 1, 1) + w.day - 1;
    bool leap = Calendar::days_in_month(year, 2) == 29;
    // J days skip 29 February, so day 60 is 1 March in every year and needs one more day in a leap
    // year.
    if (leap && w.day >= 60) ++d;
    return d;
  }
  if (w.kind == 'D') return days_from_civil(year, 1, 1) + w.day;
  int64_t first = days_from_civil(year, w.month, 1);
  int64_t first_wd = (first + 4) % 7;  // 1970-01-01 was a Thursday (4)
  if (first_wd < 0) first_wd += 7;
  // Goes to the first matching weekday, then adds weeks; week 5 means the last one, so the loop
  // steps back when the month is too short. M10.5.0 in 2024: the 1st is a Tuesday, the first
  // Sunday the 6th, plus 28 gives 34, and stepping back gives 27 October.
  int64_t d = first + (w.weekday - first_wd + 7) % 7 + (w.week - 1) * 7;
  int64_t last = first + Calendar::days_in_month(year, w.month) - 1;
  while (d > last) d -= 7;
  return d;
}

int32_t rule_offset(const PosixRule& r, int64_t t) {
  if (!r.has_dst) return r.std_offset;
  int64_t y, m, d;
  civil_from_days(floor_div(t + r.std_offset, 86400), y, m, d);
  // Each change is stated in the wall time in force before it, so the start is converted with the
  // standard offset and the end with the summer offset. For CET-1CEST,M3.5.0,M10.5.0/3 these are
  // 02:00 - 1 h and 03:00 - 2 h, both 01:00 UTC.
  int64_t start = rule_day(r.start, y) * 86400 + r.start.time - r.std_offset;
  int64_t end = rule_day(r.end, y) * 86400 + r.end.time - r.dst_offset;
  // South of the equator summer time spans the new year, so start lies after end and the test is
  // inverted.
  bool dst = start < end ? (t >= start && t < end) : !(t >= end && t < start);
  return dst ? r.dst_offset : r.std_offset;
}

}  // namespace

// Zone table. times holds the transition instants in ascending order, which the binary search in
// offset() needs, and index[i] names the entry of offsets and is_dst that applies from times[i]
// on. So times and index have equal length, as do offsets and is_dst.
struct TimeZone::Data {
  std::string name;
  std::vector<int64_t> times;
  std::vector<uint8_t> index;
  std::vector<int32_t> offsets;
  std::vector<bool> is_dst;
  std::optional<PosixRule> rule;

  int32_t offset(int64_t t) const {
    if (times.empty() || t >= times.back()) {
      if (rule) return rule_offset(*rule, t);
      if (!times.empty()) return offsets[index.back()];
    }
    if (times.empty() || t < times.front()) {
      for (size_t i = 0; i < offsets.size(); ++i) {
        if (!is_dst[i]) return offsets[i];
      }
      return offsets.empty() ? 0 : offsets[0];
    }
    // upper_bound finds the first transition after t, so the one before it governs, including a
    // transition at t itself. Here t >= times.front(), so k does not underflow.
    size_t k = std::upper_bound(times.begin(), times.end(), t) - times.begin() - 1;
    return offsets[index[k]];
  }
};

namespace {

uint32_t be32(std::string_view s, size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(s[at])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

int64_t be64(std::string_view s, size_t at) {
  return static_cast<int64_t>((static_cast<uint64_t>(be32(s, at)) << 32) | be32(s, at + 4));
}

// Reads a TZif file (versions 1 to 4); nothing when it is malformed.
std::shared_ptr<TimeZone::Data> parse_tzif(std::string_view f, std::string name) {
  // Reads the header and data block at `at`, replacing what d holds, and sets end to the byte
  // after it. With 4-byte times, 2 transitions, 2 types, 8 name characters and nothing else, the
  // data takes 8 + 2 + 12 + 8 = 30 bytes, so a block at 0 ends at 74.
  auto read_block = [&](size_t at, bool wide, TimeZone::Data& d, size_t& end) -> bool {
    if (f.size() < at + 44 || f.substr(at, 4) != "TZif") return false;
    uint32_t isut = be32(f, at + 20), isstd = be32(f, at + 24), leap = be32(f, at + 28),
             timecnt = be32(f, at + 32), typecnt = be32(f, at + 36), charcnt = be32(f, at + 40);
    if (typecnt == 0 || typecnt > 256 || timecnt > 100000 || charcnt > 100000 || leap > 100000 ||
        isut > 256 || isstd > 256) {
      return false;
    }
    size_t tsize = wide ? 8 : 4;
    size_t p = at + 44;
    size_t need =
        timecnt * tsize + timecnt + typecnt * 6 + charcnt + leap * (tsize + 4) + isstd + isut;
    if (f.size() < p + need) return false;
    d.times.clear();
    d.index.clear();
    d.offsets.clear();
    d.is_dst.clear();
    for (uint32_t i = 0; i < timecnt; ++i) {
      d.times.push_back(wide ? be64(f, p + i * 8) : static_cast<int32_t>(be32(f, p + i * 4)));
    }
    p += timecnt * tsize;
    for (uint32_t i = 0; i < timecnt; ++i) {
      uint8_t k = static_cast<uint8_t>(f[p + i]);
      // Checked here so that offset() can use index without a bounds check.
      if (k >= typecnt) return false;
      d.index.push_back(k);
    }
    p += timecnt;
    for (uint32_t i = 0; i < typecnt; ++i) {
      d.offsets.push_back(static_cast<int32_t>(be32(f, p + i * 6)));
      d.is_dst.push_back(f[p + i * 6 + 4] != 0);
    }
    end = at + 44 + need;
    return true;
  };
  auto d = std::make_shared<TimeZone::Data>();
  d->name = std::move(name);
  size_t end = 0;
  if (!read_block(0, false, *d, end)) return nullptr;
  // From version 2 on, a second block with 64-bit times follows and replaces the entries of the
  // first. The first is still read, since its counts tell where the second begins.
  if (f[4] >= '2') {
    size_t end2 = 0;
    if (!read_block(end, true, *d, end2)) return nullptr;
    // The footer between two newlines holds the POSIX rule; if it is absent or unreadable, rule
    // stays empty and the offset of the last transition holds on.
    if (end2 < f.size() && f[end2] == '\n') {
      size_t close = f.find('\n', end2 + 1);
      if (close != std::string_view::npos)
        d->rule = parse_rule(f.substr(end2 + 1, close - end2 - 1));
    }
  }
  return d;
}

std::shared_ptr<const TimeZone::Data> utc_data() {
  static const auto d = [] {
    auto u = std::make_shared<TimeZone::Data>();
    u->name = "UTC";
    u->offsets = {0};
    u->is_dst = {false};
    return u;
  }();
  return d;
}

std::mutex& zone_mu() {
  static std::mutex mu;
  return mu;
}

// Callers hold zone_mu() while they use the reference.
std::optional<TimeZone>& current_override() {
  static std::optional<TimeZone> z;
  return z;
}

bool safe_zone_name(std::string_view name) {
  // Joining an absolute path would discard the zoneinfo root in named(), and dot parts could climb
  // out of it.
  if (name.empty() || name.size() > 255 || name.front() == '/') return false;
  for (const auto& part : std::filesystem::path(name)) {
    if (part == ".." || part == ".") return false;
  }
  for (char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '_' || c == '-' ||
          c == '+')) {
      return false;
    }
  }
  return true;
}

}  // namespace

TimeZone TimeZone::utc() { return TimeZone(utc_data()); }

std::optional<TimeZone> TimeZone::named(std::string_view name) {
  if (name == "UTC" || name == "GMT" || name == "Etc/UTC") return utc();
  if (!safe_zone_name(name)) return std::nullopt;
  const char* dir = std::getenv("TZDIR");
  std::filesystem::path root = dir && *dir ? dir : "/usr/share/zoneinfo";
  auto bytes = Container::read_file(root / std::string(name));
  if (!bytes.ok()) return std::nullopt;
  auto d = parse_tzif(*bytes, std::string(name));
  if (!d) return std::nullopt;
  return TimeZone(std::move(d));
}

// Tries TZ, then /etc/timezone, then the target of /etc/localtime, and settles for UTC. A source
// that gives no loadable name just passes to the next, so a TZ holding a POSIX rule with dates is
// skipped: its comma fails safe_zone_name().
TimeZone TimeZone::system() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string_view n = tz;
    if (n.front() == ':') n.remove_prefix(1);
    if (auto z = named(n)) return *z;
  }
  if (auto text = Container::read_file("/etc/timezone"); text.ok()) {
    if (auto z = named(trim(*text))) return *z;
  }
  std::error_code ec;
  std::filesystem::path link = std::filesystem::read_symlink("/etc/localtime", ec);
  if (!ec) {
    std::string s = link.string();
    size_t at = s.find("zoneinfo/");
    if (at != std::string::npos) {
      if (auto z = named(s.substr(at + 9))) return *z;
    }
  }
  return utc();
}

TimeZone TimeZone::current() {
  {
    std::lock_guard lock(zone_mu());
    if (current_override()) return *current_override();
  }
  // Determined once per process and outside the lock; later changes to TZ or the system files have
  // no effect here.
  static const TimeZone sys = system();
  return sys;
}

void TimeZone::set_current(std::optional<TimeZone> zone) {
  std::lock_guard lock(zone_mu());
  current_override() = std::move(zone);
}

const std::string& TimeZone::name() const { return d_->name; }

int32_t TimeZone::offset_at(int64_t utc_seconds) const { return d_->offset(utc_seconds); }

// Offsets depend on UTC, so the first lookup treats local as if it were UTC and the second
// corrects it. With CET changing at 01:00 UTC, 02:30 in October first gives 01:30 UTC; the check
// an hour back finds 00:30 UTC, which also reads 02:30 and wins. In March 02:30 does not exist:
// guess is 00:30, t is 01:30, neither reads 02:30, and the last line returns 01:30 UTC, which
// shows as 03:30.
int64_t TimeZone::utc_from_local(int64_t local) const {
  int64_t guess = local - offset_at(local);
  int64_t t = local - offset_at(guess);
  if (t + offset_at(t) == local) {
    // A repeated hour has two answers; take the earlier one.
    int64_t earlier = local - offset_at(t - 3600);
    if (earlier < t && earlier + offset_at(earlier) == local) return earlier;
    return t;
  }
  if (guess + offset_at(guess) == local) return guess;
  // Skipped wall time: read it with the offset in force before the change.
  return local - offset_at(std::min(guess, t) - 3600);
}

// ---- Calendar ----

TimeZone Calendar::time_zone() const { return zone_ ? *zone_ : TimeZone::current(); }

DateComponents Calendar::components(double seconds) const {
  // Floor rather than truncation: -0.5 belongs to second -1, which is 23:59:59 on 31 December 1969
  // in UTC.
  auto t = static_cast<int64_t>(std::floor(seconds));
  int64_t local = t + time_zone().offset_at(t);
  int64_t days = floor_div(local, 86400);
  int64_t rest = local - days * 86400;
  DateComponents c;
  civil_from_days(days, c.year, c.month, c.day);
  c.hour = rest / 3600;
  c.minute = rest / 60 % 60;
  c.second = rest % 60;
  int64_t wd = (days + 4) % 7;  // 0 = Sunday
  if (wd < 0) wd += 7;
  c.weekday = static_cast<int>(wd) + 1;
  return c;
}

double Calendar::date(const DateComponents& c) const {
  // Fields out of range are carried over: month 14 of 2024 gives months = 24301, hence year 2025
  // and month 2, and day 0 is the last day of the month before. Range checks are left to callers
  // such as parse().
  int64_t months = c.year * 12 + (c.month - 1);
  int64_t year = floor_div(months, 12);
  int64_t month = months - year * 12 + 1;
  int64_t days = days_from_civil(year, month, 1) + (c.day - 1);
  int64_t local = days * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
  return static_cast<double>(time_zone().utc_from_local(local));
}

int Calendar::days_in_month(int64_t year, int64_t month) {
  switch (month) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12:
      return 31;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 29 : 28;
    default:
      return 0;
  }
}

int Calendar::days_in_month_of(double seconds) const {
  DateComponents c = components(seconds);
  return days_in_month(c.year, c.month);
}

// ---- DateFormatter ----

namespace {

constexpr const char* kMonthsShort[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kMonthsLong[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};
constexpr const char* kDaysShort[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kDaysLong[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

bool is_field(char c) {
  return std::string_view("yYMLdHhkKmsSaE").find(c) != std::string_view::npos;
}
bool is_numeric(char c) {
  return std::string_view("yYMLdHhkKmsS").find(c) != std::string_view::npos;
}

// Splits a pattern into runs of one field letter and literal text, merging neighbouring literals.
// Two quotes stand for one, inside quoted text or outside, and an unclosed quote runs to the end.
// h 'o''clock' becomes the field h and the text " o'clock". Other letters, such as T, are copied
// as they stand.
std::vector<DateFormatter::Token> tokenize(std::string_view p) {
  std::vector<DateFormatter::Token> out;
  auto literal = [&](std::string_view s) {
    if (!out.empty() && out.back().letter == 0) {
      out.back().literal.append(s);
    } else {
      out.push_back({0, 0, std::string(s)});
    }
  };
  for (size_t i = 0; i < p.size();) {
    char c = p[i];
    if (c == '\'') {
      if (i + 1 < p.size() && p[i + 1] == '\'') {
        literal("'");
        i += 2;
        continue;
      }
      std::string text;
      ++i;
      while (i < p.size()) {
        if (p[i] == '\'') {
          if (i + 1 < p.size() && p[i + 1] == '\'') {
            text.push_back('\'');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        text.push_back(p[i++]);
      }
      literal(text);
    } else if (is_field(c)) {
      size_t j = i;
      while (j < p.size() && p[j] == c) ++j;
      out.push_back({c, static_cast<int>(j - i), {}});
      i = j;
    } else {
      literal(p.substr(i, 1));
      ++i;
    }
  }
  return out;
}

// The sign does not count towards width: -5 at width 2 gives -05.
std::string padded(int64_t v, int width) {
  std::string digits = std::to_string(v < 0 ? -v : v);
  if (static_cast<int>(digits.size()) < width) {
    digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
  }
  return v < 0 ? "-" + digits : digits;
}

bool starts_with_ci(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(word[i]))) {
      return false;
    }
  }
  return true;
}

// Index of the longest name in `names` that `text` starts with, and its length.
int match_name(std::string_view text, const char* const* names, int n, size_t& len) {
  int best = -1;
  len = 0;
  for (int i = 0; i < n; ++i) {
    std::string_view w = names[i];
    if (w.size() > len && starts_with_ci(text, w)) {
      best = i;
      len = w.size();
    }
  }
  return best;
}

}  // namespace

DateFormatter::DateFormatter(std::string_view pattern)
    : pattern_(pattern), tokens_(tokenize(pattern)) {}

DateFormatter::DateFormatter(std::string_view pattern, TimeZone zone)
    : pattern_(pattern), tokens_(tokenize(pattern)), zone_(std::move(zone)) {}

TimeZone DateFormatter::zone() const { return zone_ ? *zone_ : TimeZone::current(); }

std::string DateFormatter::format(double seconds) const {
  Calendar cal(zone());
  DateComponents c = cal.components(seconds);
  double fraction = seconds - std::floor(seconds);
  std::string out;
  for (const Token& t : tokens_) {
    switch (t.letter) {
      case 0:
        out += t.literal;
        break;
      case 'y':
      case 'Y':
        // The double modulo keeps the two digits non-negative for years before 0: -1 gives 99.
        out += t.count == 2 ? padded(((c.year % 100) + 100) % 100, 2) : padded(c.year, t.count);
        break;
      case 'M':
      case 'L':
        if (t.count >= 4) {
          out += kMonthsLong[c.month - 1];
        } else if (t.count == 3) {
          out += kMonthsShort[c.month - 1];
        } else {
          out += padded(c.month, t.count);
        }
        break;
      case 'd':
        out += padded(c.day, t.count);
        break;
      case 'H':
        out += padded(c.hour, t.count);
        break;
      case 'h':
        out += padded(c.hour % 12 == 0 ? 12 : c.hour % 12, t.count);
        break;
      case 'k':
        out += padded(c.hour == 0 ? 24 : c.hour, t.count);
        break;
      case 'K':
        out += padded(c.hour % 12, t.count);
        break;
      case 'm':
        out += padded(c.minute, t.count);
        break;
      case 's':
        out += padded(c.second, t.count);
        break;
      case 'S': {
        auto scaled = static_cast<int64_t>(std::floor(fraction * std::pow(10.0, t.count)));
        out += padded(scaled, t.count);
        break;
      }
      case 'a':
        out += c.hour < 12 ? "AM" : "PM";
        break;
      case 'E':
        out += t.count >= 4 ? kDaysLong[c.weekday - 1] : kDaysShort[c.weekday - 1];
        break;
      default:
        break;
    }
  }
  return out;
}

// Walks the tokens with i as the position in text; a mismatch returns nothing, and i grows only by
// matched characters, so substr(i) stays in range. The 12-hour clock, the short year and the day
// check are settled after the loop, because they depend on tokens that may come in any order.
std::optional<double> DateFormatter::parse(std::string_view text) const {
  if (text.empty()) return std::nullopt;
  DateComponents c;
  std::optional<int64_t> hour12;
  std::optional<bool> pm;
  bool two_digit_year = false;
  double fraction = 0;
  size_t i = 0;
  for (size_t k = 0; k < tokens_.size(); ++k) {
    const Token& t = tokens_[k];
    std::string_view rest = text.substr(i);
    if (t.letter == 0) {
      if (rest.substr(0, t.literal.size()) != t.literal) return std::nullopt;
      i += t.literal.size();
      continue;
    }
    if (t.letter == 'a') {
      if (starts_with_ci(rest, "AM") || starts_with_ci(rest, "PM")) {
        pm = std::tolower(static_cast<unsigned char>(rest[0])) == 'p';
        i += 2;
        continue;
      }
      return std::nullopt;
    }
    if ((t.letter == 'M' || t.letter == 'L') && t.count >= 3) {
      size_t len = 0;
      int m = match_name(rest, kMonthsLong, 12, len);
      if (m < 0) m = match_name(rest, kMonthsShort, 12, len);
      if (m < 0) return std::nullopt;
      c.month = m + 1;
      i += len;
      continue;
    }
    if (t.letter == 'E') {
      size_t len = 0;
      // The weekday is consumed but not compared with the date.
      int d = match_name(rest, kDaysLong, 7, len);
      if (d < 0) d = match_name(rest, kDaysShort, 7, len);
      if (d < 0) return std::nullopt;
      i += len;
      continue;
    }
    // A numeric field followed directly by another takes exactly its width.
    bool fixed =
        k + 1 < tokens_.size() && tokens_[k + 1].letter != 0 && is_numeric(tokens_[k + 1].letter);
    // For yyyyMMdd and 20240305, y and M are fixed and take 4 and 2 digits, while d comes last and
    // takes what remains. The cap of 10 digits keeps such a value far inside 64 bits.
    size_t max = fixed ? static_cast<size_t>(t.count) : 10;
    size_t n = 0;
    while (n < max && n < rest.size() && std::isdigit(static_cast<unsigned char>(rest[n]))) ++n;
    if (n == 0 || (fixed && n != static_cast<size_t>(t.count))) return std::nullopt;
    std::string_view digits = rest.substr(0, n);
    int64_t v = integer_value(digits);
    i += n;
    switch (t.letter) {
      case 'y':
      case 'Y':
        c.year = v;
        two_digit_year = t.count == 2 && n == 2;
        break;
      case 'M':
      case 'L':
        if (v < 1 || v > 12) return std::nullopt;
        c.month = v;
        break;
      case 'd':
        c.day = v;
        break;
      case 'H':
        if (v > 23) return std::nullopt;
        c.hour = v;
        break;
      case 'k':
        if (v < 1 || v > 24) return std::nullopt;
        c.hour = v % 24;
        break;
      case 'h':
        if (v < 1 || v > 12) return std::nullopt;
        // 12 becomes 0, so that 12 AM ends at hour 0 and 12 PM at 0 + 12.
        hour12 = v % 12;
        break;
      case 'K':
        if (v > 11) return std::nullopt;
        hour12 = v;
        break;
      case 'm':
        if (v > 59) return std::nullopt;
        c.minute = v;
        break;
      case 's':
        if (v > 59) return std::nullopt;
        c.second = v;
        break;
      case 'S':
        // Scaled by the digits read, not by the pattern width: 5 is 0.5 and 250 is 0.25.
        fraction = static_cast<double>(v) / std::pow(10.0, static_cast<double>(n));
        break;
      default:
        break;
    }
  }
  if (i != text.size()) return std::nullopt;
  // A 12-hour value without AM or PM counts as morning; a 24-hour one gets 12 added only for PM
  // below noon.
  if (hour12)
    c.hour = *hour12 + (pm.value_or(false) ? 12 : 0);
  else if (pm && *pm && c.hour < 12)
    c.hour += 12;
  // Places the year in the 100 years that begin 80 before now. If now is 2024, start is 1944: 50
  // gives 1950, while 30 gives 1930, which lies before start and becomes 2030.
  if (two_digit_year) {
    Calendar cal(zone());
    int64_t now_year = cal.components(now_seconds()).year;
    int64_t start = now_year - 80;
    int64_t y = start - ((start % 100) + 100) % 100 + c.year;
    if (y < start) y += 100;
    c.year = y;
  }
  // Comes after the year is final, since 29 February depends on it; date() would otherwise carry
  // 31 April into May.
  if (c.day < 1 || c.day > Calendar::days_in_month(c.year, c.month)) return std::nullopt;
  return Calendar(zone()).date(c) + fraction;
}

}  // namespace base
