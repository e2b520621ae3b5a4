// A data folder in a storage sandbox, the fake Google server with one user
// per account, and helpers that shape local events, Google events and runs.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "google/http_client.h"
#include "google/support/google_fixture.h"
#include "google/sync_all.h"
#include "google/token_store.h"
#include "records/app_data.h"
#include "records/record_io.h"
#include "storage/support/storage_sandbox.h"

namespace vellarin::testing {

class SyncFixture : public GoogleFixture {
 public:
  using json = nlohmann::json;

  // A clock that moves one second on every reading, from 2026-05-01 UTC.
  UtcClock clock = [t = std::make_shared<std::chrono::system_clock::time_point>(
                        std::chrono::sys_days{std::chrono::year{2026} / 5 / 1})]() {
    *t += std::chrono::seconds(1);
    return *t;
  };

  static GoogleAccount account(const std::string& id, const std::string& calendar = "cal") {
    GoogleAccount a;
    a.id = id;
    a.email = id + "@example.com";
    a.calendarId = calendar + "-" + id;
    a.calendarName = "Calendar";
    a.connectedAt = "2026-01-01T00:00:00+00:00";
    return a;
  }

  // Google on, a client, the accounts; each account's refresh token stored.
  AppData data_with(const std::vector<GoogleAccount>& accounts) {
    AppData data = default_app_data();
    data.settings.google.enabled = true;
    data.settings.google.client = GoogleOAuthClient{"cid", "", ""};
    data.settings.google.accounts = accounts;
    for (const auto& a : accounts) (void)store_refresh_token(store, a.id, "rt-" + a.id);
    return data;
  }

  // Seeds the fake: every account's user, refresh token and calendar events.
  void seed_google(const std::vector<GoogleAccount>& accounts, const json& events,
                   json extra = json::object()) {
    json seed = extra;
    seed["clientId"] = "cid";
    json users = json::array();
    json tokens = json::object();
    json web = json::object();
    for (const auto& a : accounts) {
      users.push_back({{"id", "u-" + a.id}, {"email", a.email}});
      tokens["rt-" + a.id] = "u-" + a.id;
      web["web-" + a.id] = "u-" + a.id;
    }
    seed["users"] = users;
    seed["refreshTokens"] = tokens;
    seed["accessTokens"] = web;
    seed["events"] = events;
    fake.seed(seed);
  }

  static CalendarEvent local_event(const std::string& id, const std::string& title,
                                   const std::string& date, const std::string& start = "09:00",
                                   const std::string& end = "10:00") {
    CalendarEvent e;
    e.id = id;
    e.title = title;
    e.date = date;
    e.endDate = date;
    e.startTime = start;
    e.endTime = end;
    e.allDay = start.empty();
    e.style.color = "#83a9c2";
    e.createdAt = "2026-04-01T00:00:00+00:00";
    e.updatedAt = "2026-04-01T00:00:00+00:00";
    return e;
  }

  // A timed Google event on a Tokyo day.
  static json google_event(const std::string& id, const std::string& summary,
                           const std::string& date, const std::string& start = "09:00",
                           const std::string& end = "10:00") {
    return {{"id", id},
            {"summary", summary},
            {"start", {{"dateTime", date + "T" + start + ":00+09:00"}, {"timeZone", "Asia/Tokyo"}}},
            {"end", {{"dateTime", date + "T" + end + ":00+09:00"}, {"timeZone", "Asia/Tokyo"}}}};
  }

  std::filesystem::path folder() const { return sandbox.default_dir(); }
  std::filesystem::path data_file() const { return folder() / "calendar-data.json"; }

  void write_data(const AppData& data) {
    std::string text;
    write_app_data_pretty(data, text);
    write_text(data_file(), text);
  }

  AppData stored() const {
    auto data = app_data_from_json(read_text(data_file()));
    EXPECT_TRUE(data) << data.error();
    return data ? *data : AppData{};
  }

  Result<SyncAllResult> run() { return google_sync_all(context, clock); }

  // A run that succeeds for every account, with the log cleared before it.
  SyncSummary synced() {
    fake.clear_log();
    auto got = run();
    EXPECT_TRUE(got) << got.error();
    if (!got) return {};
    EXPECT_EQ(got->summary.warnings, std::vector<std::string>{});
    return got->summary;
  }

  // Requests of the API's event routes, in order, as "METHOD route".
  std::vector<std::string> event_calls() const {
    std::vector<std::string> out;
    for (const auto& entry : fake.log()) {
      std::string route = entry["route"];
      if (route.rfind("events.", 0) == 0)
        out.push_back(entry["method"].get<std::string>() + " " + route);
    }
    return out;
  }

  // A change made on Google's side (its own web page, say) as account `a`.
  json on_google(const GoogleAccount& a, const std::string& method, const std::string& path,
                 const json& body = nullptr) {
    auto http = HttpClient::create(std::chrono::seconds(5));
    HttpRequest request;
    request.method = method;
    request.url = fake.base_url() + "/calendar/v3/calendars/" + a.calendarId + "/events" + path;
    request.headers = {"Authorization: Bearer web-" + a.id, "Content-Type: application/json"};
    if (!body.is_null()) request.body = body.dump();
    auto reply = http->send(request);
    EXPECT_TRUE(reply) << reply.error();
    if (!reply) return nullptr;
    EXPECT_LT(reply->status, 300) << reply->body;
    return json::parse(reply->body, nullptr, false);
  }

  static const CalendarEvent* find(const AppData& data, const std::string& id) {
    for (const auto& e : data.events)
      if (e.id == id) return &e;
    return nullptr;
  }
  // The notes of an event, or an occurrence, kept here with unsent changes
  // after Google lost its copy (or its whole series).
  static constexpr std::string_view kKeptEventNote =
      "Google側で削除されましたが、Vellarin側にも未同期の変更があるためローカル予定として残しました"
      "。";
  static constexpr std::string_view kKeptOccurrenceNote =
      "Google側で繰り返し全体が削除されましたが、この回には未同期の変更があるためローカル予定として"
      "残しました。";

  // The event `id` stays here with its title, linked to and aimed at no
  // account, and carries `note`.
  static void expect_kept_here(const AppData& data, const std::string& id, const std::string& title,
                               std::string_view note) {
    const CalendarEvent* kept = find(data, id);
    ASSERT_NE(kept, nullptr) << id;
    EXPECT_EQ(kept->title, title);
    EXPECT_TRUE(kept->googleLinks.empty());
    EXPECT_TRUE(kept->syncTargets.empty());
    ASSERT_TRUE(kept->syncConflict);
    EXPECT_EQ(kept->syncConflict->message, note);
  }
  static const CalendarEvent* find_title(const AppData& data, const std::string& title) {
    for (const auto& e : data.events)
      if (e.title == title) return &e;
    return nullptr;
  }

  json google_events(const std::string& calendar) const {
    return fake.state()["calendars"][calendar]["events"];
  }
  json google_event_by_id(const std::string& calendar, const std::string& id) const {
    for (const auto& e : google_events(calendar))
      if (e["id"] == id) return e;
    return nullptr;
  }
  // "confirmed", "cancelled" or "missing".
  std::string google_status(const GoogleAccount& a, const std::string& id) const {
    json e = google_event_by_id(a.calendarId, id);
    return e.is_null() ? "missing" : e.value("status", "confirmed");
  }

  StorageSandbox sandbox;
};

}  // namespace vellarin::testing
