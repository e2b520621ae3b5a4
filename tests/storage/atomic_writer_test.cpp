/*
 * Exercises the atomic JSON writer and its helpers on real files in temporary folders. The write
 * tests mostly seed a target, call write_json_atomic with text() as the serialiser, then compare
 * the target, its temporary and backup companions and the recovery history, which history() reads
 * back in order. Several tests build on the files left by their earlier steps, so those steps
 * cannot be reordered. The last test starts a separate writer process, kills it again and again,
 * and checks that what stays on disk consists of whole documents.
 */
#include "storage/atomic_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <thread>

#include "common/program.h"
#include "records/app_data.h"
#include "storage/data_location.h"
#include "storage/recovery_history.h"
#include "support/numbered_document.h"
#include "support/storage_sandbox.h"

namespace vellarin {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Holds its own copy of the bytes, so the serialiser stays usable after the argument is gone.
Serialise text(std::string bytes) {
  return [bytes] { return Result<std::string>(bytes); };
}

// History entries in the order they were made: by clock value, then attempt.
std::vector<std::string> history(const fs::path& folder) {
  // The keys are numbers because as text attempt 10 would sort before attempt 2.
  std::vector<std::pair<std::pair<long long, int>, std::string>> entries;
  // No folder means no entries; iterating over a missing one would throw.
  if (!fs::exists(folder / "calendar-history")) return {};
  for (const auto& entry : fs::directory_iterator(folder / "calendar-history")) {
    std::string name = entry.path().filename().string();
    // Names read clock-pid-attempt.json. In 0-4321-12.json the part before the first dash gives 0,
    // and the number after the last dash gives 12 because parsing stops at the dot.
    long long nanoseconds = std::stoll(name.substr(0, name.find('-')));
    int attempt = std::stoi(name.substr(name.rfind('-') + 1));
    entries.push_back({{nanoseconds, attempt}, read_text(entry.path())});
  }
  std::sort(entries.begin(), entries.end());
  std::vector<std::string> contents;
  for (auto& e : entries) contents.push_back(e.second);
  return contents;
}

// The first argument changes only the token and the sync time, the second only the event title, so
// a test can vary either kind of field alone. The bare 3 is an account entry that is not an
// object, which the comparison has to put up with.
std::string account_document(std::string_view sync_token, std::string_view title) {
  return "{\"version\": 5, \"events\": [{\"title\": \"" + std::string(title) +
         "\"}], \"settings\": {\"google\": {\"accounts\": [{\"id\": \"a\", \"syncToken\": \"" +
         std::string(sync_token) + "\", \"lastSyncAt\": \"" + std::string(sync_token) +
         "\"}, 3]}}}";
}

TEST(CompanionPaths, FollowTheTargetsStem) {
  EXPECT_EQ(temporary_file_path("/d/calendar-data.json"), "/d/calendar-data.json.tmp");
  EXPECT_EQ(backup_file_path("/d/calendar-data.json"), "/d/calendar-data.backup.json");
  EXPECT_EQ(backup_file_path("/s/storage-location.json"), "/s/storage-location.backup.json");
  // A stem that is not valid UTF-8 is replaced by the word data.
  EXPECT_EQ(backup_file_path("/d/bad\xff.json"), "/d/data.backup.json");
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1765000000));
  EXPECT_EQ(corrupt_file_path("/d/window-state.json", at),
            "/d/window-state.corrupt-1765000000.json");
  // A clock before 1970 counts as 0 instead of putting a minus sign in the name.
  EXPECT_EQ(corrupt_file_path("/d/window-state.json",
                              std::chrono::system_clock::time_point(-std::chrono::hours(1))),
            "/d/window-state.corrupt-0.json");
}

