// Restores and automatic backups killed at random moments: the data folder in
// use never changes, the storage-location file names it or a complete
// restore, every archive left in the backup folder is whole, and the next
// automatic backup removes the temporary archive a killed one left.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include "backup/auto_backup.h"
#include "backup/restore.h"
#include "backup/zip_reader.h"
#include "backup/zip_writer.h"
#include "platform/paths.h"
#include "storage/data_location.h"
#include "storage/load_app_data.h"
#include "support/backup_fixture.h"
#include "support/fake_clock.h"

namespace vellarin {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::pretty;
using testing::read_text;
using testing::sample_data;
using testing::StorageSandbox;
using testing::write_text;

// Every file below the folder with its content, lock files aside.
std::map<std::string, std::string> contents(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& name : testing::listing(folder)) {
    if (fs::is_regular_file(folder / name) && !name.ends_with(".lock"))
      files[name] = read_text(folder / name);
  }
  return files;
}

// Sound bytes that do not compress to nothing.
std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Runs the helper once undisturbed, then kills it after a random part of
// that time (a little beyond, so some rounds finish), calling `check`
// after each round.
template <class Start, class Check>
void kill_rounds(int rounds, Start start, Check check) {
  std::mt19937 random(4242);
  Clock::duration full_run{};
  const auto began = Clock::now();
  int killed = 0;
  // At least a dozen rounds, more while time allows (sanitizer builds are
  // several times slower).
  for (int round = 0;
       round < rounds && (round < 12 || Clock::now() - began < std::chrono::seconds(15)); ++round) {
    const auto spawned = Clock::now();
    auto child = start(round);
    ASSERT_TRUE(child->started());
    if (round == 0) {
      std::string line = child->read_line();
      EXPECT_EQ(child->wait(), 0) << line;
      full_run = Clock::now() - spawned;
    } else {
      std::uniform_int_distribution<long> delay(
          0, std::chrono::duration_cast<std::chrono::microseconds>(full_run).count() * 11 / 10);
      std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
      child->kill();
      child->wait();
      ++killed;
    }
    check(round);
    if (::testing::Test::HasFatalFailure()) return;
  }
  std::cout << killed << " rounds killed (full run "
            << std::chrono::duration_cast<std::chrono::milliseconds>(full_run).count() << " ms)\n";
  EXPECT_GT(killed, 5);
}

TEST(BackupKill, AnInterruptedRestoreNeverSwitchesToAnIncompleteFolder) {
  StorageSandbox sandbox;
  const fs::path first = sandbox.default_dir();
  write_text(first / "calendar-data.json", pretty(sample_data()));
  for (unsigned i = 0; i < 3; ++i)
    write_text(first / "notification-sounds" / ("s" + std::to_string(i) + ".wav"),
               noise(1 << 20, i));
  const fs::path archive = sandbox.root() / "b.zip";
  ASSERT_TRUE(write_backup_zip(first, archive.string()));
  const auto archived = contents(first);

  fs::path current = first;
  std::map<std::string, std::string> before;
  int switched = 0;
  kill_rounds(
      40,
      [&](int round) {
        before = contents(current);
        const fs::path target = sandbox.root() / "targets" / std::to_string(round);
        fs::create_directories(target);
        return std::make_unique<testing::ChildProcess>(
            "restore_apply_main", std::vector<std::string>{archive.string(), target.string()});
      },
      [&](int round) {
        const fs::path target = fs::canonical(sandbox.root() / "targets" / std::to_string(round));
        EXPECT_EQ(contents(current), before) << "round " << round;
        auto location = read_storage_location(sandbox.default_dir(), sandbox.location_file());
        ASSERT_TRUE(location) << location.error();
        if (fs::exists(target / ".vellarin-migration-pending")) {
          auto again = preview_backup_restore_body(archive.string(), target.string());
          ASSERT_FALSE(again);
        }
        if (same_path(*location, current)) return;
        ASSERT_TRUE(same_path(*location, target)) << "round " << round;
        bool completed = false;
        for (const auto& name : testing::listing(target))
          completed |= name.starts_with(".vellarin-migration-complete-restore-");
        EXPECT_TRUE(completed) << "round " << round;
        auto restored = load_app_data_file(target / "calendar-data.json");
        ASSERT_TRUE(restored) << restored.error();
        EXPECT_EQ(restored->events, sample_data().events);
        EXPECT_EQ(read_text(target / "notification-sounds" / "s2.wav"),
                  archived.at("notification-sounds/s2.wav"));
        current = target;
        ++switched;
      });
  EXPECT_GT(switched, 0);
}

TEST(BackupKill, AnInterruptedAutomaticBackupLeavesOnlyWholeArchives) {
  StorageSandbox sandbox;
  write_text(sandbox.default_dir() / "calendar-data.json", pretty(sample_data()));
  write_text(sandbox.default_dir() / "notification-sounds" / "s.wav", noise(2 << 20, 7));
  const fs::path backups = sandbox.root() / "backups";
  fs::create_directories(backups);
  ASSERT_TRUE(configure_auto_backup_body(true, backups.string(), "daily", 2));
  const fs::path settings = auto_backup_settings_path().value();
  const auto data_before = contents(sandbox.default_dir());
  const bool had_location = fs::exists(sandbox.location_file());

  kill_rounds(
      40,
      [&](int round) {
        // Every other round begins a new series: the folder, typed another
        // way while off, counts as changed.
        if (round % 2 == 1) {
          EXPECT_TRUE(configure_auto_backup_body(false, backups.string() + "/", "daily", 2));
          EXPECT_TRUE(configure_auto_backup_body(true, backups.string(), "daily", 2));
          EXPECT_EQ(load_auto_backup(settings)->series, "");
        }
        return std::make_unique<testing::ChildProcess>(
            "auto_backup_run_main", std::vector<std::string>{std::to_string(2 * round)});
      },
      [&](int round) {
        EXPECT_EQ(contents(sandbox.default_dir()), data_before) << "round " << round;
        EXPECT_EQ(fs::exists(sandbox.location_file()), had_location);
        auto record = load_auto_backup(settings);
        ASSERT_TRUE(record) << record.error();
        for (const auto& name : testing::listing(backups)) {
          if (name.ends_with(".tmp")) continue;  // a killed writer's temporary archive
          EXPECT_TRUE(read_backup_zip(backups / name)) << name << " round " << round;
        }
        for (const OwnedBackup& owned : record->owned) {
          if (fs::exists(backups / owned.name)) {
            EXPECT_TRUE(file_has_sha256(backups / owned.name, owned.sha256)) << owned.name;
          }
        }
        // The next call, a day later, succeeds.
        testing::FakeClock next(
            std::chrono::year_month_day{std::chrono::sys_days{std::chrono::year{2026} / 12 / 17} +
                                        std::chrono::days{2 * round + 1}});
        AutoBackupRunOptions options;
        options.clock = &next.clock();
        auto run = run_due_backup_body(options);
        ASSERT_TRUE(run) << run.error();
        EXPECT_TRUE(*run);
        // That run cleared what the killed one left of its temporary archive.
        for (const auto& name : testing::listing(backups))
          EXPECT_FALSE(name.ends_with(".tmp")) << name << " round " << round;
      });
}

}  // namespace
}  // namespace vellarin
