/*
 * Pins how Google Calendar JSON is read into records and how event bodies are written back. The
 * reading tests pass literal text to read_google_api_event or read_events_list_response and check
 * either the resulting record or the error text. Reading is strict about the members the records
 * list and lenient about the others, which are skipped. The writing tests compare exact strings,
 * so member order and spacing are part of what is checked, and they cover both the insert and the
 * patch form of a body.
 */
#include "google/wire.h"

#include <gtest/gtest.h>

#include "nlohmann/json.hpp"

namespace vellarin {
namespace {

// Wraps one event as the only item of a page, which is why error paths in the tests start at
// items[0]. The event text is inserted unchecked, so it may be deliberately unreadable.
std::string page_of(std::string_view event) { return R"({"items":[)" + std::string(event) + "]}"; }

TEST(GoogleWire, EventWithOnlyAnIdReadsWithEveryDefault) {
  Result<GoogleApiEvent> e = read_google_api_event(R"({"id":"abc"})");
  ASSERT_TRUE(e) << e.error();
  // The expected record is built from the type's own defaults, so comparing whole records shows
  // that reading touched nothing but the id. A wrong default would be on both sides and go
  // unnoticed, hence the separate checks of useDefault and the private properties.
  GoogleApiEvent expected;
  expected.id = "abc";
  EXPECT_EQ(*e, expected);
  EXPECT_TRUE(e->reminders.useDefault);
  EXPECT_TRUE(e->extendedProperties.privateProperties.empty());
}

TEST(GoogleWire, ReadsAFullEventAndSkipsUnlistedMembers) {
  // Unlisted members are skipped whatever they hold: nested values, a number under "shared", even
  // "sequence" given twice, where a repeated listed member would be an error. Null stands for
  // absence only where the record has an optional member, such as end.dateTime or
  // recurringEventId. The short literal after the raw string is joined to it and adds trailing
  // white space.
  Result<EventsListResponse> page = read_events_list_response(R"({
    "kind": "calendar#events", "items": [{
      "kind": "calendar#event", "id": "ev1", "status": "confirmed", "etag": "\"311\"",
      "summary": "会議 \"A\"\n", "description": "メモ", "location": "渋谷",
      "creator": {"email": "x@example.com", "self": true},
      "start": {"dateTime": "2025-03-01T09:30:00+09:00", "timeZone": "Asia/Tokyo", "extra": [1, {"a": null}]},
      "end": {"date": "2025-03-02", "dateTime": null, "timeZone": null},
      "recurrence": ["RRULE:FREQ=WEEKLY", "EXDATE;VALUE=DATE:20250310"],
      "reminders": {"useDefault": false, "overrides": [{"method": "popup", "minutes": 4294967295, "x": 1}]},
      "recurringEventId": null, "originalStartTime": null, "updated": "2025-03-01T00:00:00.000Z",
      "extendedProperties": {"shared": {"k": 1}, "private": {"z": "1", "vellarinId": "a", "z": "2"}},
      "sequence": 1, "sequence": 2
    }],
    "nextPageToken": null, "nextSyncToken": "tok"
  })"
                                                              "\r\n\t ");
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->items.size(), 1u);
  const GoogleApiEvent& e = page->items[0];
  EXPECT_EQ(e.summary, "会議 \"A\"\n");
  // The initialisers run date, dateTime, timeZone. A timed start has no date, and the all-day end
  // below has only a date because its null members read as absent.
  EXPECT_EQ(e.start,
            (GoogleEventDateTime{std::nullopt, "2025-03-01T09:30:00+09:00", "Asia/Tokyo"}));
  EXPECT_EQ(e.end, (GoogleEventDateTime{"2025-03-02", std::nullopt, std::nullopt}));
  EXPECT_EQ(e.recurrence.size(), 2u);
  EXPECT_FALSE(e.reminders.useDefault);
  // 4294967295 is the largest value 32 unsigned bits hold, so it must arrive without wrapping or a
  // sign change.
  EXPECT_EQ(e.reminders.overrides,
            (std::vector<GoogleEventReminderOverride>{{"popup", 4294967295u}}));
  EXPECT_FALSE(e.recurringEventId);
  EXPECT_FALSE(e.originalStartTime);
  // Private properties are a map and not a record, so a repeated key is no error: "z" is given as
  // "1" and then "2", and the last one wins.
  EXPECT_EQ(e.extendedProperties.privateProperties, (TextMap{{"vellarinId", "a"}, {"z", "2"}}));
  EXPECT_FALSE(page->nextPageToken);
  EXPECT_EQ(page->nextSyncToken, "tok");

  // A page without "items" reads as an empty list, though "items": null is refused in a later
  // test.
  Result<EventsListResponse> empty = read_events_list_response(R"({"nextSyncToken":null})");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->items.empty());
  EXPECT_FALSE(empty->nextSyncToken);

  Result<GoogleApiEvent> occurrence = read_google_api_event(
      R"({"id":"i","recurringEventId":"s","originalStartTime":{"date":"2025-03-01"},"reminders":{}})");
  ASSERT_TRUE(occurrence) << occurrence.error();
  EXPECT_EQ(occurrence->recurringEventId, "s");
  EXPECT_EQ(occurrence->originalStartTime->date, "2025-03-01");
  // An empty reminders object keeps useDefault at true, the same result as leaving reminders out.
  EXPECT_TRUE(occurrence->reminders.useDefault);
}