TEST(WriteJsonAtomic, WritesOnlyRealChangesAndKeepsHistory) {
  TempDir dir;
  const fs::path target = dir.path() / "data" / "calendar-data.json";
  const fs::path backup = backup_file_path(target);
  // The first option asks for the backup copy; the second sets no expected old content.
  const WriteOptions copy{true, std::nullopt};

  // First write into a new folder: one entry with the new content.
  const std::string first = account_document("t1", "A");
  ASSERT_TRUE(write_json_atomic(target, text(first), copy));
  EXPECT_EQ(read_text(target), first);
  // Nothing existed before this write, so there is no backup even though one was asked for.
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_EQ(history(target.parent_path()), std::vector<std::string>{first});

  // The same bytes again: nothing is touched.
  const auto written_at = fs::last_write_time(target);
  ASSERT_TRUE(write_json_atomic(target, text(first), copy));
  // Content alone could not tell a skipped write from an identical rewrite; the modification time
  // can.
  EXPECT_EQ(fs::last_write_time(target), written_at);
  EXPECT_FALSE(fs::exists(temporary_file_path(target)));
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_EQ(history(target.parent_path()).size(), 1u);

  // Only the per-run Google fields changed: rewritten, no history.
  const std::string synced = account_document("t2", "A");
  ASSERT_TRUE(write_json_atomic(target, text(synced), copy));
  EXPECT_EQ(read_text(target), synced);
  EXPECT_EQ(read_text(backup), first);
  EXPECT_EQ(history(target.parent_path()).size(), 1u);

  // Formatting and key order alone make no history either.
  const std::string reordered =
      "{\"events\":[{\"title\":\"A\"}],\"version\":5,\"settings\":{\"google\":{\"accounts\":[{"
      "\"syncToken\":\"t3\","
      "\"id\":\"a\"},3]}}}";
  // This text also lacks lastSyncAt, so a per-run field that disappears must not count as a change
  // either.
  ASSERT_TRUE(write_json_atomic(target, text(reordered), copy));
  EXPECT_EQ(history(target.parent_path()).size(), 1u);

  // Any other change: old content, then new content.
  const std::string edited = account_document("t3", "B");
  ASSERT_TRUE(write_json_atomic(target, text(edited), copy));
  // The synced text is missing here: it was replaced without making history. The old content
  // recorded with the edit is whatever was on disk at that moment, which is the reordered text.
  EXPECT_EQ(history(target.parent_path()), (std::vector<std::string>{first, reordered, edited}));
  EXPECT_EQ(read_text(backup), reordered);

  // 5 and 5.0 are different numbers.
  const std::string as_float = "{\"version\": 5.0}", as_integer = "{\"version\": 5}";
  ASSERT_TRUE(write_json_atomic(target, text(as_integer), {}));
  // Counted after the integer version is in place, because that write is a real change with
  // entries of its own.
  const size_t before = history(target.parent_path()).size();
  ASSERT_TRUE(write_json_atomic(target, text(as_float), {}));
  // Two more, not one: the old text is recorded again although the previous write already recorded
  // it as its new content.
  EXPECT_EQ(history(target.parent_path()).size(), before + 2);

  // Old content that does not parse goes to the history too.
  write_text(target, "{broken");
  ASSERT_TRUE(write_json_atomic(target, text(first), {}));
  auto entries = history(target.parent_path());
  EXPECT_EQ(std::vector<std::string>(entries.end() - 2, entries.end()),
            (std::vector<std::string>{"{broken", first}));
  EXPECT_FALSE(fs::exists(temporary_file_path(target)));
}

