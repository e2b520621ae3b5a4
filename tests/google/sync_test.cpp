// Synchronisation runs on a real data folder against the fake Google server:
// pulls over pages, sync tokens, pushes, deletions, conflicts, series and
// their occurrences, several accounts, the gates and the restore hold.
#include <gtest/gtest.h>

#include "google/support/sync_fixture.h"
#include "google/sync_account.h"
#include "google/to_local.h"
#include "records/restore_state.h"
#include "storage/restore_state_file.h"

namespace vellarin {
namespace {

using nlohmann::json;
using testing::read_text;
using testing::write_text;

// The tests share one pattern: write a data file, seed the fake, call run(), then compare the
// returned summary, the logged requests and the stored file. A failing account still gives a
// successful run, so its error is looked for in lastError and the warnings.
class Sync : public ::testing::Test, protected testing::SyncFixture {};

// Returns what follows the first question mark, so "/x?a=1" gives "a=1", and a target without one
// gives the empty text.
std::string query_of(const json& entry) {
  std::string target = entry["target"];
  auto q = target.find('?');
  return q == std::string::npos ? "" : target.substr(q + 1);
}

TEST_F(Sync, PullsEveryPageThenListsOnlyChangesWithTheStoredToken) {
  auto a = account("a");
  write_data(data_with({a}));
  json events = json::array();
  for (int i = 1; i <= 5; ++i)
    events.push_back(google_event("g" + std::to_string(i), "予定" + std::to_string(i),
                                  "2026-05-0" + std::to_string(i)));
  // Five events at two per page make three pages of 2, 2 and 1.
  seed_google({a}, {{a.calendarId, events}}, {{"eventsPageSize", 2}});

  auto first = run();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->summary.pulled, 5u);
  EXPECT_EQ(first->summary.accountsSynced, 1u);
  EXPECT_EQ(first->summary.pushed, 0u);
  auto pages = requests("events.list");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(query_of(pages[0]), "maxResults=2500&showDeleted=true&singleEvents=false");
  // The page token is percent-encoded: %7C stands for a vertical bar, so the fake's token was
  // "p|2|5". The whole query is compared, so the order of the parameters counts too.
  EXPECT_EQ(query_of(pages[1]),
            "maxResults=2500&showDeleted=true&singleEvents=false&pageToken=p%7C2%7C5");
  EXPECT_TRUE(requests("events.insert").empty());
  EXPECT_TRUE(requests("events.patch").empty());

  AppData saved = stored();
  // The data handed back must equal what was written to disk.
  EXPECT_EQ(saved, first->data);
  // A reference into saved, used further down as the old token. That is why later states go into
  // other variables and saved is not assigned again.
  const GoogleAccount& s = saved.settings.google.accounts[0];
  EXPECT_FALSE(s.syncToken.empty());
  EXPECT_FALSE(s.lastSyncAt.empty());
  EXPECT_EQ(s.lastError, "");
  ASSERT_EQ(saved.events.size(), 5u);
  const CalendarEvent& e = saved.events[0];
  EXPECT_EQ(e.title, "予定1");
  EXPECT_EQ(e.date, "2026-05-01");
  EXPECT_EQ(e.startTime, "09:00");
  EXPECT_EQ(e.syncTargets, std::vector<std::string>{"a"});
  ASSERT_EQ(e.googleLinks.size(), 1u);
  // Equal times mean the event is in step with Google, so the next run has no edit to send.
  EXPECT_EQ(e.googleLinks[0].localUpdatedAt, e.updatedAt);

  // Nothing changed: one page with the token, nothing merged or sent.
  fake.clear_log();
  auto second = run();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->summary.pulled, 0u);
  EXPECT_EQ(event_calls(), std::vector<std::string>{"GET events.list"});
  EXPECT_EQ(query_of(requests("events.list")[0]),
            "maxResults=2500&showDeleted=true&singleEvents=false&syncToken=" + s.syncToken);

  // Three changes on Google: the token goes with every page, pageToken after it.
  on_google(a, "PATCH", "/g2", {{"summary", "変更2"}});
  on_google(a, "DELETE", "/g3");
  on_google(a, "POST", "", google_event("g9", "新規9", "2026-05-09"));
  fake.clear_log();
  auto third = run();
  ASSERT_TRUE(third) << third.error();
  // The patched and the new event count as pulled and the removed one as deleted. Three changes at
  // two per page make two pages.
  EXPECT_EQ(third->summary.pulled, 2u);
  EXPECT_EQ(third->summary.deleted, 1u);
  pages = requests("events.list");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_NE(query_of(pages[1]).find("&syncToken=" + s.syncToken + "&pageToken="),
            std::string::npos);
  AppData now = stored();
  // Five events, less the deleted one, plus the new one.
  EXPECT_EQ(now.events.size(), 5u);
  EXPECT_NE(find_title(now, "変更2"), nullptr);
  EXPECT_EQ(find_title(now, "予定3"), nullptr);
  EXPECT_NE(find_title(now, "新規9"), nullptr);
  // A deletion on Google does not drop the event: it moves to deletedEvents with its content.
  ASSERT_EQ(now.deletedEvents.size(), 1u);
  EXPECT_EQ(now.deletedEvents[0].event.title, "予定3");
  EXPECT_NE(now.settings.google.accounts[0].syncToken, s.syncToken);
}

