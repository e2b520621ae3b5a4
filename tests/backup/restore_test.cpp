// Restoring archives into new folders on real files, through the two
// commands' bodies.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "backup/restore.h"
#include "backup/zip_writer.h"
#include "storage/data_location.h"
#include "storage/load_app_data.h"
#include "support/backup_fixture.h"

namespace vellarin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::listing;
using testing::pretty;
using testing::read_text;
using testing::sample_data;
using testing::StorageSandbox;
using testing::write_text;

// The refusal when a preview is held but the token isn't its own, or when the archive's bytes
// differ from those previewed.
const std::string kChanged = "ZIPまたは確認内容が変わりました。もう一度確認してください";
// The refusal when no preview is held, whatever token is passed.
const std::string kNoPreview = "先にZIPを確認してください";

// Each test gets its own sandbox holding a filled data folder, an archive of it and an empty
// target. The held preview lives outside this object, so a test that expects an empty slot relies
// on earlier tests in the same process having used theirs up.
class Restore : public ::testing::Test {
 protected:
  void SetUp() override {
    AppData data = sample_data();
    // The reader refuses an archive whose configured custom sound is absent, so custom.mp3 has to
    // be written below. extra.wav is named by no setting and still counts as a sound.
    data.settings.notifications.customSound =
        CustomNotificationSound{"鐘", "custom.mp3", "audio/mpeg", "audio"};
    // The copy keeps the first account's sync token, so clearing tokens has to reach past the
    // first account.
    GoogleAccount second = data.settings.google.accounts[0];
    second.id = "acct-2";
    data.settings.google.accounts.push_back(second);
    write_text(data_dir() / "calendar-data.json", pretty(data));
    write_text(data_dir() / "notification-sounds" / "custom.mp3", std::string(3000, 'c'));
    write_text(data_dir() / "notification-sounds" / "extra.wav", "extra");
    // A fatal failure here makes the test framework skip the test body, so no test runs without
    // its archive.
    ASSERT_TRUE(write_backup_zip(data_dir(), archive().string()));
    fs::create_directories(target());
  }
  fs::path data_dir() const { return sandbox_.default_dir(); }
  fs::path archive() const { return sandbox_.root() / "b.zip"; }
  fs::path target() const { return sandbox_.root() / "restored"; }
  Result<RestorePreview> preview(const fs::path& zip, const fs::path& into) {
    return preview_backup_restore_body(zip.string(), into.string());
  }

  StorageSandbox sandbox_;
};

TEST_F(Restore, PreviewThenApplyMakesTheRestoredFolderTheDataFolderWithGoogleHeldBack) {
  // Holds names only, so the later comparison notices files added or removed in the source folder,
  // not changed content.
  const auto source_before = listing(data_dir());
  auto previewed = preview(archive(), target());
  ASSERT_TRUE(previewed) << previewed.error();
  EXPECT_EQ(previewed->eventCount, 2u);
  EXPECT_EQ(previewed->deletedEventCount, 1u);
  EXPECT_EQ(previewed->soundCount, 2u);
  EXPECT_EQ(previewed->googleAccountCount, 2u);
  // The target must already exist for canonical() to resolve it. The preview reports the resolved
  // path, which can differ from the one typed if a parent is a link.
  EXPECT_EQ(previewed->targetDirectory, fs::canonical(target()).string());
  json answer = json::parse(restore_preview_json(*previewed));
  EXPECT_EQ(answer.begin().key(), "createdAt");  // nlohmann sorts; the keys are all there
  EXPECT_EQ(answer.size(), 7u);
  // Previewing leaves neither a marker nor a lock file in the target.
  EXPECT_TRUE(listing(target()).empty());

  // Only the token is passed; the archive and target come from the held preview.
  auto applied = apply_backup_restore_body(previewed->token);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(applied->directory, fs::canonical(target()).string());
  // The sample data starts with Google enabled, a client, one default target and a token, so these
  // checks show values being cleared rather than merely absent.
  const GoogleIntegrationSettings& google = applied->data.settings.google;
  EXPECT_FALSE(google.enabled);
  EXPECT_FALSE(google.client);
  EXPECT_TRUE(google.defaultSyncTargets.empty());
  // Fatal on a wrong count, because the loop below would pass without checking anything if the
  // list were empty.
  ASSERT_EQ(google.accounts.size(), 2u);
  for (const GoogleAccount& account : google.accounts) {
    EXPECT_FALSE(account.syncEnabled);
    EXPECT_TRUE(account.needsReauth);
    EXPECT_EQ(account.syncToken, "");
    EXPECT_EQ(account.lastError, kRestoredAccountError);
  }
  EXPECT_EQ(applied->data.events, sample_data().events);
  // Compares exact text: two-space indent, ids in account order and no newline at the end.
  EXPECT_EQ(
      read_text(target() / "google-restore-state.json"),
      "{\n  \"version\": 1,\n  \"pending_accounts\": [\n    \"acct-1\",\n    \"acct-2\"\n  ]\n}");
  EXPECT_EQ(read_text(target() / "notification-sounds" / "custom.mp3"), std::string(3000, 'c'));
  bool completed = false;
  // The marker's name ends in a part the test can't predict, so it is found by its prefix and then
  // judged by its content.
  for (const auto& name : listing(target())) {
    if (name.starts_with(".vellarin-migration-complete-restore-"))
      completed = read_text(target() / name) == "Vellarin restore v1";
  }
  EXPECT_TRUE(completed);
  EXPECT_FALSE(fs::exists(target() / ".vellarin-migration-pending"));
  auto source_after = listing(data_dir());
  // Using the data folder can leave a lock file that was not there when the first listing was
  // taken.
  source_after.erase("calendar-data.lock");
  EXPECT_EQ(source_after, source_before);
  // Loading takes no path, so this answer shows that the stored location now leads to the restored
  // folder.
  EXPECT_EQ(load_app_data_body()->directory, fs::canonical(target()).string());

  // The slot is empty again.
  EXPECT_EQ(apply_backup_restore_body(previewed->token).error(), kNoPreview);
}