// Whether a change makes history is decided from the settings alone when
// every other member has the same text; each case here must come out as a
// reading of the whole documents says.
TEST(WriteJsonAtomic, DecidesHistoryAsAWholeReadingDoes) {
  // The title holds an escaped quote followed by closing brackets, and x holds a lone brace. A
  // scan that looks for the end of a member by counting brackets, without honouring strings and
  // escapes, would stop too early here.
  const std::string events = R"("events": [{"title": "a\"]}", "n": [1, {"x": "}"}]}])";
  const auto document = [&](std::string_view settings) {
    return "{\"version\": 5, " + events + ", \"settings\": " + std::string(settings) + "}";
  };
  const std::string synced = R"({"google": {"accounts": [{"id": "a", "syncToken": "1"}]}})";
  const std::string resynced = R"({"google": {"accounts": [{"id": "a", "syncToken": "2"}]}})";
  // Unlike syncToken beside it, syncEnabled is not a per-run field, so adding it has to make
  // history.
  const std::string disabled =
      R"({"google": {"accounts": [{"id": "a", "syncToken": "1", "syncEnabled": false}]}})";
  // Where recorded is true the history must end up with the old and the new text, otherwise it
  // must stay empty. In the case with a repeated key the first settings value has syncEnabled and
  // the last does not, so only a reading that takes the last finds nothing but syncToken changed.
  struct Case {
    const char* what;
    std::string old_text, new_text;
    bool recorded;
  } cases[] = {
      {"per-run fields only", document(synced), document(resynced), false},
      {"another setting", document(synced), document(disabled), true},
      {"members in another order",
       "{\"settings\": " + resynced + ", " + events + ", \"version\": 5}", document(synced), false},
      {"other spacing in the events", "{\"version\":5," + events + ",\"settings\":" + synced + "}",
       document(resynced), false},
      {"a key given twice, the last one counting",
       "{\"version\": 5, " + events + ", \"settings\": " + disabled + ", \"settings\": " + synced +
           "}",
       document(resynced), false},
      {"the same text that is no JSON",
       "{\"version\": 5, \"events\": [\"\xff\"], \"settings\": " + synced + "}",
       "{\"version\": 5, \"events\": [\"\xff\"], \"settings\": " + resynced + "}", true},
      {"settings that do not read", document(synced), document("{\"google\": }"), true},
  };
  for (const Case& c : cases) {
    // The same decisions when the caller vouches for the old text, which it
    // only may when that text reads as JSON.
    const bool well_formed = nlohmann::json::accept(c.old_text);
    for (bool vouched : {false, true}) {
      if (vouched && !well_formed) continue;
      SCOPED_TRACE(std::string(c.what) + (vouched ? ", old text vouched for" : ""));
      TempDir dir;
      const fs::path target = dir.path() / "calendar-data.json";
      write_text(target, c.old_text);
      WriteOptions options;
      // The option holds a pointer, so the text must outlive the call; the case array does.
      if (vouched) options.read_as_json = &c.old_text;
      ASSERT_TRUE(write_json_atomic(target, text(c.new_text), options));
      EXPECT_EQ(read_text(target), c.new_text);
      const std::vector<std::string> expected =
          c.recorded ? std::vector<std::string>{c.old_text, c.new_text}
                     : std::vector<std::string>{};
      // The old text was put there directly and not through the writer, so every entry stems from
      // the single write above.
      EXPECT_EQ(history(dir.path()), expected);
    }
  }
}

TEST(WriteJsonAtomic, KeepsALeftoverTemporaryFileBeforeOverwritingIt) {
  TempDir dir;
  const fs::path target = dir.path() / "calendar-data.json";
  write_text(target, "{\"n\": 1}");
  // Cut off in the middle, as an interrupted write would leave it.
  write_text(temporary_file_path(target), "{\"n\": 2, \"half");
  ASSERT_TRUE(write_json_atomic(target, text("{\"n\": 3}"), {}));
  // The leftover comes third: it is recorded after the old and the new content of the write that
  // found it.
  EXPECT_EQ(history(dir.path()),
            (std::vector<std::string>{"{\"n\": 1}", "{\"n\": 3}", "{\"n\": 2, \"half"}));

  // Other targets have no history; their leftover is simply replaced.
  const fs::path other = dir.path() / "Calendar-Data.json";
  write_text(temporary_file_path(other), "left over");
  ASSERT_TRUE(write_json_atomic(other, text("{\"x\": 1}"), {}));
  ASSERT_TRUE(write_json_atomic(other, text("{\"x\": 2}"), {}));
  EXPECT_EQ(read_text(other), "{\"x\": 2}");
  // Still the three entries from before. The other name differs only in upper case, yet its second
  // write changed the content without making history.
  EXPECT_EQ(history(dir.path()).size(), 3u);
}

