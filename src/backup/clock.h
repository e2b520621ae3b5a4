// The one clock of backups and restores: the instant (unix nanoseconds) and
// what it is in local time. Tests inject both; a whole process on another
// date runs under faketime.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <string>

namespace vellarin {

struct LocalTime {
  std::chrono::year_month_day date;
  int hour = 0;
  int minute = 0;
  int second = 0;
  long offset_seconds = 0;  // east of UTC
};

struct BackupClock {
  std::function<timespec()> now;
  std::function<LocalTime(const timespec&)> local;
};

// The real clock and local time zone.
const BackupClock& system_backup_clock();

// Nanoseconds since 1970 as decimal digits, "0" for an earlier clock.
std::string nanosecond_text(const timespec& instant);
// "2026-12-17T01:02:03.5+00:00" style texts with 0, 3, 6 or 9 fraction
// digits, as few as show the value exactly.
std::string utc_timestamp(const timespec& instant);
std::string local_timestamp(const LocalTime& local, long nanoseconds);

}  // namespace vellarin
