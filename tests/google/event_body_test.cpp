/*
 * Turns calendar events built in memory into Google request bodies, recurrence lines, reminder
 * overrides and shifted dates, and compares them with exact expected values; no server takes part.
 * The helper functions supply a valid timed event, an all-day variant of it and a plain rule,
 * which the cases then change one detail at a time. The second argument of build_google_event_body
 * says whether recurrence lines are wanted, and an error from build_recurrence_lines comes back
 * through it unchanged. The expected EXDATE texts depend on the helper's 09:30 start, so changing
 * that time changes them too.
 */
#include "google/event_body.h"

#include <gtest/gtest.h>

#include "google/date_text.h"

namespace vellarin {
namespace {

CalendarEvent timed_event() {
  CalendarEvent e;
  e.id = "e1";
  e.title = "会議";
  e.date = "2025-03-01";
  e.endDate = "2025-03-01";
  e.startTime = "09:30";
  e.endTime = "10:00";
  e.location = "渋谷";
  e.notes = "メモ";
  return e;
}

// The end date is the event's last day, inclusive, as the calendar stores it; the body builder is
// what moves it on by one. Both times are emptied because the base event has them set.
CalendarEvent all_day_event(std::string date, std::string end_date) {
  CalendarEvent e = timed_event();
  e.allDay = true;
  e.date = std::move(date);
  e.endDate = std::move(end_date);
  e.startTime = e.endTime = "";
  return e;
}

// Leaves weekdays, end and excluded dates at their defaults. An interval of 1 adds no INTERVAL
// part to the line, so the expected text for a plain rule is just its FREQ, unless a weekday has
// to be added.
SimpleRecurrence simple(std::string frequency) {
  SimpleRecurrence rule;
  rule.frequency = std::move(frequency);
  rule.interval = 1;
  rule.monthlyMode = "day-of-month";
  return rule;
}

TEST(GoogleEventBody, TimedEventsGoOutInTheBodysZoneAndAllDayEndsOneDayLater) {
  Result<GoogleEventBody> timed = build_google_event_body(timed_event(), false);
  ASSERT_TRUE(timed) << timed.error();
  // The members are date, dateTime and timeZone. A timed event leaves date unset, an all-day event
  // leaves the other two unset.
  EXPECT_EQ(timed->start, (GoogleEventDateTime{std::nullopt, "2025-03-01T09:30:00", "Asia/Tokyo"}));
  EXPECT_EQ(timed->end, (GoogleEventDateTime{std::nullopt, "2025-03-01T10:00:00", "Asia/Tokyo"}));
  EXPECT_EQ(timed->summary, "会議");
  EXPECT_EQ(timed->description, "メモ");
  EXPECT_EQ(timed->location, "渋谷");
  EXPECT_FALSE(timed->recurrence);
  EXPECT_EQ(timed->extendedProperties.privateProperties,
            (TextMap{{"vellarinId", "e1"}, {"vellarinDataVersion", "5"}}));
  // The private members are written in key order, so vellarinDataVersion precedes vellarinId
  // although the map above lists them the other way round. The closing braces also pin
  // extendedProperties as the last member of the body.
  EXPECT_TRUE(write_google_event_body(*timed).ends_with(
      R"("extendedProperties":{"private":{"vellarinDataVersion":"5","vellarinId":"e1"}}})"));

  // Asking for lines on an event without a rule gives an empty list, while not asking leaves the
  // member unset. The two must stay distinct, so that "no rule" can be told from "nothing said
  // about rules".
  Result<GoogleEventBody> lines_wanted = build_google_event_body(timed_event(), true);
  ASSERT_TRUE(lines_wanted);
  EXPECT_EQ(lines_wanted->recurrence, std::vector<std::string>{});

  struct Case {
    std::string date, end_date, start, end;
  };
  // Google's all-day end is exclusive: 1 to 3 March goes out as ending on the 4th. The other rows
  // carry the extra day over a year's end and onto 29 February of a leap year.
  for (const Case& c : {Case{"2025-03-01", "2025-03-03", "2025-03-01", "2025-03-04"},
                        Case{"2025-12-31", "2025-12-31", "2025-12-31", "2026-01-01"},
                        Case{"2024-02-28", "2024-02-28", "2024-02-28", "2024-02-29"}}) {
    Result<GoogleEventBody> body = build_google_event_body(all_day_event(c.date, c.end_date), true);
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(body->start, (GoogleEventDateTime{c.start, std::nullopt, std::nullopt}));
    EXPECT_EQ(body->end, (GoogleEventDateTime{c.end, std::nullopt, std::nullopt}));
  }
  // The end has to be read as a date before a day can be added, so unreadable text fails here and
  // is quoted in the message.
  Result<GoogleEventBody> bad =
      build_google_event_body(all_day_event("2025-03-01", "3月3日"), false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "日付の形式が正しくありません: 3月3日");
}

TEST(GoogleEventBody, GoogleRulesCarryTheirZoneIntoStartEndAndExcludedDates) {
  CalendarEvent e = timed_event();
  // The rule lines pass through as they are. The excluded dates are kept apart from them and come
  // out as one further EXDATE line, each joined with the event's start time in the rule's zone.
  GoogleRecurrence rule{
      {"RRULE:FREQ=WEEKLY;BYDAY=MO"}, "America/New_York", {"2025-03-10", "2025-03-17"}};
  e.recurrence = rule;
  Result<GoogleEventBody> body = build_google_event_body(e, true);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(body->start.timeZone, "America/New_York");
  EXPECT_EQ(body->end.timeZone, "America/New_York");
  // The removed occurrences are the series' own 09:30 New York starts.
  EXPECT_EQ(body->recurrence, (std::vector<std::string>{
                                  "RRULE:FREQ=WEEKLY;BYDAY=MO",
                                  "EXDATE;TZID=America/New_York:20250310T093000,20250317T093000"}));

  // An empty zone falls back to Asia/Tokyo in the start and in EXDATE alike. The two must agree:
  // 09:30 in Tokyo and 09:30 in New York are different instants, and an exclusion works only if it
  // matches an occurrence's start.
  std::get<GoogleRecurrence>(*e.recurrence).timeZone = "";
  body = build_google_event_body(e, true);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->start.timeZone, "Asia/Tokyo");
  EXPECT_EQ(body->recurrence->back(), "EXDATE;TZID=Asia/Tokyo:20250310T093000,20250317T093000");
}

TEST(GoogleEventBody, RuleLines) {
  struct Case {
    std::string date;
    bool all_day;
    SimpleRecurrence rule;
    std::vector<std::string> lines;
  };
  // Takes the rule by value, so each row alters its own copy.
  auto with = [](SimpleRecurrence r, auto change) {
    change(r);
    return r;
  };
  // Weekly rules without weekdays take theirs from the start date: 2025-03-02 is a Sunday, giving
  // SU. The weekday-of-month rows count in sevens: the 11th is in the second seven days, giving
  // 2TU, and the 29th and 31st are in the fifth, giving 5SA and 5MO. The frequency is upper-cased
  // into FREQ, but only the exact text "weekly" brings in BYDAY, so "Weekly" loses its weekdays. A
  // count of 0 goes out as 1.
  const std::vector<Case> table = {
      {"2025-03-01", false, simple("daily"), {"RRULE:FREQ=DAILY"}},
      {"2025-03-01",
       false,
       with(simple("daily"), [](auto& r) { r.interval = 3; }),
       {"RRULE:FREQ=DAILY;INTERVAL=3"}},
      {"2025-03-01",
       false,
       with(simple("weekly"),
            [](auto& r) {
              // Days are numbered from Sunday as 0 and keep the order given, so 3, 1 becomes
              // WE,MO.
              r.weekDays = {3, 1};
            }),
       {"RRULE:FREQ=WEEKLY;BYDAY=WE,MO"}},
      {"2025-03-01",
       false,
       with(simple("weekly"),
            [](auto& r) {
              // Numbers above 6 are taken as Saturday, and the repeats this causes are not
              // removed.
              r.weekDays = {0, 6, 7, 255};
            }),
       {"RRULE:FREQ=WEEKLY;BYDAY=SU,SA,SA,SA"}},
      {"2025-03-02", false, simple("weekly"), {"RRULE:FREQ=WEEKLY;BYDAY=SU"}},
      {"2025-03-01",
       false,
       with(simple("Weekly"), [](auto& r) { r.weekDays = {1}; }),
       {"RRULE:FREQ=WEEKLY"}},
      {"2025-03-11",
       false,
       with(simple("monthly"), [](auto& r) { r.monthlyMode = "weekday-of-month"; }),
       {"RRULE:FREQ=MONTHLY;BYDAY=2TU"}},
      {"2025-03-29",
       false,
       with(simple("monthly"), [](auto& r) { r.monthlyMode = "weekday-of-month"; }),
       {"RRULE:FREQ=MONTHLY;BYDAY=5SA"}},
      {"2025-03-31",
       false,
       with(simple("monthly"), [](auto& r) { r.monthlyMode = "weekday-of-month"; }),
       {"RRULE:FREQ=MONTHLY;BYDAY=5MO"}},
      {"2025-03-31", false, simple("monthly"), {"RRULE:FREQ=MONTHLY"}},
      {"2025-03-01",
       true,
       with(simple("yearly"), [](auto& r) { r.end = RecurrenceUntil{"2025-12-31"}; }),
       {"RRULE:FREQ=YEARLY;UNTIL=20251231"}},
      {"2025-03-01",
       false,
       with(simple("yearly"), [](auto& r) { r.end = RecurrenceUntil{"2025-12-31"}; }),
       // The last second of 31 December in Tokyo.
       {"RRULE:FREQ=YEARLY;UNTIL=20251231T145959Z"}},
      {"2025-01-01",
       false,
       with(simple("daily"), [](auto& r) { r.end = RecurrenceUntil{"2026-01-01"}; }),
       {"RRULE:FREQ=DAILY;UNTIL=20260101T145959Z"}},
      {"2025-03-01",
       false,
       with(simple("daily"), [](auto& r) { r.end = RecurrenceCount{0}; }),
       {"RRULE:FREQ=DAILY;COUNT=1"}},
      {"2025-03-01",
       false,
       with(simple("hourly-ish"), [](auto& r) { r.interval = 2, r.end = RecurrenceCount{7}; }),
       {"RRULE:FREQ=HOURLY-ISH;INTERVAL=2;COUNT=7"}},
      {"2025-03-01",
       true,
       with(simple("daily"),
            [](auto& r) {
              // Order and duplicates are kept here too. An all-day series excludes plain dates,
              // without a time or zone.
              r.excludedDates = {"2025-03-17", "2025-03-10", "2025-03-17"};
            }),
       {"RRULE:FREQ=DAILY", "EXDATE;VALUE=DATE:20250317,20250310,20250317"}},
      {"2025-03-01",
       false,
       with(simple("daily"),
            [](auto& r) {
              r.excludedDates = {"2025-03-10", "2025-03-17"};
            }),
       {"RRULE:FREQ=DAILY", "EXDATE;TZID=Asia/Tokyo:20250310T093000,20250317T093000"}},
  };
  for (const Case& c : table) {
    CalendarEvent e = c.all_day ? all_day_event(c.date, c.date) : timed_event();
    // Timed rows keep the helper's end date of 2025-03-01 even when the start is later; the rule
    // lines are expected to take nothing from it.
    e.date = c.date;
    e.recurrence = c.rule;
    Result<std::vector<std::string>> lines = build_recurrence_lines(e);
    ASSERT_TRUE(lines) << c.lines[0] << ": " << lines.error();
    EXPECT_EQ(*lines, c.lines);
  }

  // A weekday is read from the date only where one is needed.
  CalendarEvent e = timed_event();
  e.date = "2025-02-29";
  for (SimpleRecurrence rule : {simple("weekly"), with(simple("monthly"), [](auto& r) {
                                  r.monthlyMode = "weekday-of-month";
                                })}) {
    e.recurrence = rule;
    Result<std::vector<std::string>> lines = build_recurrence_lines(e);
    ASSERT_FALSE(lines);
    EXPECT_EQ(lines.error(), "繰り返し予定の開始日が正しくありません");
    Result<GoogleEventBody> body = build_google_event_body(e, true);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), "繰り返し予定の開始日が正しくありません");
    // With no lines wanted the same impossible date goes through, because a timed event's start is
    // not checked as a date.
    EXPECT_TRUE(build_google_event_body(e, false));
  }
  // The weekday is given, so the unreadable start date is not consulted and the lines succeed.
  e.recurrence = with(simple("weekly"), [](auto& r) { r.weekDays = {1}; });
  EXPECT_TRUE(build_recurrence_lines(e));

  // A timed rule's end is turned into an instant, so it has to be a date.
  e = timed_event();
  // A day that doesn't exist, a date without hyphens and an empty text fail alike.
  for (const char* until : {"2025-02-29", "20251231", ""}) {
    e.recurrence = with(simple("daily"), [&](auto& r) { r.end = RecurrenceUntil{until}; });
    Result<std::vector<std::string>> lines = build_recurrence_lines(e);
    ASSERT_FALSE(lines) << until;
    EXPECT_EQ(lines.error(), "繰り返し予定の終了日が正しくありません");
  }
}

