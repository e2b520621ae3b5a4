// Writing archives from real data folders, read back by the reader and by
// the zip tools.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "backup/export.h"
#include "backup/zip_reader.h"
#include "backup/zip_writer.h"
#include "support/backup_fixture.h"

namespace vellarin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::listing;
using testing::pretty;
using testing::read_text;
using testing::run_program;
using testing::sample_data;
using testing::StorageSandbox;
using testing::TempDir;
using testing::write_text;

// Each test gets a fresh temporary folder with the data in "data" and the archives in "out", so a
// test can damage its data without touching the others.
class ZipWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(data_dir() / "calendar-data.json", pretty(sample_data()));
    write_text(data_dir() / "notification-sounds" / "b.mp3", std::string(1000, 'b'));
    // b.mp3 and B.mp3 are two files only on a case-sensitive file system. Together they show that
    // member order goes by bytes and that names differing in case are both kept.
    write_text(data_dir() / "notification-sounds" / "B.mp3", "upper");
    write_text(data_dir() / "notification-sounds" / "通知.wav", std::string(5000, '\x01'));
  }
  fs::path data_dir() const { return dir_.path() / "data"; }
  fs::path out() const { return dir_.path() / "out"; }
  // Takes the destination as text because the empty and relative ones must reach the writer
  // unchanged. It creates out() first, so a refusal is never due to that folder being absent.
  Status write(const std::string& destination, const BackupWriteOptions& options = {}) {
    fs::create_directories(out());
    return write_backup_zip(data_dir(), destination, options);
  }
  TempDir dir_;
};

// Member names in archive order and the raw DOS date and time of both headers.
struct Layout {
  std::vector<std::string> names;
  // Both flags start true and are lowered by the first member or header that differs.
  bool all_deflated = true;
  bool all_fixed_time = true;
};

// Names and compression methods come from libzip, the timestamps from the raw bytes. An archive
// that does not open fails the test and yields a layout without names.
Layout layout_of(const fs::path& archive) {
  Layout layout;
  int error = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  EXPECT_NE(z, nullptr);
  if (z == nullptr) return layout;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    // The name is copied into a string because libzip owns st.name only until the archive is
    // closed.
    layout.names.push_back(st.name);
    layout.all_deflated &= st.comp_method == ZIP_CM_DEFLATE;
  }
  zip_close(z);
  // Local headers: date and time at offsets 10 and 12; central ones at 12, 14.
  const std::string bytes = read_text(archive);
  // The expected four bytes are time 0 and then date 0x0021, low byte first: year 0 counted from
  // 1980, month 1, day 1. The length is passed because the text contains zero bytes, which would
  // otherwise end it early.
  for (std::size_t at = 0; (at = bytes.find("PK\x03\x04", at)) != std::string::npos; at += 4)
    layout.all_fixed_time &= bytes.substr(at + 10, 4) == std::string("\0\0\x21\0", 4);
  for (std::size_t at = 0; (at = bytes.find("PK\x01\x02", at)) != std::string::npos; at += 4)
    layout.all_fixed_time &= bytes.substr(at + 12, 4) == std::string("\0\0\x21\0", 4);
  return layout;
}

TEST_F(ZipWriter, WritesTheLayoutWithoutGoogleSecretsAndZipToolsAcceptIt) {
  const std::string first = (out() / "first.zip").string();
  ASSERT_TRUE(write(first)) << write(first).error();
  Layout layout = layout_of(first);
  // The data comes first, then the sounds in byte order, where B (0x42) precedes b (0x62) and both
  // precede the multi-byte name, and the manifest last.
  EXPECT_EQ(layout.names,
            (std::vector<std::string>{"calendar-data.json", "notification-sounds/B.mp3",
                                      "notification-sounds/b.mp3", "notification-sounds/通知.wav",
                                      "manifest.json"}));
  EXPECT_TRUE(layout.all_deflated);
  EXPECT_TRUE(layout.all_fixed_time);
  // With -t unzip checks every member against its stored CRC, and -q keeps its output short. Exit
  // code 0 means it found nothing to complain about.
  auto tested = run_program("/usr/bin/unzip", {"-tq", first});
  EXPECT_EQ(tested.code, 0) << tested.out;

  auto members = read_backup_zip(first);
  ASSERT_TRUE(members) << members.error();
  json data = json::parse(members->at("calendar-data.json"));
  // The client is dropped and the sync token emptied, while the account itself stays with its
  // address.
  EXPECT_TRUE(data["settings"]["google"]["client"].is_null());
  EXPECT_EQ(data["settings"]["google"]["accounts"][0]["syncToken"], "");
  EXPECT_EQ(data["settings"]["google"]["accounts"][0]["email"], "user@example.com");

  // Unchanged data: only createdAt differs.
  const std::string second = (out() / "second.zip").string();
  ASSERT_TRUE(write(second));
  // Reads manifest.json directly through libzip, since read_backup_zip leaves the manifest out of
  // its result. The buffer holds 65,536 bytes and is cut to the count zip_fread returns. An empty
  // file stands for "{}". Removing createdAt leaves only what must be equal between two runs.
  auto manifest_of = [](const std::string& path) {
    json manifest = json::parse(read_text(path).size() ? [&] {
      int e = 0;
      zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &e);
      zip_file_t* f = zip_fopen(z, "manifest.json", 0);
      std::string text(1 << 16, '\0');
      text.resize(static_cast<std::size_t>(zip_fread(f, text.data(), text.size())));
      zip_fclose(f);
      zip_close(z);
      return text;
    }() : std::string("{}"));
    manifest.erase("createdAt");
    return manifest;
  };
  EXPECT_EQ(manifest_of(first), manifest_of(second));
  EXPECT_EQ(read_backup_zip(second).value(), *members);
  // Four entries: the data and the three sounds. The manifest does not list itself.
  EXPECT_EQ(manifest_of(first)["files"].size(), 4u);
}

