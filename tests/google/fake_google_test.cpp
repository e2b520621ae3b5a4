// The fake Google server's events routes, which the synchronisation is
// tested against: paged listings with sync tokens over a change log, times
// rendered in the calendar's zone, PATCH merged member by member, and the
// occurrences of a series.
#include <gtest/gtest.h>

#include "google/calendar_url.h"
#include "google/http_client.h"
#include "google/support/google_fixture.h"

namespace vellarin {
namespace {

using nlohmann::json;

// Sends requests through the program's own HTTP client and URL builder, so escaping and headers
// are exercised along with the fake server's routes.
class FakeEvents : public ::testing::Test, protected testing::GoogleFixture {
 protected:
  void SetUp() override {
    // The page size of 2 is far below the maxResults of 2500 that the tests ask for, so three
    // events are enough to force a second page. The token "at" is the one that call() sends.
    fake.seed({{"accessTokens", {{"at", "u1"}}},
               {"calendarZones", {{"tokyo", "Asia/Tokyo"}, {"ny", "America/New_York"}}},
               {"eventsPageSize", 2},
               {"events",
                {{"tokyo",
                  {{{"id", "a"},
                    {"summary", "A"},
                    {"start", {{"date", "2026-03-01"}}},
                    {"end", {{"date", "2026-03-02"}}}},
                   {{"id", "b"},
                    {"summary", "B"},
                    {"start", {{"date", "2026-03-03"}}},
                    {"end", {{"date", "2026-03-04"}}}},
                   {{"id", "c"},
                    {"summary", "C"},
                    {"start", {{"date", "2026-03-05"}}},
                    {"end", {{"date", "2026-03-06"}}}}}}}}});
  }

  // Sends one authorised request and returns the parsed reply. The status is handed back through
  // the pointer only when one is given, so tests of refused requests must pass it and check it
  // themselves.
  json call(const std::string& method, const std::string& calendar,
            const std::vector<std::string>& pieces, const std::string& query = "",
            const std::optional<json>& body = std::nullopt, long* status = nullptr) {
    auto http = google_http_client(context.endpoints);
    auto url = calendar_events_url(context.endpoints, calendar, pieces);
    HttpRequest request;
    request.method = method;
    // The query is appended as it stands, so callers pass it already encoded.
    request.url = *url + (query.empty() ? "" : "?" + query);
    request.headers = {"Authorization: Bearer at", "Content-Type: application/json"};
    if (body) request.body = body->dump();
    auto reply = http->send(request);
    EXPECT_TRUE(reply) << reply.error();
    if (status != nullptr) *status = reply->status;
    // A 204 reply to DELETE has no body, and parsing empty text would throw, so it becomes a null
    // value.
    return reply->body.empty() ? json() : json::parse(reply->body);
  }