TEST(GoogleEventBody, RemindersGoOutSortedAndUnfiltered) {
  // The first list holds popup minutes, the second email minutes. They merge into one list, where
  // 10 comes before 30 and the email at 10 before the popup at 10.
  EventReminders reminders{false, {30, 10}, {10}};
  GoogleEventReminders out = build_reminder_overrides(reminders);
  EXPECT_FALSE(out.useDefault);
  EXPECT_EQ(out.overrides, (std::vector<GoogleEventReminderOverride>{
                               {"email", 10}, {"popup", 10}, {"popup", 30}}));

  // Six values go in and six come out: the repeated 5 is not merged and 50000 is not cut down.
  reminders = {false, {50000, 5, 5, 1, 2, 3}, {}};
  out = build_reminder_overrides(reminders);
  EXPECT_EQ(out.overrides.size(), 6u);
  EXPECT_EQ(out.overrides.back().minutes, 50000u);

  // The minutes are still set in the input, but Google's default takes precedence and they are
  // left out.
  reminders.useGoogleDefault = true;
  out = build_reminder_overrides(reminders);
  EXPECT_TRUE(out.useDefault);
  EXPECT_TRUE(out.overrides.empty());
}

TEST(DateText, ShiftsReadableDatesAndNamesTheOthers) {
  struct Case {
    std::string text;
    int days;
    std::string result;  // empty: fails
  };
  // An offset of 0 still checks the date, so 2025-02-29 fails unshifted. The last two rows start
  // from readable dates but would leave the years 0000 to 9999, which four digits can hold; they
  // fail with the same message, quoting the starting date. 2024-02-29 plus 365 days stops at
  // 2025-02-28, one day short of 1 March.
  const std::vector<Case> table = {
      {"2025-03-01", -1, "2025-02-28"},
      {"2024-12-31", 1, "2025-01-01"},
      {"2024-02-29", 0, "2024-02-29"},
      {"2024-02-29", 365, "2025-02-28"},
      {"2025-01-01", -1, "2024-12-31"},
      {"0000-01-01", 1, "0000-01-02"},
      {"2025-02-29", 0, ""},
      {"2025-03-01x", 1, ""},
      {"2025-3-1", 1, ""},
      {" 2025-03-01", 1, ""},
      {"2025-13-01", 1, ""},
      {"", 1, ""},
      {"9999-12-31", 1, ""},
      {"0000-01-01", -1, ""},
  };
  for (const Case& c : table) {
    Result<std::string> shifted = offset_date_text(c.text, c.days);
    if (c.result.empty()) {
      ASSERT_FALSE(shifted) << c.text;
      EXPECT_EQ(shifted.error(), "日付の形式が正しくありません: " + c.text);
    } else {
      ASSERT_TRUE(shifted) << c.text;
      EXPECT_EQ(*shifted, c.result);
    }
  }
  EXPECT_EQ(next_date_text("2025-12-31"), "2026-01-01");
}

}  // namespace
}  // namespace vellarin
