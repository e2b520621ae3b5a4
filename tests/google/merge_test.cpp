// Merging one pulled Google event into the data: what stays, what is
// replaced, adopted, added, split or deleted.
#include <gtest/gtest.h>

#include "google/merge.h"
#include "google/support/sync_fixture.h"
#include "google/to_local.h"

namespace vellarin {
namespace {

using testing::SyncFixture;

// An untouched result stands for a Google event nobody has changed: the tests play a change on
// Google by altering the etag or `updated`. The quotes inside the etag are part of its value. The
// times carry +09:00, so 09:00 on a date is 00:00 UTC of the same date.
GoogleApiEvent pulled(const std::string& id, const std::string& summary, const std::string& date,
                      const std::string& start = "09:00", const std::string& end = "10:00") {
  GoogleApiEvent g;
  g.id = id;
  g.status = "confirmed";
  g.etag = "\"e1\"";
  g.updated = "2026-04-01T00:00:00.000Z";
  g.summary = summary;
  g.start.dateTime = date + "T" + start + ":00+09:00";
  g.start.timeZone = "Asia/Tokyo";
  g.end.dateTime = date + "T" + end + ":00+09:00";
  g.end.timeZone = "Asia/Tokyo";
  return g;
}

// The clock stands still at midnight UTC on 2026-05-01, so stamps taken from it are the same in
// every run. It has to be declared before the context, because members are initialised in the
// order of their declaration and the context is built from it.
struct Merging : ::testing::Test {
  GoogleAccount account = SyncFixture::account("a");
  AppData data = default_app_data();
  SyncSummary summary;
  UtcClock clock = [] { return std::chrono::sys_days{std::chrono::year{2026} / 5 / 1}; };
  MergeContext context{clock};

  // The tests change the data between merges themselves: no lookups kept.
  Status merge(const GoogleApiEvent& g) {
    context.ids.reset();
    context.index.reset();
    context.tombstones.reset();
    return merge_google_event(data, account, g, summary, context);
  }

