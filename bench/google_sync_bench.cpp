// Synchronisation against the fake Google server on a real data folder:
// - the pull (list_google_events of 5,000 events in two pages of 2,500)
//   beside libcurl fetching the same two pages plainly;
// - the whole first google_sync_all of 1,000 to 5,000 events (growth);
// - an incremental run with nothing changed on a 5,000-event calendar
//   beside load_app_data plus a one-field save_app_data.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fake_google/fake_google.h"
#include "google/events_api.h"
#include "google/sync_all.h"
#include "google/token_store.h"
#include "platform/credential_store.h"
#include "records/app_data.h"
#include "storage/load_app_data.h"
#include "storage/save_app_data.h"
#include "support/bench_sandbox.h"
#include "support/plain_http.h"

namespace {

using namespace vellarin;
using nlohmann::json;

json google_events(int count) {
  json events = json::array();
  for (int i = 0; i < count; ++i) {
    // Days stop at 28 so that every month has them. Event 29 falls on 2026-02-02 at 17:00; event
    // 336 is back on 1 January, so larger calendars put several events on a day.
    int day = 1 + i % 28, month = 1 + (i / 28) % 12, hour = 8 + i % 10;
    char date[16];
    std::snprintf(date, sizeof date, "2026-%02d-%02d", month, day);
    // Hours run from 8 to 17, so the start and the end need padding separately: an event at 9
    // gives "09" and "10".
    std::string h = (hour < 10 ? "0" : "") + std::to_string(hour);
    std::string h2 = (hour + 1 < 10 ? "0" : "") + std::to_string(hour + 1);
    json e{
        {"id", "ev" + std::to_string(i)},
        {"summary", "予定 " + std::to_string(i)},
        {"description", "メモ " + std::to_string(i)},
        {"location", i % 3 == 0 ? "会議室" : ""},
        {"start",
         {{"dateTime", std::string(date) + "T" + h + ":00:00+09:00"}, {"timeZone", "Asia/Tokyo"}}},
        {"end",
         {{"dateTime", std::string(date) + "T" + h2 + ":00:00+09:00"}, {"timeZone", "Asia/Tokyo"}}},
        {"reminders",
         {{"useDefault", false}, {"overrides", {{{"method", "popup"}, {"minutes", 10}}}}}}};
    // The braces make a one-element array. A calendar of 5,000 events gets 100 recurring ones,
    // each still a single item in the listing.
    if (i % 50 == 0) e["recurrence"] = {"RRULE:FREQ=WEEKLY;COUNT=10"};
    events.push_back(e);
  }
  return events;
}

struct Setup : bench_support::BenchSandbox {
  fake::FakeGoogle server;
  MemoryCredentialStore store;
  GoogleContext context;
  // -1 equals no real event count, so the first seed() always fills the server.
  int seeded = -1;

  Setup() {
    (void)store_refresh_token(store, "a", "rt");
    context.endpoints.accounts_base = context.endpoints.oauth2_base = context.endpoints.api_base =
        server.base_url();
    context.store = &store;
  }
  std::filesystem::path folder() const { return data_dir; }

  // The library may call a benchmark function several times while it settles the iteration count;
  // remembering the last count avoids building the same events again.
  void seed(int count) {
    if (seeded == count) return;
    // The access token "at" serves the benchmarks that call the API directly, while the refresh
    // token "rt" is the one the constructor stored for account "a".
    server.seed({{"clientId", "cid"},
                 {"refreshTokens", {{"rt", "u1"}}},
                 {"accessTokens", {{"at", "u1"}}},
                 {"users", {{{"id", "u1"}, {"email", "a@example.com"}}}},
                 {"events", {{"cal", google_events(count)}}}});
    seeded = count;
  }