TEST(WriteJsonAtomic, ExpectedContentGuardsAgainstOutsideWriters) {
  TempDir dir;
  const fs::path target = dir.path() / "calendar-data.json";
  write_text(target, "{\"by\": \"sync service\"}");
  // The expected content differs from what is on disk, so the write has to be refused.
  auto refused = write_json_atomic(target, text("{\"by\": \"us\"}"),
                                   WriteOptions{true, "{\"by\": \"what we read\"}"});
  EXPECT_EQ(refused.error(),
            "DATA_CHANGED: ID修復中に予定が変更されました。元データを保護して停止しました");
  EXPECT_EQ(read_text(target), "{\"by\": \"sync service\"}");
  // The check comes after the temporary file is written and before the backup and the rename. The
  // new text therefore stays behind in the temporary file while the target is untouched.
  EXPECT_EQ(read_text(temporary_file_path(target)), "{\"by\": \"us\"}");
  EXPECT_FALSE(fs::exists(backup_file_path(target)));

  // The same write goes through once the expectation matches, and the temporary file left by the
  // refusal does not stand in its way.
  ASSERT_TRUE(write_json_atomic(target, text("{\"by\": \"us\"}"),
                                WriteOptions{false, "{\"by\": \"sync service\"}"}));
  EXPECT_EQ(read_text(target), "{\"by\": \"us\"}");

  // With expected content given, a missing target is an error and not a first write.
  const fs::path absent = dir.path() / "gone" / "calendar-data.json";
  EXPECT_EQ(write_json_atomic(absent, text("{}"), WriteOptions{false, "{}"}).error(),
            "修復元のデータを再確認できません");
}

TEST(WriteJsonAtomic, StopsWithTheStepsMessage) {
  TempDir dir;
  // A plain file where a folder is needed makes creating the data folder fail.
  write_text(dir.path() / "plain-file", "");
  const fs::path blocked_history = dir.path() / "blocked" / "calendar-data.json";
  // A file under the history folder's name blocks that step for this target.
  write_text(dir.path() / "blocked" / "calendar-history", "a file");
  const fs::path tmp_is_folder = dir.path() / "tmpdir" / "window-state.json";
  // A folder occupies the temporary path, so it cannot be handled like a leftover file.
  fs::create_directories(temporary_file_path(tmp_is_folder));
  const fs::path target_is_folder = dir.path() / "folder.json";
  fs::create_directories(target_is_folder);
  // 305 bytes exceed the 255 that Linux file systems usually allow for a name, so even asking
  // whether the file exists fails.
  const fs::path long_name = dir.path() / (std::string(300, 'x') + ".json");

  struct Case {
    fs::path target;
    Serialise serialise;
    std::string message_start;
  } cases[] = {
      {dir.path() / "plain-file" / "calendar-data.json", text("{}"),
       "データフォルダーを作成できません: "},
      {dir.path() / "x.json", [] { return Result<std::string>(fail("invalid UTF-8 byte")); },
       "保存データをJSONへ変換できません: invalid UTF-8 byte"},
      {blocked_history, text("{}"), "復旧履歴を作成できません: "},
      {tmp_is_folder, text("{}"), "前回の一時保存データを保護できません: "},
      {target_is_folder, text("{}"), "更新前のデータを保護できません: "},
      // The name cannot even be examined: never treated as absent.
      {long_name, text("{}"), "更新前のデータを保護できません: File name too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto written = write_json_atomic(c.target, c.serialise, {});
    ASSERT_FALSE(written);
    // Only the start is compared, so a case may leave out the reason that follows the colon.
    EXPECT_TRUE(written.error().starts_with(c.message_start)) << written.error();
  }
  // A history failure stops the write before its temporary file is created.
  EXPECT_FALSE(fs::exists(temporary_file_path(blocked_history)));
}

TEST(RecordRecoveryHistory, GivesUpAfterAHundredNamesForOneClockValue) {
  TempDir dir;
  const fs::path target = dir.path() / "calendar-data.json";
  // The same clock value for each call makes the names differ only in their attempt number. Being
  // before 1970, it appears as 0 in the names below.
  const auto before_1970 = std::chrono::system_clock::time_point(-std::chrono::seconds(5));
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(record_recovery_history(target, std::to_string(i), before_1970));
  // Attempts 0 to 99 are taken by now, so call 101 fails instead of overwriting an entry.
  EXPECT_EQ(record_recovery_history(target, "100", before_1970).error(),
            "復旧履歴のファイル名を確保できません");
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(read_text(dir.path() / "calendar-history" / ("0-" + pid + "-0.json")), "0");
  EXPECT_EQ(read_text(dir.path() / "calendar-history" / ("0-" + pid + "-99.json")), "99");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "calendar-history"),
                          fs::directory_iterator()),
            100);
}

