#include "google/zone_time.h"

#include <gtest/gtest.h>

#include "google/event_body.h"
#include "google/to_local.h"

namespace vellarin {
namespace {

TEST(ZoneTime, ExpressesTheInstantInTheNamedZone) {
  struct Case {
    std::string date_time, zone, date, time;  // date empty: no conversion
  };
  const std::vector<Case> table = {
      // A New York series listed from a Tokyo calendar.
      {"2026-03-10T22:30:00+09:00", "America/New_York", "2026-03-10", "09:30"},
      {"2026-03-10T09:30:00+09:00", "Asia/Tokyo", "2026-03-10", "09:30"},
      {"2026-03-10T09:30:00-04:00", "Asia/Tokyo", "2026-03-10", "22:30"},
      {"2026-03-10T20:00:00Z", "Asia/Kolkata", "2026-03-11", "01:30"},
      {"2026-03-10T20:00:00.123456789Z", "Europe/London", "2026-03-10", "20:00"},
      {"2026-07-10T20:00:00.5+00:00", "Europe/London", "2026-07-10", "21:00"},
      // Around New York's clock changes (8 March and 1 November 2026).
      {"2026-03-08T06:59:00Z", "America/New_York", "2026-03-08", "01:59"},
      {"2026-03-08T07:00:00Z", "America/New_York", "2026-03-08", "03:00"},
      {"2026-11-01T05:30:00Z", "America/New_York", "2026-11-01", "01:30"},
      {"2026-11-01T06:30:00Z", "America/New_York", "2026-11-01", "01:30"},
      // Around midnight and the year's end.
      {"2026-03-10T23:30:00-05:00", "Asia/Tokyo", "2026-03-11", "13:30"},
      {"2026-01-01T00:30:00+09:00", "America/New_York", "2025-12-31", "10:30"},
      {"2026-01-01T00:00:00+09:00", "Asia/Tokyo", "2026-01-01", "00:00"},
      // Kept as written: no offset, an unknown zone, no date-time at all.
      {"2026-03-10T09:30:00", "Asia/Tokyo", "", ""},
      {"2026-03-10T09:30:00+09:00", "Mars/Olympus_Mons", "", ""},
      {"2026-03-10T09:30:00+09:00", "", "", ""},
      {"2026-03-10T09:30+09:00", "Asia/Tokyo", "", ""},
      {"2026-02-30T09:30:00+09:00", "Asia/Tokyo", "", ""},
      {"2026-03-10T09:30:00+0900", "Asia/Tokyo", "", ""},
      {"2026-03-10T09:30:00.+09:00", "Asia/Tokyo", "", ""},
      {"2026-03-10", "Asia/Tokyo", "", ""},
  };
  for (const Case& c : table) {
    std::optional<WallClock> clock = wall_clock_in_zone(c.date_time, c.zone);
    if (c.date.empty()) {
      EXPECT_FALSE(clock) << c.date_time << " in " << c.zone;
    } else {
      EXPECT_EQ(clock, (WallClock{c.date, c.time})) << c.date_time << " in " << c.zone;
    }
  }
}

TEST(ZoneTime, TheLastSecondOfADayIsWrittenInUtc) {
  struct Case {
    std::string date, zone, stamp;  // stamp empty: none
  };
  const std::vector<Case> table = {
      {"2025-12-31", "Asia/Tokyo", "20251231T145959Z"},
      {"2025-01-19", "Asia/Tokyo", "20250119T145959Z"},
      {"2025-01-19", "UTC", "20250119T235959Z"},
      {"2025-01-19", "Asia/Kolkata", "20250119T182959Z"},
      {"2025-01-19", "America/New_York", "20250120T045959Z"},
      // New York's clock changes: 9 March and 2 November 2025.
      {"2025-03-08", "America/New_York", "20250309T045959Z"},
      {"2025-03-09", "America/New_York", "20250310T035959Z"},
      {"2025-11-01", "America/New_York", "20251102T035959Z"},
      {"2025-11-02", "America/New_York", "20251103T045959Z"},
      {"2025-02-29", "Asia/Tokyo", ""},
      {"2025-1-19", "Asia/Tokyo", ""},
      {"2025-01-19", "Mars/Olympus_Mons", ""},
  };
  for (const Case& c : table) {
    std::optional<std::string> stamp = utc_stamp_of_day_end(c.date, c.zone);
    if (c.stamp.empty()) {
      EXPECT_FALSE(stamp) << c.date << " in " << c.zone;
    } else {
      EXPECT_EQ(stamp, c.stamp) << c.date << " in " << c.zone;
    }
  }
}

GoogleAccount account() {
  GoogleAccount a;
  a.id = "acc";
  a.calendarId = "primary";
  return a;
}

GoogleApiEvent event(std::string start, std::string end, std::optional<std::string> zone) {
  GoogleApiEvent g;
  g.id = "g1";
  g.summary = "定例";
  g.updated = "2026-03-01T00:00:00.000Z";
  g.start = {std::nullopt, std::move(start), zone};
  g.end = {std::nullopt, std::move(end), zone};
  return g;
}

TEST(ZoneTime, GoogleEventsLandInTheZoneTheirLocalEventKeeps) {
  struct Case {
    GoogleApiEvent g;
    std::string date, start_time, end_time;
  };
  GoogleApiEvent series =
      event("2026-03-10T22:30:00+09:00", "2026-03-10T23:30:00+09:00", "America/New_York");
  series.recurrence = {"RRULE:FREQ=WEEKLY;BYDAY=TU"};
  GoogleApiEvent single_ny = series;
  single_ny.recurrence.clear();
  // Listed from a New York calendar: the Part's reading keeps New York's
  // clock, Tokyo's zone moves it.
  GoogleApiEvent unknown_zone = series;
  unknown_zone.start = {std::nullopt, "2026-03-10T09:30:00-04:00", "Mars/Olympus_Mons"};
  unknown_zone.end = {std::nullopt, "2026-03-10T10:30:00-04:00", "Mars/Olympus_Mons"};
  GoogleApiEvent untagged_series = unknown_zone;
  untagged_series.start.timeZone.reset();
  untagged_series.end.timeZone.reset();
  const std::vector<Case> table = {
      // A series keeps its own zone's clock time.
      {series, "2026-03-10", "09:30", "10:30"},
      // Single events keep Tokyo clock times, whatever zone the calendar shows.
      {single_ny, "2026-03-10", "22:30", "23:30"},
      {event("2026-03-09T21:00:00-04:00", "2026-03-09T22:00:00-04:00", "Asia/Tokyo"), "2026-03-10",
       "10:00", "11:00"},
      {event("2026-03-10T01:00:00Z", "2026-03-10T02:00:00Z", std::nullopt), "2026-03-10", "10:00",
       "11:00"},
      // A zone ICU does not know, or a series without one.
      {unknown_zone, "2026-03-10", "09:30", "10:30"},
      {untagged_series, "2026-03-10", "22:30", "23:30"},
  };
  for (const Case& c : table) {
    Result<CalendarEvent> e = google_event_to_local(account(), c.g, std::nullopt);
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->date, c.date) << *c.g.start.dateTime;
    EXPECT_EQ(e->startTime, c.start_time) << *c.g.start.dateTime;
    EXPECT_EQ(e->endTime, c.end_time) << *c.g.start.dateTime;
    EXPECT_TRUE(same_event_content(c.g, *e)) << *c.g.start.dateTime;
  }