TEST_F(Restore, EveryApplyEmptiesTheSlotAndOnlyTheLatestPreviewCounts) {
  EXPECT_EQ(apply_backup_restore_body("none").error(), kNoPreview);
  auto first = preview(archive(), target());
  auto second = preview(archive(), target());
  ASSERT_TRUE(first && second);
  // The second preview replaced the first, so the first token no longer matches. This refused
  // attempt also drops the second preview, which is why the next line finds nothing held even with
  // the right token.
  EXPECT_EQ(apply_backup_restore_body(first->token).error(), kChanged);
  EXPECT_EQ(apply_backup_restore_body(second->token).error(), kNoPreview);

  // The archive rewritten after the preview: nothing is written.
  auto outdated = preview(archive(), target());
  ASSERT_TRUE(outdated);
  fs::remove(archive());
  ASSERT_TRUE(write_backup_zip(data_dir(), archive().string()));  // another createdAt
  // The path and calendar data are the same as at the preview, yet the new creation time alters
  // the archive's bytes, and that is enough to refuse.
  EXPECT_EQ(apply_backup_restore_body(outdated->token).error(), kChanged);
  EXPECT_TRUE(listing(target()).empty());

  // Calendar data put into the target meanwhile (a file without data is
  // refused by the folder inspection before); a lone lock file counts as
  // empty.
  write_text(target() / "calendar-data.lock", "");
  auto with_lock = preview(archive(), target());
  ASSERT_TRUE(with_lock) << with_lock.error();
  write_text(target() / "calendar-data.json", pretty(sample_data()));
  // The target was acceptable at the preview, so this refusal comes from a second look at it
  // during apply.
  EXPECT_EQ(apply_backup_restore_body(with_lock->token).error(),
            "復元先には空のフォルダーを指定してください");
  // Without this removal the next preview would be refused for the target's content, and the
  // folder switch would go untested.
  fs::remove(target() / "calendar-data.json");

  // The data folder switched meanwhile.
  auto before_switch = preview(archive(), target());
  ASSERT_TRUE(before_switch);
  const fs::path other = sandbox_.root() / "other-data";
  write_text(other / "calendar-data.json", pretty(sample_data()));
  // Pointing the location file at another folder with valid data changes the folder in use while
  // the archive and target stay as previewed.
  write_text(sandbox_.location_file(), testing::location_json(other.string()));
  EXPECT_EQ(apply_backup_restore_body(before_switch->token).error(),
            "確認後に保存先が変わりました。もう一度確認してください");
  // The lock file is the one this test wrote earlier; the refused applies added nothing.
  EXPECT_EQ(listing(target()), (std::set<std::string>{"calendar-data.lock"}));
}

