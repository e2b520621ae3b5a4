// Synchronisation runs beside other work: a save sent through the dispatcher
// while a run waits for Google, a save from another process, a writer that
// ignores the lock, and runs in another process killed at any moment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <random>
#include <thread>

#include "app/commands/data_commands.h"
#include "app/commands/google_sync_commands.h"
#include "common/program.h"
#include "google/support/sync_fixture.h"
#include "platform/credential_store.h"
#include "records/restore_state.h"
#include "storage/load_app_data.h"
#include "storage/restore_state_file.h"
#include "storage/save_app_data.h"

namespace vellarin {
namespace {

using nlohmann::json;
using testing::read_text;
using testing::write_text;
using namespace std::chrono_literals;

// Each test starts a run, uses a delayed answer from the fake to hold it in the middle of its
// listing, and acts on the same data file in that window. wait_for marks the start of the window,
// and a future or the end of a process marks its close.
class SyncBeside : public ::testing::Test, protected testing::SyncFixture {
 protected:
  // A run of one account with one Google event to pull and one local edit
  // to push.
  GoogleAccount prepare() {
    // The local event has a target but no Google link, so a run has one insert to send besides the
    // one event to pull.
    auto a = account("a");
    AppData data = data_with({a});
    auto mine = local_event("mine", "ローカル", "2026-05-02");
    mine.syncTargets = {"a"};
    data.events.push_back(mine);
    write_data(data);
    seed_google({a}, {{a.calendarId, json::array({google_event("g1", "Google", "2026-05-01")})}});
    return a;
  }

