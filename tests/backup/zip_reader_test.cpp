// The archive reader against hostile archives made by other tools.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "backup/manifest.h"
#include "backup/zip_reader.h"
#include "support/backup_fixture.h"

namespace vellarin {
namespace {

namespace fs = std::filesystem;
using testing::listing;
using testing::pretty;
using testing::run_program;
using testing::sample_data;
using testing::sample_event;
using testing::TempDir;
using testing::write_text;

// The suite generates its archives once and shares them, so a test here may only read the folder.
// Two tests compare its listing, and a stray file left by another test would fail them.
class HostileArchives : public ::testing::Test {
 protected:
  // The folder has to exist before archives() is called, because that function dereferences dir_.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    ASSERT_TRUE(testing::make_hostile_archives(archives()));
  }
  static void TearDownTestSuite() { delete dir_; }
  static fs::path archives() { return dir_->path() / "archives"; }
  static TempDir* dir_;
};
// A pointer lets the folder be created and deleted by the suite hooks instead of during static
// initialization and exit.
TempDir* HostileArchives::dir_ = nullptr;

// The listing taken before the loop is compared with the one after it, so a reader that unpacked a
// member or left a temporary file beside the archives would fail even with the right message.
TEST_F(HostileArchives, EachIsRefusedWithItsMessageAndNothingIsWritten) {
  const auto before = listing(archives());
  for (const auto& [name, message] : testing::hostile_cases()) {
    auto read = read_backup_zip(archives() / (std::string(name) + ".zip"));
    // A fatal check, since error() on the next line has a meaning only for a failed read.
    ASSERT_FALSE(read) << name;
    EXPECT_EQ(read.error(), message) << name;
  }
  EXPECT_EQ(listing(archives()), before);
}

// The fuzz target's seeds come from the same generator: each must reach the
// check its name promises, so every archive made needs an outcome here.
TEST_F(HostileArchives, EveryArchiveMadeHasItsOutcome) {
  std::set<std::string> expected;
  for (const auto& [name, message] : testing::hostile_cases()) expected.insert(name + ".zip");
  for (const auto& name : testing::accepted_archives()) {
    expected.insert(name + ".zip");
    auto read = read_backup_zip(archives() / (name + ".zip"));
    EXPECT_TRUE(read) << name << ": " << read.error();
  }
  // Set equality works both ways: an archive generated without a listed outcome fails, and so does
  // a listed outcome without an archive.
  EXPECT_EQ(listing(archives()), expected);
}

TEST_F(HostileArchives, ArchivesAtTheLimitsAreRead) {
  auto good = read_backup_zip(archives() / "good.zip");
  ASSERT_TRUE(good) << good.error();
  // Never the manifest: the data and the one sound.
  ASSERT_EQ(good->size(), 2u);
  EXPECT_EQ(good->begin()->first, "calendar-data.json");
  EXPECT_EQ(good->at("calendar-data.json"), pretty(sample_data()));

  auto full = read_backup_zip(archives() / "exactly-32mib.zip");
  ASSERT_TRUE(full) << full.error();
  // 33,554,432 is 32 * 1024 * 1024, so this sound sits exactly on the per-file limit and must
  // still be read whole. The writer tests refuse one byte more.
  EXPECT_EQ(full->at("notification-sounds/big.mp3").size(), 33'554'432u);
}

// In code page 437 the letter ü is byte 0x81 and the square is byte 0xFE. Neither can start a
// UTF-8 character, so the flag in the archive cannot be believed and the name falls back to the
// code page.
TEST_F(HostileArchives, ANameFlaggedUtf8ThatIsNotReadsAsCodePage437) {
  const fs::path archive = archives() / "false-utf8-name.zip";
  const std::string sound = "notification-sounds/\u00fc\u25a0.mp3";
  auto read = read_backup_zip(archive);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->size(), 2u);
  EXPECT_TRUE(read->contains(sound));
  // The manifest reader has to arrive at the same decoded name, or the sound and its manifest
  // entry would no longer match.
  auto manifest = read_zip_manifest(archive);
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_TRUE(manifest->files.contains(sound));
}

TEST_F(HostileArchives, TheManifestAloneIsReadWithLowerLevelTexts) {
  auto manifest = read_zip_manifest(archives() / "good.zip");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->createdAt, "2026-12-17T00:00:00+00:00");
  EXPECT_EQ(manifest->files.size(), 2u);

  // A missing member and a missing archive give different texts: "No such file" when the archive
  // opens but holds no manifest, the system's "No such file or directory" when it does not open.
  auto none = read_zip_manifest(archives() / "manifest-none.zip");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No such file");
  auto missing = read_zip_manifest(archives() / "absent.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  auto unopenable = read_backup_zip(archives() / "absent.zip");
  // The full reader reports the same cause behind its own Japanese prefix, while the manifest
  // reader passes the bare text on.
  EXPECT_EQ(unopenable.error(), "ZIPを開けません: No such file or directory");
}