TEST_F(Restore, PreviewAnswersTheDigestsAndTheReadersMessagesAndWritesNothing) {
  const fs::path hostile = sandbox_.root() / "hostile";
  ASSERT_TRUE(testing::make_hostile_archives(hostile));
  // Each pair is copied out of the list, so one case's expected message can be replaced without
  // touching the list.
  for (auto [name, message] : testing::hostile_cases()) {
    // The digest runs first and has its own limit.
    if (name == "sparse-over-256mib") message = "ZIPが大きすぎます";
    auto refused = preview(hostile / (name + ".zip"), target());
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error(), message) << name;
  }
  // A missing archive gives the system's own error text instead of one of the reader's messages.
  EXPECT_EQ(preview(hostile / "absent.zip", target()).error(), "No such file or directory");
  EXPECT_TRUE(listing(target()).empty());
  // None of the refused previews left anything to apply.
  EXPECT_EQ(apply_backup_restore_body("x").error(), kNoPreview);
}

TEST_F(Restore, AnOlderVersionIsCountedAsStoredAndLandsMigrated) {
  const std::string v3 =
      read_text(fs::path(VELLARIN_FIXTURES_DIR) / "records" / "v3-document.json");
  // Packs the version 3 text unchanged under a matching manifest, so any migration seen later
  // happened while restoring.
  testing::write_archive(sandbox_.root() / "v3.zip", {{"calendar-data.json", v3}});
  auto previewed = preview(sandbox_.root() / "v3.zip", target());
  ASSERT_TRUE(previewed) << previewed.error();
  EXPECT_EQ(previewed->eventCount, json::parse(v3)["events"].size());
  EXPECT_EQ(previewed->soundCount, 0u);
  auto applied = apply_backup_restore_body(previewed->token);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(applied->data.version, 5u);
  // The returned data and the file on disk must both be at version 5; checking one would not prove
  // the other.
  EXPECT_EQ(json::parse(read_text(target() / "calendar-data.json"))["version"], 5);
  // One id per account in account order, and the file even without accounts.
  json ids = json::array();
  for (const GoogleAccount& account : applied->data.settings.google.accounts)
    ids.push_back(account.id);
  // Starting from an explicit empty array matters when there are no accounts: the expected value
  // is then [] and not null. Parsing first makes the file's layout irrelevant here.
  EXPECT_EQ(json::parse(read_text(target() / "google-restore-state.json")),
            json({{"version", 1}, {"pending_accounts", ids}}));
}

TEST_F(Restore, WritesOnlyIntoTheOpenedFolderNeverThroughALinkPlantedThere) {
  const fs::path elsewhere = sandbox_.root() / "elsewhere";
  fs::create_directories(elsewhere);
  // The callback runs after the target has been accepted as empty, since a link already there
  // would have brought the refusal for non-empty folders. It stands for another process changing
  // the folder in the middle of a restore.
  auto restored = restore_into_folder(archive(), target(), system_backup_clock(), [&] {
    fs::create_directory_symlink(elsewhere, target() / "notification-sounds");
  });
  ASSERT_FALSE(restored);
  // Creating the sounds folder fails on the existing link instead of following it, so nothing
  // reaches the folder it points to.
  EXPECT_EQ(restored.error(), "File exists");
  EXPECT_TRUE(listing(elsewhere).empty());
  // The failed restore stays marked, and the folder is refused from now on.
  EXPECT_EQ(read_text(target() / ".vellarin-migration-pending"), "Vellarin restore v1");
  EXPECT_FALSE(preview(archive(), target()));

  const fs::path full = sandbox_.root() / "full";
  // Even an empty file makes the target unacceptable, unlike a lone lock file. A folder that
  // doesn't exist gets the same message as a full one.
  write_text(full / "x", "");
  EXPECT_EQ(restore_into_folder(archive(), full).error(),
            "復元先は空のフォルダーを選択してください。既存データは上書きしません");
  EXPECT_EQ(restore_into_folder(archive(), sandbox_.root() / "none").error(),
            "復元先は空のフォルダーを選択してください。既存データは上書きしません");
}

}  // namespace
}  // namespace vellarin

