// Previewing and applying a data-folder switch through its commands, on real
// folders of a sandboxed packaged install.
#include <gtest/gtest.h>

#include "storage/data_location.h"
#include "storage/switch/switch_commands.h"
#include "support/storage_sandbox.h"
#include "switch_fixture.h"

namespace vellarin {
namespace {

using namespace switch_test;

// Drives a data-folder switch from end to end on real files: a preview of a folder yields a token,
// and an apply spends that token together with a mode. The fixture provides a filled source folder
// in the sandbox's default place and an empty target. The tests then compare folder trees, the
// location file and the exact refusal texts before and after. A preview has to come before its
// apply, and whatever a test changes between the two is what the apply must notice. The last test
// stands apart and only checks how a mode is read from JSON.
constexpr const char* kPreviewAgain = "もう一度保存先を確認してください";
constexpr const char* kNoUsableData =
    "利用できる予定データが見つかりません。既存ポータブル版はdataフォルダーを指定してください";

class SwitchApply : public ::testing::Test {
 protected:
  // Sets up own files that a copy must take along with entries it must leave behind: notes.txt and
  // photos are missing from the tree that the copy test expects in the target. The two calendar
  // files hold different event counts, 2 and 1, so a result shows which of them was loaded.
  SwitchApply() {
    write_file(source / "calendar-data.json", calendar_json(2));
    write_file(source / "calendar-data.backup.json", calendar_json(1));
    write_file(source / "calendar-history/2026/old.json", calendar_json(1));
    write_file(source / "notification-sounds/custom.wav", "RIFF....WAVE");
    write_file(source / "notes.txt", "the user's own file");
    fs::create_directories(source / "photos/empty");
    write_file(source / "calendar-data.lock", "");
    fs::create_directories(target);
  }

  // Previews `folder` and answers the token, failing the test on a refusal.
  std::string preview(const fs::path& folder) {
    Result<StorageSwitchPreview> previewed = preview_storage_directory(folder.string());
    // EXPECT rather than ASSERT, because a fatal assertion can't return from a function that
    // yields a string. The test goes on with an empty token after a refusal.
    EXPECT_TRUE(previewed) << previewed.error();
    return previewed ? previewed->token : std::string();
  }

  // What the location file names as the data folder, or "(none)" while no switch has written one
  // and the default folder is in use.
  std::string configured() {
    return fs::exists(sandbox.location_file())
               ? parse_storage_location_file(sandbox.location_file())->data_directory
               : std::string("(none)");
  }

  // Must stay the first member: the two paths below are computed from it, and members are
  // initialised in the order of their declaration. It also sets the environment before the
  // constructor body writes any file.
  testing::StorageSandbox sandbox;
  fs::path source = sandbox.default_dir();
  fs::path target = sandbox.root() / "new-folder";
};

TEST_F(SwitchApply, CopyCurrentCopiesTheOwnFilesAndSwitches) {
  // Taken before the preview, so the comparison below covers both commands: neither may touch the
  // source.
  const auto source_before = folder_tree(source);
  const std::string token = preview(target);

  Result<DataWithDirectory> switched = apply_storage_directory(token, SwitchMode::copy_current);
  ASSERT_TRUE(switched) << switched.error();
  EXPECT_EQ(switched->directory, fs::canonical(target).string());
  EXPECT_EQ(switched->data.events.size(), 2u);

  EXPECT_EQ(folder_tree(source), source_before);
  EXPECT_EQ(configured(), fs::canonical(target).string());
  // Comparing the whole tree also proves what is absent: no user files, no empty photos folder and
  // no pending marker. The completion marker carries the token in its name.
  EXPECT_EQ(
      folder_tree(target),
      (std::map<std::string, std::string>{
          {"calendar-data.json", source_before.at("calendar-data.json")},
          {"calendar-data.backup.json", source_before.at("calendar-data.backup.json")},
          {"calendar-history", "<dir>"},
          {"calendar-history/2026", "<dir>"},
          {"calendar-history/2026/old.json", source_before.at("calendar-history/2026/old.json")},
          {"notification-sounds", "<dir>"},
          {"notification-sounds/custom.wav", "RIFF....WAVE"},
          {"calendar-data.lock", ""},
          {".vellarin-migration-complete-" + token, "Vellarin verified migration v1"},
      }));
}

TEST_F(SwitchApply, UseExistingAdoptsAndMigratesTheTargetData) {
  // Version 3 with three events, against two in the source, so a count of 3 below can only come
  // from the target.
  write_file(target / "calendar-data.json", calendar_json(3, 3));
  const auto source_before = folder_tree(source);
  const std::string token = preview(target);

  Result<DataWithDirectory> switched = apply_storage_directory(token, SwitchMode::use_existing);
  ASSERT_TRUE(switched) << switched.error();
  EXPECT_EQ(switched->data.version, 5u);
  EXPECT_EQ(switched->data.events.size(), 3u);
  // The migration has to reach the disk as well as the returned data, and the bytes from before it
  // stay under a name that carries the old version.
  EXPECT_EQ(app_data_from_json(read_file(target / "calendar-data.json"))->version, 5u);
  EXPECT_EQ(read_file(target / "calendar-data.v3.backup.json"), calendar_json(3, 3));
  EXPECT_EQ(configured(), fs::canonical(target).string());
  EXPECT_EQ(folder_tree(source), source_before);

  // The switched-to folder is now the current one; switching back adopts the old.
  const std::string back = preview(source);
  ASSERT_TRUE(apply_storage_directory(back, SwitchMode::use_existing));
  EXPECT_EQ(configured(), fs::canonical(source).string());
}

TEST_F(SwitchApply, EveryApplyEmptiesThePendingSlot) {
  // With no preview waiting, the answer asks for one. A waiting preview with another token gives a
  // different message, so the text tells the two states apart.
  Result<DataWithDirectory> none = apply_storage_directory("1-1", SwitchMode::copy_current);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), kPreviewAgain);

