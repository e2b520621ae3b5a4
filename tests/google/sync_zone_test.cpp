// Google renders date-times in the calendar's zone and merges PATCH bodies
// member by member; runs against a fake that does both must keep every time
// where the user put it.
#include <gtest/gtest.h>

#include "google/support/sync_fixture.h"
#include "google/to_local.h"

namespace vellarin {
namespace {

using nlohmann::json;

// Protected inheritance is enough here: TEST_F makes each test a subclass of SyncZones, so the
// test bodies can call helpers such as account(), run() and stored() directly.
class SyncZones : public ::testing::Test, protected testing::SyncFixture {};

// Pull, idle run, edit and push, then pull again, on one series. 09:30 at -05:00 is 14:30 UTC, or
// 23:30 the same day in Tokyo, so the saved time must follow the event's own timeZone rather than
// the calendar's.
TEST_F(SyncZones, ANewYorkSeriesOnATokyoCalendarKeepsItsNewYorkTimes) {
  auto a = account("a");
  write_data(data_with({a}));
  json series = {
      {"id", "ny"},
      {"summary", "NY会議"},
      {"start", {{"dateTime", "2026-03-03T09:30:00-05:00"}, {"timeZone", "America/New_York"}}},
      {"end", {{"dateTime", "2026-03-03T10:30:00-05:00"}, {"timeZone", "America/New_York"}}},
      {"recurrence", {"RRULE:FREQ=WEEKLY;COUNT=6"}}};
  seed_google({a}, {{a.calendarId, json::array({series})}},
              {{"calendarZones", {{a.calendarId, "Asia/Tokyo"}}}});
  ASSERT_TRUE(run());
  // Google wrote it as 23:30 Tokyo time.
  EXPECT_EQ(requests("events.list").size(), 1u);
  AppData saved = stored();
  ASSERT_EQ(saved.events.size(), 1u);
  const CalendarEvent& e = saved.events[0];
  EXPECT_EQ(e.date, "2026-03-03");
  EXPECT_EQ(e.startTime, "09:30");
  EXPECT_EQ(e.endTime, "10:30");
  // std::get throws on another alternative, so this also checks that the rule was saved in
  // Google's form. The zone is kept with the rule because date and startTime carry none.
  EXPECT_EQ(std::get<GoogleRecurrence>(*e.recurrence).timeZone, "America/New_York");

  fake.clear_log();
  ASSERT_TRUE(run());
  EXPECT_TRUE(requests("events.patch").empty());

  // A title edit sends New York's 09:30 back, across the clock change too.
  saved.events[0].title = "NY会議（改）";
  // The link keeps the updatedAt of the last sync as localUpdatedAt, so moving updatedAt along
  // with the title marks a local change.
  saved.events[0].updatedAt = "2026-04-11T00:00:00+00:00";
  // saved was read before the idle run, so its accounts may be older than the stored ones. Taking
  // the current ones keeps write_data from rolling back what that run recorded.
  saved.settings.google.accounts = stored().settings.google.accounts;
  write_data(saved);
  fake.clear_log();
  auto pushed = run();
  ASSERT_TRUE(pushed) << pushed.error();
  ASSERT_EQ(requests("events.patch").size(), 1u);
  json body = json::parse(requests("events.patch")[0]["body"].get<std::string>());
  // No offset is sent, just the wall time and its zone. The six weekly dates run from 3 March to 7
  // April and New York moves to -04:00 on 8 March, so a series held at a fixed -05:00 would have
  // its later five an hour off.
  EXPECT_EQ(body["start"]["dateTime"], "2026-03-03T09:30:00");
  EXPECT_EQ(body["start"]["timeZone"], "America/New_York");
  json stored_series = google_event_by_id(a.calendarId, "ny");
  EXPECT_EQ(stored_series["summary"], "NY会議（改）");
  // Read back through the listing once more: still 09:30 in New York.
  fake.clear_log();
  ASSERT_TRUE(run());
  EXPECT_EQ(stored().events[0].startTime, "09:30");
  EXPECT_TRUE(requests("events.patch").empty());
}

TEST_F(SyncZones, AnEarlyMorningTokyoSeriesEndsOnItsUntilDateOnBothSides) {
  auto a = account("a");
  AppData data = data_with({a});
  auto e = local_event("daily", "朝会", "2026-01-05", "08:00", "08:30");
  SimpleRecurrence rule;
  rule.frequency = "daily";
  rule.interval = 1;
  rule.end = RecurrenceUntil{"2026-01-09"};
  e.recurrence = rule;
  e.syncTargets = {"a"};
  data.events.push_back(e);
  write_data(data);
  seed_google({a}, {{a.calendarId, json::array()}},
              {{"calendarZones", {{a.calendarId, "Asia/Tokyo"}}}});
  auto pushed = run();
  ASSERT_TRUE(pushed) << pushed.error();
  ASSERT_EQ(requests("events.insert").size(), 1u);
  json body = json::parse(requests("events.insert")[0]["body"].get<std::string>());
  // The until date covers the whole local day: 23:59:59 on 9 January in Tokyo is 14:59:59 UTC. An
  // UNTIL of 20260109T235959Z would let in one more occurrence, as 08:00 on the 10th is 23:00 UTC
  // on the 9th.
  EXPECT_EQ(body["recurrence"], json::array({"RRULE:FREQ=DAILY;UNTIL=20260109T145959Z"}));

  // Google's occurrences: 5 to 9 January at 08:00 Tokyo, none on the 10th.
  const std::string google_id = stored().events.at(0).googleLinks.at(0).eventId;
  json listed = on_google(a, "GET", "/" + google_id + "/instances");
  std::vector<std::string> starts;
  for (const auto& item : listed["items"]) starts.push_back(item["start"]["dateTime"]);
  EXPECT_EQ(starts,
            (std::vector<std::string>{"2026-01-05T08:00:00+09:00", "2026-01-06T08:00:00+09:00",
                                      "2026-01-07T08:00:00+09:00", "2026-01-08T08:00:00+09:00",
                                      "2026-01-09T08:00:00+09:00"}));

  // Pulled back, the series keeps its until date and nothing is sent again.
  fake.clear_log();
  ASSERT_TRUE(run());
  EXPECT_TRUE(requests("events.patch").empty());
  const CalendarEvent back = stored().events.at(0);
  // The run must leave the local SimpleRecurrence in place; had the GoogleRecurrence form replaced
  // it, std::get would throw here.
  EXPECT_EQ(std::get<RecurrenceUntil>(std::get<SimpleRecurrence>(*back.recurrence).end).date,
            "2026-01-09");

  // Changed on Google, it comes back as Google's rule with the same end.
  on_google(a, "PATCH", "/" + google_id, {{"summary", "朝会（改）"}});
  ASSERT_TRUE(run());
  const CalendarEvent replaced = stored().events.at(0);
  EXPECT_EQ(replaced.title, "朝会（改）");
  // 08:00 in Tokyo on the 5th is still the 4th in UTC, so a date cut from a UTC time would come
  // back a day early.
  EXPECT_EQ(replaced.date, "2026-01-05");
  EXPECT_EQ(std::get<GoogleRecurrence>(*replaced.recurrence).lines,
            std::vector<std::string>{"RRULE:FREQ=DAILY;UNTIL=20260109T145959Z"});
}

TEST_F(SyncZones, ATokyoEventOnANewYorkCalendarLandsAtItsTokyoTime) {
  auto a = account("a");
  write_data(data_with({a}));
  seed_google(
      {a},
      {{a.calendarId, json::array({google_event("t1", "東京", "2026-06-01", "10:00", "11:00")})}},
      {{"calendarZones", {{a.calendarId, "America/New_York"}}}});
  ASSERT_TRUE(run());
  AppData saved = stored();
  ASSERT_EQ(saved.events.size(), 1u);
  // 10:00 in Tokyo is 21:00 on 31 May in New York, so reading the event in the calendar's zone
  // would get the date wrong as well as the time.
  EXPECT_EQ(saved.events[0].date, "2026-06-01");
  EXPECT_EQ(saved.events[0].startTime, "10:00");
  EXPECT_EQ(saved.events[0].endTime, "11:00");
  fake.clear_log();
  ASSERT_TRUE(run());
  // Comparing the whole list of calls rules out any event write, not just a patch, and a second
  // listing too.
  EXPECT_EQ(event_calls(), std::vector<std::string>{"GET events.list"});
}

// A single event's times are moments: Google may hold them in any zone, or
// with an offset and no zone, and the same edit made on both sides is still
// one event.
TEST_F(SyncZones, ASingleEventInAnyZoneTakesTheSameEditOnBothSidesAsOne) {
  auto a = account("a");
  // Without a zone the timeZone key is left out altogether rather than set to null, which gives
  // the two offset-only shapes.
  auto at = [](const std::string& id, const std::string& start, const std::string& end,
               const std::optional<std::string>& zone) {
    json e = {{"id", id},
              {"summary", "打合せ"},
              {"start", {{"dateTime", start}}},
              {"end", {{"dateTime", end}}}};
    if (zone) e["start"]["timeZone"] = e["end"]["timeZone"] = *zone;
    return e;
  };
  // All five are 2026-05-11 10:00-11:00 in Tokyo.
  const json events = json::array(
      {at("offset", "2026-05-11T10:00:00+09:00", "2026-05-11T11:00:00+09:00", std::nullopt),
       at("utc-offset", "2026-05-11T01:00:00Z", "2026-05-11T02:00:00Z", std::nullopt),
       at("japan", "2026-05-11T10:00:00+09:00", "2026-05-11T11:00:00+09:00", "Japan"),
       at("utc", "2026-05-11T01:00:00Z", "2026-05-11T02:00:00Z", "UTC"),
       at("new-york", "2026-05-10T21:00:00-04:00", "2026-05-10T22:00:00-04:00",
          "America/New_York")});
  write_data(data_with({a}));
  seed_google({a}, {{a.calendarId, events}});
  ASSERT_TRUE(run());
  AppData data = stored();
  ASSERT_EQ(data.events.size(), 5u);
  for (auto& e : data.events) {
    EXPECT_EQ(e.startTime, "10:00") << e.id;
    e.title = "打合せ（変更）";
    // This colour and colorId 5 in the patch below have to count as the same colour, otherwise the
    // two edits would differ and could not be taken as one.
    e.style.color = "#d0a040";
    e.updatedAt = "2026-04-15T00:00:00+00:00";
  }
  write_data(data);
  // Patched after the first sync and before the next, so both sides have changed since the links
  // were written and each event is a candidate for a conflict.
  for (const auto& e : events)
    on_google(a, "PATCH", "/" + e["id"].get<std::string>(),
              {{"summary", "打合せ（変更）"}, {"colorId", "5"}});

  fake.clear_log();
  auto got = run();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->summary.conflicts, 0u);
  EXPECT_EQ(got->summary.pulled, 0u);
  EXPECT_EQ(got->summary.pushed, 0u);
  AppData after = stored();
  ASSERT_EQ(after.events.size(), 5u);
  for (const auto& e : after.events) {
    SCOPED_TRACE(e.id);
    EXPECT_FALSE(e.syncConflict);
    EXPECT_EQ(e.style.color, "#d0a040");
    ASSERT_EQ(e.googleLinks.size(), 1u);
    // The link must take over the new updatedAt even though nothing was sent; a stale one would
    // make the event look locally changed in the run below.
    EXPECT_EQ(e.googleLinks[0].localUpdatedAt, e.updatedAt);
  }
  fake.clear_log();
  ASSERT_TRUE(run());
  EXPECT_EQ(event_calls(), std::vector<std::string>{"GET events.list"});
}

TEST_F(SyncZones, AnEventSwitchedBetweenAllDayAndTimedIsAcceptedBothWays) {
  auto a = account("a");
  AppData data = data_with({a});
  auto e = local_event("sw", "切替", "2026-07-01", "", "");
  e.syncTargets = {"a"};
  data.events.push_back(e);
  write_data(data);
  seed_google({a}, {{a.calendarId, json::array()}});
  ASSERT_TRUE(run());

  // The event starts as all-day, so each step flips its kind. The last step uses other hours than
  // the first, which would expose times left over from before.
  struct Step {
    bool all_day;
    std::string start, end;
  } steps[] = {{false, "08:00", "09:15"}, {true, "", ""}, {false, "20:00", "21:00"}};
  int n = 0;
  for (const auto& step : steps) {
    AppData saved = stored();
    CalendarEvent& ev = saved.events[0];
    ev.allDay = step.all_day;
    ev.startTime = step.start;
    ev.endTime = step.end;
    // n gives each step its own later updatedAt, 2026-04-11 to 2026-04-13. It fills one digit of
    // the day, so a tenth step would make an invalid date.
    ev.updatedAt = "2026-04-1" + std::to_string(++n) + "T00:00:00+00:00";
    write_data(saved);
    fake.clear_log();
    auto got = run();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->summary.warnings, std::vector<std::string>{}) << n;
    EXPECT_EQ(got->summary.pushed, 1u);
    json sent = json::parse(requests("events.patch").at(0)["body"].get<std::string>());
    // Patches are merged member by member, so the other kind's key must be sent as an explicit
    // null; left out, the old value would stay beside the new one. The contains() check has to
    // come first, because operator[] on a non-const json adds a missing key as null and is_null()
    // would then pass.
    EXPECT_TRUE(sent["start"].contains(step.all_day ? "dateTime" : "date")) << sent;
    EXPECT_TRUE(sent["start"][step.all_day ? "dateTime" : "date"].is_null()) << sent;
    // What Google holds now reads back as sent: the next run changes nothing.
    fake.clear_log();
    auto again = run();
    ASSERT_TRUE(again);
    EXPECT_TRUE(requests("events.patch").empty());
    const CalendarEvent back = stored().events[0];
    EXPECT_EQ(back.allDay, step.all_day);
    EXPECT_EQ(back.startTime, step.start);
    EXPECT_EQ(back.date, "2026-07-01");
  }
}

