/*
 * Checks the frame in which storage operations run. run_guarded finds and verifies the data
 * folder, holds one lock beside the settings file and another inside the data folder, and passes
 * the canonical folder to a body; the other guarded functions add their own arguments to that. The
 * tests look at the lock files from within the body and again after it ends, whether by value,
 * failure or exception. The last two cover the in-process mutex, which refuses further work once a
 * body has thrown.
 */
#include "storage/guarded.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "storage/storage_lock.h"
#include "support/storage_sandbox.h"

namespace vellarin {
namespace {

namespace fs = std::filesystem;
using testing::location_json;
using testing::lock_is_free;
using testing::StorageSandbox;
using testing::write_text;

TEST(GuardedFrame, FirstStartCreatesTheDefaultFolderAndLocks) {
  StorageSandbox sandbox;
  const fs::path location_lock = sandbox.location_file().parent_path() / "storage-location.lock";
  const fs::path data_lock = sandbox.default_dir() / "calendar-data.lock";
  // The body hands back the folder it was given, so the checks after the call can see which one
  // was chosen while both locks were held.
  auto answer = run_guarded([&](const fs::path& dir) -> Result<fs::path> {
    EXPECT_FALSE(lock_is_free(location_lock));
    EXPECT_FALSE(lock_is_free(data_lock));
    return dir;
  });
  ASSERT_TRUE(answer) << answer.error();
  // fs::canonical throws for a missing path, so this line also relies on the folder having been
  // created by the run.
  EXPECT_EQ(*answer, fs::canonical(sandbox.default_dir()));
  // Falling back to the default folder is not recorded; the settings file stays absent.
  EXPECT_FALSE(fs::exists(sandbox.location_file()));
  EXPECT_TRUE(lock_is_free(location_lock));
  EXPECT_TRUE(lock_is_free(data_lock));
}

TEST(GuardedFrame, BodyGetsTheCanonicalConfiguredFolder) {
  StorageSandbox sandbox;
  fs::create_directories(sandbox.root() / "real");
  write_text(sandbox.root() / "real" / "calendar-data.json", "{}");
  fs::create_directory_symlink(sandbox.root() / "real", sandbox.root() / "link");
  write_text(sandbox.location_file(), location_json((sandbox.root() / "link").string()));
  auto answer = run_guarded([](const fs::path& dir) -> Result<fs::path> { return dir; });
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, fs::canonical(sandbox.root() / "real"));
  // The lock file is made in the link's target and stays on disk after release. That it exists
  // says nothing about whether the lock is held.
  EXPECT_TRUE(fs::exists(sandbox.root() / "real" / "calendar-data.lock"));
  EXPECT_FALSE(fs::exists(sandbox.default_dir()));
}

TEST(GuardedFrame, ReleasesEverythingOnEveryOutcome) {
  StorageSandbox sandbox;
  const fs::path location_lock = sandbox.location_file().parent_path() / "storage-location.lock";
  const fs::path data_lock = sandbox.default_dir() / "calendar-data.lock";

  // A failure returned by the body comes back unchanged, and both locks are let go.
  auto failed = run_guarded([](const fs::path&) -> Status { return fail("本体の失敗"); });
  EXPECT_EQ(failed.error(), "本体の失敗");
  EXPECT_TRUE(lock_is_free(location_lock));
  EXPECT_TRUE(lock_is_free(data_lock));

  // An exception is not turned into a failure message; it passes through to the caller, with the
  // locks released on the way out.
  EXPECT_THROW(run_guarded([](const fs::path&) -> Status { throw std::runtime_error("fault"); }),
               std::runtime_error);
  EXPECT_TRUE(lock_is_free(location_lock));
  EXPECT_TRUE(lock_is_free(data_lock));

  // A configured folder that fails verification: no data lock anywhere.
  fs::remove_all(sandbox.default_dir());
  write_text(sandbox.location_file(), location_json((sandbox.root() / "missing").string()));
  // Verification fails before the body is reached, so running it at all is reported as a test
  // failure.
  auto refused = run_guarded([](const fs::path&) -> Status {
    ADD_FAILURE() << "body ran";
    return {};
  });
  EXPECT_TRUE(refused.error().starts_with("指定した保存先を利用できません")) << refused.error();
  EXPECT_TRUE(lock_is_free(location_lock));
  EXPECT_FALSE(fs::exists(sandbox.root() / "missing"));
  // The default folder was removed above because the earlier runs had created it. Still being
  // absent shows that a refused run does not fall back to it.
  EXPECT_FALSE(fs::exists(sandbox.default_dir()));
}

TEST(GuardedFrame, InstancesPassTheirArgumentsToTheBody) {
  StorageSandbox sandbox;
  // The folder has to exist before fs::canonical can resolve it, so it is created here ahead of
  // the first guarded call.
  const fs::path expected_dir = [&] {
    fs::create_directories(sandbox.default_dir());
    return fs::canonical(sandbox.default_dir());
  }();

  // The destination is only passed along and echoed back; nothing is written there, so the path
  // need not exist.
  auto exported = guarded_export_backup("/backups/b.zip",
                                        [&](const fs::path& dir, const fs::path& destination) {
                                          EXPECT_EQ(dir, expected_dir);
                                          return Result<std::string>(destination.string());
                                        });
  EXPECT_EQ(*exported, "/backups/b.zip");

  const std::uint8_t bytes[] = {1, 2, 3};
  auto saved = guarded_save_custom_sound(
      "a.wav", bytes,
      [&](const fs::path& dir, std::string_view name, std::span<const std::uint8_t> data) {
        EXPECT_EQ(dir, expected_dir);
        // Joins the name and the byte count, so "a.wav" with three bytes gives "a.wav:3" and one
        // comparison covers both arguments.
        return Result<std::string>(std::string(name) + ":" + std::to_string(data.size()));
      });
  EXPECT_EQ(*saved, "a.wav:3");

  auto synced = guarded_google_sync([&](const fs::path& dir) { return Result<fs::path>(dir); });
  EXPECT_EQ(*synced, expected_dir);
  // A plain number serves as the settings, which is enough to show that the value reaches the body
  // and its result comes back.
  auto backed_up = guarded_run_auto_backup(
      7, [&](const fs::path&, int settings) { return Result<int>(settings); });
  EXPECT_EQ(*backed_up, 7);
}

TEST(GuardedLoadCustomSound, ReadsAndChecksTheStoredSound) {
  StorageSandbox sandbox;
  // The explicit length keeps the NUL bytes; without it the string would end after five
  // characters. The twelve bytes are RIFF, a little-endian size of 4, and WAVE.
  const std::string wav = std::string("RIFF\x04\0\0\0WAVE", 12);
  write_text(sandbox.default_dir() / "notification-sounds" / "custom.wav", wav);
  // The length is tested before memcmp, so a short file is rejected without reading past its end.
  auto is_wav = [](std::string_view name, std::span<const std::uint8_t> bytes) {
    return name.ends_with(".wav") && bytes.size() >= 12 &&
           std::memcmp(bytes.data(), "RIFF", 4) == 0;
  };

  auto sound = guarded_load_custom_sound("custom.wav", is_wav);
  ASSERT_TRUE(sound) << sound.error();
  EXPECT_EQ(*sound, wav);

  // The bytes are the same as before, so the name alone causes the rejection.
  write_text(sandbox.default_dir() / "notification-sounds" / "custom.mp3", wav);
  EXPECT_EQ(guarded_load_custom_sound("custom.mp3", is_wav).error(),
            "保存されている通知音の形式を確認できません");
  // This name would fail the check as well, yet the read error is reported: the file is read
  // before its format is judged.
  EXPECT_EQ(guarded_load_custom_sound("custom.ogg", is_wav).error(),
            "通知音を読み込めません: No such file or directory");
}

// An exception leaving the body marks the mutex, and later callers get the sentence they passed in
// instead of entry. A returned failure leaves it usable.
TEST(StorageMutex, AnAbnormalEndPoisonsItForGood) {
  PoisonableMutex mutex;
  auto ok = with_mutex(mutex, kLoadAppDataUnavailable, [] { return Result<int>(1); });
  EXPECT_EQ(*ok, 1);
  // A failure answered with a message is a normal end.
  EXPECT_EQ(with_mutex(mutex, kLoadAppDataUnavailable, [] { return Status(fail("x")); }).error(),
            "x");
  EXPECT_FALSE(mutex.poisoned());

  EXPECT_THROW(with_mutex(mutex, kSaveAppDataUnavailable,
                          []() -> Status { throw std::runtime_error("fault"); }),
               std::runtime_error);
  EXPECT_TRUE(mutex.poisoned());
  // The mutex stays poisoned through four further calls. Each answer carries that caller's own
  // sentence, whichever operation caused the poisoning, and the body is not run.
  for (auto sentence : {kLoadAppDataUnavailable, kSaveAppDataUnavailable,
                        kPreviewStorageUnavailable, kApplyStorageUnavailable}) {
    bool ran = false;
    auto answer = with_mutex(mutex, sentence, [&] {
      ran = true;
      return Status{};
    });
    EXPECT_EQ(answer.error(), sentence);
    EXPECT_FALSE(ran);
  }
}

// Four threads enter fifty times each, 200 entries in all. The counters are plain integers because
// they are touched only while the mutex is held.
TEST(StorageMutex, LetsOneHolderInAtATime) {
  PoisonableMutex mutex;
  int inside = 0, most = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto done = with_mutex(mutex, kLoadAppDataUnavailable, [&] {
          most = std::max(most, ++inside);
          // Yielding while inside gives other threads a chance to enter. If one did, the count
          // would reach 2 and be kept in the maximum.
          std::this_thread::yield();
          --inside;
          return Status{};
        });
        EXPECT_TRUE(done);
      }
    });
  }
  // Joining first makes it valid to read the maximum here without the mutex.
  for (auto& t : threads) t.join();
  EXPECT_EQ(most, 1);
}

}  // namespace
}  // namespace vellarin