TEST_F(Sync, ASecondRefusedTokenEndsTheAccountAndKeepsItsToken) {
  auto a = account("a");
  AppData data = data_with({a});
  // A stored token makes the run begin with a listing of changes, the only kind whose refusal can
  // be answered by a full listing.
  data.settings.google.accounts[0].syncToken = "stale";
  data.settings.google.accounts[0].lastSyncAt = "2026-01-01T00:00:00+00:00";
  write_data(data);
  seed_google({a}, {{a.calendarId, json::array({google_event("g1", "x", "2026-05-01")})}});
  // One refusal: a single full listing, and the account succeeds.
  fake.add_fault({{"route", "events.list"}, {"status", 410}, {"body", "not json"}});
  // A fault without "times" is used up by one request, so the full listing that follows is
  // answered normally.
  auto once = run();
  ASSERT_TRUE(once) << once.error();
  EXPECT_EQ(once->summary.pulled, 1u);
  EXPECT_EQ(requests("events.list").size(), 2u);
  EXPECT_EQ(query_of(requests("events.list")[1]),
            "maxResults=2500&showDeleted=true&singleEvents=false");
  EXPECT_NE(stored().settings.google.accounts[0].syncToken, "stale");

  // Puts the stale token back, since the run above has replaced it.
  write_data(data);
  fake.clear_log();
  // Now the full listing is refused as well. The run must stop after these two requests instead of
  // starting over again.
  fake.add_fault({{"route", "events.list"}, {"times", 2}, {"status", 410}, {"body", "not json"}});
  auto got = run();
  ASSERT_TRUE(got) << got.error();
  // A copy, not a reference: stored() returns a temporary, and a reference into its accounts would
  // dangle.
  const GoogleAccount s = stored().settings.google.accounts[0];
  EXPECT_EQ(s.lastError, "Googleの同期状態を再初期化できません");
  EXPECT_EQ(s.syncToken, "stale");
  // Neither the token nor the time of the last success moves on a failure, so the next run starts
  // from the same point.
  EXPECT_EQ(s.lastSyncAt, "2026-01-01T00:00:00+00:00");
  // A refused sync token says nothing about the credentials, so the user is not asked to sign in
  // again.
  EXPECT_FALSE(s.needsReauth);
  EXPECT_EQ(got->summary.warnings,
            std::vector<std::string>{"a@example.com: Googleの同期状態を再初期化できません"});
  auto pages = requests("events.list");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_NE(query_of(pages[0]).find("syncToken=stale"), std::string::npos);
  EXPECT_EQ(query_of(pages[1]), "maxResults=2500&showDeleted=true&singleEvents=false");
}

TEST_F(Sync, PushesInsertsEditsAndDeletionsOnce) {
  auto a = account("a");
  AppData data = data_with({a});
  auto fresh = local_event("local-1", "新規", "2026-05-10");
  fresh.syncTargets = {"a"};
  data.events.push_back(fresh);
  // Empty start and end times make an all-day event, which is switched to a timed one further
  // down.
  auto allday = local_event("local-2", "終日", "2026-05-11", "", "");
  allday.syncTargets = {"a"};
  data.events.push_back(allday);
  write_data(data);
  seed_google({a}, {{a.calendarId, json::array()}});

  auto first = run();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->summary.pushed, 2u);
  AppData saved = stored();
  const CalendarEvent* pushed = find(saved, "local-1");
  ASSERT_NE(pushed, nullptr);
  ASSERT_EQ(pushed->googleLinks.size(), 1u);
  // The link notes the updatedAt of the version that was sent. A later edit changes updatedAt and
  // so shows as unsent.
  EXPECT_EQ(pushed->googleLinks[0].localUpdatedAt, pushed->updatedAt);
  // Copied because saved is assigned again below, after which pushed no longer points at a valid
  // event.
  const std::string gid = pushed->googleLinks[0].eventId;
  json body = json::parse(requests("events.insert")[0]["body"].get<std::string>());
  // The time is sent as wall-clock time without an offset, and the zone is named beside it.
  EXPECT_EQ(body["start"], (json{{"dateTime", "2026-05-10T09:00:00"}, {"timeZone", "Asia/Tokyo"}}));
  // The local id travels in a private property of the Google event.
  EXPECT_EQ(body["extendedProperties"]["private"]["vellarinId"], "local-1");

  // Nothing changed locally: the listing returns our own inserts, which are
  // linked already, and nothing is sent.
  fake.clear_log();
  ASSERT_TRUE(run());
  EXPECT_EQ(event_calls(), std::vector<std::string>{"GET events.list"});

  // A local edit is patched with an empty rule list; the all-day event turns
  // timed and Google accepts the switch.
  saved = stored();
  for (auto& e : saved.events) {
    if (e.id == "local-1") {
      e.title = "変更";
      e.updatedAt = "2026-04-02T00:00:00+00:00";
    }
    if (e.id == "local-2") {
      e.allDay = false;
      e.startTime = "13:00";
      e.endTime = "14:00";
      e.updatedAt = "2026-04-02T00:00:00+00:00";
    }
  }
  write_data(saved);
  fake.clear_log();
  auto edited = run();
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_EQ(edited->summary.pushed, 2u);
  EXPECT_EQ(edited->summary.warnings, std::vector<std::string>{});
  auto patches = requests("events.patch");
  ASSERT_EQ(patches.size(), 2u);
  // The empty list has to be sent explicitly: a PATCH leaves fields it does not mention unchanged,
  // so a missing key could not clear an old rule.
  EXPECT_EQ(json::parse(patches[0]["body"].get<std::string>())["recurrence"], json::array());
  json switched =
      google_event_by_id(a.calendarId, find(stored(), "local-2")->googleLinks[0].eventId);
  // The start must lose its "date" when it gains a "dateTime", or the event would carry both forms
  // at once.
  EXPECT_FALSE(switched["start"].contains("date"));
  EXPECT_EQ(google_event_by_id(a.calendarId, gid)["summary"], "変更");

  // The next listing brings the echo of those patches: nothing to do.
  fake.clear_log();
  auto echo = run();
  ASSERT_TRUE(echo);
  // One account synced and every other count zero: the patches coming back in the listing are not
  // taken for changes made on Google.
  EXPECT_EQ(echo->summary, (SyncSummary{1, 0, 0, 0, 0, {}}));

  // Deleted locally (a tombstone) and no longer targeting: both deleted.
  saved = stored();
  // The tombstone copies the event with its links, since the Google id in the link is what the
  // deletion needs. It is built before the erase below removes the source.
  DeletedCalendarEvent tomb{*find(saved, "local-1"), "2026-04-03T00:00:00+00:00"};
  std::erase_if(saved.events, [](const CalendarEvent& e) { return e.id == "local-1"; });
  saved.deletedEvents.push_back(tomb);
  for (auto& e : saved.events)
    if (e.id == "local-2") e.syncTargets.clear();
  write_data(saved);
  fake.clear_log();
  auto deleted = run();
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(deleted->summary.deleted, 2u);
  EXPECT_EQ(requests("events.delete").size(), 2u);
  AppData after = stored();
  // The links go once Google has deleted the event, so the deletion is not sent again.
  EXPECT_TRUE(after.deletedEvents[0].event.googleLinks.empty());
  EXPECT_TRUE(find(after, "local-2")->googleLinks.empty());
  // Google keeps a deleted event as cancelled, and since listings ask for deleted events, the next
  // one reports it back.
  EXPECT_EQ(google_event_by_id(a.calendarId, gid)["status"], "cancelled");

  // The next run hears of its own deletions; they match nothing any more.
  fake.clear_log();
  auto quiet = run();
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->summary.deleted, 0u);
  EXPECT_EQ(event_calls(), std::vector<std::string>{"GET events.list"});
}