TEST_F(ZipWriter, RefusesDestinationsAndNeverReplacesOrLeavesTemporaryFiles) {
  fs::create_directories(out() / "folder.zip");
  write_text(out() / "taken.zip", "mine");
  fs::create_symlink(out() / "nowhere", out() / "dangling.zip");
  const std::string absolute = "ZIPの絶対パスを指定してください";
  const std::string taken = "同名ファイルがあるため上書きせず停止しました";
  // A name that is only ".zip" counts as having no extension. Existing files and folders are
  // refused with the same sentence. The dangling link leads to nothing, so it is noticed only when
  // the finished archive is put in place, which fails with "File exists" instead of replacing the
  // link.
  const std::pair<std::string, std::string> cases[] = {
      {"", absolute},
      {"relative/b.zip", absolute},
      {(out() / "noextension").string(), absolute},
      {(out() / "b.zipx").string(), absolute},
      {(out() / ".zip").string(), absolute},
      {(out() / "taken.zip").string(), taken},
      {(out() / "folder.zip").string(), taken},
      {(out() / "dangling.zip").string(), "ZIPの確定に失敗しました: File exists"},
      {(out() / "missing" / "b.zip").string(),
       "ZIPの保存先を利用できません: No such file or directory"},
  };
  for (const auto& [destination, message] : cases) {
    auto written = write(destination);
    ASSERT_FALSE(written) << destination;
    EXPECT_EQ(written.error(), message) << destination;
  }
  EXPECT_EQ(read_text(out() / "taken.zip"), "mine");
  EXPECT_TRUE(fs::is_symlink(out() / "dangling.zip"));
  // Equality with the three planted names also shows that no refused attempt left a temporary file
  // behind.
  EXPECT_EQ(listing(out()), (std::set<std::string>{"folder.zip", "taken.zip", "dangling.zip"}));

  // An upper-case extension is fine; the temporary name is lower case.
  bool saw_temporary = false;
  BackupWriteOptions watch;
  watch.before_second_read = [] {};
  ASSERT_TRUE(write((out() / "b.ZIP").string(), watch));
  EXPECT_TRUE(fs::is_regular_file(out() / "b.ZIP"));
  for (const auto& name : listing(out())) saw_temporary |= name.ends_with(".tmp");
  EXPECT_FALSE(saw_temporary);
}