namespace vellarin {
namespace {

// A new user's way through one command-line process, line by line.
TEST(RestoreCommands, ExportChooseAFolderPreviewApplyAndLoadInOneProcess) {
  StorageSandbox sandbox;
  write_text(sandbox.default_dir() / "calendar-data.json", pretty(sample_data()));
  const fs::path archive = sandbox.root() / "backup.zip";
  const fs::path target = sandbox.root() / "新しいフォルダー";
  fs::create_directories(target);
  ::setenv("VELLARIN_TEST_FOLDER_DIALOG", target.c_str(), 1);
  // The child copies the environment when it starts, so the variable must be set before this line
  // and can be removed straight after. One process serves all the commands because the preview
  // must still be held when apply arrives.
  testing::Program invoke(VELLARIN_INVOKE_BIN, {"-"});
  ::unsetenv("VELLARIN_TEST_FOLDER_DIALOG");
  // One line out, one line back: dump() without an indent escapes line breaks inside strings, so a
  // request can't spill onto a second line.
  auto ask = [&](const std::string& command, const json& args) {
    invoke.write_line(command + " " + args.dump());
    return json::parse(invoke.read_line());
  };

  EXPECT_EQ(ask("export_backup", {{"destination", archive.string()}}),
            json({{"ok", archive.string()}}));
  EXPECT_EQ(ask("choose_storage_directory", json::object()), json({{"ok", target.string()}}));
  json preview =
      ask("preview_backup_restore", {{"archive", archive.string()}, {"target", target.string()}});
  ASSERT_TRUE(preview.contains("ok")) << preview.dump();
  EXPECT_EQ(preview["ok"]["eventCount"], 2);
  json applied = ask("apply_backup_restore", {{"token", preview["ok"]["token"]}});
  ASSERT_TRUE(applied.contains("ok")) << applied.dump();
  json loaded = ask("load_app_data", json::object());
  EXPECT_EQ(loaded["ok"]["directory"], fs::canonical(target).string());
  // What apply returned and what a fresh load reads from disk must agree in full.
  EXPECT_EQ(loaded["ok"]["data"], applied["ok"]["data"]);
  EXPECT_EQ(loaded["ok"]["data"]["events"].size(), 2u);
  EXPECT_EQ(loaded["ok"]["data"]["settings"]["google"]["accounts"][0]["needsReauth"], true);
}

// A pipe picked as the archive answers at once, and the storage lock stays
// free: saves from another process and from the same one go through.
TEST(RestoreCommands, APipePickedAsTheArchiveBlocksNoSave) {
  StorageSandbox sandbox;
  write_text(sandbox.default_dir() / "calendar-data.json", pretty(sample_data()));
  const fs::path pipe = sandbox.root() / "backup.zip";
  // Opening a pipe for reading normally waits for a writer, and none ever comes here, so a plain
  // open would hang the preview and this test with it.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const fs::path target = sandbox.root() / "target";
  fs::create_directories(target);
  testing::Program invoke(VELLARIN_INVOKE_BIN, {"-"});
  auto ask = [&](const std::string& command, const json& args) {
    invoke.write_line(command + " " + args.dump());
    return json::parse(invoke.read_line());
  };
  // Sends the changed data together with the data and folder as loaded, which the save takes as
  // the state it expects to replace.
  auto save_args = [](const json& loaded, const std::string& title) {
    json data = loaded["ok"]["data"];
    data["events"][0]["title"] = title;
    return json{{"data", data},
                {"expected", loaded["ok"]["data"]},
                {"expectedDirectory", loaded["ok"]["directory"]}};
  };

  EXPECT_EQ(
      ask("preview_backup_restore", {{"archive", pipe.string()}, {"target", target.string()}}),
      json({{"error", "VellarinのZIPを読み込めません"}}));
  json loaded = ask("load_app_data", json::object());
  // Runs while the first process is still alive, so a storage lock kept after the refused preview
  // would get in this save's way.
  auto other = testing::run_program(VELLARIN_INVOKE_BIN,
                                    {"save_app_data", save_args(loaded, "別のプロセス").dump()});
  // A single command prints its answer bare, whereas the line-by-line mode wraps it in "ok".
  EXPECT_TRUE(json::parse(other.out).contains("data")) << other.out;
  // The other process has changed the stored title, so the next save needs freshly loaded data as
  // its expected state.
  json reloaded = ask("load_app_data", json::object());
  EXPECT_EQ(reloaded["ok"]["data"]["events"][0]["title"], "別のプロセス");
  json saved = ask("save_app_data", save_args(reloaded, "同じプロセス"));
  EXPECT_TRUE(saved.contains("ok")) << saved.dump();
  EXPECT_TRUE(listing(target).empty());
}

}  // namespace
}  // namespace vellarin
