// One page of an event listing as Google sends it (2,500 events, the page
// size the listing asks for: timed and all-day events, rules, overrides,
// Japanese texts, the members Google adds that the reader skips): the strict
// page reader against a plain DOM parse of the same bytes, then converting
// the read events to local events and writing the bodies those would send.
#include <benchmark/benchmark.h>

#include "google/event_body.h"
#include "google/to_local.h"
#include "nlohmann/json.hpp"
#include "support/calendar_generator.h"

namespace vellarin {
namespace {

constexpr std::size_t kPageSize = 2500;

// Google renders date-times with the calendar's offset.
void add_offset(nlohmann::json& part) {
  // Appends a fixed offset, so "2025-03-03T09:00:00" becomes "2025-03-03T09:00:00+09:00". A part
  // that carries no dateTime is left alone.
  if (part.contains("dateTime")) part["dateTime"] = part["dateTime"].get<std::string>() + "+09:00";
}

// The static is filled on the first call and shared afterwards, so both parsers see identical
// bytes. Callers fetch it before their timed loop, which keeps generating and dumping the page out
// of the measurement.
const std::string& page_text() {
  static const std::string text = [] {
    bench_support::CalendarShape shape;
    shape.events = kPageSize;
    shape.tombstones = 0;
    nlohmann::json items = nlohmann::json::array();
    std::size_t index = 0;
    // Events can be changed in place here: binding the range to a member of the temporary calendar
    // keeps the whole calendar alive until the loop ends.
    for (CalendarEvent& e : bench_support::generate_calendar(shape).events) {
      // The generator gives all-day events "00:00" at both ends; these are blanked before the body
      // is built.
      if (e.allDay) e.startTime = e.endTime = "";
      Result<GoogleEventBody> body = build_google_event_body(e, true);
      if (!body) std::abort();
      nlohmann::json g = nlohmann::json::parse(write_google_event_body(*body));
      add_offset(g["start"]);
      add_offset(g["end"]);
      // index goes up inside this expression, so the first event gets an id ending in 1000 but an
      // etag number ending in 100000001. With 2,500 events the suffix stops at 3499, so the ids
      // are unique and equally long.
      std::string id = "7k1q2n3m4p5r6s7t8u9v0w" + std::to_string(1000 + index++);
      g["kind"] = "calendar#event";
      g["etag"] = "\"3381" + std::to_string(100000000 + index) + "\"";
      g["id"] = id;
      g["status"] = "confirmed";
      g["htmlLink"] = "https://www.google.com/calendar/event?eid=" + id;
      g["created"] = "2025-01-10T03:00:00.000Z";
      g["updated"] = "2025-03-03T09:00:00.123Z";
      g["creator"] = {{"email", "user1@example.com"}, {"self", true}};
      g["organizer"] = {{"email", "user1@example.com"}, {"self", true}};
      g["iCalUID"] = id + "@google.com";
      g["sequence"] = 0;
      g["eventType"] = "default";
      // operator[] on a missing key inserts null, and null counts as empty just as an empty array
      // does, so this also removes a member the test itself has just added.
      if (g["recurrence"].empty()) g.erase("recurrence");
      items.push_back(std::move(g));
    }
    nlohmann::json page = {{"kind", "calendar#events"},
                           {"etag", "\"p33c9f4c1a0f8a0\""},
                           {"summary", "メイン"},
                           {"updated", "2025-03-03T09:00:00.123Z"},
                           {"timeZone", "Asia/Tokyo"},
                           {"accessRole", "owner"},
                           {"defaultReminders", {{{"method", "popup"}, {"minutes", 30}}}},
                           {"nextSyncToken", "CPDAlvWDx70CEPDAlvWDx70CGAU="},
                           {"items", std::move(items)}};
    return page.dump();
  }();
  return text;
}

// Read once and kept, so the conversion and writing benchmarks start from the same parsed items
// and do not time the reader.
const EventsListResponse& page() {
  static const EventsListResponse read = *read_events_list_response(page_text());
  return read;
}

GoogleAccount account() {
  GoogleAccount a;
  a.id = "104857600000000000001";
  a.calendarId = "primary";
  return a;
}

void BM_ReadPage(benchmark::State& state) {
  const std::string& text = page_text();
  for (auto _ : state) {
    Result<EventsListResponse> read = read_events_list_response(text);
    if (!read) state.SkipWithError(read.error().c_str());
    benchmark::DoNotOptimize(read);
  }
  // The DOM parse counts the same text, so the two throughputs compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadPage)->Unit(benchmark::kMillisecond);

void BM_DomParse(benchmark::State& state) {
  const std::string& text = page_text();
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DomParse)->Unit(benchmark::kMillisecond);

void BM_ConvertEvents(benchmark::State& state) {
  const EventsListResponse& read = page();
  const GoogleAccount a = account();
  for (auto _ : state) {
    // A new vector each time puts its allocation and the release of the events inside the
    // measurement; reserving avoids regrowth.
    std::vector<CalendarEvent> events;
    events.reserve(read.items.size());
    for (const GoogleApiEvent& g : read.items) {
      Result<CalendarEvent> e = google_event_to_local(a, g, std::nullopt);
      if (!e) {
        state.SkipWithError(e.error().c_str());
        return;
      }
      events.push_back(std::move(*e));
    }
    benchmark::DoNotOptimize(events);
  }
}
BENCHMARK(BM_ConvertEvents)->Unit(benchmark::kMillisecond);

void BM_WriteBodies(benchmark::State& state) {
  // Conversion happens once, ahead of the loop, so only building and serialising the bodies is
  // timed.
  std::vector<CalendarEvent> events;
  for (const GoogleApiEvent& g : page().items) {
    events.push_back(*google_event_to_local(account(), g, std::nullopt));
  }
  for (auto _ : state) {
    // Summing the sizes gives the loop one result that depends on each body written, which
    // DoNotOptimize then keeps alive.
    std::size_t bytes = 0;
    for (const CalendarEvent& e : events) {
      Result<GoogleEventBody> body = build_google_event_body(e, true);
      if (!body) {
        state.SkipWithError(body.error().c_str());
        return;
      }
      bytes += write_google_event_body(*body, BodyUse::Patch).size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_WriteBodies)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellarin

BENCHMARK_MAIN();
