// One occurrence of a Google series changed or deleted here while Google
// moved, changed or deleted it, or the whole series. Google keeps each
// instance's original start wherever the instance now stands, and the run
// knows the occurrence by it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

#include "google/support/sync_fixture.h"
#include "google/time_text.h"
#include "google/to_local.h"

namespace vellarin {
namespace {

using nlohmann::json;

constexpr std::string_view kLocalKept =
    "VellarinとGoogleの両方で変更されたため、2件に分けて残しました。";
constexpr std::string_view kGoogleCopy =
    "Google側の内容です。不要な方を削除するか、必要な内容へ編集してください。";

class SyncOccurrences : public ::testing::Test, protected testing::SyncFixture {
 protected:
  // Four Tokyo Mondays from 2026-05-04, 09:00-10:00, pulled into the data.
  void with_weekly_series() {
    write_data(data_with({a}));
    seed_google(
        {a},
        {{a.calendarId,
          json::array({json{
              {"id", "s1"},
              {"summary", "週次"},
              {"start", {{"dateTime", "2026-05-04T09:00:00+09:00"}, {"timeZone", "Asia/Tokyo"}}},
              {"end", {{"dateTime", "2026-05-04T10:00:00+09:00"}, {"timeZone", "Asia/Tokyo"}}},
              {"recurrence", {"RRULE:FREQ=WEEKLY;COUNT=4"}}}})}});
    ASSERT_TRUE(run());
    ASSERT_EQ(stored().events.size(), 1u);
  }

  // The page's own record of the third week (2026-05-18) standing alone: the
  // series' content with a title of its own, and either a link of the series
  // that names no instance yet or no link at all.
  CalendarEvent occurrence(const std::string& title, bool with_link) const {
    CalendarEvent o = stored().events.at(0);
    o.id = "occ";
    o.title = title;
    o.recurrence.reset();
    o.date = o.endDate = "2026-05-18";
    o.recurrenceException = RecurrenceException{series, "2026-05-18"};
    o.updatedAt = "2026-05-01T00:00:00+00:00";
    o.syncTargets = {"a"};
    std::vector<GoogleEventLink> links = std::move(o.googleLinks);
    o.googleLinks.clear();
    if (with_link)
      for (GoogleEventLink link : links) {
        link.recurringEventId = link.eventId;
        link.originalStart = "2026-05-18";
        link.eventId = link.etag = link.googleUpdatedAt = "";
        link.localUpdatedAt = o.updatedAt;
        o.googleLinks.push_back(link);
      }
    return o;
  }

  json move_to(const std::string& date) {
    return on_google(
        a, "PATCH", "/" + instance,
        {{"start", {{"dateTime", date + "T09:00:00+09:00"}, {"timeZone", "Asia/Tokyo"}}},
         {"end", {{"dateTime", date + "T10:00:00+09:00"}, {"timeZone", "Asia/Tokyo"}}}});
  }

  void expect_settled() {
    EXPECT_EQ(synced(), (SyncSummary{1, 0, 0, 0, 0, {}}));
    EXPECT_EQ(event_calls(), std::vector<std::string>{"GET events.list"});
  }