// Each event makes its page unreadable; the error names what went wrong.
TEST(GoogleWire, RefusesEventsTheRecordsCannotHold) {
  struct Case {
    std::string event;
    std::string error;
  };
  // Apart from the missing and duplicate members, the cases turn on null or a wrong type. Null is
  // refused for members with a plain default, such as summary, start or recurrence, although
  // leaving them out is fine. One bad element is enough: the second recurrence entry, a number,
  // fails the whole page.
  const std::vector<Case> table = {
      {R"({"summary":"x"})", "missing field `id`"},
      {R"({"id":"a","summary":"x","summary":"y"})", "duplicate field `summary`"},
      {R"({"id":"a","summary":null})", "invalid type: null, expected a string at items[0].summary"},
      {R"({"id":"a","start":null})", "invalid type: null"},
      {R"({"id":"a","recurrence":null})", "invalid type: null"},
      {R"({"id":"a","recurrence":["RRULE:FREQ=DAILY",1]})", "recurrence[1]"},
      {R"({"id":"a","reminders":null})", "invalid type: null"},
      {R"({"id":"a","reminders":{"useDefault":"true"}})", "expected a boolean"},
      {R"({"id":"a","extendedProperties":null})", "invalid type: null"},
      {R"({"id":"a","extendedProperties":{"private":{"k":1}}})", "private.k"},
      {R"({"id":"a","extendedProperties":{"private":{"k":null}}})", "expected a string"},
      {R"({"id":"a","extendedProperties":{"private":null}})", "invalid type: null"},
      {R"({"id":"a","start":{"date":1}})", "start.date"},
      {R"({"id":null})", "invalid type: null"},
      {R"({"id":"a","reminders":{"useDefault":null}})", "invalid type: null"},
      {R"({"id":"a","reminders":{"overrides":null}})", "invalid type: null"},
      {R"({"id":"a","reminders":{"overrides":[{"method":null,"minutes":1}]}})", "invalid type: null"},
      {R"({"id":"a","status":null})", "invalid type: null"},
      {R"({"id":"a","reminders":{"overrides":[{"method":"popup"}]}})", "missing field `minutes`"},
      {R"({"id":"a","reminders":{"overrides":[{"minutes":10}]}})", "missing field `method`"},
  };
  for (const Case& c : table) {
    Result<EventsListResponse> page = read_events_list_response(page_of(c.event));
    ASSERT_FALSE(page) << c.event;
    // The expected text is only a fragment, so a row may pin the kind of failure, the path to it
    // such as "private.k", or both.
    EXPECT_NE(page.error().find(c.error), std::string::npos) << c.event << " → " << page.error();
  }
}

TEST(GoogleWire, MinutesMustBeAWholeU32WrittenWithoutFractionOrExponent) {
  // Splices the number in as raw text, so its spelling reaches the reader unchanged. Going through
  // a numeric type would lose the difference between 10, 10.0 and 1e1.
  auto with_minutes = [](std::string_view minutes) {
    return read_google_api_event(
        R"({"id":"a","reminders":{"overrides":[{"method":"popup","minutes":)" +
        std::string(minutes) + "}]}}");
  };
  // Both ends of the range are accepted, and "-0" counts as zero despite its sign.
  for (std::string_view good : {"0", "40320", "4294967295", "-0"}) {
    EXPECT_TRUE(with_minutes(good)) << good;
  }
  // 4294967296 is one past the maximum. 10.0 and 1e1 are whole in value but are refused for how
  // they are written, and a quoted "10" is not converted.
  for (std::string_view bad :
       {"-1", "4294967296", "10.5", "1e1", "10.0", "\"10\"", "null", "true"}) {
    EXPECT_FALSE(with_minutes(bad)) << bad;
  }
}