  // Waits until the fake has logged a request of the route.
  void wait_for(const std::string& route) {
    // Polls up to 1000 times 5 ms, about five seconds, and then fails. The fatal assertion returns
    // from this helper only, not from the test that called it.
    for (int i = 0; i < 1000 && requests(route).empty(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(requests(route).empty()) << route;
  }

  // The callback keeps a reference to done, so the promise has to outlive the reply. set_value
  // throws on a second call, so one reply per command is expected.
  static void invoke_sync(Dispatcher& dispatcher, const std::string& name, const std::string& args,
                          std::promise<std::string>& done) {
    dispatcher.dispatch(name, args,
                        [&done](std::string envelope) { done.set_value(std::move(envelope)); });
  }
};

TEST_F(SyncBeside, ASaveSentDuringARunWaitsAndIsRefusedThenTheRetryKeepsBoth) {
  prepare();
  auto shared = std::make_shared<GoogleContext>(context);
  Dispatcher dispatcher;
  register_data_commands(dispatcher);
  register_google_sync_commands(dispatcher, shared);

  // What the page holds before the run.
  auto loaded = load_app_data_body();
  // This copy is taken before the run and later sent as the expected state, so it is out of date
  // once the run has saved.
  ASSERT_TRUE(loaded) << loaded.error();

  // Status 0 only delays: the usual answer still arrives after 800 ms, which is why one event is
  // pulled below.
  fake.add_fault({{"route", "events.list"}, {"status", 0}, {"delayMs", 800}});
  std::promise<std::string> synced, saved;
  invoke_sync(dispatcher, "google_sync_all", "{}", synced);
  // The run must know its accounts before it can list, so once the listing is logged it has
  // already read the data the save is about to change.
  wait_for("events.list");

  AppData edit = loaded->data;
  edit.events[0].notes = "編集";
  // An edit moves updatedAt as well, because that is the value a link's localUpdatedAt is compared
  // with.
  edit.events[0].updatedAt = "2026-04-20T00:00:00+00:00";
  std::string args, data_text, expected_text;
  write_app_data_compact(edit, data_text);
  write_app_data_compact(loaded->data, expected_text);
  // The directory goes through a JSON dump so that it is quoted and escaped, while the two
  // documents are already JSON text.
  args = "{\"data\":" + data_text + ",\"expected\":" + expected_text +
         ",\"expectedDirectory\":" + json(loaded->directory).dump() + "}";
  invoke_sync(dispatcher, "save_app_data", args, saved);

  json sync_answer = json::parse(synced.get_future().get());
  ASSERT_TRUE(sync_answer.contains("ok")) << sync_answer;
  EXPECT_EQ(sync_answer["ok"]["summary"]["pulled"], 1);
  // The run stored the pulled event first, so the file no longer equals the expected document and
  // the save is refused instead of undoing the pull.
  EXPECT_EQ(json::parse(saved.get_future().get()),
            (json{{"error", "DATA_CHANGED:保存直前に予定データが更新されました"}}));

  // The page's retry: reload, apply its edit again, save.
  auto reloaded = load_app_data_body();
  ASSERT_TRUE(reloaded);
  // Starting from the reloaded data keeps the pulled event and the new link. The edit is applied
  // again by id, since positions may differ after a pull.
  AppData merged = reloaded->data;
  for (auto& e : merged.events)
    if (e.id == "mine") {
      e.notes = "編集";
      e.updatedAt = "2026-04-20T00:00:00+00:00";
    }
  ASSERT_TRUE(save_app_data_body(merged, reloaded->data, reloaded->directory));
  AppData final_data = stored();
  EXPECT_EQ(find(final_data, "mine")->notes, "編集");
  EXPECT_NE(find_title(final_data, "Google"), nullptr);
  // The next run pushes the edit.
  fake.clear_log();
  auto next = run();
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->summary.pushed, 1u);
}

TEST_F(SyncBeside, AnotherProcessIsToldTheDataIsBusyAndOverwritesNothing) {
  prepare();
  AppData before = stored();
  // The hold of 3500 ms outlasts the other process's wait, so the data is still busy when that
  // process gives up.
  fake.add_fault({{"route", "events.list"}, {"status", 0}, {"delayMs", 3500}});
  auto running = std::async(std::launch::async, [&] { return run(); });
  wait_for("events.list");

  AppData edit = before;
  edit.events[0].title = "別プロセス";
  std::string data_text, expected_text;
  write_app_data_compact(edit, data_text);
  write_app_data_compact(before, expected_text);
  auto started = std::chrono::steady_clock::now();
  auto other = testing::run_program(
      VELLARIN_INVOKE_BIN,
      {"save_app_data", "{\"data\":" + data_text + ",\"expected\":" + expected_text +
                            ",\"expectedDirectory\":" +
                            json(std::filesystem::canonical(folder()).string()).dump() + "}"});
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(other.code, 1);
  // The output is a JSON string, hence the leading quote. Only the fixed part is compared, and the
  // detail after the colon is left open.
  EXPECT_TRUE(other.out.starts_with(
      "\"ほかの画面が保存中、または保存先を利用できません。少し待ってお試しください: "))
      << other.out;
  // The refusal has to follow a real wait of about two seconds, not come at once.
  EXPECT_GE(waited, 1900ms);

  // The run is joined before the file is read, so the checks below see its final result.
  auto result = running.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(find_title(stored(), "別プロセス"), nullptr);
  EXPECT_NE(find_title(stored(), "Google"), nullptr);
}

TEST_F(SyncBeside, AFileChangedUnderTheRunIsNotOverwritten) {
  prepare();
  AppData other = stored();
  other.events[0].title = "鍵を無視した書き込み";
  fake.add_fault({{"route", "events.list"}, {"status", 0}, {"delayMs", 600}});
  auto running = std::async(std::launch::async, [&] { return run(); });
  wait_for("events.list");
  // Written only after the listing has begun, when the run already holds the older document in
  // memory.
  write_data(other);
  std::string written = read_text(data_file());
  auto result = running.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "DATA_CHANGED:保存直前に予定データが更新されました");
  EXPECT_EQ(read_text(data_file()), written);
  // The run drops its whole result, including the account's own fields: lastSyncAt stays empty
  // although Google answered.
  EXPECT_EQ(stored().settings.google.accounts[0].lastSyncAt, "");
}

bool keyring_available() {
  const char* flag = std::getenv("VELLARIN_KEYRING_TESTS");
  // An unset variable gives a null pointer, and a value other than exactly "1" leaves the test
  // skipped.
  return flag != nullptr && std::string(flag) == "1";
}

// Runs in another process killed while the fake holds a request, and at
// random moments: the data file always reads whole, old or new.
class GoogleSyncEndToEnd : public SyncBeside {};

TEST_F(GoogleSyncEndToEnd, KilledAtAnyMomentLeavesAWholeDocument) {
  if (!keyring_available()) GTEST_SKIP() << "needs the test keyring (scripts/test)";
  auto keyring = make_secret_service_store();
  auto a = account("a");
  AppData data = data_with({a});
  // The token goes into the secret service because a separate process cannot read objects held in
  // this test's memory.
  ASSERT_TRUE(store_refresh_token(*keyring, "a", "rt-a"));
  // With 300 events on each side a run has a lot to send and to merge, and a half-merged file
  // would show a count between 300 and 600.
  for (int i = 0; i < 300; ++i) {
    auto e = local_event("l" + std::to_string(i), "ローカル" + std::to_string(i), "2026-06-01");
    e.syncTargets = {"a"};
    data.events.push_back(e);
  }
  json google = json::array();
  for (int i = 0; i < 300; ++i)
    google.push_back(google_event("g" + std::to_string(i), "G" + std::to_string(i), "2026-05-01"));
  seed_google({a}, {{a.calendarId, google}});
  write_data(data);
  // An empty pending list holds no account back and gives check_whole a state file to parse after
  // each kill.
  ASSERT_TRUE(write_restore_state_file(folder(), {1, {}}, false));
  ::setenv("VELLARIN_GOOGLE_ACCOUNTS_URL", fake.base_url().c_str(), 1);
  ::setenv("VELLARIN_GOOGLE_OAUTH2_URL", fake.base_url().c_str(), 1);
  ::setenv("VELLARIN_GOOGLE_API_URL", fake.base_url().c_str(), 1);

  // Loads through a fresh process, so the file is judged by the application's own loader. A failed
  // assertion leaves only this lambda, and the rounds go on.
  auto check_whole = [&](const std::string& when) {
    auto loaded = testing::run_program(VELLARIN_INVOKE_BIN, {"load_app_data", "{}"});
    ASSERT_EQ(loaded.code, 0) << when << ": " << loaded.out;
    auto answer = json::parse(loaded.out);
    std::size_t n = answer["data"]["events"].size();
    // Old: the 300 local events; new: with the 300 pulled ones.
    EXPECT_TRUE(n == 300 || n == 600) << when << ": " << n;
    EXPECT_TRUE(read_restore_state(read_text(folder() / "google-restore-state.json"))) << when;
  };

  for (const char* route : {"events.list", "events.insert"}) {
    // Without this, a request logged by the previous run could satisfy wait_for before the new
    // process has sent anything.
    fake.clear_log();
    fake.add_fault({{"route", route}, {"status", 0}, {"delayMs", 5000}});
    testing::Program sync(VELLARIN_INVOKE_BIN, {"google_sync_all", "{}"});
    wait_for(route);
    sync.kill();
    // Waits for the killed process to end, so the check does not run beside it.
    sync.wait();
    check_whole(std::string("held at ") + route);
  }
  // The fixed seed repeats the same delays, each from 0 to 399 ms, though the point a run has
  // reached by then still varies.
  std::mt19937 random(20261217);
  for (int round = 0; round < 6; ++round) {
    // The folder is not reset between rounds, so a run starts from whatever the last one left,
    // which may already be the 600 events.
    testing::Program sync(VELLARIN_INVOKE_BIN, {"google_sync_all", "{}"});
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
    sync.kill();
    sync.wait();
    check_whole("round " + std::to_string(round));
  }
  ::unsetenv("VELLARIN_GOOGLE_ACCOUNTS_URL");
  ::unsetenv("VELLARIN_GOOGLE_OAUTH2_URL");
  ::unsetenv("VELLARIN_GOOGLE_API_URL");
  (void)delete_refresh_token(*keyring, "a");
}

}  // namespace
}  // namespace vellarin
