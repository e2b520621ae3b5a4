// Google renders the date-times of a listing in the calendar's zone, whatever
// zone the event itself runs in. Local events keep wall-clock times in their
// own zone, so a date-time is read as the instant it names and expressed in
// that zone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellarin {

struct WallClock {
  std::string date;  // "YYYY-MM-DD"
  std::string time;  // "HH:MM"
  bool operator==(const WallClock&) const = default;
};

// The instant of an RFC 3339 date-time with an offset ("Z" or ±HH:MM, any
// fraction of a second, which is dropped) in whole seconds since 1970 UTC.
// Nothing when the text is not such a date-time.
std::optional<std::int64_t> instant_seconds(std::string_view date_time);

// The instant of an RFC 3339 date-time with an offset ("Z" or ±HH:MM, any
// fraction of a second) as the date and clock time in the named zone.
// Nothing when the text has no offset or is not such a date-time, or when
// the zone is not a zone ICU knows.
std::optional<WallClock> wall_clock_in_zone(std::string_view date_time, std::string_view zone);

// The instant at which the clocks of the named zone show 23:59:59 on `date`
// ("YYYY-MM-DD"), written in UTC in the compact form of a rule's end
// ("YYYYMMDDTHHMMSSZ"). Nothing when the date is no date or the zone is not
// one ICU knows.
std::optional<std::string> utc_stamp_of_day_end(std::string_view date, std::string_view zone);

}  // namespace vellarin
