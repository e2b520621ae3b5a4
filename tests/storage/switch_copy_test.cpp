// The inventory of a data folder's own files, the verified copy, the markers,
// and what a switch reads of a folder.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "common/program.h"
#include "storage/folder_inventory.h"
#include "storage/switch/switch_markers.h"
#include "storage/switch/switch_snapshot.h"
#include "switch_fixture.h"

namespace vellarin {
namespace {

using namespace switch_test;

// Checks the steps beneath a switch one at a time on temporary folders. The inventory picks out a
// data folder's own files, the copy moves exactly those into a target and looks at the source
// again, and the markers record that a copy began and finished. The snapshot tests cover reading
// the calendar files and noticing later changes, and the scan decides whether a target counts as
// empty. The inventory refuses links among the own entries, whereas the snapshot follows them. One
// marker test needs a helper process that can filter its own system calls.
constexpr const char* kLinkRefused =
    "移行元にリンクが含まれています。リンク先のデータを個別に確認してください";

// Lists a folder's own files as text, in the order the inventory gives them, so that callers can
// check the sorting too. A refusal is recorded as a failure without ending the test, because the
// function returns a value.
std::vector<std::string> inventory_texts(const fs::path& folder) {
  std::vector<fs::path> list;
  Status listed = inventory_data_folder(folder, {}, list);
  EXPECT_TRUE(listed) << listed.error();
  std::vector<std::string> texts;
  for (const fs::path& path : list) texts.push_back(path.string());
  return texts;
}

// A data folder with every kind of own entry, and entries that must stay behind.
void fill_data_folder(const fs::path& folder) {
  // The first ten names are own files. Those after the inner comment come close without matching:
  // a different letter case, a .txt ending, "version" where a number follows the v, and a lock
  // file inside an own folder. Each file holds its own name, so content that lands under the wrong
  // path shows up in a comparison.
  for (const char* name :
       {"calendar-data.json", "calendar-data.json.tmp", "calendar-data.backup.json",
        "google-restore-state.json", "calendar-data.v3.backup.json",
        "calendar-data.corrupt-1700000000.json", "calendar-data.corrupt-1700000000-1.json",
        "calendar-history/2026/a.json", "calendar-history/b.json", "notification-sounds/custom.wav",
        // left behind: lock files, markers, ID-repair copies, the user's files
        "calendar-data.lock", "calendar-history/calendar-data.lock",
        ".vellarin-migration-complete-1-2", "calendar-data.before-id-repair.ab.json", "notes.txt",
        "Calendar-Data.json", "calendar-data.corrupt-1.txt", "calendar-data.version.json",
        "photos/p.json"}) {
    write_file(folder / name, std::string("bytes of ") + name);
  }
  // An own folder without files: the inventory lists files only, so this one appears neither in
  // its list nor in a copy.
  fs::create_directories(folder / "calendar-history/empty");
}

TEST(SwitchInventory, KeepsOnlyTheOwnFilesSortedByPath) {
  TempFolder folder;
  fill_data_folder(folder.path());
  // An upper-case name separates byte order from an order that ignores case, which would put Z
  // after b.json. Among the files, "corrupt-1700000000-1.json" precedes "corrupt-1700000000.json"
  // because '-' (0x2D) sorts before '.' (0x2E).
  fs::create_directories(folder.path() / "calendar-history/Z");
  write_file(folder.path() / "calendar-history/Z/z.json", "z");

  EXPECT_EQ(
      inventory_texts(folder.path()),
      (std::vector<std::string>{
          "calendar-data.backup.json", "calendar-data.corrupt-1700000000-1.json",
          "calendar-data.corrupt-1700000000.json", "calendar-data.json", "calendar-data.json.tmp",
          "calendar-data.v3.backup.json",
          // component order: "2026" < "Z" < "b.json" by bytes
          "calendar-history/2026/a.json", "calendar-history/Z/z.json", "calendar-history/b.json",
          "google-restore-state.json", "notification-sounds/custom.wav"}));
}

TEST(SwitchInventory, RefusesALinkAmongTheOwnEntriesOnly) {
  TempFolder outside;
  write_file(outside.path() / "custom.wav", "sound");
  // Where a link is placed and whether the inventory must refuse the folder for it. Links outside
  // the own entries, such as photos, do no harm because they are never copied.
  struct Case {
    const char* link;
    bool refused;
  } cases[] = {
      {"notification-sounds", true},
      {"calendar-data.json", true},
      {"calendar-history/deep/x.json", true},
      {"calendar-history/calendar-data.lock", false},  // skipped before it is looked at
      {"photos", false},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    write_file(folder.path() / "calendar-data.json.tmp", "{}");
    // Makes the folders above a nested link, such as calendar-history/deep. For a top-level name
    // the parent is the temporary folder itself and nothing happens.
    fs::create_directories((folder.path() / c.link).parent_path());
    // Each link leads to an existing folder, even where the name is that of a file, so a refusal
    // depends on the entry being a link and not on a broken destination.
    fs::create_symlink(outside.path(), folder.path() / c.link);
    std::vector<fs::path> list;
    Status listed = inventory_data_folder(folder.path(), {}, list);
    if (c.refused) {
      ASSERT_FALSE(listed) << c.link;
      EXPECT_EQ(listed.error(), kLinkRefused);
    } else {
      EXPECT_TRUE(listed) << c.link;
    }
  }
}

TEST(SwitchInventory, MissingFolderNamesTheCause) {
  TempFolder folder;
  std::vector<fs::path> list;
  Status listed = inventory_data_folder(folder.path() / "gone", {}, list);
  ASSERT_FALSE(listed);
  // A fixed prefix followed by the system's own text for the error, here that of a path that
  // doesn't exist.
  EXPECT_EQ(listed.error(), "移行元を確認できません: No such file or directory");
}

TEST(SwitchCopy, CopiesOnlyTheOwnFilesAndLeavesTheSourceAlone) {
  TempFolder source, target;
  fill_data_folder(source.path());
  // A lock file may already be in the target; the copy has to accept it and leave it there.
  write_file(target.path() / "calendar-data.lock", "");
  const auto before = folder_tree(source.path());

  Status copied = copy_and_verify_files(source.path(), target.path());
  ASSERT_TRUE(copied) << copied.error();

  EXPECT_EQ(folder_tree(source.path()), before);
  std::map<std::string, std::string> expected{{"calendar-data.lock", ""}};
  // Builds the expected tree from the inventory: each listed file with its source bytes, plus the
  // folders above it. For calendar-history/2026/a.json the inner loop adds calendar-history/2026,
  // then calendar-history, and stops at the empty path. The empty history folder is therefore
  // expected to be missing.
  for (const std::string& relative : inventory_texts(source.path())) {
    expected[relative] = before.at(relative);
    for (fs::path up = fs::path(relative).parent_path(); !up.empty(); up = up.parent_path()) {
      expected[up.string()] = "<dir>";
    }
  }
  EXPECT_EQ(folder_tree(target.path()), expected);
}

TEST(SwitchCopy, NeverReplacesAFileInTheTarget) {
  TempFolder source, target;
  fill_data_folder(source.path());
  // Takes the name of one file that the copy wants to create. The copy must stop there and leave
  // these bytes as they are, instead of overwriting or skipping the file.
  write_file(target.path() / "calendar-history/b.json", "someone else's");

  Status copied = copy_and_verify_files(source.path(), target.path());
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(),
            "移行先にファイルが追加されたか、書込みできません。上書きせず停止しました");
  EXPECT_EQ(read_file(target.path() / "calendar-history/b.json"), "someone else's");
}

TEST(SwitchCopy, StopsAtAnythingButAFolderWhereTheTargetNeedsOne) {
  TempFolder source, elsewhere;
  fill_data_folder(source.path());
  // The two obstacles give different messages: a link gets the refusal used for an occupied
  // target, a plain file the system's error for creating a folder.
  struct Case {
    bool link;
    std::string message;
  } cases[] = {
      // Never written through, though it leads to a folder.
      {true, "移行先にファイルが追加されたか、書込みできません。上書きせず停止しました"},
      {false, "File exists"},
  };
  for (const Case& c : cases) {
    TempFolder target;
    const fs::path in_the_way = target.path() / "notification-sounds";
    if (c.link) {
      fs::create_symlink(elsewhere.path(), in_the_way);
    } else {
      write_file(in_the_way, "a file");
    }

    Status copied = copy_and_verify_files(source.path(), target.path());
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), c.message);
    // Had the copy followed the link, custom.wav would have landed in this folder.
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    if (!c.link) {
      EXPECT_EQ(read_file(in_the_way), "a file");
    }
  }
}