TEST(ZipEntryNames, OnlyTheMembersOfABackupWithPortableNames) {
  // Windows reserves COM1 to COM9 and LPT1 to LPT9, so COM0 and COM10 pass while Lpt9.wav fails,
  // whatever its case or extension. A trailing dot or space is refused, as are DEL and the bytes
  // C2 85, which are the control character U+0085. Folder and file names must match in case.
  const std::pair<const char*, bool> cases[] = {
      {"manifest.json", true},
      {"calendar-data.json", true},
      {"notification-sounds/COM10.wav", true},
      {"notification-sounds/COM0.wav", true},
      {"notification-sounds/.wav", true},
      {"notification-sounds/通知音.mp3", true},
      {"notification-sounds/", false},
      {"notification-sounds/a.", false},
      {"notification-sounds/a ", false},
      {"notification-sounds/con.mp3", false},
      {"notification-sounds/Lpt9.wav", false},
      {"notification-sounds/nul", false},
      {"notification-sounds/a/b.mp3", false},
      {"notification-sounds//a.mp3", false},
      {"data/calendar-data.json", false},
      {"../calendar-data.json", false},
      {"notification-sounds\\a.mp3", false},
      {"notification-sounds/a:b.mp3", false},
      {"notification-sounds/a\x7f.mp3", false},
      {"notification-sounds/a\xc2\x85.mp3", false},
      {"Manifest.json", false},
      {"Notification-Sounds/a.mp3", false},
      {"notification-sounds", false},
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(is_valid_zip_entry_name(name), valid) << name;
}

// A name repeated inside "files" is allowed and the last one wins, so "a" ends as size 2 and
// digest "y". Unknown fields such as "extra" and "other" are skipped.
TEST(ManifestRecord, ReadsBothFormsAndRefusesWhatTheFormatForbids) {
  const std::string digest(64, 'a');
  auto repeated = read_manifest(R"({"format":"vellarin-backup","version":1,"createdAt":"t",
      "files":{"a":{"size":1,"sha256":"x"},"a":{"size":2,"sha256":"y","extra":[1]}},"other":null})");
  ASSERT_TRUE(repeated) << repeated.error();
  EXPECT_EQ(repeated->files.at("a"), (Manifest::Entry{2, "y"}));
  // The array form gives the fields by position: format, version, createdAt, files, and within an
  // entry size before digest.
  auto array = read_manifest(R"(["vellarin-backup",1,"t",{"a":[3,"z"]}])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->files.at("a"), (Manifest::Entry{3, "z"}));

  // In order: a repeated top-level field, no files, an entry without its digest, a null version,
  // an array one element short, one element long, and text after the closing brace.
  const char* refused[] = {
      R"({"format":"f","format":"f","version":1,"createdAt":"t","files":{}})",
      R"({"format":"f","version":1,"createdAt":"t"})",
      R"({"format":"f","version":1,"createdAt":"t","files":{"a":{"size":1}}})",
      R"({"format":"f","version":null,"createdAt":"t","files":{}})",
      R"(["f",1,"t"])",
      R"(["f",1,"t",{},1])",
      R"({"format":"f","version":1,"createdAt":"t","files":{}} x)",
  };
  for (const char* text : refused) EXPECT_FALSE(read_manifest(text)) << text;
  // The message must name the path to the bad value, files.a, and not just the type mismatch.
  EXPECT_EQ(read_manifest(R"({"format":"f","version":1,"createdAt":"t","files":{"a":1}})").error(),
            "invalid type: integer `1`, expected Entry at files.a");

  Manifest manifest{
      "vellarin-backup", 1, "2026-12-17T00:00:00+00:00",
      hash_backup_members({{"calendar-data.json", "{}"}, {"notification-sounds/b", ""}})};
  const std::string written = write_manifest_pretty(manifest);
  // The written text ends at the closing brace, with no newline after it.
  EXPECT_EQ(written.back(), '}');
  EXPECT_EQ(read_manifest(written).value(), manifest);
  EXPECT_EQ(manifest.files.at("notification-sounds/b").sha256,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(FileDigests, HashWholeFilesUpTo256MiB) {
  TempDir dir;
  const fs::path empty = dir.path() / "empty";
  write_text(empty, "");
  EXPECT_EQ(file_sha256_hex(empty).value(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const fs::path big = dir.path() / "big";
  write_text(big, "");
  // 268,435,457 is 256 MiB plus one byte. Growing an empty file sets the size without writing the
  // data out.
  fs::resize_file(big, 268'435'457);
  EXPECT_EQ(file_sha256_hex(big).error(), "ZIPが大きすぎます");
  EXPECT_EQ(file_sha256_hex(dir.path() / "none").error(), "No such file or directory");

  const std::string abc_digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  write_text(dir.path() / "abc", "abc");
  EXPECT_TRUE(file_has_sha256(dir.path() / "abc", abc_digest));
  std::string upper = abc_digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // Digests are compared as lower-case hex text, so the right digest in capitals does not match.
  EXPECT_FALSE(file_has_sha256(dir.path() / "abc", upper));
  // An unreadable file counts as a mismatch here; the caller gets false and no reason.
  EXPECT_FALSE(file_has_sha256(dir.path() / "none", abc_digest));
}

TEST(PickedPaths, WhatIsNoFileIsRefusedAtOnceAndNeverWaitedOn) {
  // A pipe without a writer would block a plain open for ever.
  TempDir dir;
  const fs::path pipe = dir.path() / "pipe.zip";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string unreadable = "VellarinのZIPを読み込めません";
  // The three paths fail in different ways if read naively: the pipe blocks, the folder has no
  // bytes to read, and /dev/zero never ends. The same sentence is expected for each from the
  // digest and the archive reader.
  for (const fs::path& path : {pipe, dir.path(), fs::path("/dev/zero")}) {
    EXPECT_EQ(file_sha256_hex(path).error(), unreadable) << path;
    EXPECT_FALSE(
        file_has_sha256(path, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(read_backup_zip(path).error(), unreadable) << path;
    EXPECT_FALSE(read_zip_manifest(path)) << path;
  }
}

}  // namespace
}  // namespace vellarin