TEST(GoogleWire, OnlyWhiteSpaceMayFollowTheValue) {
  EXPECT_TRUE(read_google_api_event("{\"id\":\"a\"}\n"));
  EXPECT_TRUE(read_events_list_response(" {} \t\r\n"));
  // A form feed is not JSON white space, and a byte order mark before the value is refused too.
  // Both readers get each text. The page reader would skip "id" as unlisted, so it is the
  // surrounding text that makes it fail.
  for (std::string_view bad : {"{\"id\":\"a\"}x", "{\"id\":\"a\"}{}", "{\"id\":\"a\"}\f",
                               "\xEF\xBB\xBF{\"id\":\"a\"}", "", "{\"id\":\"a\"} //"}) {
    EXPECT_FALSE(read_google_api_event(bad)) << bad;
    EXPECT_FALSE(read_events_list_response(bad)) << bad;
  }
  EXPECT_FALSE(read_events_list_response("{\"items\":{}}"));
  EXPECT_FALSE(read_events_list_response("{\"items\":null}"));
  // The explicit length 3 keeps the NUL as a third character. Built from the bare literal, the
  // string would end at "{}" and be accepted.
  EXPECT_FALSE(read_events_list_response(std::string("{}\0", 3)));
}

// An all-day body with awkward text: quotes, a newline, two control characters and a backslash.
// The end and the recurrence are left unset, so tests can see how absent parts are written.
GoogleEventBody sample_body() {
  GoogleEventBody body;
  body.summary = "会議 \"A\"\n\x01\x1b";
  body.description = "";
  body.location = "渋谷\\";
  body.start.date = "2025-03-01";
  body.reminders.useDefault = true;
  return body;
}

TEST(GoogleWire, WritesTheBodyCompactlyInItsFixedOrder) {
  GoogleEventBody body = sample_body();
  EXPECT_EQ(
      write_google_event_body(body),
      R"({"summary":"会議 \"A\"\n\u0001\u001b","description":"","location":"渋谷\\",)"
      R"("start":{"date":"2025-03-01"},"end":{},)"
      R"("reminders":{"useDefault":true,"overrides":[]},"extendedProperties":{"private":{}}})");

  body.end = {std::nullopt, "2025-03-01T10:00:00", "America/New_York"};
  // An empty recurrence list differs from an unset one: it is written as "recurrence":[], while
  // the unset one above leaves the member out.
  body.recurrence = std::vector<std::string>{};
  body.reminders = {false, {{"email", 10}, {"popup", 4294967295u}}};
  // Given with vellarinId first but written with vellarinDataVersion first, because the map orders
  // its keys and not the caller.
  body.extendedProperties.privateProperties = {{"vellarinId", "e1"}, {"vellarinDataVersion", "5"}};
  std::string text = write_google_event_body(body);
  EXPECT_EQ(text,
            R"({"summary":"会議 \"A\"\n\u0001\u001b","description":"","location":"渋谷\\",)"
            R"("start":{"date":"2025-03-01"},)"
            R"("end":{"dateTime":"2025-03-01T10:00:00","timeZone":"America/New_York"},)"
            R"("recurrence":[],"reminders":{"useDefault":false,"overrides":[)"
            R"({"method":"email","minutes":10},{"method":"popup","minutes":4294967295}]},)"
            R"("extendedProperties":{"private":{"vellarinDataVersion":"5","vellarinId":"e1"}}})");
  // Parsing the text back shows that the escapes for quotes and control characters restore the
  // original summary.
  EXPECT_EQ(nlohmann::json::parse(text)["summary"], body.summary);
}

TEST(GoogleWire, PatchBodiesClearTheUnusedMemberOfStartAndEnd) {
  GoogleEventBody body = sample_body();
  body.end = {std::nullopt, "2025-03-01T10:00:00", "Asia/Tokyo"};
  body.recurrence = std::vector<std::string>{"RRULE:FREQ=DAILY"};
  // A patch leaves members it does not mention as they are. Turning a timed event into an all-day
  // one therefore needs an explicit null for dateTime, or the event would keep both; the reverse
  // holds for date.
  std::string text = write_google_event_body(body, BodyUse::Patch);
  EXPECT_NE(text.find(R"("start":{"date":"2025-03-01","dateTime":null},)"), std::string::npos)
      << text;
  EXPECT_NE(
      text.find(R"("end":{"date":null,"dateTime":"2025-03-01T10:00:00","timeZone":"Asia/Tokyo"},)"),
      std::string::npos)
      << text;
  // Everything else is written as for an insert.
  std::string insert = write_google_event_body(body);
  // Once the two added nulls are removed, the parsed bodies must be equal, so any other difference
  // between patch and insert fails here.
  nlohmann::json patched = nlohmann::json::parse(text), inserted = nlohmann::json::parse(insert);
  patched["start"].erase("dateTime");
  patched["end"].erase("date");
  EXPECT_EQ(patched, inserted);
  // A part with neither member stays empty.
  body.end = {};
  EXPECT_NE(write_google_event_body(body, BodyUse::Patch).find(R"("end":{})"), std::string::npos);
}

}  // namespace
}  // namespace vellarin
