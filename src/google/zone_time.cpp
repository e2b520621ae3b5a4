/*
 * Converts between instants and the wall clocks of named zones, in both directions. A date-time's
 * text becomes seconds since 1970, a per-thread cache supplies the ICU zone, and that zone's
 * offset shifts the seconds before they are split into a day and a time of day. The end-of-day
 * stamp runs the other way, from local seconds back to UTC. Malformed text, an unknown zone, an
 * ICU error or a year outside 0 to 9999 gives nothing.
 */
#include "google/zone_time.h"

#include <unicode/timezone.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <unordered_map>

#include "google/date_text.h"

namespace vellarin {

std::optional<std::int64_t> instant_seconds(std::string_view text) {
  int hour, minute, second;
  // The length is tested first so that the fixed positions up to 19 can be read: 19 characters of
  // date and time, then at least one for the zone. Second 60, a leap second, is let through and
  // counts as the first second of the next minute.
  if (text.size() < 20 || (text[10] != 'T' && text[10] != 't') || text[13] != ':' ||
      text[16] != ':' || !parse_digits(text, 11, 2, hour) || !parse_digits(text, 14, 2, minute) ||
      !parse_digits(text, 17, 2, second) || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  std::optional<std::chrono::year_month_day> date = parse_date_text(text.substr(0, 10));
  if (!date) return std::nullopt;
  std::size_t at = 19;
  if (text[at] == '.') {
    ++at;
    std::size_t first = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    // A point needs at least one digit after it, so "12:00:00.Z" is refused.
    if (at == first) return std::nullopt;
  }
  std::string_view zone = text.substr(at);
  int offset = 0;
  if (zone == "Z" || zone == "z") {
    offset = 0;
  } else {
    int zone_hours, zone_minutes;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' ||
        !parse_digits(zone, 1, 2, zone_hours) || !parse_digits(zone, 4, 2, zone_minutes) ||
        zone_hours > 23 || zone_minutes > 59) {
      return std::nullopt;
    }
    offset = (zone_hours * 60 + zone_minutes) * 60 * (zone[0] == '-' ? -1 : 1);
  }
  std::int64_t days = std::chrono::sys_days{*date}.time_since_epoch().count();
  // The offset is local time minus UTC, so it is subtracted: "1970-01-01T09:00:00+09:00" gives
  // 32400 - 32400 = 0.
  return days * 86400 + hour * 3600 + minute * 60 + second - offset;
}

namespace {

// Zones are looked up once per thread: creating one reads ICU's zone data.
// The names come from Google, so the cache starts over rather than grow
// without bound.
const icu::TimeZone* known_zone(std::string_view name) {
  constexpr std::size_t kCachedZones = 64;
  thread_local std::unordered_map<std::string, std::unique_ptr<icu::TimeZone>> zones;
  auto found = zones.find(std::string(name));
  if (found == zones.end()) {
    // Clearing destroys the zones that earlier calls returned, so a caller must be done with its
    // pointer before this thread looks up another name.
    if (zones.size() >= kCachedZones) zones.clear();
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
        icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())))));
    // ICU answers an unknown name with its "unknown" zone, not with null. It is turned into null
    // and cached as such, so a repeated bad name costs no second creation.
    if (zone && *zone == icu::TimeZone::getUnknown()) zone.reset();
    found = zones.emplace(std::string(name), std::move(zone)).first;
  }
  return found->second.get();
}

}  // namespace

std::optional<WallClock> wall_clock_in_zone(std::string_view date_time, std::string_view zone) {
  std::optional<std::int64_t> instant = instant_seconds(date_time);
  if (!instant) return std::nullopt;
  const icu::TimeZone* tz = known_zone(zone);
  if (!tz) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t raw = 0, dst = 0;
  // ICU counts in milliseconds; false says that the time given is UTC.
  tz->getOffset(static_cast<UDate>(*instant) * 1000.0, false, raw, dst, status);
  if (U_FAILURE(status)) return std::nullopt;
  std::int64_t local = *instant + (raw + dst) / 1000;
  // Division rounds toward zero, so times before 1970 are shifted to round down: -1 gives day -1
  // and second 86399, which is 23:59 on 1969-12-31.
  std::int64_t day = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  std::int64_t in_day = local - day * 86400;
  std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{day}}};
  if (date.year() < std::chrono::year{0} || date.year() > std::chrono::year{9999}) {
    return std::nullopt;
  }
  char time[16];
  std::snprintf(time, sizeof time, "%02d:%02d", static_cast<int>(in_day / 3600),
                static_cast<int>(in_day / 60 % 60));
  return WallClock{date_text(date), time};
}

std::optional<std::string> utc_stamp_of_day_end(std::string_view date, std::string_view zone) {
  std::optional<std::chrono::year_month_day> day = parse_date_text(date);
  if (!day) return std::nullopt;
  const icu::TimeZone* tz = known_zone(zone);
  if (!tz) return std::nullopt;
  constexpr std::int64_t kLastSecond = 86399;
  // The local clock reading counted as if it were UTC; the zone's offset comes off below.
  std::int64_t local = std::chrono::sys_days{*day}.time_since_epoch().count() * 86400 + kLastSecond;
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t raw = 0, dst = 0;
  // Here true says that the time given is local.
  tz->getOffset(static_cast<UDate>(local) * 1000.0, true, raw, dst, status);
  if (U_FAILURE(status)) return std::nullopt;
  // For a zone nine hours ahead, 1970-01-01 ends at 86399 - 32400 = 53999, written as 14:59:59
  // UTC.
  std::int64_t utc = local - (raw + dst) / 1000;
  std::int64_t days = utc >= 0 ? utc / 86400 : (utc - 86399) / 86400;
  std::int64_t in_day = utc - days * 86400;
  std::chrono::year_month_day utc_day{std::chrono::sys_days{std::chrono::days{days}}};
  if (utc_day.year() < std::chrono::year{0} || utc_day.year() > std::chrono::year{9999})
    return std::nullopt;
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(utc_day.year()),
                static_cast<unsigned>(utc_day.month()), static_cast<unsigned>(utc_day.day()),
                static_cast<int>(in_day / 3600), static_cast<int>(in_day / 60 % 60),
                static_cast<int>(in_day % 60));
  return std::string(stamp);
}

}  // namespace vellarin
