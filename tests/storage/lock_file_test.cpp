/*
 * Checks how the lock guarding a data file is named, taken, waited for and released, for a single
 * file and for a list of folders. The lock lives in a file beside the guarded one, and
 * acquire_data_lock returns either an object that holds it while in scope or an error message.
 * That is why checks that a lock is held stand inside a block and checks that it is free stand
 * after it. Contention comes from a second thread or from a child process that reports when it
 * holds the lock.
 */
#include "storage/lock_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/os_error.h"
#include "platform/paths.h"
#include "common/program.h"
#include "support/storage_sandbox.h"

namespace vellarin {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::lock_is_free;
using testing::TempDir;

// Shared beginning of the message for a lock that is held and for a lock path that cannot be
// opened; the system's error text follows and tells them apart.
const std::string kBusy =
    "ほかの画面が保存中、または保存先を利用できません。少し待ってお試しください: ";

// Only the extension changes, so hyphens in the name stay, and a name without an extension gains
// one.
TEST(LockFilePath, ReplacesOrAddsTheExtension) {
  EXPECT_EQ(lock_file_path("/d/calendar-data.json"), "/d/calendar-data.lock");
  EXPECT_EQ(lock_file_path("/s/03d4fbbbde84652d.json"), "/s/03d4fbbbde84652d.lock");
  EXPECT_EQ(lock_file_path("/s/x-backup-settings.json"), "/s/x-backup-settings.lock");
  EXPECT_EQ(lock_file_path("/d/noextension"), "/d/noextension.lock");
}

TEST(AcquireDataLock, CreatesAnEmptyLockFileAndKeepsIt) {
  TempDir dir;
  // Neither "new" nor "folder" exists yet, so taking the lock has to create them.
  const fs::path guarded = dir.path() / "new" / "folder" / "calendar-data.json";
  {
    auto lock = acquire_data_lock(guarded);
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_FALSE(lock_is_free(dir.path() / "new/folder/calendar-data.lock"));
  }
  EXPECT_TRUE(lock_is_free(dir.path() / "new/folder/calendar-data.lock"));
  // Release leaves the lock file in place and empty, and locking never creates the guarded file
  // itself.
  EXPECT_EQ(fs::file_size(dir.path() / "new/folder/calendar-data.lock"), 0u);
  EXPECT_FALSE(fs::exists(guarded));

  // Content someone else put there is left alone.
  testing::write_text(dir.path() / "new/folder/calendar-data.lock", "abc");
  // The returned lock is a temporary, released at the end of this statement and before the content
  // is read.
  ASSERT_TRUE(acquire_data_lock(guarded));
  EXPECT_EQ(testing::read_text(dir.path() / "new/folder/calendar-data.lock"), "abc");
}

TEST(AcquireDataLock, FailsAtOnceUnlessTheLockIsHeld) {
  TempDir dir;
  // A regular file stands where a folder is needed, so the folder cannot be prepared.
  testing::write_text(dir.path() / "file", "");
  auto no_folder = acquire_data_lock(dir.path() / "file" / "calendar-data.json");
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().starts_with("保存先を準備できません: ")) << no_folder.error();

  // A folder at the lock's own path makes opening it fail with EISDIR, which waiting would not
  // cure.
  fs::create_directories(dir.path() / "calendar-data.lock");
  const auto start = std::chrono::steady_clock::now();
  auto not_a_file = acquire_data_lock(dir.path() / "calendar-data.json");
  ASSERT_FALSE(not_a_file);
  EXPECT_EQ(not_a_file.error(), kBusy + os_error_text(EISDIR));
  // Not retried: nothing near the two seconds of a held lock.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(AcquireDataLock, WaitsForAnotherThreadOfThisProcess) {
  TempDir dir;
  const fs::path guarded = dir.path() / "calendar-data.json";
  auto first = acquire_data_lock(guarded);
  ASSERT_TRUE(first);
  std::atomic<bool> released{false};
  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Set before the release. In the other order the waiting thread could get the lock and still
    // read false.
    released = true;
    first->release();
  });
  auto second = acquire_data_lock(guarded);
  // Does not end the test on failure, because leaving before the join would destroy a running
  // thread and terminate the program.
  EXPECT_TRUE(second) << second.error();
  EXPECT_TRUE(released);
  holder.join();
}

TEST(AcquireDataLock, WaitsForAnotherProcessThenGivesUp) {
  TempDir dir;
  const fs::path guarded = dir.path() / "calendar-data.json";
  struct Case {
    int hold_ms;
    bool succeeds;
  } cases[] = {{1000, true}, {3000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hold_ms);
    ChildProcess holder("lock_holder_main", {guarded.string(), std::to_string(c.hold_ms)});
    ASSERT_TRUE(holder.started());
    // Waiting for this line guarantees that the child already holds the lock when the attempt
    // starts.
    ASSERT_EQ(holder.read_line(), "locked");
    auto lock = acquire_data_lock(guarded);
    if (c.succeeds) {
      EXPECT_TRUE(lock) << lock.error();
    } else {
      ASSERT_FALSE(lock);
      EXPECT_EQ(lock.error(), kBusy + os_error_text(EWOULDBLOCK));
    }
    // The child must be gone before the next case, which uses the same lock file.
    holder.wait();
  }
}

TEST(DedupFolderPaths, DropsNeighboursEqualAsPaths) {
  std::vector<fs::path> list{"/b/cal/calendar-data.json", "/a/calendar-data.json",
                             "/b//cal/calendar-data.json", "/a/calendar-data.json/",
                             "/B/cal/calendar-data.json"};
  // Only neighbours are compared, so equal paths must first be brought together. Doubled and
  // trailing slashes do not count as differences, but letter case does: "/B" stays and sorts
  // before "/a".
  std::stable_sort(list.begin(), list.end(), path_less);
  std::vector<fs::path> expected{"/B/cal/calendar-data.json", "/a/calendar-data.json",
                                 "/b/cal/calendar-data.json"};
  EXPECT_EQ(dedup_folder_paths(list), expected);
}

TEST(LockDataFolders, TakesAllOrNone) {
  TempDir dir;
  // An empty list succeeds with no locks.
  EXPECT_TRUE(lock_data_folders({})->empty());

  const fs::path a = dir.path() / "a" / "calendar-data.json";
  const fs::path b = dir.path() / "b" / "calendar-data.json";
  {
    auto both = lock_data_folders({a, b});
    ASSERT_TRUE(both) << both.error();
    EXPECT_EQ(both->size(), 2u);
    EXPECT_FALSE(lock_is_free(lock_file_path(a)));
    EXPECT_FALSE(lock_is_free(lock_file_path(b)));
  }
  // With the second folder taken, the attempt on both must fail, and the lock on the first must
  // not stay behind.
  auto held = acquire_data_lock(b);
  ASSERT_TRUE(held);
  auto refused = lock_data_folders({a, b});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kBusy + os_error_text(EWOULDBLOCK));
  EXPECT_TRUE(lock_is_free(lock_file_path(a)));
}

}  // namespace
}  // namespace vellarin
