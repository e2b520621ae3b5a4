// Checking a folder picked as the new data folder.
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "storage/lock_file.h"
#include "storage/switch/switch_inspect.h"
#include "switch_fixture.h"

namespace vellarin {
namespace {

using namespace switch_test;

// The refusal for a folder that holds files but no calendar data, here one with just notes.txt in
// it. The restore test spells out the same text, so a change of wording touches both places.
constexpr const char* kNoUsableData =
    "利用できる予定データが見つかりません。既存ポータブル版はdataフォルダーを指定してください";

// Gives each test its own temporary root with a current data folder of two events and an empty
// "targets" folder for candidates. No storage-location file is written, so the default folder
// counts as the current one until a test writes that file.
class SwitchInspect : public ::testing::Test {
 protected:
  SwitchInspect() {
    // The two events are the source count the preview test expects; counts used for targets differ
    // from it, so a mix-up of source and target shows.
    write_file(source / "calendar-data.json", calendar_json(2));
    fs::create_directories(root.path() / "targets");
  }

  // Takes a string rather than a path so that a relative name, trailing slashes or an embedded NUL
  // reach the check exactly as the test wrote them.
  Result<PendingStorageSwitch> inspect(const std::string& target) {
    return inspect_storage_target(default_dir, location_file, target);
  }
  fs::path target(const std::string& name) { return root.path() / "targets" / name; }

