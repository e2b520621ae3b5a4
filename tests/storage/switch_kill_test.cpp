// A "copyCurrent" switch killed at random moments: the storage-location file
// always names the old folder or a complete copy, and the old folder never
// changes.
#include <chrono>
#include <iostream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "storage/data_location.h"
#include "storage/folder_inventory.h"
#include "common/program.h"
#include "support/storage_sandbox.h"
#include "switch_fixture.h"

namespace vellarin {
namespace {

using namespace switch_test;
using Clock = std::chrono::steady_clock;

// Lists the calendar's own files as paths relative to the folder, so two folders can be compared.
// The first folder has no switch marker and a copy of it has one, so their lists match only if
// markers are left out.
std::vector<fs::path> own_files(const fs::path& folder) {
  std::vector<fs::path> list;
  EXPECT_TRUE(inventory_data_folder(folder, {}, list));
  return list;
}

// Each round starts a child that switches to a fresh target, and all but the first are killed
// after a random delay. Afterwards the storage-location file decides what must hold: if it names
// the target, the copy has to be complete; if not, the old folder is still in use.
TEST(SwitchKill, InterruptedCopyNeverLeavesAHalfSwitch) {
  testing::StorageSandbox sandbox;
  const fs::path first = sandbox.default_dir();
  write_file(first / "calendar-data.json", calendar_json(300));
  write_file(first / "calendar-data.backup.json", calendar_json(299));
  // Many small files lengthen the copy and give a kill more places to land between two files.
  for (int i = 0; i < 40; ++i) {
    write_file(first / "calendar-history" / ("h" + std::to_string(i) + ".json"), calendar_json(5));
  }
  write_file(first / "notification-sounds/custom.mid", "MThd and more");
  write_file(first / "calendar-data.lock", "");  // the one file a switch may add to its source

  // With no storage-location file the default folder is in use. A file that does not parse is
  // reported and gives an empty path, which then fails the comparison with the target as well.
  const auto configured = [&]() -> fs::path {
    if (!fs::exists(sandbox.location_file())) return first;
    Result<StorageLocation> location = parse_storage_location_file(sandbox.location_file());
    EXPECT_TRUE(location) << "the storage-location file must always parse";
    return location ? fs::path(location->data_directory) : fs::path();
  };

  // The fixed seed repeats the random sequence, but the delays also scale with the measured run,
  // so the kill moments still vary.
  std::mt19937 random(12345);
  fs::path current = first;
  Clock::duration full_run{};
  int switched = 0, interrupted = 0;
  const auto started = Clock::now();
  for (int round = 0; round < 60 && Clock::now() - started < std::chrono::seconds(12); ++round) {
    const fs::path target = sandbox.root() / "targets" / std::to_string(round);
    fs::create_directories(target);
    const auto current_before = folder_tree(current);

    const auto spawned = Clock::now();
    testing::ChildProcess child("switch_apply_main", {target.string()});
    ASSERT_TRUE(child.started());
    if (round == 0) {
      // An undisturbed run sets the window the later kills fall into.
      EXPECT_EQ(child.read_line(), "switched");
      child.wait();
      full_run = Clock::now() - spawned;
    } else {
      // Ranges from zero to 110 percent of the undisturbed run: with a run of 200 ms, from 0 to
      // 220 ms. The part beyond the full run lets some children finish before the kill.
      std::uniform_int_distribution<long> delay(
          0, std::chrono::duration_cast<std::chrono::microseconds>(full_run).count() * 11 / 10);
      std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
      child.kill();
      // The child must be gone before the folders are read, or it could still be changing them.
      child.wait();
    }

    EXPECT_EQ(folder_tree(current), current_before) << "round " << round;
    const fs::path named = configured();
    // The partly filled target is left as it is; the next round uses a new folder.
    if (named == current) {
      ++interrupted;
      continue;
    }
    ASSERT_EQ(named, fs::canonical(target)) << "round " << round;
    ++switched;
    EXPECT_FALSE(fs::exists(target / ".vellarin-migration-pending"));
    bool complete_marker = false;
    for (const auto& entry : fs::directory_iterator(target)) {
      if (entry.path().filename().string().starts_with(".vellarin-migration-complete-")) {
        complete_marker = read_file(entry.path()) == "Vellarin verified migration v1";
      }
    }
    EXPECT_TRUE(complete_marker) << "round " << round;
    ASSERT_EQ(own_files(target), own_files(current)) << "round " << round;
    for (const fs::path& relative : own_files(current)) {
      EXPECT_EQ(read_file(target / relative), read_file(current / relative)) << relative;
    }
    // Later rounds copy from the folder just switched to, so a copy must itself serve as a good
    // source.
    current = named;
  }
  std::cout << "switched " << switched << ", interrupted " << interrupted << " (full run "
            << std::chrono::duration_cast<std::chrono::milliseconds>(full_run).count() << " ms)\n";
  // Without at least one interrupted switch, the run would have shown nothing about kills.
  EXPECT_GT(interrupted, 0);
}

}  // namespace
}  // namespace vellarin
