/*
 * Supplies the real clock for backups and turns instants into text, either as a plain nanosecond
 * count or as a timestamp with a zone offset. The UTC and the local path both fill a LocalTime and
 * share one formatter, so their texts have the same form.
 */
#include "backup/clock.h"

#include <cstdio>

namespace vellarin {

namespace {

timespec real_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

LocalTime real_local(const timespec& instant) {
  std::tm fields{};
  time_t seconds = instant.tv_sec;
  ::localtime_r(&seconds, &fields);
  LocalTime local;
  // tm counts years from 1900 and months from 0, so 126 and 11 become 2026 and December.
  local.date = std::chrono::year_month_day{std::chrono::year{fields.tm_year + 1900},
                                           std::chrono::month{static_cast<unsigned>(fields.tm_mon + 1)},
                                           std::chrono::day{static_cast<unsigned>(fields.tm_mday)}};
  local.hour = fields.tm_hour;
  local.minute = fields.tm_min;
  local.second = fields.tm_sec;
  local.offset_seconds = fields.tm_gmtoff;
  return local;
}

std::string fraction(long nanoseconds) {
  if (nanoseconds <= 0) return {};
  char digits[32];
  // The coarsest unit that divides evenly wins: 500000000 gives ".500", 1500000 gives ".001500"
  // and 1500 gives ".000001500".
  if (nanoseconds % 1'000'000 == 0) {
    std::snprintf(digits, sizeof digits, ".%03ld", nanoseconds / 1'000'000);
  } else if (nanoseconds % 1'000 == 0) {
    std::snprintf(digits, sizeof digits, ".%06ld", nanoseconds / 1'000);
  } else {
    std::snprintf(digits, sizeof digits, ".%09ld", nanoseconds);
  }
  return digits;
}

std::string timestamp(const LocalTime& t, long nanoseconds) {
  char text[96];
  long offset = t.offset_seconds;
  char sign = offset < 0 ? '-' : '+';
  // The sign is kept apart and the offset made positive, so that the divisions below yield no
  // second minus: -12600 becomes "-03:30".
  if (offset < 0) offset = -offset;
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(t.date.year()),
                static_cast<unsigned>(t.date.month()), static_cast<unsigned>(t.date.day()), t.hour,
                t.minute, t.second);
  char zone[48];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, offset / 3600, offset / 60 % 60);
  return text + fraction(nanoseconds) + zone;
}

}  // namespace

const BackupClock& system_backup_clock() {
  static const BackupClock clock{real_now, real_local};
  return clock;
}

std::string nanosecond_text(const timespec& instant) {
  if (instant.tv_sec < 0) return "0";
  // The product is computed in 128 bits, so no tv_sec can overflow it. One second and 5 ns give
  // "1000000005".
  unsigned __int128 nanos = static_cast<unsigned __int128>(instant.tv_sec) * 1'000'000'000u +
                            static_cast<unsigned __int128>(instant.tv_nsec);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(nanos % 10)));
    nanos /= 10;
  } while (nanos != 0);
  return digits;
}

std::string utc_timestamp(const timespec& instant) {
  using namespace std::chrono;
  sys_seconds seconds{std::chrono::seconds{instant.tv_sec}};
  // floor rounds down before 1970 too: -1 second becomes 1969-12-31 23:59:59 and not a negative
  // time on 1970-01-01.
  sys_days day = floor<days>(seconds);
  hh_mm_ss time{seconds - day};
  LocalTime utc{year_month_day{day}, static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                0};
  return timestamp(utc, instant.tv_nsec);
}

std::string local_timestamp(const LocalTime& local, long nanoseconds) {
  return timestamp(local, nanoseconds);
}

}  // namespace vellarin