TEST(SwitchCopy, StopsWhenTheSourceChangesDuringTheCopy) {
  TempFolder source, target;
  fill_data_folder(source.path());
  // Fifty more files on top of the ten make the copy long enough for the writer to add to the
  // history while it runs.
  for (int i = 0; i < 50; ++i) {
    write_file(source.path() / "calendar-history" / ("h" + std::to_string(i) + ".json"), "x");
  }
  // Another writer keeps adding history while the copy runs; every file the
  // copy makes is flushed, so the writer always gets its turn before the
  // second look at the source.
  std::atomic<bool> stop = false;
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      write_file(source.path() / "calendar-history" / ("new" + std::to_string(i) + ".json"), "n");
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  Status copied = copy_and_verify_files(source.path(), target.path());
  // The writer is stopped and joined before any assertion: a failed ASSERT returns at once, and
  // destroying a thread that is still joinable ends the whole program.
  stop = true;
  writer.join();
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "コピー中に移行元が変更されました。保存先を切り替えず停止しました");
}

TEST(SwitchMarkers, PendingThenCompleteKeepTheExactContent) {
  TempFolder target;
  ASSERT_TRUE(create_pending_marker(target.path()));
  EXPECT_EQ(read_file(target.path() / ".vellarin-migration-pending"),
            "Vellarin verified migration v1");

  // Creating the marker is exclusive, so a folder where a copy was already begun can't be claimed
  // a second time.
  Status again = create_pending_marker(target.path());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "コピー開始を記録できません: File exists");

  ASSERT_TRUE(complete_pending_marker(target.path(), "42-1700000000000000000"));
  EXPECT_FALSE(fs::exists(target.path() / ".vellarin-migration-pending"));
  EXPECT_EQ(read_file(target.path() / ".vellarin-migration-complete-42-1700000000000000000"),
            "Vellarin verified migration v1");
  // The text has 30 characters, so this size rules out a trailing line break or terminator.
  EXPECT_EQ(fs::file_size(target.path() / ".vellarin-migration-complete-42-1700000000000000000"),
            30u);

  // Completing turned the pending marker into the complete one, so a second completion finds
  // nothing to rename.
  Status missing = complete_pending_marker(target.path(), "43-1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "コピー完了を記録できません: No such file or directory");
}

