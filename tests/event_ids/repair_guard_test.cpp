/*
 * Tests the step that saves a copy of the calendar data before its ids are repaired. Each test
 * starts with a new folder whose data file holds kSource, and passes the same text as the content
 * the repair was worked out from. The guard first compares the file with that text, then accepts a
 * matching copy or creates one through a temporary name. Results are judged by the error text, the
 * file contents and the names left in the folder.
 */
#include "event_ids/repair_guard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vellarin {
namespace {

namespace fs = std::filesystem;

class RepairGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() /
           ("vellarin-guard-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = dir_ / "calendar-data.json";
    write(file_, kSource);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Binary mode keeps the bytes exact, since the name of the copy depends on their digest.
  static void write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  }

  static constexpr const char* kSource = "{\"version\": 5}";
  fs::path dir_, file_;
};

TEST_F(RepairGuard, KeepsACopyNamedByTheDigestAndReusesAMatchingOne) {
  // SHA-256 of {"version": 5}, checked with sha256sum.
  const std::string copy =
      "calendar-data.before-id-repair."
      "c5980bb4de98c51aa0dd33bb9d809cb8d954b64099f8cf2b013dea7c25b82371.json";
  EXPECT_EQ(id_repair_copy_path(file_, kSource).filename(), copy);
  ASSERT_TRUE(guard_event_id_repair(file_, kSource));
  EXPECT_EQ(read(dir_ / copy), kSource);
  EXPECT_EQ(names(), (std::vector<std::string>{copy, "calendar-data.json"}));
  // Again with the same content: the copy is verified, not replaced.
  struct stat before, after;
  ::stat((dir_ / copy).c_str(), &before);
  ASSERT_TRUE(guard_event_id_repair(file_, kSource));
  ::stat((dir_ / copy).c_str(), &after);
  // An equal inode number shows that the file is still the same one; a rename over it would have
  // brought in another.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(names().size(), 2u);
}

TEST_F(RepairGuard, RefusesWhenTheFileChangedOrTheCopyDiffers) {
  write(file_, "{\"version\": 5, \"events\": []}");
  EXPECT_EQ(guard_event_id_repair(file_, kSource).error(),
            "DATA_CHANGED: ID修復中に予定が変更されました。元データを保護して停止しました");
  EXPECT_EQ(names(), (std::vector<std::string>{"calendar-data.json"}));  // no copy

  // With the source restored, the guard gets past its first check and reaches the copy.
  write(file_, kSource);
  write(id_repair_copy_path(file_, kSource), "{\"vers");  // a copy with other content
  EXPECT_EQ(guard_event_id_repair(file_, kSource).error(),
            "ID修復前の退避が一致しません。元データは変更していません");

  // The differing copy is still there, yet the error is about the source, so the source is read
  // first.
  fs::remove(file_);
  EXPECT_EQ(guard_event_id_repair(file_, kSource).error(), "ID修復前の元データを読み込めません");
}

TEST_F(RepairGuard, AnInterruptedEarlierCopyDoesNotBlockTheNextRepair) {
  // What an attempt cut off before its rename leaves: a partial temporary.
  auto copy = id_repair_copy_path(file_, kSource);
  // The += appends to a temporary path, so copy itself keeps the final name.
  write(fs::path(copy) += ".tmp", "{\"ver");
  ASSERT_TRUE(guard_event_id_repair(file_, kSource));
  EXPECT_EQ(read(copy), kSource);
  EXPECT_FALSE(fs::exists(fs::path(copy) += ".tmp"));
}

TEST_F(RepairGuard, ACopyThatCannotBeCreatedLeavesTheDataFileAlone) {
  // A folder in the way of the copy's temporary name: no file can be opened
  // there, even by root.
  fs::create_directory(fs::path(id_repair_copy_path(file_, kSource)) += ".tmp");
  EXPECT_EQ(guard_event_id_repair(file_, kSource).error(),
            "ID修復前の退避を作成できません。元データは変更していません");
  EXPECT_EQ(read(file_), kSource);
}

}  // namespace
}  // namespace vellarin