TEST_F(Sync, DeletionFailuresNameGooglesMessageOrTheStatus) {
  auto a = account("a");
  struct Case {
    json fault;
    // The expected account error, empty on success. The text comes from error.message when the
    // body is Google's JSON, otherwise from the HTTP status line. A 404 or 410 means the event is
    // already gone and counts as deleted.
    std::string message;
    std::uint64_t deleted;
  } cases[] = {
      {{{"status", 404}, {"body", "{}"}}, "", 1},
      {{{"status", 410}, {"body", "{}"}}, "", 1},
      {{{"status", 403}, {"body", R"({"error":{"message":"Forbidden"}})"}},
       "Googleの予定を削除できません: Forbidden",
       0},
      {{{"status", 500}, {"body", "oops"}, {"contentType", "text/plain"}},
       "Googleの予定を削除できません: HTTP 500 Internal Server Error",
       0},
  };
  for (const auto& c : cases) {
    AppData data = data_with({a});
    auto e = local_event("x", "x", "2026-05-01");
    // The event has a link but no targets, so the run tries to delete its Google copy.
    e.googleLinks.push_back(
        {"a", a.calendarId, "gone", "", "", e.updatedAt, std::nullopt, std::nullopt});
    // A link of this account without an event id is left alone here.
    e.googleLinks.push_back({"a", a.calendarId, "", "", "", "", "series", "2026-05-01"});
    data.events.push_back(e);
    write_data(data);
    seed_google({a}, {{a.calendarId, json::array()}});
    // The case is const, so the fault is copied before the route is added.
    json fault = c.fault;
    fault["route"] = "events.delete";
    fake.add_fault(fault);
    auto got = run();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->summary.deleted, c.deleted) << c.fault;
    EXPECT_EQ(stored().settings.google.accounts[0].lastError, c.message);
    // A successful deletion removes only the link to "gone" and leaves the one without an id,
    // hence 1. A failure keeps both, hence 2, and the deletion can be tried again.
    EXPECT_EQ(find(stored(), "x")->googleLinks.size(), c.message.empty() ? 1u : 2u);
  }
}

