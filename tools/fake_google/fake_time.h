// Dates and instants for the fake server: RFC 3339 texts, time zones (ICU)
// and the expansion of simple recurrence rules into occurrences.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellarin::fake {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(int year, int month, int day);
void civil_from_days(std::int64_t days, int& year, int& month, int& day);

// "YYYY-MM-DD" → days; nothing when not such a date.
std::optional<std::int64_t> parse_date(const std::string& text);
std::string format_date(std::int64_t days);

// A date-time with an offset ("Z" or ±HH:MM) → milliseconds since 1970;
// nothing without an offset or when not such a text.
std::optional<std::int64_t> parse_instant(const std::string& text);
// "YYYY-MM-DDTHH:MM:SS" and the zone's offset at that instant ("Z" for UTC).
std::string format_in_zone(std::int64_t ms, const std::string& zone);
// "YYYY-MM-DDTHH:MM:SS.mmmZ"
std::string format_utc_millis(std::int64_t ms);
bool is_known_zone(const std::string& zone);
// The instant of a wall-clock time in a zone.
std::int64_t instant_of_wall(std::int64_t days, int seconds_of_day, const std::string& zone);
// The wall-clock date and seconds of the day of an instant in a zone.
void wall_of_instant(std::int64_t ms, const std::string& zone, std::int64_t& days,
                     int& seconds_of_day);

// The start dates (as days) of a series whose first occurrence is on
// `first`, by its RRULE and EXDATE lines, up to `last` inclusive; at most
// `limit` dates. Lines it does not understand give the first date alone.
std::vector<std::int64_t> expand_rule(const std::vector<std::string>& lines, std::int64_t first,
                                      std::int64_t last, int seconds_of_day,
                                      const std::string& zone, std::size_t limit = 2000);

}  // namespace vellarin::fake
