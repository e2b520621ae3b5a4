/*
 * Checks how one Google API event becomes a local CalendarEvent, with no network or storage
 * involved. The builders make a small timed or all-day event, the tests overwrite the members they
 * are about, and convert() runs the conversion and reports an error as a test failure. Expected
 * failures go around convert() and compare the message text. The comparison of a Google event with
 * a local one is tested on pairs made by that same conversion, so a change there can show up in
 * both.
 */
#include "google/to_local.h"

#include <gtest/gtest.h>

#include "google/event_body.h"

namespace vellarin {
namespace {

using namespace std::chrono;

GoogleAccount account() {
  GoogleAccount a;
  a.id = "1234567890";
  a.calendarId = "primary";
  return a;
}

// Takes the texts as they are, so malformed ones can be passed on purpose. No date or timeZone is
// set; a test that needs one adds it.
GoogleApiEvent timed(std::string start, std::string end) {
  GoogleApiEvent g;
  g.id = "abc123";
  g.etag = "\"e1\"";
  g.summary = "会議";
  g.updated = "2025-03-01T00:00:00.000Z";
  g.start.dateTime = std::move(start);
  g.end.dateTime = std::move(end);
  return g;
}

// Replaces start and end as a whole, so that dateTime is truly unset again; an empty string would
// still count as present.
GoogleApiEvent all_day(std::string start, std::string end) {
  GoogleApiEvent g = timed("", "");
  g.start = {std::move(start), std::nullopt, std::nullopt};
  g.end = {std::move(end), std::nullopt, std::nullopt};
  return g;
}

// Uses EXPECT because ASSERT needs a function returning void; after a failure the caller goes on
// with a default event. master is the local id of the series when g is one of its occurrences.
CalendarEvent convert(const GoogleApiEvent& g, std::optional<std::string> master = std::nullopt) {
  Result<CalendarEvent> e = google_event_to_local(account(), g, master);
  EXPECT_TRUE(e) << e.error();
  return e ? *e : CalendarEvent{};
}

// Date and time are cut by byte position: the first ten bytes, then bytes 11 to 15.
// "2025-03-01T9:3" is two bytes short of the 16 needed and yields no time. あ takes three bytes, so
// in "T12:3あ" the cut at 16 falls inside it and the time is dropped, while "Tあ:3" ends on a
// character boundary and passes, since digits are not checked.
TEST(GoogleToLocal, DatesAndTimes) {
  struct Case {
    GoogleApiEvent g;
    std::string date, end_date, start_time, end_time;
    bool all_day;
  };
  // Google's all-day end is exclusive, so 31 December to 3 January ends on 2 January. The end date
  // is also held at or after the start: an end equal to the start would step back to 28 February
  // and is raised to 1 March. A timed end keeps its own date, and when that lies before the start
  // the date is raised but not the time.
  const std::vector<Case> table = {
      {all_day("2025-03-01", "2025-03-02"), "2025-03-01", "2025-03-01", "", "", true},
      {all_day("2025-03-01", "2025-03-01"), "2025-03-01", "2025-03-01", "", "", true},
      {all_day("2025-12-31", "2026-01-03"), "2025-12-31", "2026-01-02", "", "", true},
      {timed("2025-03-01T23:00:00+09:00", "2025-03-02T01:00:00+09:00"), "2025-03-01", "2025-03-02",
       "23:00", "01:00", false},
      {timed("2025-03-02T09:00:00+09:00", "2025-03-01T10:00:00+09:00"), "2025-03-02", "2025-03-02",
       "09:00", "10:00", false},
      // Without an offset the text is taken as written.
      {timed("2025-03-01T23:30:00", "2025-03-01T23:45"), "2025-03-01", "2025-03-01", "23:30",
       "23:45", false},
      {timed("2025-03-01T9:3", "2025-03-01"), "2025-03-01", "2025-03-01", "", "", false},
      // Bytes 10, 11 and 16 must begin characters.
      {timed("2025-03-01あ12:34:00", "2025-03-01T12:34あ"), "2025-03-01", "2025-03-01", "", "12:34",
       false},
      {timed("2025-03-01Tあ:3:00", "2025-03-01T12:3あ"), "2025-03-01", "2025-03-01", "あ:3", "",
       false},
  };
  for (const Case& c : table) {
    CalendarEvent e = convert(c.g);
    EXPECT_EQ(e.date, c.date) << *c.g.start.dateTime;
    EXPECT_EQ(e.endDate, c.end_date) << *c.g.start.dateTime;
    EXPECT_EQ(e.startTime, c.start_time) << *c.g.start.dateTime;
    EXPECT_EQ(e.endTime, c.end_time) << *c.g.start.dateTime;
    EXPECT_EQ(e.allDay, c.all_day);
  }

  struct Failure {
    GoogleApiEvent g;
    std::string message;
  };
  GoogleApiEvent untitled = timed("2025-03-01T10:00:00+09:00", "2025-03-0");
  untitled.summary = "";
  // A date fails when the text cannot be cut at byte 10, being too short or having あ across that
  // byte. 30 February cuts well but is no real day, and its message names the date instead of the
  // event.
  const std::vector<Failure> failures = {
      {timed("2025-03-0", "2025-03-01T10:00:00+09:00"),
       "Google予定「会議」の開始日を確認できません"},
      {timed("2025-03-あ", "2025-03-01T10:00:00+09:00"),
       "Google予定「会議」の開始日を確認できません"},
      {untitled, "Google予定「」の終了日を確認できません"},
      {all_day("2025-03-01", "2025-02-30"), "日付の形式が正しくありません: 2025-02-30"},
  };
  for (const Failure& f : failures) {
    Result<CalendarEvent> e = google_event_to_local(account(), f.g, std::nullopt);
    ASSERT_FALSE(e) << f.message;
    EXPECT_EQ(e.error(), f.message);
  }
}

TEST(GoogleToLocal, FillsTheRestOfTheEvent) {
  GoogleApiEvent g = timed("2025-03-01T09:30:00+09:00", "2025-03-01T10:00:00+09:00");
  g.location = "渋谷";
  g.description = "メモ";
  g.recurrence = {"RRULE:FREQ=YEARLY;BYMONTH=3"};
  CalendarEvent e = convert(g);
  EXPECT_EQ(e.id, "google-bb3715312599e341");
  EXPECT_EQ(e.title, "会議");
  EXPECT_TRUE(e.annual);
  ASSERT_TRUE(e.recurrence);
  // The start has no timeZone here, so the rule falls back to Asia/Tokyo.
  EXPECT_EQ(std::get<GoogleRecurrence>(*e.recurrence),
            (GoogleRecurrence{{"RRULE:FREQ=YEARLY;BYMONTH=3"}, "Asia/Tokyo", {}}));
  EXPECT_FALSE(e.recurrenceException);
  EXPECT_EQ(e.location, "渋谷");
  EXPECT_EQ(e.notes, "メモ");
  EXPECT_EQ(e.style.color, "#83a9c2");
  EXPECT_EQ(e.origin, EventOrigin{GoogleOrigin{"1234567890"}});
  EXPECT_EQ(e.syncTargets, std::vector<std::string>{"1234567890"});
  EXPECT_FALSE(e.syncConflict);
  EXPECT_EQ(e.updatedAt, "2025-03-01T00:00:00.000Z");
  EXPECT_EQ(e.createdAt, e.updatedAt);
  // Google's stamp serves as both the local and the Google update time, so a freshly pulled event
  // shows no local edit. The last two members stay unset until the event is an occurrence.
  GoogleEventLink link{"1234567890",
                       "primary",
                       "abc123",
                       "\"e1\"",
                       "2025-03-01T00:00:00.000Z",
                       "2025-03-01T00:00:00.000Z",
                       std::nullopt,
                       std::nullopt};
  EXPECT_EQ(e.googleLinks, std::vector<GoogleEventLink>{link});

  g.recurrence = {"RRULE:FREQ=WEEKLY", "EXDATE:x"};
  g.start.timeZone = "";
  e = convert(g);
  EXPECT_FALSE(e.annual);
  EXPECT_EQ(std::get<GoogleRecurrence>(*e.recurrence).timeZone, "");
  g.recurrence.clear();
  e = convert(g);
  EXPECT_FALSE(e.recurrence);

  // An occurrence: its original date, else its start date.
  g.recurringEventId = "series";
  // Two ids are in play: "master" is the local series id and goes into the exception, while
  // Google's own "series" stays in the link.
  e = convert(g, "master");
  EXPECT_EQ(e.recurrenceException, (RecurrenceException{"master", "2025-03-01"}));
  EXPECT_EQ(e.googleLinks[0].recurringEventId, "series");
  EXPECT_FALSE(e.googleLinks[0].originalStart);
  // The occurrence was moved from 28 February to 1 March. It is keyed by its original date,
  // otherwise it would stand for the wrong day of the series.
  g.originalStartTime = GoogleEventDateTime{"2025-02-28", std::nullopt, std::nullopt};
  e = convert(g, "master");
  EXPECT_EQ(e.recurrenceException, (RecurrenceException{"master", "2025-02-28"}));
  EXPECT_EQ(e.googleLinks[0].originalStart, "2025-02-28");

  // Without Google's `updated`, the clock's time.
  g.updated = "";
  // A fixed clock makes the fallback stamp predictable. It fills the local times, while
  // googleUpdatedAt keeps what Google sent.
  UtcClock clock = [] { return sys_days{2025y / 3 / 3} + 9h + 123ms; };
  Result<CalendarEvent> stamped = google_event_to_local(account(), g, std::nullopt, clock);
  ASSERT_TRUE(stamped);
  EXPECT_EQ(stamped->updatedAt, "2025-03-03T09:00:00.123+00:00");
  EXPECT_EQ(stamped->createdAt, stamped->updatedAt);
  EXPECT_EQ(stamped->googleLinks[0].localUpdatedAt, stamped->updatedAt);
  EXPECT_EQ(stamped->googleLinks[0].googleUpdatedAt, "");

  // The 0xFF byte keeps the two ids apart.
  EXPECT_NE(google_derived_event_id("a", "bc"), google_derived_event_id("ab", "c"));
}

// Blank means Unicode white space, so the ideographic space, the no-break space and the line
// separator count, but U+200B does not and is kept. A title with visible text is left untouched,
// leading spaces included.
TEST(GoogleToLocal, BlankTitlesBecomeUntitled) {
  struct Case {
    std::string summary, title;
  };
  for (const Case& c : std::vector<Case>{{"", "（無題の予定）"},
                                         {" \t\n", "（無題の予定）"},
                                         {"\u3000\u00a0\u2028", "（無題の予定）"},
                                         {"\u200b", "\u200b"},
                                         {"  会議", "  会議"}}) {
    GoogleApiEvent g = all_day("2025-03-01", "2025-03-02");
    g.summary = c.summary;
    EXPECT_EQ(convert(g).title, c.title) << c.summary;
  }
}

TEST(GoogleToLocal, KeepsTheFirstFiveUsableReminders) {
  GoogleApiEvent g = all_day("2025-03-01", "2025-03-02");
  g.reminders = {false,
                 {{"popup", 10},
                  {"popup", 10},
                  {"email", 30},
                  {"sms", 5},
                  {"popup", 50000},
                  {"popup", 5},
                  {"email", 60},
                  {"popup", 1}}};
  // Unknown methods and minutes out of range are skipped, five entries are taken, and duplicates
  // are merged in sorted lists. The repeated popup 10 uses up a place: popup 10, popup 10, email
  // 30, popup 5 and email 60 make five, so popup 1 is left out.
  EXPECT_EQ(convert(g).reminders, (EventReminders{false, {5, 10}, {30, 60}}));
  g.reminders = {true, {{"Popup", 10}, {"popup", 40320}, {"popup", 40321}}};
  // The method name is case-sensitive, and 40320 minutes, four weeks, is the last value accepted.
  EXPECT_EQ(convert(g).reminders, (EventReminders{true, {40320}, {}}));
}

TEST(GoogleToLocal, SameEventContent) {
  GoogleApiEvent g = all_day("2025-03-01", "2025-03-04");
  // The local side holds sorted lists, so these out-of-order overrides show that the comparison
  // does not depend on Google's order.
  g.reminders = {false, {{"popup", 30}, {"email", 10}, {"popup", 10}}};
  CalendarEvent e = convert(g);
  EXPECT_TRUE(same_event_content(g, e));

  // Works on copies, so that one change cannot carry over into the next check.
  auto differs = [&](auto change) {
    GoogleApiEvent g2 = g;
    CalendarEvent e2 = e;
    change(g2, e2);
    return !same_event_content(g2, e2);
  };
  EXPECT_TRUE(differs([](auto& g2, auto&) { g2.end.date = "2025-03-03"; }));
  EXPECT_TRUE(differs([](auto& g2, auto&) { g2.start.date = "2025-03-02"; }));
  EXPECT_TRUE(differs([](auto&, auto& e2) { e2.allDay = false; }));
  EXPECT_TRUE(differs([](auto&, auto& e2) { e2.endDate = "x"; }));
  EXPECT_TRUE(differs([](auto& g2, auto&) { g2.summary += " "; }));
  EXPECT_TRUE(differs([](auto& g2, auto&) { g2.description = "x"; }));
  EXPECT_TRUE(differs([](auto& g2, auto&) { g2.location = "x"; }));
  EXPECT_TRUE(differs([](auto& g2, auto&) { g2.reminders.useDefault = true; }));
  // Google's overrides count unfiltered.
  EXPECT_TRUE(differs([](auto& g2, auto&) { g2.reminders.overrides.push_back({"sms", 5}); }));
  // The conversion would drop this value, yet it still makes the two differ; an event with such an
  // override does not equal its own converted copy.
  EXPECT_TRUE(differs([](auto& g2, auto&) { g2.reminders.overrides.push_back({"popup", 50000}); }));
  // The recurrence is not compared, so equal content does not mean equal rules.
  EXPECT_FALSE(differs([](auto& g2, auto&) { g2.recurrence = {"RRULE:FREQ=DAILY"}; }));

  GoogleApiEvent t = timed("2025-03-01T09:30:00+09:00", "2025-03-02T10:00:00+09:00");
  CalendarEvent te = convert(t);
  EXPECT_TRUE(same_event_content(t, te));
  te.startTime = "09:31";
  EXPECT_FALSE(same_event_content(t, te));
  te = convert(t);
  te.endDate = "2025-03-03";
  EXPECT_FALSE(same_event_content(t, te));
  GoogleApiEvent no_date = t;
  // A start without a readable date makes the answer false instead of an error, though
  // google_event_to_local() fails on such text.
  no_date.start.dateTime = "2025";
  EXPECT_FALSE(same_event_content(no_date, convert(t)));
}

// The fraction grows in groups of three digits, so 100ms prints as .100 and 1ns needs all nine.
// The 1969 case lies before the epoch, where the second must be rounded down: truncation toward
// zero would give 23:00:01 and a negative fraction.
TEST(TimestampText, UsesAsFewFractionDigitsAsTheValueNeeds) {
  struct Case {
    // The 1ns rows compile just where system_clock counts in nanoseconds, since a time_point does
    // not convert implicitly to a coarser one.
    system_clock::time_point time;
    std::string text;
  };
  const sys_days day = 2025y / 3 / 3;
  for (const Case& c : std::vector<Case>{
           {system_clock::time_point{}, "1970-01-01T00:00:00+00:00"},
           {day + 9h, "2025-03-03T09:00:00+00:00"},
           {day + 9h + 100ms, "2025-03-03T09:00:00.100+00:00"},
           {day + 9h + 123456us, "2025-03-03T09:00:00.123456+00:00"},
           {day + 23h + 59min + 59s + 1ns, "2025-03-03T23:59:59.000000001+00:00"},
           {day + 999999999ns, "2025-03-03T00:00:00.999999999+00:00"},
           {sys_days{1969y / 12 / 31} + 23h + 500ms, "1969-12-31T23:00:00.500+00:00"},
       }) {
    EXPECT_EQ(utc_timestamp_text(c.time), c.text);
  }
}

}  // namespace
}  // namespace vellarin