TEST_F(Sync, EditsOnBothSidesSplitIntoTwoEventsWithNotes) {
  auto a = account("a");
  AppData data = data_with({a});
  auto e = local_event("mine", "ローカル", "2026-05-01");
  e.syncTargets = {"a"};
  data.events.push_back(e);
  write_data(data);
  seed_google({a}, {{a.calendarId, json::array()}});
  // This run creates the event on Google and the link that both later edits are measured against.
  ASSERT_TRUE(run());
  AppData saved = stored();
  const std::string gid = find(saved, "mine")->googleLinks[0].eventId;

  // Google changes the title; the user changes the place.
  on_google(a, "PATCH", "/" + gid, {{"summary", "Google側"}});
  // The document holds just this one event. Its changed updatedAt marks it as edited here, while
  // the patch above marks it as edited on Google.
  for (auto& ev : saved.events) {
    ev.location = "会議室";
    ev.updatedAt = "2026-04-05T00:00:00+00:00";
  }
  write_data(saved);
  fake.clear_log();
  auto split = run();
  ASSERT_TRUE(split) << split.error();
  // A split counts only as a conflict, not also as a pull or a push.
  EXPECT_EQ(split->summary.conflicts, 1u);
  EXPECT_EQ(split->summary.pulled, 0u);
  EXPECT_EQ(split->summary.pushed, 0u);
  EXPECT_TRUE(requests("events.patch").empty());
  AppData after = stored();
  ASSERT_EQ(after.events.size(), 2u);
  const CalendarEvent& kept = after.events[0];
  EXPECT_EQ(kept.id, "mine");
  EXPECT_EQ(kept.location, "会議室");
  // The kept event holds the user's edit under its old id, but without targets and links, so it is
  // not sent to Google as a second event.
  EXPECT_TRUE(kept.syncTargets.empty());
  EXPECT_TRUE(kept.googleLinks.empty());
  ASSERT_TRUE(kept.syncConflict);
  EXPECT_EQ(kept.syncConflict->reason, "both-edited");
  EXPECT_EQ(kept.syncConflict->message,
            "VellarinとGoogleの両方で変更されたため、2件に分けて残しました。");
  const CalendarEvent& copy = after.events[1];
  EXPECT_EQ(copy.title, "Google側");
  // The empty place shows that the two versions are not mixed: the copy holds Google's content
  // alone.
  EXPECT_EQ(copy.location, "");
  // The id begins with the one derived from the account and the Google id. Only this beginning is
  // compared, and the ending is left open.
  EXPECT_TRUE(copy.id.starts_with(google_derived_event_id("a", gid) + "-conflict-")) << copy.id;
  ASSERT_TRUE(copy.syncConflict);
  EXPECT_EQ(copy.syncConflict->message,
            "Google側の内容です。不要な方を削除するか、必要な内容へ編集してください。");
  ASSERT_EQ(copy.googleLinks.size(), 1u);
  // The link moves to the copy, so later changes to this Google event land there.
  EXPECT_EQ(copy.googleLinks[0].eventId, gid);

  // Settled: the next run sends nothing.
  fake.clear_log();
  ASSERT_TRUE(run());
  EXPECT_EQ(event_calls(), std::vector<std::string>{"GET events.list"});
}

// Builds a series as Google returns it. The end keeps the hour of the start, so "09:00" ends at
// 09:59 the same day. The default rule gives four weeks: from 2026-05-04 these are 05-04, 05-11,
// 05-18 and 05-25.
json weekly(const std::string& id, const std::string& summary, const std::string& date,
            const std::string& start, const std::string& zone, const std::string& offset,
            const std::string& rule = "RRULE:FREQ=WEEKLY;COUNT=4") {
  return {{"id", id},
          {"summary", summary},
          {"start", {{"dateTime", date + "T" + start + ":00" + offset}, {"timeZone", zone}}},
          {"end",
           {{"dateTime", date + "T" + start.substr(0, 2) + ":59:00" + offset}, {"timeZone", zone}}},
          {"recurrence", {rule}}};
}

