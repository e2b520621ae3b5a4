/*
 * Turns date texts, instants and wall-clock times into plain integers and back, and expands
 * recurrence rules into start dates. Two units carry the data: days since 1970-01-01 for calendar
 * dates and milliseconds since 1970 for instants. The date arithmetic is done by hand, while zone
 * offsets come from ICU. Parsers check the shape of a text first and return nothing when it does
 * not fit. The rule expansion works on day numbers and turns to the zone only to compare an
 * occurrence with UNTIL. No state is kept between calls.
 */
#include "fake_google/fake_time.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace vellarin::fake {

// Counts years from March, so a leap day falls at the end of a year and January and February
// belong to the year before. An era is 400 years, or 146097 days; 719468 shifts the result so that
// 1970-01-01 gives 0: era 4, year 369 of it, day 306, hence 584388 + 135080 - 719468.
std::int64_t days_from_civil(int y, int m, int d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to land in the era below.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(d) - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Undoes days_from_civil step by step: era, year of the era, day of the March-based year, then
// month and day. January and February get their calendar year back at the end.
void civil_from_days(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

namespace {

// Reads exactly `n` decimal digits, with no sign or spaces. A text that is too short fails before
// `out` is touched; a bad character leaves it partly built.
bool digits(const std::string& s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// A day beyond the month's end spills into the next month, so a round trip exposes it: 2026-02-30
// comes back as 2026-03-02 and is refused. The month is checked first because the day formula
// needs 1 to 12.
bool valid_date(int y, int m, int d) {
  if (m < 1 || m > 12 || d < 1) return false;
  int year, month, day;
  civil_from_days(days_from_civil(y, m, d), year, month, day);
  return year == y && month == m && day == d;
}

// ICU hands ownership to the caller. For a name it does not know it returns a GMT-like zone, not
// null, so such names get offset 0.
std::unique_ptr<icu::TimeZone> zone_of(const std::string& zone) {
  return std::unique_ptr<icu::TimeZone>(
      icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
}

int offset_ms(std::int64_t ms, const std::string& zone) {
  auto tz = zone_of(zone);
  std::int32_t raw = 0, dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  // `false` says that the time is UTC, not local; standard offset and daylight saving are then
  // added.
  tz->getOffset(static_cast<UDate>(ms), false, raw, dst, status);
  return U_SUCCESS(status) ? raw + dst : 0;
}

// Rounds down, where plain division rounds toward zero. Instants before 1970 need it: -1 ms
// belongs to day -1, not day 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

std::optional<std::int64_t> parse_date(const std::string& text) {
  int y, m, d;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !digits(text, 0, 4, y) ||
      !digits(text, 5, 2, m) || !digits(text, 8, 2, d) || !valid_date(y, m, d))
    return std::nullopt;
  return days_from_civil(y, m, d);
}

std::string format_date(std::int64_t days) {
  int y, m, d;
  civil_from_days(days, y, m, d);
  // Room for any int in each field: a year outside 0000–9999 comes out whole,
  // never cut short into a different date.
  char out[3 * 12];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", y, m, d);
  return out;
}

std::optional<std::int64_t> parse_instant(const std::string& text) {
  // Nineteen characters of date and time plus at least a "Z".
  if (text.size() < 20 || text[10] != 'T') return std::nullopt;
  auto days = parse_date(text.substr(0, 10));
  int hh, mm, ss;
  if (!days || !digits(text, 11, 2, hh) || text[13] != ':' || !digits(text, 14, 2, mm) ||
      text[16] != ':' || !digits(text, 17, 2, ss))
    return std::nullopt;
  std::size_t at = 19;
  std::int64_t millis = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    int scale = 100;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Digits after the third add nothing, since the scale has dropped to 0; ".25" gives 200 + 50
      // = 250.
      millis += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
  }
  if (at >= text.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (text[at] == 'Z' || text[at] == 'z') {
    if (at + 1 != text.size()) return std::nullopt;
  } else if (text[at] == '+' || text[at] == '-') {
    int oh, om;
    if (at + 6 != text.size() || !digits(text, at + 1, 2, oh) || text[at + 3] != ':' ||
        !digits(text, at + 4, 2, om))
      return std::nullopt;
    offset = (oh * 60 + om) * 60'000LL * (text[at] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  // The offset is subtracted to reach UTC: 09:30:00+09:00 becomes 00:30:00Z.
  return (*days * 86400 + hh * 3600 + mm * 60 + ss) * 1000 + millis - offset;
}

std::string format_in_zone(std::int64_t ms, const std::string& zone) {
  int offset = offset_ms(ms, zone);
  std::int64_t local = ms + offset;
  std::int64_t days = floor_div(local, 86'400'000);
  std::int64_t rest = (local - days * 86'400'000) / 1000;
  char out[64];
  std::snprintf(out, sizeof out, "%sT%02d:%02d:%02d", format_date(days).c_str(),
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
  std::string text = out;
  // Any zone standing at offset zero at that instant gets "Z", not just UTC.
  if (offset == 0) return text + "Z";
  int minutes = std::abs(offset) / 60'000;
  std::snprintf(out, sizeof out, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return text + out;
}

std::string format_utc_millis(std::int64_t ms) {
  std::int64_t days = floor_div(ms, 86'400'000);
  std::int64_t rest = ms - days * 86'400'000;
  char out[64];
  std::snprintf(out, sizeof out, "%sT%02d:%02d:%02d.%03dZ", format_date(days).c_str(),
                static_cast<int>(rest / 3'600'000), static_cast<int>(rest / 60'000 % 60),
                static_cast<int>(rest / 1000 % 60), static_cast<int>(rest % 1000));
  return out;
}

bool is_known_zone(const std::string& zone) {
  if (zone.empty()) return false;
  auto tz = zone_of(zone);
  icu::UnicodeString id;
  tz->getID(id);
  // "Etc/Unknown" is the ID ICU gives the zone it returns for a name it cannot find.
  return id != icu::UnicodeString("Etc/Unknown");
}

std::int64_t instant_of_wall(std::int64_t days, int seconds_of_day, const std::string& zone) {
  std::int64_t wall = (days * 86400 + seconds_of_day) * 1000;
  // Two rounds find the offset in force at that wall time (a gap moves on).
  std::int64_t guess = wall - offset_ms(wall, zone);
  return wall - offset_ms(guess, zone);
}

void wall_of_instant(std::int64_t ms, const std::string& zone, std::int64_t& days,
                     int& seconds_of_day) {
  std::int64_t local = ms + offset_ms(ms, zone);
  days = floor_div(local, 86'400'000);
  seconds_of_day = static_cast<int>((local - days * 86'400'000) / 1000);
}

namespace {

// Splits "FREQ=DAILY;COUNT=3" into a map. Items without "=" are dropped, and a repeated name keeps
// its last value.
std::map<std::string, std::string> rule_parts(const std::string& rule) {
  std::map<std::string, std::string> parts;
  std::stringstream in(rule);
  std::string item;
  while (std::getline(in, item, ';')) {
    auto eq = item.find('=');
    if (eq != std::string::npos) parts[item.substr(0, eq)] = item.substr(eq + 1);
  }
  return parts;
}

// "20260310", "20260310T093000Z" or "20260310T093000" → the date's days.
std::optional<std::int64_t> compact_date(const std::string& text) {
  int y, m, d;
  if (!digits(text, 0, 4, y) || !digits(text, 4, 2, m) || !digits(text, 6, 2, d) ||
      !valid_date(y, m, d))
    return std::nullopt;
  return days_from_civil(y, m, d);
}

int weekday_of(std::int64_t days) {  // 0 = Monday
  // 1970-01-01 was a Thursday, hence + 3; the + 7 keeps the remainder positive for earlier days.
  return static_cast<int>(((days % 7) + 7 + 3) % 7);
}

}  // namespace

// Generates candidate days in ascending order and passes them to `take`, which decides whether a
// day is kept, skipped or ends the series.
std::vector<std::int64_t> expand_rule(const std::vector<std::string>& lines, std::int64_t first,
                                      std::int64_t last, int seconds_of_day,
                                      const std::string& zone, std::size_t limit) {
  std::map<std::string, std::string> rule;
  std::set<std::int64_t> excluded;
  for (const auto& line : lines) {
    if (line.rfind("RRULE:", 0) == 0) rule = rule_parts(line.substr(6));
    if (line.rfind("EXDATE", 0) == 0) {
      // Parameters between "EXDATE" and the colon are skipped. An exclusion covers the whole day,
      // as its time is not read.
      std::stringstream in(line.substr(line.find(':') + 1));
      std::string value;
      while (std::getline(in, value, ','))
        if (auto day = compact_date(value)) excluded.insert(*day);
    }
  }
  std::vector<std::int64_t> out;
  if (rule.empty()) {
    out.push_back(first);
    return out;
  }
  std::string freq = rule["FREQ"];
  int interval = rule.count("INTERVAL") ? std::max(1, std::atoi(rule["INTERVAL"].c_str())) : 1;
  // Without COUNT the limit stands in for it, so excluded dates use it up too.
  std::size_t count =
      rule.count("COUNT") ? static_cast<std::size_t>(std::atoi(rule["COUNT"].c_str())) : limit;
  std::optional<std::int64_t> until_ms;
  if (rule.count("UNTIL")) {
    const std::string& u = rule["UNTIL"];
    if (auto day = compact_date(u)) {
      // An UNTIL with only a date runs to the end of that day in the zone, so a 09:30 occurrence
      // on it still belongs to the series.
      int hh = 23, mm = 59, ss = 59;
      if (u.size() >= 15 && u[8] == 'T') {
        digits(u, 9, 2, hh);
        digits(u, 11, 2, mm);
        digits(u, 13, 2, ss);
      }
      until_ms = u.ends_with("Z") ? (*day * 86400 + hh * 3600 + mm * 60 + ss) * 1000
                                  : instant_of_wall(*day, hh * 3600 + mm * 60 + ss, zone);
    }
  }
  std::vector<int> by_day;
  if (rule.count("BYDAY")) {
    static const std::map<std::string, int> names{{"MO", 0}, {"TU", 1}, {"WE", 2}, {"TH", 3},
                                                  {"FR", 4}, {"SA", 5}, {"SU", 6}};
    std::stringstream in(rule["BYDAY"]);
    std::string day;
    while (std::getline(in, day, ','))
      if (auto it = names.find(day); it != names.end()) by_day.push_back(it->second);
    // `take` ends the series at the first day past a bound, so the days of a week must come in
    // date order.
    std::sort(by_day.begin(), by_day.end());
  }
  int fy, fm, fd;
  civil_from_days(first, fy, fm, fd);
  std::size_t produced = 0;
  // False means stop. Days before the first occurrence pass without being counted, while an
  // excluded day does count: COUNT=3 with one of those dates excluded yields two.
  auto take = [&](std::int64_t day) {
    if (day < first) return true;
    if (produced >= count || out.size() >= limit) return false;
    if (until_ms && instant_of_wall(day, seconds_of_day, zone) > *until_ms) return false;
    ++produced;
    if (day > last) return false;
    if (!excluded.count(day)) out.push_back(day);
    return true;
  };
  for (std::int64_t step = 0; step < 100'000; ++step) {
    if (freq == "DAILY") {
      if (!take(first + step * interval)) break;
    } else if (freq == "WEEKLY") {
      // Steps from the Monday of the first week, so INTERVAL counts whole weeks. With a first date
      // of Wednesday 2026-03-11 and BYDAY=MO,WE, Monday the 9th is passed over and the series runs
      // 11, 16, 18.
      std::int64_t week = first - weekday_of(first) + step * 7 * interval;
      bool going = true;
      if (by_day.empty()) {
        going = take(first + step * 7 * interval);
      } else {
        for (int d : by_day)
          if (!(going = take(week + d))) break;
      }
      if (!going) break;
    } else if (freq == "MONTHLY" || freq == "YEARLY") {
      std::int64_t months = freq == "MONTHLY" ? step * interval : step * interval * 12;
      // Months are numbered from year 0 so that additions carry into the year: November 2026 is
      // 24322, and three months on, 24325 is February 2027.
      std::int64_t index = (fy * 12 + (fm - 1)) + months;
      int y = static_cast<int>(index / 12), m = static_cast<int>(index % 12) + 1;
      // A month without that day is skipped and not counted: a monthly series from 31 January goes
      // on at 31 March.
      if (!valid_date(y, m, fd)) continue;
      if (!take(days_from_civil(y, m, fd))) break;
    } else {
      // With another or no FREQ, just the first date is offered, still subject to the exclusions
      // and bounds.
      take(first);
      break;
    }
  }
  return out;
}

}  // namespace vellarin::fake