TEST_F(ZipWriter, RefusesWhatTheSoundFolderMustNotHold) {
  const std::string not_regular = "通知音フォルダーには通常ファイルだけを保存してください";
  const fs::path sounds = data_dir() / "notification-sounds";
  // One way to spoil the data folder: plant sets it up, clear undoes it fully so the next case
  // meets only its own fault, and message is the refusal expected in between.
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::function<void()> clear;
    std::string message;
  };
  const Case cases[] = {
      {"folder", [&] { fs::create_directory(sounds / "sub"); }, [&] { fs::remove(sounds / "sub"); },
       not_regular},
      {"link", [&] { fs::create_symlink(sounds / "b.mp3", sounds / "l.mp3"); },
       [&] { fs::remove(sounds / "l.mp3"); }, not_regular},
      // A pipe would block the reader for ever under the storage locks.
      {"fifo", [&] { ::mkfifo((sounds / "p.mp3").c_str(), 0644); },
       [&] { fs::remove(sounds / "p.mp3"); }, not_regular},
      {"reserved name", [&] { write_text(sounds / "con.mp3", "x"); },
       [&] { fs::remove(sounds / "con.mp3"); }, "バックアップできない通知音ファイルです"},
      {"sound over 32 MiB",
       [&] {
         write_text(sounds / "big.mp3", "");
         // 33,554,433 bytes is one over 32 MiB, the smallest size that must be refused.
         fs::resize_file(sounds / "big.mp3", 33'554'433);
       },
       [&] { fs::remove(sounds / "big.mp3"); }, "バックアップできない通知音ファイルです"},
      {"folder is a link",
       [&] {
         // The sounds themselves stay the same and reachable through the link, so only the link
         // can be the cause of the refusal.
         fs::rename(sounds, dir_.path() / "elsewhere");
         fs::create_directory_symlink(dir_.path() / "elsewhere", sounds);
       },
       [&] {
         // Removing the link does not touch its target, which then moves back under the old name.
         fs::remove(sounds);
         fs::rename(dir_.path() / "elsewhere", sounds);
       },
       "通知音フォルダーのリンクはバックアップできません"},
      // The read-back refuses the archive as any archive without the sound.
      {"configured sound missing",
       [&] {
         // The settings name a sound that is not in the folder, while the data itself remains well
         // formed.
         AppData data = sample_data();
         data.settings.notifications.customSound =
             CustomNotificationSound{"鐘", "missing.mp3", "audio/mpeg", "audio"};
         write_text(data_dir() / "calendar-data.json", pretty(data));
       },
       [&] { write_text(data_dir() / "calendar-data.json", pretty(sample_data())); },
       "設定された通知音がZIPにありません"},
      {"data over 32 MiB",
       [&] {
         fs::copy_file(data_dir() / "calendar-data.json", dir_.path() / "kept.json");
         fs::resize_file(data_dir() / "calendar-data.json", 33'554'433);
       },
       [&] {
         // copy_file refuses an existing target by default, so the oversized file has to go first.
         fs::remove(data_dir() / "calendar-data.json");
         fs::copy_file(dir_.path() / "kept.json", data_dir() / "calendar-data.json");
       },
       "予定データが32MBを超えています"},
  };
  for (const Case& c : cases) {
    c.plant();
    auto written = write((out() / "b.zip").string());
    ASSERT_FALSE(written) << c.what;
    EXPECT_EQ(written.error(), c.message) << c.what;
    c.clear();
  }
  // Every refusal left the folder empty, which is also why the cases can share one destination.
  EXPECT_TRUE(listing(out()).empty());
  // Succeeds only if each clear really restored the folder.
  EXPECT_TRUE(write((out() / "b.zip").string()));
}

TEST_F(ZipWriter, CountsMembersAgainstTheLimit) {
  const fs::path sounds = data_dir() / "notification-sounds";
  fs::remove_all(sounds);
  // 2046 sounds and the data: 2047 members, the manifest on top.
  for (int i = 0; i < 2046; ++i) write_text(sounds / (std::to_string(i) + ".wav"), "x");
  ASSERT_TRUE(write((out() / "full.zip").string()));
  // The reader's result leaves out the manifest, so the 2048 entries of the archive show as 2047.
  EXPECT_EQ(read_backup_zip(out() / "full.zip")->size(), 2047u);
  write_text(sounds / "one-more.wav", "x");
  // One more sound makes 2048 members before the manifest. The count shares its message with the
  // size limits.
  EXPECT_EQ(write((out() / "over.zip").string()).error(),
            "バックアップの容量制限を超えています（合計256MB、1ファイル32MB）");
}

TEST_F(ZipWriter, ADataFileReplacedWhileReadingStopsTheBackup) {
  BackupWriteOptions replace;
  // The hook runs between the two reads of the data file. The replacement is valid data with one
  // event fewer, so it is the comparison that stops the backup and not a parse error.
  replace.before_second_read = [&] {
    AppData changed = sample_data();
    changed.events.pop_back();
    write_text(data_dir() / "calendar-data.json", pretty(changed));
  };
  EXPECT_EQ(write((out() / "b.zip").string(), replace).error(),
            "バックアップ中に予定が変更されました。もう一度お試しください");
  EXPECT_TRUE(listing(out()).empty());
  // Without the hook the changed file is the same at both reads, and the backup goes through.
  EXPECT_TRUE(write((out() / "b.zip").string()));
}