  // Must stay the first member: the paths below are built from it in declaration order, and it is
  // destroyed after them.
  TempFolder root;
  fs::path default_dir = root.path() / "Vellarin/data";
  fs::path location_file = root.path() / "Vellarin/storage-location.json";
  // A copy of the default path, not a view of the setting: it stays the same when a test points
  // the storage-location file at another folder.
  fs::path source = default_dir;
};

// Several targets break more than one rule, so the message returned shows which check ran first.
// The "marked" folder, for example, has both a pending marker and unreadable JSON, and the
// marker's message must win.
TEST_F(SwitchInspect, RefusesTargetsInCheckOrder) {
  fs::create_directories(source / "sub");
  write_file(target("file"), "x");
  fs::create_directories(target("real"));
  write_file(target("marked/.vellarin-migration-pending"), "Vellarin verified migration v1");
  write_file(target("marked/calendar-data.json"), "not json");  // the marker is checked first
  // The link has a different name from the current folder, so it is recognised as the same folder
  // only if links are resolved before the comparison.
  fs::create_symlink(source, target("alias"));
  write_file(target("user-files/notes.txt"), "mine");
  write_file(target("v6/calendar-data.json"), calendar_json(1, 6));
  // The backup is in a supported version, yet the folder is still refused. A main file of an
  // unsupported version must not be passed over in favour of the backup, unlike the broken main
  // file in the preview test.
  write_file(target("v6/calendar-data.backup.json"), calendar_json(1, 5));
  write_file(target("v0/calendar-data.json"), calendar_json(1, 0));
  write_file(target("unreadable/calendar-data.json"), calendar_json(1));
  // Takes away the owner's read permission too. The clean-up can still delete the file, because
  // deleting depends on the permissions of the folder around it.
  fs::permissions(target("unreadable/calendar-data.json"), fs::perms::none);

  struct Case {
    std::string target;
    std::string message;
  } cases[] = {
      {"relative/cal", "保存先はドライブ名から始まる絶対パスで指定してください"},
      {"", "保存先はドライブ名から始まる絶対パスで指定してください"},
      {target("missing").string(),
       "指定したフォルダーが見つかりません。先に空のフォルダーを作成するか、既存のdataフォルダーを"
       "指定"
       "してください"},
      {target("real").string() + std::string(1, '\0') + "/missing",  // not cut short at the NUL
       "指定したフォルダーが見つかりません。先に空のフォルダーを作成するか、既存のdataフォルダーを"
       "指定"
       "してください"},
      {target("file").string(), "フォルダーを指定してください"},
      {target("marked").string(),
       "このフォルダーにはコピー途中のデータがあります。元の保存先を保全し、別の空フォルダーでやり"
       "直"
       "してください"},
      {source.string(), "現在の保存先と同じフォルダーです"},
      {source.string() + "//", "現在の保存先と同じフォルダーです"},
      {target("alias").string(), "現在の保存先と同じフォルダーです"},
      {(source / "sub").string(), "現在の保存先の親・子フォルダーは指定できません"},
      {source.parent_path().string(), "現在の保存先の親・子フォルダーは指定できません"},
      {target("user-files").string(), kNoUsableData},
      {target("v6").string(), "この予定データの保存形式には対応していません"},
      {target("v0").string(), "この予定データの保存形式には対応していません"},
  };
  for (const Case& c : cases) {
    // The ASSERT ends the test at the first target that is wrongly accepted, so error() is read
    // only from a refusal. The target is printed because the cases share this one check.
    Result<PendingStorageSwitch> inspected = inspect(c.target);
    ASSERT_FALSE(inspected) << c.target;
    EXPECT_EQ(inspected.error(), c.message) << c.target;
  }
  if (::geteuid() != 0) {  // root reads any file
    Result<PendingStorageSwitch> inspected = inspect(target("unreadable").string());
    ASSERT_FALSE(inspected);
    EXPECT_EQ(inspected.error(), "予定データを読み込めません");
  }
  // A refused inspection changes nothing but may leave lock files behind.
  EXPECT_FALSE(fs::exists(location_file));
}

// An accepted target has either no calendar data, shown as an absent count, or data whose events
// are counted. An absent count is not the same as zero events.
TEST_F(SwitchInspect, PreviewsEmptyAndDataHoldingTargets) {
  fs::create_directories(target("empty"));
  // A lock file alone does not make a folder count as used, whereas notes.txt in the refusal test
  // does.
  write_file(target("lock-only/calendar-data.lock"), "");
  // The main file is cut off after one brace, so the count of 3 can come only from the backup.
  // That backup is in version 3, which shows that an older format is accepted as well.
  write_file(target("backup-only/calendar-data.json"), "{");
  write_file(target("backup-only/calendar-data.backup.json"), calendar_json(3, 3));
  // The path begins with the same characters as the current folder, "Vellarin/data". A parent or
  // child check that compared plain text would refuse it as lying inside; comparing whole path
  // parts lets it through.
  fs::create_directories(root.path() / "Vellarin/data2");  // beside the current folder

  struct Case {
    fs::path target;
    std::optional<std::size_t> target_events;
  } cases[] = {
      {target("empty"), std::nullopt},
      {target("lock-only"), std::nullopt},
      {target("backup-only"), 3},
      {root.path() / "Vellarin/data2", std::nullopt},
  };
  for (const Case& c : cases) {
    // The added slash checks that the result is the plain canonical path, however the folder was
    // typed.
    Result<PendingStorageSwitch> inspected = inspect(c.target.string() + "/");
    ASSERT_TRUE(inspected) << c.target << ": " << inspected.error();
    EXPECT_EQ(inspected->target_dir, fs::canonical(c.target));
    EXPECT_EQ(inspected->source_dir, fs::canonical(source));
    StorageSwitchPreview preview = build_storage_preview(*inspected);
    EXPECT_EQ(preview.source_event_count, 2u);
    EXPECT_EQ(preview.target_event_count, c.target_events) << c.target;
    EXPECT_EQ(preview.token, inspected->token);
  }
}

// The configured folder holds 4 events and the default folder 2, so the source count tells which
// of them was read.
TEST_F(SwitchInspect, UsesTheConfiguredFolderAsSource) {
  const fs::path configured = root.path() / "synced/cal";
  write_file(configured / "calendar-data.json", calendar_json(4));
  write_location_file(location_file, configured);
  fs::create_directories(target("new"));

  Result<PendingStorageSwitch> inspected = inspect(target("new").string());
  ASSERT_TRUE(inspected) << inspected.error();
  EXPECT_EQ(inspected->source_dir, configured);
  EXPECT_EQ(build_storage_preview(*inspected).source_event_count, 4u);

  Result<PendingStorageSwitch> same = inspect(configured.string());
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error(), "現在の保存先と同じフォルダーです");
  // The default folder is no longer the current one, so it may be chosen.
  EXPECT_TRUE(inspect(source.string()));
}

// A damaged or absent source must not keep the user from previewing a new folder. The inspection
// succeeds, but without a snapshot, and the source count is left out instead of being shown as
// zero.
TEST_F(SwitchInspect, SourceThatCannotBeReadCleanlyStillPreviews) {
  fs::create_directories(target("new"));
  struct Case {
    const char* what;
    // Runs inside the loop, after the source has been rebuilt, not when the table is set up.
    std::function<void()> arrange;
  } cases[] = {
      {"missing", [&] { fs::remove_all(source); }},
      {"no data",
       [&] {
         // Leaves a folder that exists and is not empty but has no calendar data, as distinct from
         // the "missing" case.
         fs::remove(source / "calendar-data.json");
         write_file(source / "notes.txt", "x");
       }},
      {"broken", [&] { write_file(source / "calendar-data.json", "{"); }},
      {"unfinished copy", [&] { write_file(source / ".vellarin-migration-pending", ""); }},
  };
  for (const Case& c : cases) {
    // Rebuilds a good source before the case damages it, so no case inherits the damage of the one
    // before. In "unfinished copy" the two events stay readable, and the marker alone withholds
    // the snapshot.
    fs::remove_all(source);
    fs::create_directories(source);
    write_file(source / "calendar-data.json", calendar_json(2));
    c.arrange();
    Result<PendingStorageSwitch> inspected = inspect(target("new").string());
    ASSERT_TRUE(inspected) << c.what << ": " << inspected.error();
    EXPECT_FALSE(inspected->source_snapshot) << c.what;
    EXPECT_EQ(build_storage_preview(*inspected).source_event_count, std::nullopt);
  }
}

TEST_F(SwitchInspect, SourceLockedElsewhereGivesNoSnapshot) {
  fs::create_directories(target("new"));
  // Stays in scope until the end of the test, so the lock is still held while the other thread
  // inspects.
  Result<LockFile> held = acquire_data_lock(source / "calendar-data.json");
  ASSERT_TRUE(held);
  Result<PendingStorageSwitch> inspected;
  // flock excludes another thread of this process like another process.
  std::thread other([&] { inspected = inspect(target("new").string()); });
  // The thread writes to inspected without any locking, so the result may be read only after the
  // join.
  other.join();
  ASSERT_TRUE(inspected) << inspected.error();
  EXPECT_FALSE(inspected->source_snapshot);
}

// Compares the exact text, because parsing the JSON first would hide a change in key order. An
// absent count must appear as null rather than drop its key.
TEST(SwitchPreviewJson, KeysInOrderWithNullCounts) {
  EXPECT_EQ(storage_switch_preview_json({"1-2", "/a", "/b", 3, std::nullopt}),
            R"({"token":"1-2","sourceDirectory":"/a","targetDirectory":"/b",)"
            R"("sourceEventCount":3,"targetEventCount":null})");
  // A token is the process id, a dash and nineteen digits that do not start with zero. In process
  // 4321 it would start with "4321-".
  const std::string token = make_switch_token();
  EXPECT_TRUE(std::regex_match(token, std::regex(std::to_string(::getpid()) + "-[1-9][0-9]{18}")))
      << token;
}

}  // namespace
}  // namespace vellarin