TEST_F(Sync, SeriesAndTheirChangedOccurrencesTravelBothWays) {
  auto a = account("a");
  write_data(data_with({a}));
  seed_google(
      {a}, {{a.calendarId,
             json::array({weekly("s1", "週次", "2026-05-04", "09:00", "Asia/Tokyo", "+09:00")})}});
  // On Google: the second week changed alone, the third cancelled.
  on_google(a, "PATCH", "/s1_20260511T000000Z", {{"summary", "特別回"}});
  // An occurrence's id ends in its original start in UTC: 09:00 at +09:00 is 00:00Z on the same
  // date.
  on_google(a, "DELETE", "/s1_20260518T000000Z");

  auto first = run();
  ASSERT_TRUE(first) << first.error();
  AppData saved = stored();
  // The local id of a pulled event is derived from the account and the Google id, so the test can
  // work it out in advance.
  const std::string master_id = google_derived_event_id("a", "s1");
  const CalendarEvent* master = find(saved, master_id);
  ASSERT_NE(master, nullptr);
  ASSERT_TRUE(master->recurrence);
  // std::get throws if the rule is of another kind. Google's lines are kept as text rather than
  // turned into a local rule.
  const auto& rule = std::get<GoogleRecurrence>(*master->recurrence);
  EXPECT_EQ(rule.lines, std::vector<std::string>{"RRULE:FREQ=WEEKLY;COUNT=4"});
  // A cancelled occurrence becomes an excluded date of the series, not a tombstone of its own.
  EXPECT_EQ(rule.excludedDates, std::vector<std::string>{"2026-05-18"});
  const CalendarEvent* special = find_title(saved, "特別回");
  ASSERT_NE(special, nullptr);
  ASSERT_TRUE(special->recurrenceException);
  EXPECT_EQ(special->recurrenceException->masterId, master_id);
  // A changed occurrence is an event of its own, tied to its series by the master's id and the
  // date the rule gave it.
  EXPECT_EQ(special->recurrenceException->originalDate, "2026-05-11");
  // The series and the changed week are counted, and the cancelled week adds nothing to the pulls.
  EXPECT_EQ(first->summary.pulled, 2u);

  // Locally: the changed occurrence edited again, and the fourth week changed
  // alone for the first time (no link of its own yet).
  for (auto& e : saved.events) {
    if (e.title == "特別回") {
      e.title = "特別回（改）";
      e.updatedAt = "2026-04-09T00:00:00+00:00";
    }
  }
  // This occurrence has no link, so its Google id has to be looked up through the series before it
  // can be patched.
  auto fourth = local_event("local-occ", "四回目", "2026-05-25");
  fourth.recurrenceException = RecurrenceException{master_id, "2026-05-25"};
  fourth.syncTargets = {"a"};
  saved.events.push_back(fourth);
  write_data(saved);
  fake.clear_log();
  auto second = run();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->summary.pushed, 2u);
  EXPECT_EQ(second->summary.warnings, std::vector<std::string>{});
  auto instances = requests("events.instances");
  // One lookup for two pushes: the other occurrence already has its Google id in its link.
  ASSERT_EQ(instances.size(), 1u);
  // The window runs from the day before the original date to the day after it, so an occurrence
  // whose UTC date differs from its local date still falls inside. For 2026-05-25 that is 05-24
  // 00:00 to 05-26 23:59:59.
  EXPECT_EQ(query_of(instances[0]),
            "timeMin=2026-05-24T00%3A00%3A00Z&timeMax=2026-05-26T23%3A59%3A59Z&showDeleted=true&"
            "maxResults=50");
  for (const auto& patch : requests("events.patch"))
    EXPECT_FALSE(json::parse(patch["body"].get<std::string>()).contains("recurrence"));
  EXPECT_EQ(google_event_by_id(a.calendarId, "s1_20260525T000000Z")["summary"], "四回目");
  EXPECT_EQ(google_event_by_id(a.calendarId, "s1_20260511T000000Z")["summary"], "特別回（改）");
  AppData with_occ = stored();
  const CalendarEvent* linked = find(with_occ, "local-occ");
  ASSERT_EQ(linked->googleLinks.size(), 1u);
  // The id that was found is stored in the link, so a later push can use it directly.
  EXPECT_EQ(linked->googleLinks[0].eventId, "s1_20260525T000000Z");

  // Google deletes the whole series. The occurrence edited since its push
  // stays alone with a note; the series and the unedited one become tombstones.
  saved = stored();
  for (auto& e : saved.events)
    if (e.id == "local-occ") e.updatedAt = "2026-04-10T00:00:00+00:00";
  write_data(saved);
  on_google(a, "DELETE", "/s1");
  fake.clear_log();
  auto gone = run();
  ASSERT_TRUE(gone) << gone.error();
  // The series and the occurrence already in step are the two deletions. The one with the unsent
  // edit counts as the conflict.
  EXPECT_EQ(gone->summary.deleted, 2u);
  EXPECT_EQ(gone->summary.conflicts, 1u);
  AppData after = stored();
  ASSERT_EQ(after.events.size(), 1u);
  EXPECT_EQ(after.events[0].id, "local-occ");
  // Its series no longer exists here, so the tie to it is removed and the occurrence becomes an
  // ordinary event.
  EXPECT_FALSE(after.events[0].recurrenceException);
  EXPECT_TRUE(after.events[0].googleLinks.empty());
  EXPECT_EQ(after.events[0].syncConflict->message,
            "Google側で繰り返し全体が削除されましたが、この回には未同期の変更があるためローカル予定"
            "として残しました。");
  ASSERT_EQ(after.deletedEvents.size(), 2u);
  EXPECT_EQ(after.deletedEvents[0].event.id, master_id);
  // Tombstones made from Google's own deletion carry no link, so no delete request goes back for
  // them.
  EXPECT_TRUE(after.deletedEvents[1].event.googleLinks.empty());
  EXPECT_TRUE(requests("events.delete").empty());
}

TEST_F(Sync, AMomentIsStoredAndAnEventThatCannotBeNamesItselfUntilMended) {
  auto a = account("a");
  write_data(data_with({a}));
  seed_google({a}, {{a.calendarId,
                     json::array({google_event("m", "瞬間", "2026-05-07", "09:00", "09:00")})}});
  // An event whose start equals its end is valid and must not stop the account.
  auto first = run();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->summary.pulled, 1u);
  AppData saved = stored();
  ASSERT_EQ(saved.events.size(), 1u);
  EXPECT_EQ(saved.events[0].startTime, "09:00");
  EXPECT_EQ(saved.events[0].endTime, "09:00");
  const GoogleAccount& s = saved.settings.google.accounts[0];
  EXPECT_EQ(s.lastError, "");
  ASSERT_FALSE(s.syncToken.empty());

  // The next run lists only changes, and sends the moment nowhere.
  fake.clear_log();
  ASSERT_TRUE(run());
  EXPECT_EQ(event_calls(), std::vector<std::string>{"GET events.list"});
  EXPECT_NE(query_of(requests("events.list")[0]).find("syncToken=" + s.syncToken),
            std::string::npos);

  // An event ending before it starts on its own day: the account stops at
  // it, names it, and keeps its token; mended on Google, the run goes on.
  on_google(a, "POST", "", google_event("bad", "逆さ", "2026-05-08", "10:00", "09:00"));
  auto stuck = run();
  ASSERT_TRUE(stuck) << stuck.error();
  AppData after = stored();
  // The message gives the title and the date, so the user can find the event on Google.
  EXPECT_EQ(after.settings.google.accounts[0].lastError,
            "Google予定「逆さ」（2026-05-08）は開始・終了日時が正しくないため保存できません");
  // Keeping the old token makes the next listing report this event again. With a new token it
  // would no longer count as a change and would be missed.
  EXPECT_EQ(after.settings.google.accounts[0].syncToken, s.syncToken);
  EXPECT_EQ(after.events.size(), 1u);
  // Only the end moves, from 09:00 to 11:00, which puts it after the 10:00 start.
  on_google(a, "PATCH", "/bad", {{"end", {{"dateTime", "2026-05-08T11:00:00+09:00"}}}});
  ASSERT_TRUE(run());
  after = stored();
  EXPECT_EQ(after.settings.google.accounts[0].lastError, "");
  // With each change stored, the token may advance.
  EXPECT_NE(after.settings.google.accounts[0].syncToken, s.syncToken);
  ASSERT_NE(find_title(after, "逆さ"), nullptr);
  EXPECT_EQ(find_title(after, "逆さ")->endTime, "11:00");
}

