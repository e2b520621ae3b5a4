// A clock the backup tests move by hand, in a zone nine hours east of UTC.
#pragma once

#include <chrono>

#include "backup/clock.h"

namespace vellarin::testing {

class FakeClock {
 public:
  // Local midday of `date` in the +09:00 zone.
  explicit FakeClock(std::chrono::year_month_day date) { set(date); }

  void set(std::chrono::year_month_day date) {
    using namespace std::chrono;
    now_.tv_sec = (sys_days{date} + hours{12 - 9}).time_since_epoch() / seconds{1};
    now_.tv_nsec = 500'000'000;
  }
  void advance(std::chrono::nanoseconds by) {
    long long ns = now_.tv_nsec + by.count();
    now_.tv_sec += ns / 1'000'000'000;
    now_.tv_nsec = ns % 1'000'000'000;
  }
  const BackupClock& clock() const { return clock_; }

 private:
  static LocalTime in_tokyo(const timespec& instant) {
    using namespace std::chrono;
    sys_seconds local{seconds{instant.tv_sec + 9 * 3600}};
    sys_days day = floor<days>(local);
    hh_mm_ss time{local - day};
    return LocalTime{year_month_day{day}, static_cast<int>(time.hours().count()),
                     static_cast<int>(time.minutes().count()),
                     static_cast<int>(time.seconds().count()), 9 * 3600};
  }

  timespec now_{};
  // Each reading moves on by a microsecond, so names made in a row differ.
  BackupClock clock_{[this] {
                       advance(std::chrono::microseconds(1));
                       return now_;
                     },
                     in_tokyo};
};

}  // namespace vellarin::testing