  // A local event linked to `g` as the last run left it.
  CalendarEvent linked(const GoogleApiEvent& g) {
    // Straight after this conversion `updatedAt` and the link's `localUpdatedAt` count as equal,
    // which means "not edited here". The tests play a local edit by moving `updatedAt` away from
    // that value.
    auto e = google_event_to_local(account, g, std::nullopt, clock);
    EXPECT_TRUE(e);
    return *e;
  }
};

TEST_F(Merging, OnlyAChangeOnGoogleReplacesAndOnlyBothChangesSplit) {
  auto g = pulled("g1", "元", "2026-05-01");
  CalendarEvent e = linked(g);
  e.style.color = "#123456";
  e.syncTargets.push_back("b");
  // These two links differ from the merged one in account or in calendar alone. Both must survive
  // the replacement, so a link belongs to a pull only when account and calendar both match. The
  // conflict noted for "b" must likewise outlive a merge for "a".
  e.googleLinks.push_back({"b", "cal-b", "x", "", "", "", std::nullopt, std::nullopt});
  e.googleLinks.push_back({"a", "other-calendar", "y", "", "", "", std::nullopt, std::nullopt});
  e.syncConflict = SyncConflict{"b", "t", "both-edited", "m"};
  data.events.push_back(e);

  // Google unchanged, local edited: nothing moves, the push will send it.
  data.events[0].title = "ローカル";
  // The new time no longer equals the link's `localUpdatedAt`, which makes the event locally
  // edited, while `g` still has the etag and the time of the last run.
  data.events[0].updatedAt = "2026-04-02T00:00:00+00:00";
  auto before = data;
  ASSERT_TRUE(merge(g));
  EXPECT_EQ(data, before);

  // Another etag, same updated, local untouched: replaced in place.
  data.events[0].updatedAt = data.events[0].googleLinks[0].localUpdatedAt;
  // Only the etag moves and `updated` keeps its value, so a different etag alone has to be enough
  // to count as a change on Google.
  g.etag = "\"e2\"";
  g.summary = "Google新";
  ASSERT_TRUE(merge(g));
  const CalendarEvent& r = data.events[0];
  EXPECT_EQ(r.title, "Google新");
  EXPECT_EQ(r.style.color, "#123456");
  EXPECT_EQ(r.syncTargets, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(r.syncConflict);
  EXPECT_EQ(r.syncConflict->accountId, "b");
  // The link of this account and calendar is taken out and written again at the end: it was at
  // index 0 and is now at index 2, with the other two moved up in their old order.
  ASSERT_EQ(r.googleLinks.size(), 3u);
  EXPECT_EQ(r.googleLinks[0].accountId, "b");
  EXPECT_EQ(r.googleLinks[1].calendarId, "other-calendar");
  EXPECT_EQ(r.googleLinks[2].etag, "\"e2\"");
  EXPECT_EQ(summary.pulled, 1u);

  // A status that is not exactly "cancelled" is an ordinary event.
  g.status = "Cancelled";
  g.etag = "\"e3\"";
  ASSERT_TRUE(merge(g));
  EXPECT_EQ(data.events.size(), 1u);
  EXPECT_EQ(summary.deleted, 0u);
}

TEST_F(Merging, AdoptionNeedsTheSameContentAndAFreeLocalEvent) {
  // By vellarinId: other content is not adopted; the new event keeps the
  // derived id. A derived-id event with a target is not adopted either.
  auto g = pulled("g1", "会議", "2026-05-01");
  g.extendedProperties.privateProperties["vellarinId"] = "mine";
  auto mine = SyncFixture::local_event("mine", "別の会議", "2026-05-01");
  mine.syncTargets = {"a"};
  const std::string derived = google_derived_event_id("a", "g1");
  auto taken = SyncFixture::local_event(derived, "会議", "2026-05-01");
  taken.syncTargets = {"z"};
  data.events = {mine, taken};
  ASSERT_TRUE(merge(g));
  ASSERT_EQ(data.events.size(), 3u);
  // The derived id is held by `taken`, so the new event gets a suffix that starts at 2. Both
  // existing events stay as they are, which makes the new one the third.
  EXPECT_EQ(data.events[2].id, derived + "-recovered-2");
  EXPECT_EQ(summary.pulled, 1u);

  // Same content: adopted by vellarinId, nothing counted, origin kept.
  data.events = {mine};
  data.events[0].title = "会議";
  // Cleared so that the comparison below sees this merge alone; the counts otherwise add up over
  // merges.
  summary = {};
  ASSERT_TRUE(merge(g));
  ASSERT_EQ(data.events.size(), 1u);
  EXPECT_EQ(summary, SyncSummary{});
  ASSERT_EQ(data.events[0].googleLinks.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<LocalOrigin>(data.events[0].origin));

  // By the derived id: only a plain local event with equal rule lines.
  g.extendedProperties.privateProperties.clear();
  // With the private property gone, the derived id is the only way left to find a local event. The
  // id changes first because the derived id is computed from it.
  g.id = "g2";
  g.recurrence = {"RRULE:FREQ=DAILY;COUNT=2"};
  auto plain = SyncFixture::local_event(google_derived_event_id("a", "g2"), "会議", "2026-05-01");
  data.events = {plain};
  ASSERT_TRUE(merge(g));
  // The title and times agree, but Google's copy repeats and the local one does not, so the two
  // stand side by side.
  EXPECT_EQ(data.events.size(), 2u) << "no rule locally: not adopted";
  data.events = {plain};
  data.events[0].recurrence = GoogleRecurrence{{"RRULE:FREQ=DAILY;COUNT=2"}, "Asia/Tokyo", {}};
  ASSERT_TRUE(merge(g));
  ASSERT_EQ(data.events.size(), 1u);
  // The local event had no target before; being adopted makes it one that syncs with this account.
  EXPECT_EQ(data.events[0].syncTargets, std::vector<std::string>{"a"});
}

TEST_F(Merging, CancelledOccurrencesAndSeries) {
  auto series = pulled("s", "週次", "2026-05-04");
  // Four Mondays: 4, 11, 18 and 25 May. The cancelled instance below is the second, and the two
  // occurrences added later are the third and fourth.
  series.recurrence = {"RRULE:FREQ=WEEKLY;COUNT=4"};
  data.events.push_back(linked(series));
  const std::string master = data.events[0].id;

  // A cancelled instance carries no title and no start of its own. The date to exclude can only
  // come from `originalStartTime`, here 2026-05-11.
  GoogleApiEvent gone;
  gone.id = "s_20260511T000000Z";
  gone.status = "cancelled";
  gone.recurringEventId = "s";
  gone.originalStartTime =
      GoogleEventDateTime{std::nullopt, "2026-05-11T09:00:00+09:00", std::nullopt};
  ASSERT_TRUE(merge(gone));
  // The same cancellation may be pulled more than once, and the date must still be listed only
  // once.
  ASSERT_TRUE(merge(gone));
  EXPECT_EQ(std::get<GoogleRecurrence>(*data.events[0].recurrence).excludedDates,
            std::vector<std::string>{"2026-05-11"});

  // Two occurrences, one edited since its push, and one never linked.
  auto occurrence = [&](const std::string& id, const std::string& date) {
    auto g = pulled(id, "回", date);
    g.recurringEventId = "s";
    g.originalStartTime = g.start;
    auto e = google_event_to_local(account, g, master, clock);
    return *e;
  };
  data.events.push_back(occurrence("s_1", "2026-05-18"));
  data.events.push_back(occurrence("s_2", "2026-05-25"));
  // Index 2 is "s_2": the series is at 0 and "s_1" at 1. Its `updatedAt` now differs from its
  // link, so it holds a local edit that the deletion must not lose.
  data.events[2].updatedAt = "2026-04-30T00:00:00+00:00";
  auto unlinked = SyncFixture::local_event("free", "自由", "2026-05-04");
  // This event belongs to the series through its exception alone. Its later `updatedAt` does not
  // save it, because without a link there is no push it could have been edited after.
  unlinked.recurrenceException = RecurrenceException{master, "2026-05-04"};
  unlinked.updatedAt = "2026-04-30T00:00:00+00:00";
  data.events.push_back(unlinked);
  auto bystander = SyncFixture::local_event("other", "他", "2026-05-05");
  data.events.push_back(bystander);

  GoogleApiEvent whole;
  whole.id = "s";
  whole.status = "cancelled";
  ASSERT_TRUE(merge(whole));
  // What remains is "s_2" and the bystander. "s_2" becomes an event of its own: its series is
  // gone, so the exception and the links go too, and the conflict tells the user why it was kept.
  ASSERT_EQ(data.events.size(), 2u);
  EXPECT_EQ(data.events[0].googleLinks.size(), 0u);
  EXPECT_FALSE(data.events[0].recurrenceException);
  EXPECT_EQ(data.events[0].syncConflict->reason, "deleted-on-google");
  EXPECT_EQ(data.events[1].id, "other");
  // The tombstones are the series, "s_1" and "free", which are also the three counted as deleted;
  // "s_2" is counted once, as a conflict.
  ASSERT_EQ(data.deletedEvents.size(), 3u);
  EXPECT_EQ(data.deletedEvents[0].event.id, master);
  EXPECT_EQ(data.deletedEvents[2].event.id, "free");
  EXPECT_EQ(summary.deleted, 3u);
  EXPECT_EQ(summary.conflicts, 1u);
}

TEST_F(Merging, AGoogleEventDeletedHereIsNotAddedAgain) {
  auto g = pulled("g1", "会議", "2026-05-01");
  g.extendedProperties.privateProperties["vellarinId"] = "mine";
  // An empty id makes a link that names no instance; the occurrence case further down fills in the
  // series and the date instead.
  auto link_to = [&](const std::string& google_id) {
    return GoogleEventLink{"a", account.calendarId, google_id,   "", "",
                           "",  std::nullopt,       std::nullopt};
  };
  const std::string deleted_at = "2026-04-20T00:00:00+00:00";
  // A tombstone linked to "g1" keeps the event out even though Google changed it on 1 May, after
  // the deletion. Without a link it must still target the account, and Google's change may be only
  // about five minutes later than the deletion: 00:04:59.999 is kept out, 00:05:01 comes in. A
  // link to another Google event ends the match.
  struct Case {
    std::string name;
    std::vector<std::string> targets;
    std::vector<GoogleEventLink> links;
    std::string updated;  // Google's last change; the tombstone's from `deleted_at`
    bool deleted_here;
    // Rows may leave this out and get the usual deletion time. The one that sets it gives a date
    // without a time, which cannot be compared, and then the event is added.
    std::string tombstone_deleted_at = "2026-04-20T00:00:00+00:00";
  } cases[] = {
      {"linked to it", {}, {link_to("g1")}, "2026-05-01T00:00:00.000Z", true},
      {"never linked, still targeting", {"a"}, {}, "2026-04-01T00:00:00.000Z", true},
      // This machine's clock behind Google's.
      {"never linked, still targeting, Google's clock ahead",
       {"a"},
       {},
       "2026-04-20T00:04:59.999Z",
       true},
      // Restored from Google's bin or copied there after the deletion.
      {"never linked, still targeting, changed on Google later",
       {"a"},
       {},
       "2026-04-20T00:05:01Z",
       false},
      {"never linked, still targeting, deletion time unreadable",
       {"a"},
       {},
       "2026-04-01T00:00:00.000Z",
       false,
       "2026-04-20"},
      // Its deletion already reached Google: what is there now was put back.
      {"never linked, no longer targeting", {}, {}, "2026-04-01T00:00:00.000Z", false},
      {"linked to another Google event", {"a"}, {link_to("g0")}, "2026-04-01T00:00:00.000Z", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The tombstone is found through the "vellarinId" that `g` carries. Its title differs on
    // purpose: content plays no part in this match.
    auto tomb = SyncFixture::local_event("mine", "会議（旧）", "2026-05-01");
    tomb.syncTargets = c.targets;
    tomb.googleLinks = c.links;
    data = default_app_data();
    data.deletedEvents = {{tomb, c.tombstone_deleted_at}};
    g.updated = c.updated;
    summary = {};
    ASSERT_TRUE(merge(g));
    EXPECT_EQ(data.events.empty(), c.deleted_here);
    EXPECT_EQ(summary.pulled, c.deleted_here ? 0u : 1u);
    // The tombstone now names the Google event, whose deletion the run sends.
    if (c.deleted_here) {
      // Exactly one link in both situations: a tombstone that had none gains it, and one already
      // linked to "g1" does not get it twice.
      ASSERT_EQ(data.deletedEvents[0].event.googleLinks.size(), 1u);
      EXPECT_EQ(data.deletedEvents[0].event.googleLinks[0].eventId, "g1");
    }
  }

  // An occurrence of a series deleted here goes with its series.
  auto tomb = SyncFixture::local_event("series", "週次", "2026-05-04");
  // The tombstone names the series "s" only. The occurrence has an id of its own, so it can be
  // matched only by its `recurringEventId`.
  tomb.googleLinks = {link_to("s")};
  data = default_app_data();
  data.deletedEvents = {{tomb, deleted_at}};
  auto occurrence = pulled("s_20260511T000000Z", "回", "2026-05-11");
  occurrence.recurringEventId = "s";
  summary = {};
  ASSERT_TRUE(merge(occurrence));
  EXPECT_TRUE(data.events.empty());
  EXPECT_EQ(summary, SyncSummary{});

  // One occurrence deleted here: its tombstone knows the instance only by
  // the series and the date, which count in the series' zone.
  auto series = pulled("s", "週次", "2026-05-04");
  series.recurrence = {"RRULE:FREQ=WEEKLY;COUNT=4"};
  // 09:00 at +09:00 on 4 May is 20:00 on 3 May in New York, so the local series starts on
  // 2026-05-03 and its dates are a day earlier than the ones in Google's text.
  series.start.timeZone = series.end.timeZone = "America/New_York";
  const CalendarEvent live = linked(series);
  ASSERT_EQ(live.date, "2026-05-03");
  auto gone = SyncFixture::local_event("gone", "週次", "2026-05-10");
  gone.recurrenceException = RecurrenceException{live.id, "2026-05-10"};
  GoogleEventLink by_date = link_to("");
  by_date.recurringEventId = "s";
  // The date is the series' own: 10 May in New York is the instance that Google's text below gives
  // as 2026-05-11T09:00:00+09:00. The instance of 18 May falls on 17 May there, so the tombstone
  // does not cover it.
  by_date.originalStart = "2026-05-10";
  gone.googleLinks = {by_date};
  for (const auto& [date, kept_out] : {std::pair{"2026-05-11", true}, {"2026-05-18", false}}) {
    SCOPED_TRACE(date);
    data = default_app_data();
    // The live series has to be in the data, since the pulled occurrence names no zone for its
    // original start.
    data.events = {live};
    data.deletedEvents = {{gone, deleted_at}};
    auto changed = pulled("s_x", "回（Google）", date);
    changed.recurringEventId = "s";
    // Google's own rendering, in the calendar's zone and without one.
    changed.originalStartTime =
        GoogleEventDateTime{std::nullopt, std::string(date) + "T09:00:00+09:00", std::nullopt};
    summary = {};
    ASSERT_TRUE(merge(changed));
    // One event is the series alone; two are the series and the occurrence added to it.
    EXPECT_EQ(data.events.size(), kept_out ? 1u : 2u);
    EXPECT_EQ(summary.pulled, kept_out ? 0u : 1u);
  }
}

TEST_F(Merging, AGoogleDeletionOfAnEventTakenOffTheAccountOnlyEndsItsLink) {
  auto series = pulled("s", "週次", "2026-05-04");
  series.recurrence = {"RRULE:FREQ=WEEKLY;COUNT=4"};
  GoogleApiEvent whole;
  whole.id = "s";
  whole.status = "cancelled";
  for (bool edited : {false, true}) {
    SCOPED_TRACE(edited ? "edited since" : "unedited since");
    data = default_app_data();
    CalendarEvent e = linked(series);
    // The account "a" is no longer a target, but the link to it is still there: this is the state
    // between taking an event off an account and the end of that link.
    e.syncTargets = {"b"};
    // Both passes expect the same result, so a local edit must not raise a conflict here as it
    // does for an event that still syncs.
    if (edited) e.updatedAt = "2026-04-30T00:00:00+00:00";
    data.events.push_back(e);
    auto g = pulled("s_1", "回", "2026-05-11");
    g.recurringEventId = "s";
    g.originalStartTime = g.start;
    // The occurrence has no tombstone or edit of its own and must follow its series; the checks
    // below hold for both events.
    data.events.push_back(*google_event_to_local(account, g, e.id, clock));
    summary = {};
    ASSERT_TRUE(merge(whole));
    ASSERT_EQ(data.events.size(), 2u);
    EXPECT_TRUE(data.deletedEvents.empty());
    EXPECT_EQ(summary, SyncSummary{});
    for (const auto& kept : data.events) {
      EXPECT_FALSE(kept.syncConflict);
      EXPECT_TRUE(kept.googleLinks.empty());
      // An event without a Google link is a local one again, so its origin has to change together
      // with the links.
      EXPECT_TRUE(std::holds_alternative<LocalOrigin>(kept.origin));
    }
    EXPECT_EQ(data.events[0].syncTargets, std::vector<std::string>{"b"});
  }
}

TEST_F(Merging, AnEventTheSaveWouldRefuseEndsTheMergeUnchangedAndIsNamed) {
  // A moment (end equal to start) is an event like any other.
  ASSERT_TRUE(merge(pulled("z", "零", "2026-05-01", "09:00", "09:00")));
  ASSERT_EQ(data.events.size(), 1u);
  EXPECT_EQ(data.events[0].endTime, "09:00");

  struct Case {
    GoogleApiEvent g;
    std::string message;
  } cases[] = {
      {pulled("back", "逆", "2026-05-01", "10:00", "09:00"),
       "Google予定「逆」（2026-05-01）は開始・終了日時が正しくないため保存できません"},
      {[] {
         auto g = pulled("short", "", "2026-05-02");
         // A `dateTime` that holds a date and no time still yields a day for the message but no
         // time of day. The empty summary is shown as the placeholder title.
         g.start.dateTime = "2026-05-02";
         g.end.dateTime = "2026-05-02";
         g.start.timeZone.reset();
         return g;
       }(),
       "Google予定「（無題の予定）」（2026-05-02）は開始・終了日時が正しくないため保存できません"},
      {[] {
         auto g = pulled("nodate", "日付なし", "2026-05-01");
         // Without a start there is no day to show, so the message names the event by its title
         // alone.
         g.start = {};
         return g;
       }(),
       "Google予定「日付なし」の開始日を確認できません"},
  };
  for (const auto& c : cases) {
    // The copy already holds the event "z" from above, so the check covers existing data as well
    // as the refused event: a merge that fails must not leave half a change behind.
    auto before = data;
    auto got = merge(c.g);
    ASSERT_FALSE(got) << c.g.id;
    EXPECT_EQ(got.error(), c.message);
    EXPECT_EQ(data, before);
  }
}

}  // namespace
}  // namespace vellarin