// The exception's date has to be read in the series' zone. 23:30 on 11 May at -04:00 is 03:30 UTC
// on the 12th and 12:30 on the 12th in Tokyo, so a lookup by the UTC or the calendar's date would
// miss it.
TEST_F(SyncZones, AnOccurrenceNearMidnightInNewYorkIsFoundOnItsOwnDate) {
  auto a = account("a");
  write_data(data_with({a}));
  json series = {
      {"id", "late"},
      {"summary", "深夜"},
      {"start", {{"dateTime", "2026-05-04T23:30:00-04:00"}, {"timeZone", "America/New_York"}}},
      {"end", {{"dateTime", "2026-05-05T00:15:00-04:00"}, {"timeZone", "America/New_York"}}},
      {"recurrence", {"RRULE:FREQ=WEEKLY;COUNT=4"}}};
  seed_google({a}, {{a.calendarId, json::array({series})}},
              {{"calendarZones", {{a.calendarId, "Asia/Tokyo"}}}});
  ASSERT_TRUE(run());
  AppData saved = stored();
  ASSERT_EQ(saved.events.size(), 1u);
  EXPECT_EQ(saved.events[0].startTime, "23:30");
  // The second week, 2026-05-11 in New York (the 12th in Tokyo), changed alone.
  auto occ = local_event("occ", "深夜（特別）", "2026-05-11", "23:30", "23:59");
  // Ties the new event to its series by the series' local id, and to the occurrence it replaces by
  // that occurrence's original date.
  occ.recurrenceException = RecurrenceException{saved.events[0].id, "2026-05-11"};
  occ.syncTargets = {"a"};
  saved.events.push_back(occ);
  write_data(saved);
  fake.clear_log();
  auto got = run();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->summary.warnings, std::vector<std::string>{});
  // A single patch, aimed at the instance, shows that the series itself was left alone. The
  // instance id is the series id plus the original start in UTC.
  ASSERT_EQ(requests("events.patch").size(), 1u);
  EXPECT_EQ(requests("events.patch")[0]["target"],
            "/calendar/v3/calendars/" + a.calendarId + "/events/late_20260512T033000Z");
  EXPECT_EQ(google_event_by_id(a.calendarId, "late_20260512T033000Z")["summary"], "深夜（特別）");
}

}  // namespace
}  // namespace vellarin