  std::string token = preview(target);
  Result<DataWithDirectory> wrong = apply_storage_directory(token + "0", SwitchMode::copy_current);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "確認内容が変わりました。もう一度保存先を確認してください");
  // The token is the right one, but the wrong guess before it already emptied the slot.
  Result<DataWithDirectory> right = apply_storage_directory(token, SwitchMode::copy_current);
  ASSERT_FALSE(right);
  EXPECT_EQ(right.error(), kPreviewAgain);

  // Only the latest preview counts, and a failed apply consumes it too.
  const std::string first = preview(target);
  const std::string second = preview(target);
  EXPECT_NE(first, second);
  Result<DataWithDirectory> stale = apply_storage_directory(first, SwitchMode::copy_current);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "確認内容が変わりました。もう一度保存先を確認してください");

  token = preview(target);
  // The token matches here; the apply fails because the target holds no data to adopt. The slot is
  // empty afterwards all the same, as the next line shows.
  ASSERT_FALSE(apply_storage_directory(token, SwitchMode::use_existing));
  EXPECT_EQ(apply_storage_directory(token, SwitchMode::copy_current).error(), kPreviewAgain);

  token = preview(target);
  ASSERT_TRUE(apply_storage_directory(token, SwitchMode::copy_current));
  EXPECT_EQ(apply_storage_directory(token, SwitchMode::copy_current).error(), kPreviewAgain);
}