// The second read is compared piece by piece: a data file several pieces
// long that changed at its end, past its end or deep inside stops the backup,
// and the same file unchanged does not.
TEST_F(ZipWriter, ALongDataFileChangedAnywhereStopsTheBackup) {
  AppData data = sample_data();
  // 200,000 characters of notes stretch the file over several pieces of the comparison.
  data.events.front().notes = std::string(200'000, 'n');
  const fs::path data_file = data_dir() / "calendar-data.json";
  const std::string original = pretty(data);
  const struct {
    const char* what;
    // Takes the text by value, so a change never reaches the original that the next case starts
    // from.
    std::function<std::string(std::string)> change;
  } cases[] = {
      {"one byte more", [](std::string text) { return text + "\n"; }},
      {"one byte less", [](std::string text) { return text.substr(0, text.size() - 1); }},
      {"one byte other",
       [](std::string text) {
         // The search finds where the notes begin, and 150,000 further on is still inside their
         // 200,000 characters. The length stays the same, so only comparing content can reveal the
         // change.
         text[text.find(std::string(1000, 'n')) + 150'000] = 'm';
         return text;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(data_file, original);
    BackupWriteOptions replace;
    replace.before_second_read = [&] { write_text(data_file, c.change(original)); };
    EXPECT_EQ(write((out() / "b.zip").string(), replace).error(),
              "バックアップ中に予定が変更されました。もう一度お試しください");
    EXPECT_TRUE(listing(out()).empty());
  }
  write_text(data_file, original);
  BackupWriteOptions rewrite;
  // Writing the same bytes again touches the file without changing it, so the check must go by
  // content and not by modification time.
  rewrite.before_second_read = [&] { write_text(data_file, original); };
  ASSERT_TRUE(write((out() / "b.zip").string(), rewrite));
  auto members = read_backup_zip(out() / "b.zip");
  ASSERT_TRUE(members) << members.error();
  // The expected member is the original data with the same two removals the writer makes, printed
  // the same way. The long notes must come through whole.
  AppData archived = data;
  archived.settings.google.client.reset();
  for (GoogleAccount& account : archived.settings.google.accounts) account.syncToken.clear();
  EXPECT_EQ(members->at("calendar-data.json"), pretty(archived));
}

// Runs the real program, so it covers the JSON arguments, the printed answer and the exit code
// together. Success prints the destination as a JSON string and a newline with code 0; a refusal
// prints its message the same way with code 1.
TEST(ExportBackup, ThroughTheCommandLineOnTheConfiguredDataFolder) {
  StorageSandbox sandbox;
  write_text(sandbox.default_dir() / "calendar-data.json", pretty(sample_data()));
  const fs::path destination = sandbox.root() / "バックアップ" / "b.ZIP";
  fs::create_directories(destination.parent_path());
  // Building the arguments with the JSON library takes care of quoting the path.
  const std::string args = json{{"destination", destination.string()}}.dump();
  auto exported = run_program(VELLARIN_INVOKE_BIN, {"export_backup", args});
  EXPECT_EQ(exported.code, 0);
  EXPECT_EQ(exported.out, json(destination.string()).dump() + "\n");
  EXPECT_EQ(run_program("/usr/bin/unzip", {"-tq", destination.string()}).code, 0);

  // The same call again meets the archive the first one made.
  auto again = run_program(VELLARIN_INVOKE_BIN, {"export_backup", args});
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.out, "\"同名ファイルがあるため上書きせず停止しました\"\n");
}

}  // namespace
}  // namespace vellarin

namespace vellarin {
namespace {

TEST(ChooseBackupFile, AnswersTheScriptedPickersPathOrNull) {
  ::setenv("VELLARIN_TEST_SAVE_FILE_DIALOG", "/tmp/バックアップ/vellarin-backup.zip", 1);
  ::setenv("VELLARIN_TEST_OPEN_FILE_DIALOG", "cancel", 1);
  // Both variables are set for both runs, so "save" alone decides which is answered: true gives
  // the path, false meets "cancel" and prints null. Cancelling is not an error and exits with 0.
  auto saved =
      testing::run_program(VELLARIN_INVOKE_BIN, {"choose_backup_file", R"({"save":true})"});
  auto opened =
      testing::run_program(VELLARIN_INVOKE_BIN, {"choose_backup_file", R"({"save":false})"});
  ::unsetenv("VELLARIN_TEST_SAVE_FILE_DIALOG");
  ::unsetenv("VELLARIN_TEST_OPEN_FILE_DIALOG");
  EXPECT_EQ(saved.out, "\"/tmp/バックアップ/vellarin-backup.zip\"\n");
  EXPECT_EQ(opened.out, "null\n");
  EXPECT_EQ(opened.code, 0);
}

// A picker whose thread ends by throwing.
class ThrowingDialog final : public ZipFileDialog {
 public:
  FileChoice pick_zip(NativeWindowHandle, bool) override { throw std::runtime_error("gone"); }
};

// An exception is turned into a fixed sentence and its own text, "gone", is not shown. A picker
// that returns a failure has its message passed on unchanged.
TEST(ChooseBackupFile, APickerThatEndsAbnormallyAnswersItsSentence) {
  ThrowingDialog dialog;
  EXPECT_EQ(choose_backup_file_body(dialog, nullptr, true).error(), "ZIP選択を完了できません");
  // Both answers are the same failure, so the result does not depend on which one is asked for.
  ScriptedZipDialog failing(fail("no screen"), fail("no screen"));
  EXPECT_EQ(choose_backup_file_body(failing, nullptr, false).error(), "no screen");
}

}  // namespace
}  // namespace vellarin