  // Lists the ids in page order, with a trailing "-" for cancelled events: a deleted "a" reads
  // "a-".
  std::vector<std::string> ids(const json& page) {
    std::vector<std::string> out;
    for (const auto& item : page["items"])
      out.push_back(item["id"].get<std::string>() + (item["status"] == "cancelled" ? "-" : ""));
    return out;
  }
};

TEST_F(FakeEvents, ListingsPageAndSyncTokensReturnOnlyLaterChanges) {
  auto first = call("GET", "tokyo", {"events"}, "maxResults=2500&showDeleted=true");
  EXPECT_EQ(ids(first), (std::vector<std::string>{"a", "b"}));
  // A page carries either a page token or a sync token: the sync token comes only once the listing
  // is complete.
  ASSERT_TRUE(first.contains("nextPageToken"));
  EXPECT_FALSE(first.contains("nextSyncToken"));
  auto second = call("GET", "tokyo", {"events"},
                     "maxResults=2500&pageToken=" + first["nextPageToken"].get<std::string>());
  EXPECT_EQ(ids(second), std::vector<std::string>{"c"});
  std::string sync = second["nextSyncToken"];
  EXPECT_TRUE(second["items"][0]["etag"].get<std::string>().starts_with("\""));

  long status = 0;
  // Changes are listed in the order they happened, not by id, hence c before a. The second DELETE
  // is answered with 410, and a still shows up once.
  call("PATCH", "tokyo", {"events", "c"}, "", json{{"summary", "C2"}}, &status);
  EXPECT_EQ(status, 200);
  call("DELETE", "tokyo", {"events", "a"}, "", std::nullopt, &status);
  EXPECT_EQ(status, 204);
  call("DELETE", "tokyo", {"events", "a"}, "", std::nullopt, &status);
  EXPECT_EQ(status, 410);
  auto changes = call("GET", "tokyo", {"events"}, "syncToken=" + sync);
  EXPECT_EQ(ids(changes), (std::vector<std::string>{"c", "a-"}));
  EXPECT_EQ(changes["items"][0]["summary"], "C2");

  // Leaving out the deleted event brings the listing down to two, which fit on one page.
  auto full = call("GET", "tokyo", {"events"}, "maxResults=2500&showDeleted=false");
  EXPECT_EQ(ids(full), (std::vector<std::string>{"b", "c"}));

  // An unknown token gets the same 410 as an expired one, the status that tells a client to start
  // again with a full listing.
  call("GET", "tokyo", {"events"}, "syncToken=made-up", std::nullopt, &status);
  EXPECT_EQ(status, 410);
  SetUp();  // a new seed expires every earlier token
  call("GET", "tokyo", {"events"}, "syncToken=" + sync, std::nullopt, &status);
  EXPECT_EQ(status, 410);
}

TEST_F(FakeEvents, TimesAreRenderedInTheCalendarsZoneAndPatchesMergeMemberByMember) {
  // 09:30 at -04:00 is 13:30 UTC, which is 22:30 in Tokyo. Only the rendering follows the
  // calendar; the timeZone member stays the one that was sent.
  json body = {
      {"summary", "NY"},
      {"start", {{"dateTime", "2026-03-10T09:30:00-04:00"}, {"timeZone", "America/New_York"}}},
      {"end", {{"dateTime", "2026-03-10T10:30:00-04:00"}, {"timeZone", "America/New_York"}}}};
  auto inserted = call("POST", "tokyo", {"events"}, "", body);
  EXPECT_EQ(inserted["start"],
            json({{"dateTime", "2026-03-10T22:30:00+09:00"}, {"timeZone", "America/New_York"}}));
  std::string id = inserted["id"];

  long status = 0;
  // The patch adds date beside the stored dateTime. A start with both is invalid, so the request
  // is refused.
  auto refused = call("PATCH", "tokyo", {"events", id}, "",
                      json{{"start", {{"date", "2026-03-11"}}}}, &status);
  EXPECT_EQ(status, 400);
  EXPECT_EQ(refused["error"]["message"], "Invalid start time.");

  // A null removes a member, which is how a timed event turns into an all-day one. timeZone isn't
  // mentioned in the patch, so it survives in the merged start.
  auto all_day = call("PATCH", "tokyo", {"events", id}, "",
                      json{{"start", {{"date", "2026-03-11"}, {"dateTime", nullptr}}},
                           {"end", {{"date", "2026-03-12"}, {"dateTime", nullptr}}}},
                      &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(all_day["start"], json({{"timeZone", "America/New_York"}, {"date", "2026-03-11"}}));
  EXPECT_EQ(all_day["summary"], "NY");

  // Both members at once are refused on insert too; the raw body is logged.
  call("POST", "ny", {"events"}, "",
       json{{"start", {{"date", "2026-03-11"}, {"dateTime", "2026-03-11T10:00:00Z"}}},
            {"end", {{"date", "2026-03-12"}}}},
       &status);
  EXPECT_EQ(status, 400);
  // The JSON library orders members by key, so "end" is sent first although the test names start
  // first. The log must show the text as it was sent.
  EXPECT_EQ(requests("events.insert").back()["body"].get<std::string>().substr(0, 18),
            R"({"end":{"date":"20)");
}

TEST_F(FakeEvents, InstancesFollowTheSeriesZoneAndBecomeExceptionsWhenChanged) {
  // Five Mondays from 2 March: the 2nd, 9th, 16th, 23rd and 30th.
  json series = {
      {"id", "wk"},
      {"summary", "Weekly"},
      {"start", {{"dateTime", "2026-03-02T09:30:00-05:00"}, {"timeZone", "America/New_York"}}},
      {"end", {{"dateTime", "2026-03-02T10:30:00-05:00"}, {"timeZone", "America/New_York"}}},
      {"recurrence", {"RRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=5"}}};
  call("POST", "tokyo", {"events"}, "", series);
  // After New York's clock change on 8 March, 09:30 there is 13:30 UTC.
  auto window = call(
      "GET", "tokyo", {"events", "wk", "instances"},
      "timeMin=2026-03-08T00:00:00Z&timeMax=2026-03-10T23:59:59Z&showDeleted=true&maxResults=50");
  ASSERT_EQ(window["items"].size(), 1u);
  const auto& instance = window["items"][0];
  // An instance's id is the series id plus its original start in UTC. The clock change shows in
  // it: the 2 March instance, still at -05:00, ends in 143000Z, while later ones end in 133000Z.
  EXPECT_EQ(instance["id"], "wk_20260309T133000Z");
  EXPECT_EQ(instance["recurringEventId"], "wk");
  EXPECT_EQ(instance["originalStartTime"]["dateTime"], "2026-03-09T22:30:00+09:00");

  long status = 0;
  // Patching an occurrence stores it as an event of its own that points back to the series, so it
  // joins the ordinary listing.
  call("PATCH", "tokyo", {"events", "wk_20260309T133000Z"}, "", json{{"summary", "Moved"}},
       &status);
  EXPECT_EQ(status, 200);
  // Five entries at two a page make three pages, so `last` is the middle one and `next` holds the
  // changed occurrence.
  auto listed = call("GET", "tokyo", {"events"}, "maxResults=2500&showDeleted=true");
  auto last =
      call("GET", "tokyo", {"events"}, "pageToken=" + listed["nextPageToken"].get<std::string>());
  auto next =
      call("GET", "tokyo", {"events"}, "pageToken=" + last["nextPageToken"].get<std::string>());
  EXPECT_EQ(ids(last), (std::vector<std::string>{"c", "wk"}));
  EXPECT_EQ(ids(next), std::vector<std::string>{"wk_20260309T133000Z"});
  EXPECT_EQ(next["items"][0]["summary"], "Moved");
  EXPECT_EQ(next["items"][0]["recurringEventId"], "wk");

  auto all = call("GET", "tokyo", {"events", "wk", "instances"}, "maxResults=50");
  // The changed occurrence takes the place of the computed one: still five instances, with the new
  // title second.
  EXPECT_EQ(all["items"].size(), 5u);
  EXPECT_EQ(all["items"][1]["summary"], "Moved");

  // A window holds an instance where it stands now, not where it began.
  call("PATCH", "tokyo", {"events", "wk_20260309T133000Z"}, "",
       json{{"start", {{"dateTime", "2026-03-12T09:30:00-04:00"}}},
            {"end", {{"dateTime", "2026-03-12T10:30:00-04:00"}}}});
  auto around = [&](const std::string& from, const std::string& to) {
    return ids(call("GET", "tokyo", {"events", "wk", "instances"},
                    "timeMin=" + from + "T00:00:00Z&timeMax=" + to + "T23:59:59Z"));
  };
  EXPECT_EQ(around("2026-03-08", "2026-03-10"), std::vector<std::string>{});
  EXPECT_EQ(around("2026-03-11", "2026-03-13"), std::vector<std::string>{"wk_20260309T133000Z"});
  // The wider window holds the moved instance once, between its neighbours of 2 and 16 March.
  EXPECT_EQ(around("2026-03-01", "2026-03-16"),
            (std::vector<std::string>{"wk_20260302T143000Z", "wk_20260309T133000Z",
                                      "wk_20260316T133000Z"}));
  call("GET", "tokyo", {"events", "nope", "instances"}, "", std::nullopt, &status);
  EXPECT_EQ(status, 404);
}

TEST_F(FakeEvents, EscapedSlashesStayInsideTheirSegment) {
  long status = 0;
  // This calendar is not in the seed; the insert creates it. Its id holds a slash, a hash and a
  // space, so a server that decoded the path before splitting it would see the wrong segments.
  auto inserted = call(
      "POST", "team/a#b c", {"events"}, "",
      json{{"id", "x/y"}, {"start", {{"date", "2026-01-01"}}}, {"end", {{"date", "2026-01-02"}}}},
      &status);
  EXPECT_EQ(status, 200);
  auto got = call("GET", "team/a#b c", {"events", "x/y"}, "", std::nullopt, &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(got["id"], "x/y");
  EXPECT_TRUE(fake.state()["calendars"].contains("team/a#b c"));
  // The logged target is the undecoded path, which shows that the client did the escaping.
  EXPECT_EQ(requests("events.get").at(0)["target"],
            "/calendar/v3/calendars/team%2Fa%23b%20c/events/x%2Fy");
}

TEST_F(FakeEvents, ApiRoutesWantAKnownBearerToken) {
  auto http = google_http_client(context.endpoints);
  HttpRequest request;
  // No Authorization header is set, so the fake must answer 401 rather than list calendars.
  request.url = context.endpoints.calendar_list_url();
  auto reply = http->send(request);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 401);
}

}  // namespace
}  // namespace vellarin
