/*
 * Turns a system clock reading into UTC text with a fixed +00:00 offset, and hands out one
 * process-wide clock by reference.
 */
#include "google/time_text.h"

#include <cstdio>

namespace vellarin {

const UtcClock& system_utc_clock() {
  static const UtcClock clock = [] { return std::chrono::system_clock::now(); };
  return clock;
}

std::string utc_timestamp_text(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(time.time_since_epoch());
  // Floor rather than truncation keeps the time of day non-negative before 1970: one second before
  // the epoch gives day -1 and 23:59:59.
  const auto day = floor<days>(since_epoch);
  const year_month_day date{sys_days{day}};
  const hh_mm_ss clock{since_epoch - day};
  const auto fraction = (since_epoch - floor<seconds>(since_epoch)).count();

  char text[64];
  int length = std::snprintf(
      text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
      static_cast<int>(clock.seconds().count()));
  std::string out(text, static_cast<std::size_t>(length));
  if (fraction != 0) {
    std::snprintf(text, sizeof text, ".%09lld", static_cast<long long>(fraction));
    // The nine digits are printed in full and then cut: 123000000 divides by 1000000, so the dot
    // and three digits stay, ".123".
    std::size_t digits = fraction % 1000000 == 0 ? 3 : fraction % 1000 == 0 ? 6 : 9;
    out.append(text, digits + 1);
  }
  out.append("+00:00");
  return out;
}

}  // namespace vellarin