TEST(SwitchMarkers, CompleteWhereTheFileSystemKnowsNoRenameFlags) {
  // Network shares and many user-space file systems refuse a rename that
  // asks not to replace; the helper runs as if the target were one of them.
  struct Case {
    bool name_taken;
    std::string answer;
  } cases[] = {
      {false, "completed"},
      {true, "コピー完了を記録できません: File exists"},
  };
  for (const Case& c : cases) {
    TempFolder target;
    const fs::path complete = target.path() / ".vellarin-migration-complete-7-8";
    if (c.name_taken) write_file(complete, "someone else's");
    // The helper creates the pending marker itself, since the test makes none and still expects to
    // find one when completion fails.
    testing::ChildProcess helper("switch_marker_main", {target.path().string(), "7-8"});
    ASSERT_TRUE(helper.started());
    const std::string answer = helper.read_line();
    // Waits for the helper to end before the folder is examined, and before a skip could destroy
    // the object, whose destructor kills a child that hasn't been waited for.
    helper.wait();
    if (answer == "no seccomp") GTEST_SKIP() << "system call filters are not available here";
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(read_file(complete),
              c.name_taken ? "someone else's" : "Vellarin verified migration v1");
    // A failed completion keeps the pending marker, so the copy still counts as unfinished; a
    // successful one removes it.
    EXPECT_EQ(fs::exists(target.path() / ".vellarin-migration-pending"), c.name_taken);
  }
}

TEST(SwitchSnapshot, ReadsTheCandidatesInOrderAndFollowsLinks) {
  TempFolder folder, elsewhere;
  write_file(folder.path() / "calendar-data.json.tmp", "tmp");
  write_file(elsewhere.path() / "real.json", "main");
  fs::create_symlink(elsewhere.path() / "real.json", folder.path() / "calendar-data.json");
  // A link that leads nowhere counts as a missing file: the backup is left out of the snapshot and
  // the read still succeeds.
  fs::create_symlink(elsewhere.path() / "missing.json",
                     folder.path() / "calendar-data.backup.json");

  Result<DataSnapshot> snapshot = read_data_snapshot(folder.path());
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(*snapshot,
            (DataSnapshot{{"calendar-data.json", "main"}, {"calendar-data.json.tmp", "tmp"}}));

  // Anything but a file in a candidate's place is unreadable: a pipe would
  // block the reader for good and a device could feed it without end.
  const fs::path main = folder.path() / "calendar-data.json";
  const std::function<void()> not_files[] = {
      [&] { fs::create_directory(main); },
      [&] { ASSERT_EQ(::mkfifo(main.c_str(), 0600), 0); },
      [&] { fs::create_symlink("/dev/zero", main); },
  };
  for (const auto& put : not_files) {
    // Removes the link or whatever the previous round put there; a link is removed itself, not the
    // file it leads to. The temporary file remains readable throughout, so one bad candidate is
    // enough to fail the whole read.
    fs::remove_all(main);
    put();
    Result<DataSnapshot> unreadable = read_data_snapshot(folder.path());
    ASSERT_FALSE(unreadable) << static_cast<int>(fs::status(main).type());
    EXPECT_EQ(unreadable.error(), "予定データを読み込めません");
  }
}

