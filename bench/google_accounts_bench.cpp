// Cost of google_list_calendars (one token refresh, two calendar-list pages)
// against the fake Google server, and its floor: libcurl sending the same
// three requests plainly, a new handle for each, in the same run. The token
// store is the in-memory one, so the figure is the HTTP and reading work.
#include <benchmark/benchmark.h>

#include <string>

#include "fake_google/fake_google.h"
#include "google/calendars.h"
#include "google/token_store.h"
#include "platform/credential_store.h"
#include "support/plain_http.h"

namespace {

using namespace vellarin;
using nlohmann::json;
using vellarin::bench::plain_request;

// context.store holds the address of the member store, and the endpoints name this object's own
// server, so all three must live together. A copied Setup would still point at the first one's
// store.
struct Setup {
  fake::FakeGoogle server;
  MemoryCredentialStore store;
  GoogleContext context;

  Setup() {
    json list = json::array();
    // Readers are the multiples of 3 from 0 to 99, which makes 34 and leaves 66 owners. The
    // primary entry, 70, is an owner, since 70 % 3 is 1.
    for (int i = 0; i < 100; ++i)
      list.push_back({{"id", "calendar-" + std::to_string(i) + "@group.calendar.google.com"},
                      {"summary", "カレンダー " + std::to_string(i)},
                      {"accessRole", i % 3 == 0 ? "reader" : "owner"},
                      {"primary", i == 70}});
    server.seed({{"clientId", "cid"},
                 {"clientSecret", "sec"},
                 {"calendarListPageSize", 50},
                 {"refreshTokens", {{"rt", "u1"}}},
                 {"users", {{{"id", "u1"}, {"email", "e"}, {"calendarList", list}}}}});
    (void)store_refresh_token(store, "u1", "rt");
    context.endpoints.accounts_base = context.endpoints.oauth2_base = context.endpoints.api_base =
        server.base_url();
    context.store = &store;
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_ListCalendarsCommand(benchmark::State& state) {
  auto& s = setup();
  GoogleOAuthClient client{"cid", "sec", ""};
  for (auto _ : state) {
    auto listed = google_list_calendars(s.context, client, "u1");
    // 66 is the 100 seeded calendars less the 34 readers. Each page of 50 holds 33 owners, so a
    // listing that stopped after the first page would fail here.
    if (!listed || listed->size() != 66) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_ListCalendarsCommand)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_ThreePlainRequests(benchmark::State& state) {
  auto& s = setup();
  std::string base = s.server.base_url();
  for (auto _ : state) {
    // The token is fetched anew in each iteration, because the command's cost includes one refresh
    // too.
    auto token =
        json::parse(plain_request(base + "/token", "grant_type=refresh_token&refresh_token=rt",
                                  "Authorization: Basic Y2lkOnNlYw=="));
    std::string bearer = "Authorization: Bearer " + token["access_token"].get<std::string>();
    auto first = plain_request(base + "/calendar/v3/users/me/calendarList?maxResults=250", nullptr,
                               bearer.c_str());
    // The page token is fixed instead of read from the first answer, which leaves that answer
    // unparsed. Its 50 matches the seeded page size, so change both together.
    auto second =
        plain_request(base + "/calendar/v3/users/me/calendarList?maxResults=250&pageToken=c%3A50",
                      nullptr, bearer.c_str());
    benchmark::DoNotOptimize(first);
    benchmark::DoNotOptimize(second);
  }
}
BENCHMARK(BM_ThreePlainRequests)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