TEST_F(SwitchApply, RefusesWhatChangedOrDoesNotFitAndSwitchesNothing) {
  const fs::path elsewhere = sandbox.root() / "elsewhere";
  fs::create_directories(elsewhere);
  // One refusal: before_preview prepares the folders, after_preview plays the change that happens
  // between looking and applying, and message is the exact answer expected.
  struct Case {
    const char* what;
    SwitchMode mode;
    std::function<void()> before_preview;
    std::function<void()> after_preview;
    std::string message;
  } cases[] = {
      {"source saved meanwhile", SwitchMode::copy_current, [] {},
       [&] { write_file(source / "calendar-data.json", calendar_json(5)); },
       "確認後に元の予定が更新されました。元データを変更せず停止しました。もう一度確認してくださ"
       "い"},
      {"target got data", SwitchMode::use_existing, [] {},
       [&] { write_file(target / "calendar-data.json.tmp", calendar_json(1)); },
       "確認後に選択先の予定が更新されました。上書きせず停止しました"},
      {"target got a file", SwitchMode::copy_current, [] {},
       [&] { write_file(target / "notes.txt", "x"); },
       "コピー先は空のフォルダーを指定してください。既存データは上書きしません"},
      {"target holds data", SwitchMode::copy_current,
       [&] { write_file(target / "calendar-data.json", calendar_json(1)); }, [] {},
       "コピー先は空のフォルダーを指定してください。既存データは上書きしません"},
      {"adopting an empty folder", SwitchMode::use_existing, [] {}, [] {}, kNoUsableData},
      {"source unreadable", SwitchMode::copy_current,
       [&] {
         // The main file is broken and the backup removed, so neither can supply data to copy.
         write_file(source / "calendar-data.json", "{");
         fs::remove(source / "calendar-data.backup.json");
       },
       [] {}, "元の予定データを利用できないためコピーできません"},
      {"data folder switched elsewhere", SwitchMode::copy_current, [] {},
       [&] {
         // The other folder gets real data and the location file names it, so the current data
         // folder is no longer the one the preview saw.
         write_file(elsewhere / "calendar-data.json", calendar_json(1));
         write_file(sandbox.location_file(), testing::location_json(elsewhere.string()));
       },
       "確認後に保存先が変わりました。もう一度フォルダーを確認してください"},
      {"target removed", SwitchMode::copy_current, [] {}, [&] { fs::remove_all(target); },
       "確認後に保存先が変わりました。もう一度フォルダーを確認してください"},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty target and no location file, which makes the default source
    // folder current again.
    fs::remove_all(target);
    fs::create_directories(target);
    fs::remove(sandbox.location_file());
    c.before_preview();
    const std::string token = preview(target);
    c.after_preview();
    // Recorded after the case's own change, so that any difference found later was made by the
    // apply itself.
    const auto source_before = folder_tree(source);
    // The "target removed" case has no folder to list, so an empty map stands in.
    const auto target_before = fs::exists(target) ? folder_tree(target) : decltype(source_before){};
    const std::string location_before = read_file(sandbox.location_file());

    Result<DataWithDirectory> switched = apply_storage_directory(token, c.mode);
    ASSERT_FALSE(switched) << c.what;
    EXPECT_EQ(switched.error(), c.message) << c.what;
    EXPECT_EQ(folder_tree(source), source_before) << c.what;
    EXPECT_EQ(read_file(sandbox.location_file()), location_before) << c.what;
    if (fs::exists(target)) {
      auto target_after = folder_tree(target);
      // A refused apply may or may not leave a lock file in the target, so its presence is ignored
      // on both sides.
      target_after.erase("calendar-data.lock");
      auto expected = target_before;
      expected.erase("calendar-data.lock");
      EXPECT_EQ(target_after, expected) << c.what;
    }
    // Some cases overwrite or delete these two, and the next round needs them as the constructor
    // wrote them.
    write_file(source / "calendar-data.json", calendar_json(2));
    write_file(source / "calendar-data.backup.json", calendar_json(1));
  }
}

TEST_F(SwitchApply, AFailedCopyLeavesItsMarkerAndTheFolderIsRefusedLater) {
  const fs::path outside = sandbox.root() / "outside";
  write_file(outside / "custom.wav", "RIFF");
  // The real folder has to go first, since the link takes its name.
  fs::remove_all(source / "notification-sounds");
  fs::create_directory_symlink(outside, source / "notification-sounds");
  const std::string token = preview(target);

  Result<DataWithDirectory> switched = apply_storage_directory(token, SwitchMode::copy_current);
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error(),
            "移行元にリンクが含まれています。リンク先のデータを個別に確認してください");
  EXPECT_FALSE(fs::exists(sandbox.location_file()));
  // The marker shows that the refusal came after copying had been announced. It stays on purpose:
  // the preview below turns the folder down because of it.
  EXPECT_EQ(read_file(target / ".vellarin-migration-pending"), "Vellarin verified migration v1");

  Result<StorageSwitchPreview> again = preview_storage_directory(target.string());
  ASSERT_FALSE(again);
  EXPECT_EQ(
      again.error(),
      "このフォルダーにはコピー途中のデータがあります。元の保存先を保全し、別の空フォルダーでや"
      "り直してください");
}

TEST(SwitchModeReader, TakesTheTwoNamesAsTextOrAsAOneKeyObject) {
  using nlohmann::json;
  EXPECT_EQ(read_switch_mode("copyCurrent"), SwitchMode::copy_current);
  EXPECT_EQ(read_switch_mode("useExisting"), SwitchMode::use_existing);
  EXPECT_EQ(read_switch_mode(json::parse(R"({"useExisting":null})")), SwitchMode::use_existing);
  // Each entry is JSON text, so the inner quotes make a string while 1 and null are a number and a
  // null. Refused are a different letter case, an empty name, a value other than null, two keys,
  // no key and the other JSON types.
  for (const char* refused :
       {R"("CopyCurrent")", R"("")", R"({"copyCurrent":1})",
        R"({"copyCurrent":null,"useExisting":null})", R"({})", "1", "null", R"(["copyCurrent"])"}) {
    EXPECT_FALSE(read_switch_mode(json::parse(refused))) << refused;
  }
}

}  // namespace
}  // namespace vellarin