  GoogleAccount a = account("a");
  const std::string series = google_derived_event_id("a", "s1");
  const std::string instance = "s1_20260518T000000Z";
};

// Changed here and, since the last run, on Google: Google's listing holds
// the instance, which the merge weighs against the occurrence as it would
// any linked event; nothing is patched over Google's version.
TEST_F(SyncOccurrences, AnOccurrenceChangedHereMeetsGooglesVersionOfIt) {
  struct Case {
    std::string name;
    bool with_link;
    std::function<void()> on_google;
    std::string google_date;  // where Google's copy stands; empty: no copy
    std::string google_title;
    std::optional<std::string> note;  // the kept occurrence's; none when it stays linked
  } cases[] = {
      {"moved three days later", true, [&] { move_to("2026-05-21"); }, "2026-05-21", "週次",
       std::string(kLocalKept)},
      {"moved five days earlier", true, [&] { move_to("2026-05-13"); }, "2026-05-13", "週次",
       std::string(kLocalKept)},
      {"retitled", true,
       [&] {
         on_google(a, "PATCH", "/" + instance, {{"summary", "三回目（Google）"}});
       },
       "2026-05-18", "三回目（Google）", std::string(kLocalKept)},
      {"moved, the occurrence going by the series' link", false, [&] { move_to("2026-05-21"); },
       "2026-05-21", "週次", std::string(kLocalKept)},
      {"given the same title", true,
       [&] {
         on_google(a, "PATCH", "/" + instance, {{"summary", "三回目"}});
       },
       "", "", std::nullopt},
      {"deleted", true, [&] { on_google(a, "DELETE", "/" + instance); }, "", "",
       std::string(kKeptEventNote)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    with_weekly_series();
    AppData data = stored();
    data.events.push_back(occurrence("三回目", c.with_link));
    write_data(data);
    c.on_google();
    const json before = on_google(a, "GET", "/" + instance);

    SyncSummary next = synced();
    EXPECT_EQ(next.pulled, 0u);
    EXPECT_EQ(next.pushed, 0u);
    EXPECT_EQ(next.conflicts, c.note ? 1u : 0u);
    EXPECT_TRUE(requests("events.patch").empty());
    EXPECT_EQ(on_google(a, "GET", "/" + instance), before);
    AppData after = stored();
    ASSERT_EQ(after.events.size(), c.google_date.empty() ? 2u : 3u);
    EXPECT_EQ(after.events[0].id, series);
    const CalendarEvent& here = after.events[1];
    EXPECT_EQ(here.id, "occ");
    EXPECT_EQ(here.title, "三回目");
    EXPECT_EQ(here.date, "2026-05-18");
    if (c.note) {
      EXPECT_TRUE(here.googleLinks.empty());
      EXPECT_TRUE(here.syncTargets.empty());
      ASSERT_TRUE(here.syncConflict);
      EXPECT_EQ(here.syncConflict->message, *c.note);
    } else {
      EXPECT_FALSE(here.syncConflict);
      ASSERT_EQ(here.googleLinks.size(), 1u);
      EXPECT_EQ(here.googleLinks[0].eventId, instance);
      EXPECT_EQ(here.googleLinks[0].etag, before["etag"]);
      EXPECT_EQ(here.googleLinks[0].localUpdatedAt, here.updatedAt);
    }
    if (!c.google_date.empty()) {
      const CalendarEvent& there = after.events[2];
      EXPECT_EQ(there.title, c.google_title);
      EXPECT_EQ(there.date, c.google_date);
      ASSERT_TRUE(there.recurrenceException);
      EXPECT_EQ(there.recurrenceException->originalDate, "2026-05-18");
      ASSERT_TRUE(there.syncConflict);
      EXPECT_EQ(there.syncConflict->message, kGoogleCopy);
      ASSERT_EQ(there.googleLinks.size(), 1u);
      EXPECT_EQ(there.googleLinks[0].eventId, instance);
    }
    expect_settled();
  }
}

// Deleted here while Google moved it: the listing names the instance, and
// the deletion goes to that instance wherever it stands.
TEST_F(SyncOccurrences, AnOccurrenceDeletedHereIsDeletedOnGoogleWhereverItWasMoved) {
  for (const std::string date : {"2026-05-19", "2026-05-21", "2026-05-13"}) {
    SCOPED_TRACE(date);
    with_weekly_series();
    move_to(date);
    AppData data = stored();
    std::get<GoogleRecurrence>(*data.events[0].recurrence).excludedDates = {"2026-05-18"};
    data.deletedEvents.push_back(
        {occurrence("週次", true), utc_timestamp_text(std::chrono::system_clock::now())});
    write_data(data);

    SyncSummary next = synced();
    EXPECT_EQ(next.pulled, 0u);
    EXPECT_EQ(next.deleted, 1u);
    EXPECT_EQ(next.conflicts, 0u);
    EXPECT_EQ(google_status(a, instance), "cancelled");
    AppData after = stored();
    ASSERT_EQ(after.events.size(), 1u);
    ASSERT_EQ(after.deletedEvents.size(), 1u);
    EXPECT_TRUE(after.deletedEvents[0].event.googleLinks.empty());
    expect_settled();
  }
}

// The whole series deleted on Google, or no longer known there: it took the
// occurrence deleted here with it, the occurrence changed here (never sent)
// stays here with its note, the run goes on, and later runs send what
// changes here.
TEST_F(SyncOccurrences, ASeriesGoneFromGoogleStopsNoOccurrenceChangedOrDeletedHere) {
  struct Case {
    std::string name;
    std::function<void()> on_google;
    std::uint64_t deleted;  // the series' local copy, when Google says it went
  } cases[] = {
      {"deleted", [&] { on_google(a, "DELETE", "/s1"); }, 1},
      // A calendar emptied otherwise: the listing starts again and names nothing.
      {"unknown",
       [&] {
         seed_google({a}, {{a.calendarId, json::array()}});
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    with_weekly_series();
    AppData data = stored();
    data.events.push_back(occurrence("三回目", true));
    auto gone = occurrence("週次", true);
    gone.id = "gone";
    gone.recurrenceException->originalDate = gone.date = gone.endDate = "2026-05-11";
    gone.googleLinks[0].originalStart = "2026-05-11";
    data.deletedEvents.push_back({gone, utc_timestamp_text(std::chrono::system_clock::now())});
    write_data(data);
    c.on_google();

    SyncSummary next = synced();
    EXPECT_EQ(next.deleted, c.deleted);
    EXPECT_EQ(next.conflicts, 1u);
    EXPECT_TRUE(requests("events.delete").empty());
    EXPECT_TRUE(requests("events.patch").empty());
    AppData after = stored();
    for (const auto& t : after.deletedEvents)
      EXPECT_TRUE(t.event.googleLinks.empty()) << t.event.id;
    expect_kept_here(after, "occ", "三回目", kKeptOccurrenceNote);

    // What is added here afterwards reaches Google.
    auto added = local_event("later", "後から", "2026-06-01");
    added.syncTargets = {"a"};
    after.events.push_back(added);
    write_data(after);
    EXPECT_EQ(synced().pushed, 1u);
    const AppData last = stored();
    const CalendarEvent* later = find(last, "later");
    ASSERT_NE(later, nullptr);
    ASSERT_EQ(later->googleLinks.size(), 1u);
    EXPECT_EQ(google_event_by_id(a.calendarId, later->googleLinks[0].eventId)["summary"], "後から");
    expect_settled();
  }
}

// The series' rule changed on Google so that it no longer gives the date of
// an occurrence changed here: the change has nowhere to go on Google and
// stays here with its note; the account goes on.
TEST_F(SyncOccurrences, AnOccurrenceGoogleNoLongerGivesStaysHereAndStopsNothing) {
  for (const bool with_link : {true, false}) {
    SCOPED_TRACE(with_link ? "with a link" : "by the series' link");
    with_weekly_series();
    AppData data = stored();
    data.events.push_back(occurrence("三回目", with_link));
    write_data(data);
    on_google(a, "PATCH", "/s1", {{"recurrence", {"RRULE:FREQ=WEEKLY;COUNT=2"}}});

    SyncSummary next = synced();
    EXPECT_EQ(next.pulled, 1u);
    EXPECT_EQ(next.pushed, 0u);
    EXPECT_EQ(next.conflicts, 1u);
    EXPECT_TRUE(requests("events.patch").empty());
    AppData after = stored();
    ASSERT_EQ(after.events.size(), 2u);
    expect_kept_here(after, "occ", "三回目", kKeptEventNote);
    expect_settled();
  }
}

}  // namespace
}  // namespace vellarin