// Checking that a folder still holds what was read gives the answer (or the
// message) of reading it again and comparing, for files longer than the
// pieces the check reads at a time.
TEST(SwitchSnapshot, TheUnchangedCheckAgreesWithReadingAgain) {
  std::string main(200000, 'x');
  // A repeating alphabet instead of a single letter, so that a shifted copy differs: without its
  // first byte the text begins with 'b' and no position matches. '#' isn't in the alphabet, so
  // change_at alters the content at any position.
  for (std::size_t i = 0; i < main.size(); ++i) main[i] = static_cast<char>('a' + i % 26);
  const auto change_at = [&](std::size_t at) {
    std::string other = main;
    other[at] = '#';
    return other;
  };
  // One change made between reading a folder and checking it. Adding a byte leaves the first
  // 200000 as they were, so only the length gives it away, while changing the last byte keeps the
  // length and needs the comparison to run to the end.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
  } cases[] = {
      {"nothing", [](const fs::path&) {}},
      {"the last byte",
       [&](const fs::path& f) {
         write_file(f / "calendar-data.json", change_at(main.size() - 1));
       }},
      {"a byte past the first piece",
       [&](const fs::path& f) { write_file(f / "calendar-data.json", change_at(70000)); }},
      {"one byte more",
       [&](const fs::path& f) { write_file(f / "calendar-data.json", main + "x"); }},
      {"one byte less",
       [&](const fs::path& f) { write_file(f / "calendar-data.json", main.substr(1)); }},
      {"emptied", [&](const fs::path& f) { write_file(f / "calendar-data.json", ""); }},
      {"a companion gone", [](const fs::path& f) { fs::remove(f / "calendar-data.backup.json"); }},
      {"a temporary file added",
       [](const fs::path& f) { write_file(f / "calendar-data.json.tmp", "t"); }},
      {"the main file gone", [](const fs::path& f) { fs::remove(f / "calendar-data.json"); }},
      {"a folder in its place",
       [](const fs::path& f) {
         fs::remove(f / "calendar-data.json");
         fs::create_directory(f / "calendar-data.json");
       }},
      {"a pipe in the companion's place",
       [](const fs::path& f) {
         // Opening a pipe that has no writer would block, so a check that doesn't look at the file
         // type first would hang here instead of failing.
         fs::remove(f / "calendar-data.backup.json");
         ASSERT_EQ(::mkfifo((f / "calendar-data.backup.json").c_str(), 0600), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    write_file(folder.path() / "calendar-data.json", main);
    write_file(folder.path() / "calendar-data.backup.json", "backup");
    Result<DataSnapshot> before = read_data_snapshot(folder.path());
    ASSERT_TRUE(before);
    c.change(folder.path());
    // The second full read serves as the reference, so the table needs no expected results of its
    // own. Both calls see the folder after the change.
    Result<DataSnapshot> again = read_data_snapshot(folder.path());
    Result<bool> unchanged = data_snapshot_unchanged(folder.path(), *before);
    // Has to be fatal: the lines below take the value or the error of both results on the strength
    // of this one check.
    ASSERT_EQ(unchanged.has_value(), again.has_value());
    if (again) {
      EXPECT_EQ(*unchanged, *again == *before);
    } else {
      EXPECT_EQ(unchanged.error(), again.error());
    }
  }
}

TEST(SwitchScan, EmptyAllowsOnlyTheLockFile) {
  // Entries to create, where a trailing slash means a folder, and whether the scan should still
  // call the target empty. The lock file's name counts only in its exact letter case, and hidden
  // files count as content.
  struct Case {
    std::vector<const char*> entries;
    bool empty;
  } cases[] = {
      {{}, true},
      {{"calendar-data.lock"}, true},
      {{"calendar-data.lock", ".hidden"}, false},
      {{"sub/"}, false},
      {{"Calendar-Data.lock"}, false},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    for (std::string entry : c.entries) {
      // "sub/" loses its slash and becomes a folder named sub. Everything else becomes a file of
      // zero bytes, so the answer depends on which names exist and not on their sizes.
      if (entry.ends_with('/')) {
        fs::create_directory(folder.path() / entry.substr(0, entry.size() - 1));
      } else {
        write_file(folder.path() / entry, "");
      }
    }
    Result<bool> empty = scan_target_folder(folder.path());
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, c.empty);
  }
  TempFolder folder;
  // A folder that doesn't exist is an error and not an empty folder, so a target that vanished
  // can't pass as ready for a copy.
  Result<bool> missing = scan_target_folder(folder.path() / "gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "フォルダーの内容を確認できません");
}

}  // namespace
}  // namespace vellarin