TEST_F(Sync, OneFailingAccountLeavesTheOthersSyncedAndSaved) {
  auto a = account("a"), b = account("b"), c = account("c"), off = account("off");
  AppData data = data_with({a, b, off});
  data.settings.google.accounts[2].syncEnabled = false;
  // The switched-off account gets a recognisable error so that the comparison below can show that
  // its record is left untouched.
  data.settings.google.accounts[2].lastError = "earlier";
  data.settings.google.accounts[1].needsReauth = true;
  write_data(data);
  // Both calendars hold an event with the same Google id, so it is the title that tells which
  // account it came from.
  seed_google({a, b}, {{a.calendarId, json::array({google_event("g1", "A", "2026-05-01")})},
                       {b.calendarId, json::array({google_event("g1", "B", "2026-05-01")})}});
  // b's listing is refused: Google's JSON message, not the status words.
  fake.add_fault({{"route", "events.list"}, {"status", 0}});
  // Faults are used in the order they were added, one request each. The status 0 fault lets the
  // listing of a pass, so this one meets the listing of b.
  fake.add_fault(
      {{"route", "events.list"},
       {"status", 401},
       {"body",
        R"({"error":{"code":401,"message":"Request had invalid authentication credentials."}})"}});
  auto got = run();
  ASSERT_TRUE(got) << got.error();
  // The failed and the switched-off account are not counted, and one event from a is saved.
  EXPECT_EQ(got->summary.accountsSynced, 1u);
  EXPECT_EQ(got->summary.pulled, 1u);
  AppData saved = stored();
  const auto& accounts = saved.settings.google.accounts;
  EXPECT_EQ(accounts[0].lastError, "");
  EXPECT_EQ(
      accounts[1].lastError,
      "Google Calendar APIでエラーが発生しました: Request had invalid authentication credentials.");
  EXPECT_TRUE(accounts[1].needsReauth);
  EXPECT_EQ(accounts[1].syncToken, "");
  EXPECT_EQ(accounts[2], data.settings.google.accounts[2]);
  // A warning is the account's address followed by the same text as its lastError. The
  // switched-off account gives none.
  EXPECT_EQ(got->summary.warnings,
            std::vector<std::string>{"b@example.com: " + accounts[1].lastError});
  EXPECT_EQ(saved.events.size(), 1u);

  // A missing refresh token, and a fourth account.
  data = data_with({a, c});
  // The account stays in the data while its token leaves the store, as on a computer where the
  // user never signed in.
  ASSERT_TRUE(delete_refresh_token(store, "c"));
  write_data(data);
  auto missing = run();
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(stored().settings.google.accounts[1].lastError,
            "このPCにはGoogleの認証情報がありません。再認証してください");
  // A missing token sets needsReauth without an answer from Google.
  EXPECT_TRUE(stored().settings.google.accounts[1].needsReauth);

  data = data_with({a, b, c, off});
  write_data(data);
  fake.clear_log();
  auto four = run();
  // Too many accounts fail the run as a whole, unlike the failure of a single account, and the log
  // shows that nothing was sent.
  ASSERT_FALSE(four);
  EXPECT_EQ(four.error(), "Googleアカウントは3件まで接続できます");
  EXPECT_TRUE(fake.log().empty());
}