TEST(StripVolatileSyncFields, RemovesOnlyTheAccountsPerRunFields) {
  // Inside an account object syncToken, lastSyncAt, lastError and needsReauth go. The syncEnabled
  // field, the bare string in the list and the syncToken at the top level stay.
  auto stripped = strip_volatile_sync_fields(
      R"({"settings": {"google": {"accounts": [{"id": "a", "syncToken": "t", "lastSyncAt": "x", "lastError": null,
          "needsReauth": true, "syncEnabled": true}, "text"]}}, "syncToken": "kept"})");
  ASSERT_TRUE(stripped);
  EXPECT_EQ(
      *stripped,
      nlohmann::json::parse(
          R"({"settings": {"google": {"accounts": [{"id": "a", "syncEnabled": true}, "text"]}},
                               "syncToken": "kept"})"));
  // When accounts is an object and not a list, it is left as it is, token included.
  EXPECT_EQ(
      *strip_volatile_sync_fields(R"({"settings": {"google": {"accounts": {"syncToken": 1}}}})"),
      nlohmann::json::parse(R"({"settings": {"google": {"accounts": {"syncToken": 1}}}})"));
  // Text after a complete value makes the whole input fail; it is not ignored.
  EXPECT_FALSE(strip_volatile_sync_fields("{\"a\": 1} x"));
}

TEST(WriteStorageLocationFile, RoundTripsAndRefusesPathsThatAreNotText) {
  TempDir dir;
  const fs::path file = dir.path() / "Vellarin" / "storage-location.json";
  ASSERT_TRUE(write_storage_location_file(file, {1, "/mnt/同期/予定"}, true));
  // Characters outside ASCII are written as they are, not as escapes, and no newline ends the
  // file.
  EXPECT_EQ(read_text(file), "{\n  \"version\": 1,\n  \"dataDirectory\": \"/mnt/同期/予定\"\n}");
  ASSERT_TRUE(write_storage_location_file(file, {1, "/mnt/other"}, true));
  EXPECT_EQ(parse_storage_location_file(file)->data_directory, "/mnt/other");
  EXPECT_EQ(parse_storage_location_file(backup_file_path(file))->data_directory, "/mnt/同期/予定");
  // Even a changed location leaves only a backup, never a history.
  EXPECT_FALSE(fs::exists(dir.path() / "Vellarin" / "calendar-history"));

  // The byte 0xFF cannot occur in UTF-8, so this path has no JSON string form.
  auto refused = write_storage_location_file(file, {1, "/mnt/\xff"}, false);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("保存データをJSONへ変換できません: ")) << refused.error();
}

TEST(WriteAppDataFile, WritesThePrettyRecord) {
  TempDir dir;
  const fs::path target = dir.path() / "calendar-data.json";
  AppData data = default_app_data();
  ASSERT_TRUE(write_app_data_file(target, data, WriteOptions{true, std::nullopt}));
  const std::string written = read_text(target);
  std::string pretty;
  write_app_data_pretty(data, pretty);
  EXPECT_EQ(written, pretty);
  EXPECT_EQ(written.back(), '}');
  // Reading the file back has to give an equal record, so the formatting loses nothing.
  EXPECT_EQ(*app_data_from_json(written), data);
  EXPECT_EQ(history(dir.path()), std::vector<std::string>{written});
}

