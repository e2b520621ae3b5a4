// Runs that meet their own earlier writes again: the next listing echoes
// what a run sent to Google, and a run cut short after Google took a change
// but before its save leaves the data file as it was before that run.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "google/support/sync_fixture.h"
#include "google/time_text.h"
#include "google/to_local.h"

namespace vellarin {
namespace {

using nlohmann::json;

class SyncEcho : public ::testing::Test, protected testing::SyncFixture {
 protected:
  // The page's deletion of an event: a series goes with its occurrences,
  // and only the deleted event itself is kept as a tombstone, stamped with
  // this machine's clock `ago` before now.
  static void delete_locally(AppData& data, const std::string& id,
                             std::chrono::seconds ago = std::chrono::seconds(0)) {
    const CalendarEvent* e = find(data, id);
    ASSERT_NE(e, nullptr) << id;
    data.deletedEvents.push_back({*e, utc_timestamp_text(std::chrono::system_clock::now() - ago)});
    std::erase_if(data.events, [&](const CalendarEvent& x) {
      return x.id == id || (x.recurrenceException && x.recurrenceException->masterId == id);
    });
  }

  static void edit(AppData& data, const std::string& id,
                   const std::function<void(CalendarEvent&)>& change) {
    for (auto& e : data.events)
      if (e.id == id) {
        change(e);
        e.updatedAt = "2026-04-15T00:00:00+00:00";
      }
  }
};

json weekly(const std::string& id, const std::string& summary) {
  return {{"id", id},
          {"summary", summary},
          {"start", {{"dateTime", "2026-05-04T09:00:00+09:00"}, {"timeZone", "Asia/Tokyo"}}},
          {"end", {{"dateTime", "2026-05-04T10:00:00+09:00"}, {"timeZone", "Asia/Tokyo"}}},
          {"recurrence", {"RRULE:FREQ=WEEKLY;COUNT=4"}}};
}

// Each run keeps the sync token of a listing taken before its own writes,
// so the next listing brings those writes back.
TEST_F(SyncEcho, AnEventDeletedAfterOurWriteDoesNotComeBackFromItsEcho) {
  auto a = account("a");
  const std::string series = google_derived_event_id("a", "s1");
  struct Case {
    std::string name;
    json google;                          // the calendar before the first run
    std::function<void(AppData&)> write;  // what the second run sends
    std::string deleted;                  // the local event deleted afterwards
    std::string google_id;                // its Google event
  } cases[] = {
      {"insert", json::array(),
       [](AppData& d) {
         auto e = local_event("mine", "ローカル", "2026-05-02");
         e.syncTargets = {"a"};
         d.events.push_back(e);
       },
       "mine", ""},
      {"patch", json::array({google_event("g1", "Google", "2026-05-01")}),
       [&](AppData& d) {
         edit(d, google_derived_event_id("a", "g1"), [](CalendarEvent& e) { e.notes = "メモ"; });
       },
       google_derived_event_id("a", "g1"), "g1"},
      // The series goes with its changed occurrence, whose patch is echoed
      // under the occurrence's own Google id.
      {"patched occurrence of a series", json::array({weekly("s1", "週次")}),
       [&](AppData& d) {
         auto o = local_event("occ", "三回目", "2026-05-18");
         o.recurrenceException = RecurrenceException{series, "2026-05-18"};
         o.syncTargets = {"a"};
         d.events.push_back(o);
       },
       series, "s1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_data(data_with({a}));
    seed_google({a}, {{a.calendarId, c.google}});
    synced();
    AppData data = stored();
    c.write(data);
    write_data(data);
    EXPECT_EQ(synced().pushed, 1u);

    data = stored();
    const std::string google_id =
        c.google_id.empty() ? find(data, c.deleted)->googleLinks[0].eventId : c.google_id;
    delete_locally(data, c.deleted);
    write_data(data);
    SyncSummary echo = synced();
    EXPECT_EQ(echo.pulled, 0u);
    EXPECT_EQ(echo.deleted, 1u);
    EXPECT_EQ(echo.conflicts, 0u);
    EXPECT_EQ(requests("events.delete").size(), 1u);
    EXPECT_EQ(google_status(a, google_id), "cancelled");
    AppData after = stored();
    EXPECT_TRUE(after.events.empty()) << after.events[0].id;
    ASSERT_EQ(after.deletedEvents.size(), 1u);
    EXPECT_TRUE(after.deletedEvents[0].event.googleLinks.empty());

    // Google's deletion comes back next: nothing to do.
    EXPECT_EQ(synced(), (SyncSummary{1, 0, 0, 0, 0, {}}));
    EXPECT_EQ(event_calls(), std::vector<std::string>{"GET events.list"});
    EXPECT_TRUE(stored().events.empty());
  }
}

// The run that inserted the event lost its save, so the tombstone never
// learnt the Google id; the id Vellarin gave the Google event names it.
TEST_F(SyncEcho, AnInsertWhoseSaveWasLostIsDeletedByTheIdItCarries) {
  auto a = account("a");
  AppData before = data_with({a});
  auto e = local_event("mine", "ローカル", "2026-05-02");
  e.syncTargets = {"a"};
  before.events.push_back(e);
  write_data(before);
  seed_google({a}, {{a.calendarId, json::array()}});
  EXPECT_EQ(synced().pushed, 1u);
  const std::string gid = find(stored(), "mine")->googleLinks[0].eventId;

  delete_locally(before, "mine");
  write_data(before);
  SyncSummary gone = synced();
  EXPECT_EQ(gone.pulled, 0u);
  EXPECT_EQ(gone.deleted, 1u);
  EXPECT_EQ(requests("events.delete").size(), 1u);
  EXPECT_EQ(google_status(a, gid), "cancelled");
  AppData after = stored();
  EXPECT_TRUE(after.events.empty());
  ASSERT_EQ(after.deletedEvents.size(), 1u);
  EXPECT_TRUE(after.deletedEvents[0].event.googleLinks.empty());
  EXPECT_TRUE(after.deletedEvents[0].event.syncTargets.empty());

  // The user brings it back on Google: taken in, not deleted again.
  on_google(a, "PATCH", "/" + gid, {{"status", "confirmed"}});
  SyncSummary back = synced();
  EXPECT_EQ(back.pulled, 1u);
  EXPECT_EQ(back.deleted, 0u);
  EXPECT_TRUE(requests("events.delete").empty());
  EXPECT_NE(find_title(stored(), "ローカル"), nullptr);
  EXPECT_EQ(google_status(a, gid), "confirmed");
}

// A patch that Google took while the run's save was lost: the next run
// finds the local change and a new etag, and tells them apart by content.
TEST_F(SyncEcho, APatchWhoseSaveWasLostSplitsOnlyWhenGoogleHoldsOtherContent) {
  auto a = account("a");
  const std::string gid = "s1";
  const std::string id = google_derived_event_id("a", gid);
  auto lines = [](const std::string& rule) {
    return [rule](CalendarEvent& e) { std::get<GoogleRecurrence>(*e.recurrence).lines = {rule}; };
  };
  auto in_new_york = [](CalendarEvent& e) {
    std::get<GoogleRecurrence>(*e.recurrence).timeZone = "America/New_York";
    e.date = e.endDate = "2026-05-03";
    e.startTime = "20:00";
    e.endTime = "21:00";
  };
  struct Case {
    std::string name;
    std::function<void(CalendarEvent&)> local;
    json on_google;  // a change made on Google after the lost run; null for none
    bool split;
  } cases[] = {
      {"title", [](CalendarEvent& e) { e.title = "変更"; }, nullptr, false},
      {"rule", lines("RRULE:FREQ=WEEKLY;COUNT=6"), nullptr, false},
      // Google holds the new zone we sent, at the same moment.
      {"zone", in_new_york, nullptr, false},
      {"title, then Google's own title",
       [](CalendarEvent& e) { e.title = "変更"; },
       {{"summary", "Google側"}},
       true},
      // Same texts and times: only the rule lines tell the two apart.
      {"rule, then Google's own rule",
       lines("RRULE:FREQ=WEEKLY;COUNT=6"),
       {{"recurrence", {"RRULE:FREQ=WEEKLY;COUNT=8"}}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_data(data_with({a}));
    seed_google({a}, {{a.calendarId, json::array({weekly(gid, "週次")})}});
    synced();
    AppData before = stored();
    edit(before, id, c.local);
    write_data(before);
    EXPECT_EQ(synced().pushed, 1u);
    write_data(before);
    if (!c.on_google.is_null()) on_google(a, "PATCH", "/" + gid, c.on_google);

    SyncSummary next = synced();
    EXPECT_EQ(next.conflicts, c.split ? 1u : 0u);
    EXPECT_EQ(next.pulled, 0u);
    EXPECT_EQ(next.pushed, 0u);
    EXPECT_TRUE(requests("events.patch").empty());
    AppData after = stored();
    const CalendarEvent* kept = find(after, id);
    ASSERT_NE(kept, nullptr);
    if (c.split) {
      EXPECT_EQ(after.events.size(), 2u);
      EXPECT_TRUE(kept->googleLinks.empty());
      continue;
    }
    EXPECT_EQ(after.events.size(), 1u);
    EXPECT_FALSE(kept->syncConflict);
    ASSERT_EQ(kept->googleLinks.size(), 1u);
    const GoogleEventLink& link = kept->googleLinks[0];
    json held = on_google(a, "GET", "/" + gid);
    EXPECT_EQ(link.etag, held["etag"]);
    EXPECT_EQ(link.googleUpdatedAt, held["updated"]);
    EXPECT_EQ(link.localUpdatedAt, kept->updatedAt);
    // Settled: the next run sends nothing.
    EXPECT_EQ(synced(), (SyncSummary{1, 0, 0, 0, 0, {}}));
    EXPECT_EQ(event_calls(), std::vector<std::string>{"GET events.list"});
  }
}

// The user took the account off the event; the run that deleted it there
// lost its save, so the event still holds its link when Google's deletion
// is heard of.
TEST_F(SyncEcho, ADeletionOfAnEventTakenOffTheAccountEndsItsLinkQuietly) {
  auto a = account("a");
  auto b = account("b");
  write_data(data_with({a, b}));
  seed_google({a, b}, {{a.calendarId, json::array({google_event("g1", "Google", "2026-05-01")})},
                       {b.calendarId, json::array()}});
  synced();
  const std::string id = google_derived_event_id("a", "g1");
  AppData before = stored();
  edit(before, id, [](CalendarEvent& e) { e.syncTargets = {"b"}; });
  write_data(before);
  SyncSummary moved = synced();
  EXPECT_EQ(moved.deleted, 1u);
  EXPECT_EQ(moved.pushed, 1u);
  EXPECT_EQ(google_status(a, "g1"), "cancelled");
  write_data(before);

  SyncSummary next = synced();
  EXPECT_EQ(next.conflicts, 0u);
  EXPECT_EQ(next.deleted, 0u);
  AppData after = stored();
  ASSERT_EQ(after.events.size(), 1u);
  const CalendarEvent& kept = after.events[0];
  EXPECT_EQ(kept.id, id);
  EXPECT_FALSE(kept.syncConflict);
  EXPECT_EQ(kept.syncTargets, std::vector<std::string>{"b"});
  ASSERT_EQ(kept.googleLinks.size(), 1u);
  EXPECT_EQ(kept.googleLinks[0].accountId, "b");
  EXPECT_TRUE(after.deletedEvents.empty());
}

// A tombstone that still targets the account and never learnt the Google
// id claims a Google event carrying its id only when Google changed that
// event before the deletion here: what Google changed later is the user's
// doing there.
TEST_F(SyncEcho, AnEventDeletedHereAndThenRestoredOrCopiedOnGoogleStays) {
  auto a = account("a");
  struct Case {
    std::string name;
    std::function<std::string(const std::string&)> on_google;  // gives the Google id
  } cases[] = {
      {"restored from the bin",
       [&](const std::string& gid) {
         on_google(a, "PATCH", "/" + gid, {{"status", "confirmed"}});
         return gid;
       }},
      {"copied",
       [&](const std::string&) {
         json copy = google_event("", "ローカル", "2026-05-02");
         copy.erase("id");
         copy["extendedProperties"] = {{"private", {{"vellarinId", "mine"}}}};
         return on_google(a, "POST", "", copy)["id"].get<std::string>();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppData data = data_with({a});
    auto e = local_event("mine", "ローカル", "2026-05-02");
    e.syncTargets = {"a"};
    data.events.push_back(e);
    write_data(data);
    seed_google({a}, {{a.calendarId, json::array()}});
    EXPECT_EQ(synced().pushed, 1u);
    data = stored();
    const std::string gid = find(data, "mine")->googleLinks[0].eventId;
    delete_locally(data, "mine", std::chrono::hours(1));
    write_data(data);
    EXPECT_EQ(synced().deleted, 1u);
    EXPECT_EQ(google_status(a, gid), "cancelled");
    // As data written before tombstones stopped targeting an account once
    // their deletion reached it.
    data = stored();
    ASSERT_EQ(data.deletedEvents.size(), 1u);
    data.deletedEvents[0].event.syncTargets = {"a"};
    write_data(data);

    const std::string kept = c.on_google(gid);
    SyncSummary next = synced();
    EXPECT_EQ(next.pulled, 1u);
    EXPECT_EQ(next.deleted, 0u);
    EXPECT_TRUE(requests("events.delete").empty());
    EXPECT_EQ(google_status(a, kept), "confirmed");
    AppData after = stored();
    const CalendarEvent* back = find_title(after, "ローカル");
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->googleLinks.size(), 1u);
    EXPECT_EQ(back->googleLinks[0].eventId, kept);
    EXPECT_EQ(synced(), (SyncSummary{1, 0, 0, 0, 0, {}}));
    EXPECT_EQ(event_calls(), std::vector<std::string>{"GET events.list"});
  }
}

// Google's times are read in the series' own zone, where a move to another
// zone at the same first moment changes nothing; the zone itself differs,
// and the local edit makes it an edit on both sides.
TEST_F(SyncEcho, AZoneChangedOnGoogleWhileTheSeriesChangedHereSplits) {
  auto a = account("a");
  const std::string id = google_derived_event_id("a", "s1");
  write_data(data_with({a}));
  seed_google({a}, {{a.calendarId, json::array({weekly("s1", "週次")})}});
  synced();
  AppData data = stored();
  edit(data, id, [](CalendarEvent& e) { e.style.color = "#d0a040"; });
  write_data(data);
  on_google(
      a, "PATCH", "/s1",
      {{"start", {{"dateTime", "2026-05-03T20:00:00-04:00"}, {"timeZone", "America/New_York"}}},
       {"end", {{"dateTime", "2026-05-03T21:00:00-04:00"}, {"timeZone", "America/New_York"}}}});

  SyncSummary next = synced();
  EXPECT_EQ(next.conflicts, 1u);
  EXPECT_EQ(next.pulled, 0u);
  EXPECT_TRUE(requests("events.patch").empty());
  AppData after = stored();
  ASSERT_EQ(after.events.size(), 2u);
  const CalendarEvent& here = after.events[0];
  EXPECT_EQ(here.id, id);
  EXPECT_EQ(here.style.color, "#d0a040");
  EXPECT_EQ(std::get<GoogleRecurrence>(*here.recurrence).timeZone, "Asia/Tokyo");
  EXPECT_TRUE(here.googleLinks.empty());
  ASSERT_TRUE(here.syncConflict);
  EXPECT_EQ(here.syncConflict->reason, "both-edited");
  const CalendarEvent& there = after.events[1];
  EXPECT_EQ(std::get<GoogleRecurrence>(*there.recurrence).timeZone, "America/New_York");
  EXPECT_EQ(there.date, "2026-05-03");
  EXPECT_EQ(there.startTime, "20:00");
  ASSERT_EQ(there.googleLinks.size(), 1u);
  EXPECT_EQ(there.googleLinks[0].eventId, "s1");
  EXPECT_EQ(google_event_by_id(a.calendarId, "s1")["start"]["timeZone"], "America/New_York");
}

// The page's deletion of one occurrence that was never changed here leaves
// a tombstone whose link names the series and the original date only.
TEST_F(SyncEcho, AnOccurrenceDeletedHereWhileChangedOnGoogleDoesNotComeBack) {
  auto a = account("a");
  const std::string series = google_derived_event_id("a", "s1");
  const std::string instance = "s1_20260518T000000Z";
  write_data(data_with({a}));
  seed_google({a}, {{a.calendarId, json::array({weekly("s1", "週次")})}});
  synced();
  on_google(a, "PATCH", "/" + instance, {{"summary", "三回目（Google）"}});

  AppData data = stored();
  CalendarEvent& s = data.events[0];
  ASSERT_EQ(s.id, series);
  std::get<GoogleRecurrence>(*s.recurrence).excludedDates = {"2026-05-18"};
  CalendarEvent gone = s;
  gone.id = "deleted-occurrence";
  gone.recurrence.reset();
  gone.date = gone.endDate = "2026-05-18";
  gone.recurrenceException = RecurrenceException{series, "2026-05-18"};
  for (auto& link : gone.googleLinks) {
    link.recurringEventId = link.eventId;
    link.eventId.clear();
    link.originalStart = "2026-05-18";
  }
  data.deletedEvents.push_back({gone, utc_timestamp_text(std::chrono::system_clock::now())});
  write_data(data);

  SyncSummary next = synced();
  EXPECT_EQ(next.pulled, 0u);
  EXPECT_EQ(next.deleted, 1u);
  EXPECT_EQ(next.conflicts, 0u);
  EXPECT_EQ(google_status(a, instance), "cancelled");
  AppData after = stored();
  ASSERT_EQ(after.events.size(), 1u);
  EXPECT_EQ(after.events[0].id, series);
  ASSERT_EQ(after.deletedEvents.size(), 1u);
  EXPECT_TRUE(after.deletedEvents[0].event.googleLinks.empty());

  // Google's cancellation comes back next: nothing to do.
  EXPECT_EQ(synced(), (SyncSummary{1, 0, 0, 0, 0, {}}));
  EXPECT_EQ(event_calls(), std::vector<std::string>{"GET events.list"});
  EXPECT_EQ(stored().events.size(), 1u);
}

}  // namespace
}  // namespace vellarin