  // The series goes back out at its own clock time and zone.
  Result<CalendarEvent> e = google_event_to_local(account(), series, std::nullopt);
  ASSERT_TRUE(e);
  EXPECT_EQ(std::get<GoogleRecurrence>(*e->recurrence).timeZone, "America/New_York");
  Result<GoogleEventBody> body = build_google_event_body(*e, true);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->start,
            (GoogleEventDateTime{std::nullopt, "2026-03-10T09:30:00", "America/New_York"}));

  // All-day dates are never converted.
  GoogleApiEvent day = series;
  day.start = {"2026-03-10", std::nullopt, std::nullopt};
  day.end = {"2026-03-11", std::nullopt, std::nullopt};
  e = google_event_to_local(account(), day, std::nullopt);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->date, "2026-03-10");
  EXPECT_EQ(e->endDate, "2026-03-10");
}

TEST(ZoneTime, AnOccurrenceIsDatedInItsSeriesZone) {
  // 23:30 in New York on 10 March is 12:30 on 11 March in Tokyo.
  GoogleApiEvent occurrence =
      event("2026-03-11T12:30:00+09:00", "2026-03-11T13:30:00+09:00", "America/New_York");
  occurrence.recurringEventId = "series";
  occurrence.originalStartTime =
      GoogleEventDateTime{std::nullopt, "2026-03-11T12:30:00+09:00", "America/New_York"};
  EXPECT_EQ(google_original_date(occurrence), "2026-03-10");
  Result<CalendarEvent> e = google_event_to_local(account(), occurrence, "master");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->recurrenceException, (RecurrenceException{"master", "2026-03-10"}));
  EXPECT_EQ(e->googleLinks[0].originalStart, "2026-03-10");
  // The occurrence itself is a single event with Tokyo clock times.
  EXPECT_EQ(e->date, "2026-03-11");
  EXPECT_EQ(e->startTime, "12:30");

  // Without a zone of its own the original start falls back on the start's.
  occurrence.originalStartTime->timeZone.reset();
  EXPECT_EQ(google_original_date(occurrence), "2026-03-10");
  occurrence.start.timeZone.reset();
  EXPECT_EQ(google_original_date(occurrence), "2026-03-11");
  EXPECT_EQ(google_date_in_zone(*occurrence.originalStartTime, "America/New_York"), "2026-03-10");
}

}  // namespace
}  // namespace vellarin