// A writer killed at any moment leaves the target whole: one of the
// documents it wrote, and history entries that are each a whole document.
TEST(WriteJsonAtomic, SurvivesBeingKilledAtAnyMoment) {
  TempDir dir;
  const fs::path target = dir.path() / "calendar-data.json";
  // The fixed seed repeats the delays, though where each kill lands still depends on scheduling.
  std::mt19937 random(20261217);
  std::uniform_int_distribution<int> delay_ms(0, 120);
  std::uniform_int_distribution<int> delay_us(0, 3000);
  int interrupted = 0;
  std::optional<std::string> leftover;
  // The backup goes through a temporary file of its own, calendar-data.backup.json.tmp.
  fs::path companion_partial = backup_file_path(target);
  companion_partial += ".tmp";
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    // Rounds start 100000 apart, so round 2 begins at 200000 and a target left over from round 1
    // shows up as a number that is too low.
    const long first = round * 100000L;
    testing::ChildProcess writer("atomic_write_crash_main",
                                 {dir.path().string(), std::to_string(first)});
    ASSERT_TRUE(writer.started());
    // The child prints this after its first complete write, so from here on the target must hold a
    // document of this round.
    ASSERT_EQ(writer.read_line(), "writing");
    // Rounds 0, 3, 6 and so on kill after a random wait. Of the others, 1, 4, 7 aim at the
    // target's temporary file and 2, 5, 8 at the companion's.
    if (round % 3 == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    } else {
      // Aim at the moments between creating the temporary file (or the
      // companion's) and the rename, which are a small part of each write.
      const fs::path aim = round % 3 == 1 ? temporary_file_path(target) : companion_partial;
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      // Polls without sleeping because the file exists only briefly. If it is not seen within two
      // seconds, the kill goes ahead anyway.
      while (!fs::exists(aim) && std::chrono::steady_clock::now() < give_up) {
      }
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    }
    writer.kill();
    // The process must be gone before the files are read, or they could still change during the
    // checks.
    writer.wait();

    const std::string content = read_text(target);
    auto number = testing::document_number(content);
    ASSERT_TRUE(number) << "target is not a whole document";
    EXPECT_GE(*number, first);
    EXPECT_EQ(content, testing::numbered_document(*number));
    // The companion, once there, always holds a whole earlier document.
    if (round > 0 || fs::exists(backup_file_path(target))) {
      // From round 1 on the companion is required, since that round's first write already replaced
      // a document.
      const std::string companion = read_text(backup_file_path(target));
      auto companion_number = testing::document_number(companion);
      ASSERT_TRUE(companion_number) << "the companion is empty or cut short";
      EXPECT_EQ(companion, testing::numbered_document(*companion_number));
      // Equal numbers are allowed: a kill between refreshing the companion and the rename leaves
      // both with the same document.
      EXPECT_LE(*companion_number, *number);
    }
    // Every entry is a whole document, or exactly the temporary file the
    // previous kill left behind.
    for (const auto& entry : history(dir.path())) {
      if (leftover && entry == *leftover) continue;
      auto entry_number = testing::document_number(entry);
      ASSERT_TRUE(entry_number) << "half-written history entry";
      EXPECT_EQ(entry, testing::numbered_document(*entry_number));
    }
    // Keep the folder small; what matters is checked for this round.
    fs::remove_all(dir.path() / "calendar-history");
    // Forgetting the older leftover first keeps it from excusing a broken entry in a later round.
    // A new one is remembered because the next round's first write moves it into the history
    // unchanged, cut short or not.
    leftover.reset();
    if (fs::exists(temporary_file_path(target))) {
      leftover = read_text(temporary_file_path(target));
      ++interrupted;
    }
  }
  // The kills must have landed inside writes for this to prove anything.
  EXPECT_GT(interrupted, 0);
}

}  // namespace
}  // namespace vellarin
