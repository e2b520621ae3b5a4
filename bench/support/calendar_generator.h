// A realistic calendar for benchmarks, the same for every run of a seed: timed,
// all-day and multi-day events, annual and recurring ones (simple and Google
// rules, with changed occurrences), reminders, Google links and origins, sync
// conflicts on a few, two connected accounts, and tombstones.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/app_data.h"

namespace vellarin::bench_support {

struct CalendarShape {
  std::size_t events = 10000;
  std::size_t tombstones = 2000;
  std::uint32_t seed = 20250401;
};

AppData generate_calendar(const CalendarShape& shape = {});

}  // namespace vellarin::bench_support