  // A data folder with the account and no events yet.
  void fresh_data() {
    AppData data = default_app_data();
    data.settings.google.enabled = true;
    data.settings.google.client = GoogleOAuthClient{"cid", "", ""};
    GoogleAccount a;
    // This id must stay the one under which the constructor stored the refresh token.
    a.id = "a";
    a.email = "a@example.com";
    a.calendarId = "cal";
    data.settings.google.accounts = {a};
    std::string text;
    write_app_data_pretty(data, text);
    // The whole folder goes, not just the data file, so nothing saved by an earlier sync can turn
    // the next one into an incremental run.
    std::filesystem::remove_all(folder());
    std::filesystem::create_directories(folder());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a sync opens the file.
    std::ofstream(folder() / "calendar-data.json", std::ios::binary) << text;
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

std::string plain_get(const std::string& url) {
  return bench::plain_request(url, nullptr, "Authorization: Bearer at");
}

void BM_ListGoogleEvents(benchmark::State& state) {
  auto& s = setup();
  s.seed(5000);
  for (auto _ : state) {
    CalendarCalls calls{s.context.endpoints, "at", false};
    auto listed = list_google_events(calls, "cal", "");
    if (!listed || listed->items.size() != 5000) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_ListGoogleEvents)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_PlainTwoPages(benchmark::State& state) {
  auto& s = setup();
  s.seed(5000);
  std::string base =
      s.server.base_url() +
      "/calendar/v3/calendars/cal/events?maxResults=2500&showDeleted=true&singleEvents=false";
  for (auto _ : state) {
    std::string first = plain_get(base);
    // The token is cut out of the raw text to keep JSON parsing out of this floor. The search text
    // is 17 characters long, hence the offset below, and it matches only JSON written without
    // spaces.
    auto at = first.find("\"nextPageToken\":\"");
    if (at == std::string::npos) state.SkipWithError("no second page");
    auto token_start = at + 17;
    std::string token = first.substr(token_start, first.find('"', token_start) - token_start);
    // A raw '|' is not valid in a URL, so "a|b" becomes "a%7Cb". The replacement holds no '|', so
    // searching again from the same position moves on and ends.
    for (std::size_t i = 0; (i = token.find('|', i)) != std::string::npos;)
      token.replace(i, 1, "%7C");
    std::string second = plain_get(base + "&pageToken=" + token);
    benchmark::DoNotOptimize(second);
  }
}
BENCHMARK(BM_PlainTwoPages)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_FirstSyncAll(benchmark::State& state) {
  auto& s = setup();
  const int count = static_cast<int>(state.range(0));
  s.seed(count);
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration needs an empty calendar again, otherwise only the first would be a first
    // sync; the reset is kept out of the timing.
    s.fresh_data();
    state.ResumeTiming();
    auto result = google_sync_all(s.context);
    // Recurring events count once here, not once per occurrence, so the number pulled must equal
    // the number seeded.
    if (!result || result->summary.pulled != static_cast<std::uint64_t>(count))
      state.SkipWithError(result ? "pulled a different number" : result.error().c_str());
  }
}
BENCHMARK(BM_FirstSyncAll)
    ->Arg(1000)
    ->Arg(2500)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_IncrementalSyncNoChanges(benchmark::State& state) {
  auto& s = setup();
  s.seed(5000);
  s.fresh_data();
  // This untimed sync brings in all 5,000 events, which lets the loop below measure runs that find
  // nothing new. A pulled count other than 0 there means the run was not incremental.
  if (!google_sync_all(s.context)) state.SkipWithError("first sync failed");
  for (auto _ : state) {
    auto result = google_sync_all(s.context);
    if (!result || result->summary.pulled != 0) state.SkipWithError("incremental sync failed");
  }
}
BENCHMARK(BM_IncrementalSyncNoChanges)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_LoadThenSaveOneField(benchmark::State& state) {
  auto& s = setup();
  s.seed(5000);
  s.fresh_data();
  if (!google_sync_all(s.context)) state.SkipWithError("first sync failed");
  int n = 0;
  for (auto _ : state) {
    auto loaded = load_app_data_body();
    if (!loaded) state.SkipWithError("load failed");
    // The change is made on a copy because the save also takes the data as loaded, to compare or
    // merge against.
    AppData changed = loaded->data;
    // The last digit cycles from 0 to 9, so two saves in a row never carry the same value and each
    // has a real change to write.
    changed.settings.google.accounts[0].lastSyncAt =
        "2026-01-01T00:00:0" + std::to_string(n++ % 10) + "+00:00";
    auto saved = save_app_data_body(changed, loaded->data, loaded->directory);
    if (!saved) state.SkipWithError(saved.error().c_str());
  }
}
BENCHMARK(BM_LoadThenSaveOneField)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
