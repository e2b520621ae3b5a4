// The restore's target check and its switch to the restored folder.
#include <gtest/gtest.h>

#include "storage/data_location.h"
#include "storage/switch/restore_target.h"
#include "support/storage_sandbox.h"
#include "switch_fixture.h"

namespace vellarin {
namespace {

using namespace switch_test;

// Sets up a current data folder with two events and an empty folder to restore into. The tests
// follow the order of a restore: check the target while it is empty, write the restored file, then
// switch.
class SwitchRestore : public ::testing::Test {
 protected:
  SwitchRestore() {
    write_file(current / "calendar-data.json", calendar_json(2));
    fs::create_directories(target);
  }

  Result<RestoreTarget> validate(const fs::path& folder) {
    return validate_restore_target(sandbox.default_dir(), sandbox.location_file(), folder.string());
  }
  // With the restored file as the restore last read it, as the restore
  // hands it over.
  Result<DataWithDirectory> switch_to(const fs::path& source, const AppData& expected) {
    // Stands for the four-event file the restore has just read back. The switch can compare it
    // with what is on disk, so a test that wants the switch to succeed must leave exactly this
    // text in the target.
    const ReadAppData as_read{calendar_json(4), calendar(4)};
    return switch_to_restored_folder(sandbox.default_dir(), sandbox.location_file(),
                                     fs::canonical(target), source, expected, &as_read);
  }

  // Declared before the two paths because their initialisers use it.
  testing::StorageSandbox sandbox;
  fs::path current = sandbox.default_dir();
  fs::path target = sandbox.root() / "restored";
};

// Unlike a normal switch, a restore does not accept a folder that already holds calendar data. The
// first two cases keep the messages apart: foreign files give "no usable data", while existing
// calendar data gives the request for an empty folder.
TEST_F(SwitchRestore, TargetMustBeAnEmptyFolderAwayFromTheDataFolder) {
  fs::create_directories(current / "sub");
  write_file(sandbox.root() / "files-only/notes.txt", "x");
  write_file(sandbox.root() / "with-data/calendar-data.json", calendar_json(1));
  struct Case {
    fs::path folder;
    std::string message;
  } cases[] = {
      {sandbox.root() / "files-only",
       "利用できる予定データが見つかりません。既存ポータブル版はdataフォルダーを指定してください"},
      {sandbox.root() / "with-data", "復元先には空のフォルダーを指定してください"},
      {current, "現在の保存先と同じフォルダーです"},
      {current / "sub", "現在の保存先の親・子フォルダーは指定できません"},
      {current.parent_path(), "現在の保存先の親・子フォルダーは指定できません"},
  };
  for (const Case& c : cases) {
    Result<RestoreTarget> checked = validate(c.folder);
    ASSERT_FALSE(checked) << c.folder;
    EXPECT_EQ(checked.error(), c.message) << c.folder;
  }

  // A leftover lock file does not count as content, so the target still passes as empty.
  write_file(target / "calendar-data.lock", "");
  Result<RestoreTarget> checked = validate(target);
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(checked->target_dir, fs::canonical(target));
  EXPECT_EQ(checked->source_dir, fs::canonical(current));
}

// Whatever the current folder holds: a switch that leaves it alone only
// needs it unchanged until then.
TEST_F(SwitchRestore, SwitchesToTheRestoredFolder) {
  // The second value is JSON cut off in the middle. A broken current folder must not block the
  // switch, since that may be the very reason for restoring.
  for (const std::string& current_data : {calendar_json(2), std::string("{\"vers")}) {
    fs::remove_all(target);
    fs::create_directories(target);
    // The first pass leaves this file naming the restored folder. If it stayed, the second pass
    // would take that folder as the current one and refuse it as its own target.
    fs::remove(sandbox.location_file());
    write_file(current / "calendar-data.json", current_data);
    // Has to come before the restored file is written, because a target that already has calendar
    // data is refused.
    Result<RestoreTarget> checked = validate(target);
    ASSERT_TRUE(checked);
    const AppData restored = calendar(4);
    write_file(target / "calendar-data.json", calendar_json(4));
    // Taken after the check, so the comparison below covers what the switch itself does to the
    // current folder.
    const auto current_before = folder_tree(current);

    Result<DataWithDirectory> switched = switch_to(checked->source_dir, restored);
    ASSERT_TRUE(switched) << switched.error();
    EXPECT_EQ(switched->directory, fs::canonical(target).string());
    EXPECT_EQ(switched->data, restored);
    EXPECT_EQ(parse_storage_location_file(sandbox.location_file())->data_directory,
              fs::canonical(target).string());
    EXPECT_EQ(folder_tree(current), current_before);
    for (const auto& entry : fs::directory_iterator(target)) {
      // No files are copied between the folders here, so neither a pending nor a complete marker
      // may be left; the common prefix covers both. A "copyCurrent" switch does leave its complete
      // marker.
      EXPECT_FALSE(entry.path().filename().string().starts_with(".vellarin-migration"));
    }
  }
}

// Each case changes one thing between the check and the switch. The switch must then stop with the
// message for that change and leave the restored data and the storage-location file as they were.
TEST_F(SwitchRestore, KeepsTheRestoredFolderWhenSomethingMovedMeanwhile) {
  const fs::path elsewhere = sandbox.root() / "elsewhere";
  write_file(elsewhere / "calendar-data.json", calendar_json(1));
  struct Case {
    const char* what;
    // Runs after the restored file is written, so "data changed" replaces the four events with
    // five and no longer matches what the restore read.
    std::function<void()> meanwhile;
    std::string message;
  } cases[] = {
      {"data changed", [&] { write_file(target / "calendar-data.json", calendar_json(5)); },
       "復元直後に保存先の内容が変更されました。データを保全し、切替を停止しました"},
      {"data folder switched",
       [&] { write_file(sandbox.location_file(), testing::location_json(elsewhere.string())); },
       "復元中に保存先が変わりました。復元したデータは残し、切替を停止しました"},
      {"copy unfinished", [&] { write_file(target / ".vellarin-migration-pending", ""); },
       "このフォルダーにはコピー途中のデータがあります。元の保存先を保全し、別の空フォルダーでやり"
       "直してください"},
  };
  for (const Case& c : cases) {
    // Gives every case an empty target and the default folder as current, undoing the marker, data
    // or location file of the case before.
    fs::remove_all(target);
    fs::create_directories(target);
    fs::remove(sandbox.location_file());
    Result<RestoreTarget> checked = validate(target);
    ASSERT_TRUE(checked) << c.what;
    write_file(target / "calendar-data.json", calendar_json(4));
    c.meanwhile();
    const auto target_before = folder_tree(target);
    // A missing file reads as an empty string, so in the cases without a location file this also
    // shows that the failed switch wrote no location.
    const std::string location_before = read_file(sandbox.location_file());

    Result<DataWithDirectory> switched = switch_to(checked->source_dir, calendar(4));
    ASSERT_FALSE(switched) << c.what;
    EXPECT_EQ(switched.error(), c.message) << c.what;
    auto target_after = folder_tree(target);
    // The lock file is the one addition a stopped switch may make. Erasing it does nothing if it
    // was not created.
    target_after.erase("calendar-data.lock");
    EXPECT_EQ(target_after, target_before) << c.what;
    EXPECT_EQ(read_file(sandbox.location_file()), location_before) << c.what;
  }
}

}  // namespace
}  // namespace vellarin