TEST_F(Sync, ReauthIsAskedForOnlyForTheKnownFailures) {
  // A message matches when it contains a known code or "HTTP 401 Unauthorized", whatever the case
  // of its ASCII letters. A second space or a full-width letter breaks the match. The unauthorized
  // flag is enough by itself, whatever the message says.
  struct Case {
    const char* message;
    bool unauthorized;
    bool expected;
  } cases[] = {
      {"このPCにはGoogleの認証情報がありません。再認証してください", false, true},
      {"Googleの認証を更新できません: INVALID_GRANT: Token has been expired", false, true},
      {"invalid_client: Unauthorized", false, true},
      {"Unauthorized_Client", false, true},
      {"Google予定を取得できません: HTTP 401 Unauthorized", false, true},
      {"HTTP 401  Unauthorized", false, false},
      {"HTTP 403 Forbidden", false, false},
      {"Ｉnvalid_grant", false, false},
      {"Request had invalid authentication credentials.", true, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(needs_reauth(c.message, c.unauthorized), c.expected) << c.message;
}

TEST_F(Sync, GatesAnswerBeforeAnythingIsSentOrSaved) {
  auto a = account("a");
  seed_google({a}, {{a.calendarId, json::array({google_event("g1", "A", "2026-05-01")})}});
  AppData data = data_with({a});
  data.settings.google.enabled = false;
  write_data(data);
  // The raw text is kept, so that rewriting the file with equal content but other formatting would
  // show as well.
  std::string before = read_text(data_file());
  auto off = run();
  ASSERT_TRUE(off) << off.error();
  // A switched-off Google is not an error: the run succeeds with an empty summary and still
  // reports the folder.
  EXPECT_EQ(off->summary, SyncSummary{});
  EXPECT_EQ(off->directory, std::filesystem::canonical(folder()).string());
  EXPECT_TRUE(fake.log().empty());
  EXPECT_EQ(read_text(data_file()), before);

  // The restore state is read first, even with Google switched off.
  write_text(folder() / "google-restore-state.json", R"({"version":2,"pending_accounts":[]})");
  // Google is still switched off here, so this error can only come from a check made before that
  // gate. An unknown version stops the run rather than being read as if nothing were pending.
  EXPECT_EQ(run().error(), "復元後のGoogle確認状態の版に対応していません");
  write_text(folder() / "google-restore-state.json", R"({"version":1})");
  // The list of pending accounts is missing. Taking that for an empty list would lift the hold on
  // a restored account.
  EXPECT_EQ(run().error(), "復元後のGoogle確認状態を読み込めません。同期を停止しました");
  std::filesystem::remove(folder() / "google-restore-state.json");
  std::filesystem::create_directory(folder() / "google-restore-state.json");
  // A directory at the file's path can be opened but not read, and the system's own message is
  // passed on.
  EXPECT_EQ(run().error(), "Is a directory");
  // The path has to be free again, or the next run would stop at this check and not reach the one
  // for the client.
  std::filesystem::remove(folder() / "google-restore-state.json");

  data.settings.google.enabled = true;
  data.settings.google.client.reset();
  write_data(data);
  before = read_text(data_file());
  auto no_client = run();
  ASSERT_TRUE(no_client) << no_client.error();
  // A missing client is reported as a warning on a successful run, and the data file keeps its
  // bytes.
  EXPECT_EQ(no_client->summary.warnings,
            std::vector<std::string>{"OAuthクライアント設定がないため同期を開始できませんでした"});
  EXPECT_EQ(no_client->summary.accountsSynced, 0u);
  EXPECT_TRUE(fake.log().empty());
  EXPECT_EQ(read_text(data_file()), before);
  // A run that finds no state file does not create one.
  EXPECT_FALSE(std::filesystem::exists(folder() / "google-restore-state.json"));
}

TEST_F(Sync, ARestoredAccountOnlyReceivesUntilItsFirstPullIsSaved) {
  auto a = account("a");
  seed_google({a}, {{a.calendarId, json::array({google_event("g1", "Google版", "2026-05-01"),
                                                google_event("g2", "新しい", "2026-05-02")})}});
  AppData data = data_with({a});
  // Without a token the pull is a full listing, which is needed to tell which linked events no
  // longer exist on Google.
  data.settings.google.accounts[0].syncToken = "";
  auto linked = local_event("restored-1", "古い版", "2026-05-01");
  // The colour is set only here, so finding it after the pull shows that the update was laid over
  // the restored event and did not replace it.
  linked.style.color = "#ff0000";
  linked.syncTargets = {"a", "other"};
  linked.googleLinks.push_back({"a", a.calendarId, "g1", "old", "old", "2026-01-01T00:00:00+00:00",
                                std::nullopt, std::nullopt});
  linked.googleLinks.push_back({"other", "x", "o1", "", "", "", std::nullopt, std::nullopt});
  linked.updatedAt = "2026-04-20T00:00:00+00:00";  // edited after its push: would be pushed
  // Its link names an id that Google does not list, so the full listing leaves it without a
  // counterpart.
  auto orphan = local_event("restored-2", "Googleにない", "2026-05-03");
  orphan.syncTargets = {"a"};
  orphan.origin = GoogleOrigin{"a"};
  orphan.googleLinks.push_back(
      {"a", a.calendarId, "vanished", "", "", orphan.updatedAt, std::nullopt, std::nullopt});
  // Has a target but no link, so a normal run would insert it on Google.
  auto unpushed = local_event("restored-3", "未送信", "2026-05-04");
  unpushed.syncTargets = {"a"};
  data.events = {linked, orphan, unpushed};
  write_data(data);
  // Listing the account as pending is what puts it on receive-only.
  ASSERT_TRUE(write_restore_state_file(folder(), {1, {"a"}}, false));

  // A failure on the way leaves everything as it was.
  fake.add_fault({{"route", "events.list"}, {"status", 500}, {"body", "{}"}});
  ASSERT_TRUE(run());
  AppData failed = stored();
  EXPECT_EQ(failed.events, data.events);
  // The account remains pending after a failed listing, so the next run is still barred from
  // sending.
  EXPECT_EQ(read_restore_state(read_text(folder() / "google-restore-state.json"))->pending_accounts,
            std::vector<std::string>{"a"});

  fake.clear_log();
  auto got = run();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(event_calls(), std::vector<std::string>{"GET events.list"});
  EXPECT_EQ(query_of(requests("events.list")[0]),
            "maxResults=2500&showDeleted=true&singleEvents=false");
  // The matched event and the new one are counted. The two events that only lose their ties to
  // Google are not.
  EXPECT_EQ(got->summary.pulled, 2u);
  EXPECT_EQ(got->summary.pushed, 0u);
  ASSERT_EQ(got->summary.warnings.size(), 1u);
  EXPECT_TRUE(got->summary.warnings[0].starts_with("a@example.com: ZIP復元後の初回は"))
      << got->summary.warnings[0];
  AppData saved = stored();
  const CalendarEvent* g1 = find(saved, "restored-1");
  ASSERT_NE(g1, nullptr);
  // Google's title wins even though the local edit is later than the link. In a normal run that
  // edit would have been pushed.
  EXPECT_EQ(g1->title, "Google版");
  EXPECT_EQ(g1->style.color, "#ff0000");
  EXPECT_EQ(g1->createdAt, linked.createdAt);
  EXPECT_EQ(g1->syncTargets, (std::vector<std::string>{"a", "other"}));
  ASSERT_EQ(g1->googleLinks.size(), 2u);
  // Only the ties to a are renewed, while the target and link of the other account pass through
  // unchanged.
  EXPECT_EQ(g1->googleLinks[1].accountId, "other");
  const CalendarEvent* left = find(saved, "restored-2");
  EXPECT_TRUE(left->googleLinks.empty());
  // With its target left in place, the event would be inserted on Google again by the next normal
  // run.
  EXPECT_TRUE(left->syncTargets.empty());
  EXPECT_TRUE(std::holds_alternative<LocalOrigin>(left->origin));
  // The same goes for the event that was never sent: it stays here, and the user has to choose the
  // account again.
  EXPECT_TRUE(find(saved, "restored-3")->syncTargets.empty());
  EXPECT_NE(find_title(saved, "新しい"), nullptr);
  EXPECT_EQ(read_restore_state(read_text(folder() / "google-restore-state.json"))->pending_accounts,
            std::vector<std::string>{});

  // Released: the next run lists with its token and may send again.
  fake.clear_log();
  ASSERT_TRUE(run());
  EXPECT_NE(query_of(requests("events.list")[0]).find("syncToken="), std::string::npos);
  // The file stays with an empty list. It is the list, not the presence of the file, that holds an
  // account back.
  EXPECT_TRUE(std::filesystem::exists(folder() / "google-restore-state.json"));
}

// An occurrence whose date the series on Google does not give (its rule no
// longer does, or never did) has nothing there to take its change: it stays
// here with a note instead of stopping the account on every run. A link that
// lacks what names the occurrence ends the run with its own message.
TEST_F(Sync, OccurrencesThatCannotBeMatchedOnGoogleStayHereOrEndTheAccountWithTheirOwnMessage) {
  auto a = account("a");
  seed_google(
      {a}, {{a.calendarId,
             json::array({weekly("s1", "週次", "2026-05-04", "09:00", "Asia/Tokyo", "+09:00")})}});
  write_data(data_with({a}));
  ASSERT_TRUE(run());
  // The state after the first pull, with series and token. Each case copies it, so the local data
  // of one case does not reach the next.
  const AppData synced = stored();
  const std::string master = synced.events.at(0).id;

  // The series falls on 05-04, 05-11, 05-18 and 05-25. So 05-11 can be found on Google, while
  // 05-12 and 05-13 cannot.
  struct Case {
    // No link at all and a link with an empty event id are different cases: the second still names
    // the series and the date to look up.
    std::optional<GoogleEventLink> link;
    std::optional<std::string> original;  // the occurrence's original date
    std::string message;
    bool pushed;
    bool kept = false;  // stays here, unlinked, with the note of a deletion on Google
  } cases[] = {
      // A link to an occurrence whose own Google id is not known yet: found
      // by the series and the date.
      {GoogleEventLink{"a", a.calendarId, "", "", "", "", "s1", "2026-05-11"}, "2026-05-11", "",
       true},
      {GoogleEventLink{"a", a.calendarId, "", "", "", "", "s1", "2026-05-12"}, "2026-05-12", "",
       false, true},
      {GoogleEventLink{"a", a.calendarId, "", "", "", "", std::nullopt, "2026-05-11"}, "2026-05-11",
       "Googleの繰り返し予定との対応を確認できません", false},
      {GoogleEventLink{"a", a.calendarId, "", "", "", "", "s1", std::nullopt}, std::nullopt,
       "繰り返し予定の元の日付を確認できません", false},
      // No link: found through the series' own link, or not at all.
      {std::nullopt, "2026-05-13", "", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.original.value_or("no date"));
    AppData data = synced;
    // A case without an original date still needs a day for the event itself. Since no
    // recurrenceException is set for it, the missing date stays missing.
    auto occ = local_event("occ", "単独回", c.original.value_or("2026-05-11"));
    if (c.original) occ.recurrenceException = RecurrenceException{master, *c.original};
    occ.syncTargets = {"a"};
    if (c.link) occ.googleLinks.push_back(*c.link);
    data.events.push_back(occ);
    write_data(data);
    auto got = run();
    ASSERT_TRUE(got) << got.error();
    // For a kept occurrence the message is empty: having no counterpart on Google does not count
    // as a failure of the account.
    EXPECT_EQ(stored().settings.google.accounts[0].lastError, c.message);
    EXPECT_EQ(got->summary.pushed, c.pushed ? 1u : 0u) << c.message;
    EXPECT_EQ(got->summary.conflicts, c.kept ? 1u : 0u);
    const AppData after = stored();
    const CalendarEvent* here = find(after, "occ");
    ASSERT_NE(here, nullptr);
    // A pushed occurrence's link now names it.
    if (c.pushed) {
      // The link began with an empty id, which the lookup by series and date has filled in.
      EXPECT_EQ(here->googleLinks.at(0).eventId, "s1_20260511T000000Z");
    }
    if (c.kept) {
      expect_kept_here(after, "occ", "単独回", kKeptEventNote);
      // Nothing is left to send, and the next run goes through.
      fake.clear_log();
      // The note has settled the matter: the event has no link or target left, so this run sends
      // no patch and ends without an error.
      ASSERT_TRUE(run());
      EXPECT_EQ(stored().settings.google.accounts[0].lastError, "");
      EXPECT_TRUE(requests("events.patch").empty());
    }
  }
  // The last page without a sync token is stored as the empty text.
  write_data(synced);
  // The answer is valid but carries no token for the next listing, and that must not fail the run.
  fake.add_fault({{"route", "events.list"}, {"status", 200}, {"body", R"({"items":[]})"}});
  ASSERT_TRUE(run());
  // The earlier token is not kept. With an empty one, the next run lists the calendar in full.
  EXPECT_EQ(stored().settings.google.accounts[0].syncToken, "");
}

}  // namespace
}  // namespace vellarin
