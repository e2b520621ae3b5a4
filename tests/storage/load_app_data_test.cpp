/*
 * Drives load_app_data_file in a temporary folder that can hold a main document, a backup, a
 * temporary file and a history folder. Most tests write chosen bytes, load, and compare both the
 * returned document and the bytes on disk with what the pretty writer makes of the expected
 * document. Where a load must leave the disk alone, a snapshot taken just before the call is
 * compared with one taken after it. Several tests load more than once, and the later loads run
 * against the files the earlier ones left, so the order of steps inside a test matters.
 */
#include "storage/load_app_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "event_ids/repair_guard.h"
#include "records/record_io.h"
#include "storage/support/storage_sandbox.h"

namespace vellarin {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// All-day, so the event is complete without times. An empty date leaves both dates empty, which
// the layout test relies on.
CalendarEvent event(std::string id, std::string date = "2024-05-10") {
  CalendarEvent e;
  e.id = std::move(id);
  e.title = "会議";
  e.date = date;
  e.endDate = date;
  e.allDay = true;
  return e;
}

// Expected file contents come from the same writer the load is measured against, so comparing a
// file with this text demands equal bytes, not merely an equal document.
std::string pretty(const AppData& d) {
  std::string out;
  write_app_data_pretty(d, out);
  return out;
}

// Starts from the default document, so version and settings are already acceptable and a test
// changes only what it is about.
AppData with_events(std::vector<CalendarEvent> events) {
  AppData d = default_app_data();
  d.events = std::move(events);
  return d;
}

// Every file below the folder with its content and modification time.
std::map<std::string, std::pair<std::string, long long>> snapshot(const fs::path& dir) {
  // Keyed by relative path, so two snapshots compare equal whatever order the directory iterator
  // returns the files in.
  std::map<std::string, std::pair<std::string, long long>> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // Only regular files are recorded; a folder shows up through the files in it.
    if (!e.is_regular_file()) continue;
    struct stat st;
    ::stat(e.path().c_str(), &st);
    // Seconds and nanoseconds are folded into one number: 2 s and 5 ns become 2000000005. The time
    // is kept beside the content so that rewriting a file with the same bytes can be noticed too.
    out[fs::relative(e.path(), dir)] = {read_text(e.path()),
                                        st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
  }
  return out;
}

// The missing folder is handled first because directory_iterator throws on a path that does not
// exist.
std::size_t history_entries(const fs::path& dir) {
  if (!fs::exists(dir / "calendar-history")) return 0;
  return std::distance(fs::directory_iterator(dir / "calendar-history"), fs::directory_iterator());
}

// Matches on the start of the name only, and sorts because directory order is unspecified.
std::vector<fs::path> set_aside_copies(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("calendar-data.corrupt-")) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// The test framework builds a new fixture object for each test, so no test sees another's files.
// The path methods only compose names; a test decides which of the three files exist.
class LoadAppData : public ::testing::Test {
 protected:
  fs::path dir() const { return temp_.path(); }
  fs::path main() const { return dir() / "calendar-data.json"; }
  fs::path backup() const { return dir() / "calendar-data.backup.json"; }
  fs::path temporary() const { return dir() / "calendar-data.json.tmp"; }
  TempDir temp_;
};

// The first load has to create the document, the second has to find it acceptable as it stands.
TEST_F(LoadAppData, ANewFolderGetsTheDefaultDocumentOnceAndTheSecondLoadWritesNothing) {
  auto first = load_app_data_file(main());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, default_app_data());
  EXPECT_EQ(read_text(main()), pretty(default_app_data()));
  // Writing the initial document also leaves one history entry.
  EXPECT_EQ(history_entries(dir()), 1u);

  // Taken after the first load, so that the history entry is part of the state the second load
  // must leave unchanged.
  auto before = snapshot(dir());
  auto second = load_app_data_file(main());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, default_app_data());
  EXPECT_EQ(snapshot(dir()), before);
}

TEST_F(LoadAppData, RecoveryHistoryWithoutAnyDataFileRefusesToStartEmpty) {
  fs::create_directories(dir() / "calendar-history");
  // The entry holds no usable document. Its presence alone is enough for the refusal.
  write_text(dir() / "calendar-history" / "1-1-0.json", "{}");
  EXPECT_EQ(load_app_data_file(main()).error(),
            "予定データ本体が見つかりません。calendar-historyに復旧履歴があるため、"
            "空のカレンダーでの初期化を停止しました");
  // A refusal that still created the main file would let the next load open an empty calendar as
  // if it were the stored one.
  EXPECT_FALSE(fs::exists(main()));

  // An empty history folder is no evidence of earlier data.
  fs::remove(dir() / "calendar-history" / "1-1-0.json");
  EXPECT_TRUE(load_app_data_file(main()));
  EXPECT_TRUE(fs::exists(main()));
}

TEST_F(LoadAppData, ABrokenMainFileIsSetAsideAndRewrittenFromItsCompanion) {
  AppData good = with_events({event("from-backup")});
  // An opening brace alone cannot be parsed, which sends the load to the backup.
  write_text(main(), "{");
  write_text(backup(), pretty(good));
  auto loaded = load_app_data_file(main());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, good);
  // The recovered document is written back, so the main file is usable again without its backup.
  EXPECT_EQ(read_text(main()), pretty(good));
  auto copies = set_aside_copies(dir());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_text(copies[0]), "{");

  // A second recovery (likely within the same second) keeps both set-aside
  // copies.
  write_text(main(), "{\"version\"");
  // The broken text differs from the first one, so the two copies can be told apart by content.
  ASSERT_TRUE(load_app_data_file(main()));
  copies = set_aside_copies(dir());
  ASSERT_EQ(copies.size(), 2u);
  std::vector<std::string> contents = {read_text(copies[0]), read_text(copies[1])};
  // Sorting the contents avoids relying on which copy's name sorts first. "{" comes first here
  // because it is a prefix of the other text.
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"{", "{\"version\""}));
}

TEST_F(LoadAppData, CompanionsAreTriedInOrderAndTheMainFilesMessageIsGiven) {
  AppData good = with_events({event("from-tmp")});
  struct Case {
    const char* name;
    // An empty optional means the file is not written at all, which is a different case from a
    // file with broken content.
    std::optional<std::string> main, backup, temporary;
    // Only the beginning is compared, because the parser's own detail follows it.
    std::string outcome;  // "ok", or the message's beginning
  };
  // With a broken temporary file and no main file, the expected message is the one for the absent
  // main file, not a parse error. 256 is one more than a byte can hold, so that main file counts
  // as broken and the backup takes over.
  const Case cases[] = {
      {"temporary only", std::nullopt, std::nullopt, pretty(good), "ok"},
      {"broken temporary only", std::nullopt, std::nullopt, "{",
       "保存ファイルを読み込めません: No such file or directory"},
      {"all broken", "[", "{", "nul", "保存ファイルの形式が正しくありません: "},
      // The strict reader refuses a value out of a byte's range: recovered.
      {"u8 out of range", R"({"version":5,"events":[],"settings":{"uiScalePercent":256}})",
       pretty(good), std::nullopt, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder. A companion or history entry left by the previous case would
    // change what this load finds.
    for (const auto& f : fs::directory_iterator(dir())) fs::remove_all(f.path());
    if (c.main) write_text(main(), *c.main);
    if (c.backup) write_text(backup(), *c.backup);
    if (c.temporary) write_text(temporary(), *c.temporary);
    auto loaded = load_app_data_file(main());
    if (c.outcome == "ok") {
      ASSERT_TRUE(loaded) << loaded.error();
      EXPECT_EQ(*loaded, good);
      EXPECT_EQ(read_text(main()), pretty(good));
      // A broken main file leaves one set-aside copy; an absent one leaves nothing to set aside.
      EXPECT_EQ(set_aside_copies(dir()).size(), c.main ? 1u : 0u);
    } else {
      ASSERT_FALSE(loaded);
      EXPECT_TRUE(loaded.error().starts_with(c.outcome)) << loaded.error();
      // After a failed load the main file exists exactly when it did before: neither created nor
      // moved away.
      EXPECT_EQ(c.main.has_value(), fs::exists(main()));
    }
  }
}

TEST_F(LoadAppData, UnknownVersionsAreRefusedWithoutTouchingAnyFile) {
  // The backup is a readable document, so a load that wrongly fell back to it would succeed and be
  // caught here.
  const std::string backup_text = pretty(with_events({event("older")}));
  struct Case {
    std::string main;
    const char* message;
  };
  // 18446744073709551615 is the largest 64-bit unsigned value and 100000000000000000000 lies
  // beyond it. The message must repeat the digits as written, so a wrapped or rounded number would
  // fail. In several cases the rest of the document is unreadable as well, and the version message
  // still has to win.
  const Case cases[] = {
      {R"({"version": 6, "events": [], "settings": {}})",
       "未対応の保存形式です\uFF08version: 6\uFF09"},
      {R"({"version": 0, "events": [], "settings": {}})",
       "未対応の保存形式です\uFF08version: 0\uFF09"},
      // Newer content the strict reader cannot read is still not replaced by
      // the older companion.
      {R"({"version": 7, "events": [{"id": "x", "kind": "new"}], "settings": {"theme": 1}})",
       "未対応の保存形式です\uFF08version: 7\uFF09"},
      {R"({"version": 18446744073709551615, "events": 0})",
       "未対応の保存形式です\uFF08version: 18446744073709551615\uFF09"},
      {R"({"version": 100000000000000000000, "events": 0})",
       "未対応の保存形式です\uFF08version: 100000000000000000000\uFF09"},
      // The array form carries its version first; a cut-off file still shows it.
      {R"([8, [{"id": )", "未対応の保存形式です\uFF08version: 8\uFF09"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.main);
    // Both files are rewritten before each snapshot, so one case cannot influence the next.
    write_text(main(), c.main);
    write_text(backup(), backup_text);
    auto before = snapshot(dir());
    auto loaded = load_app_data_file(main());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), c.message);
    // Covers the main file, the backup and any new file: the refused document is neither set aside
    // nor replaced.
    EXPECT_EQ(snapshot(dir()), before);
  }
}

TEST_F(LoadAppData, OlderVersionsAreMigratedOnceWithTheirFirstStateKept) {
  AppData old = with_events({event("yearly")});
  old.version = 3;
  // Gives the migration two things to do: the annual flag has to become a recurrence, and the four
  // accounts added below have to be cut to three.
  old.events[0].annual = true;
  for (int i = 0; i < 4; ++i) {
    GoogleAccount a;
    a.id = "acc" + std::to_string(i);
    old.settings.google.accounts.push_back(a);
  }
  // Kept as text because the pre-migration copy is compared byte for byte.
  const std::string old_bytes = pretty(old);
  write_text(main(), old_bytes);
  // What an interrupted earlier attempt left does not count as the copy.
  write_text(dir() / "calendar-data.v3.backup.json.tmp", "{\"ver");

  auto loaded = load_app_data_file(main());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->version, 5u);
  EXPECT_EQ(loaded->events[0].recurrence, default_recurrence());
  EXPECT_EQ(loaded->settings.google.accounts.size(), 3u);
  EXPECT_EQ(read_text(main()), pretty(*loaded));
  EXPECT_EQ(read_text(dir() / "calendar-data.v3.backup.json"), old_bytes);

  // Another version 3 file later: the first pre-migration state stays.
  old.events[0].title = "別";
  // The changed title makes this file's bytes differ from old_bytes, so overwriting the first copy
  // would be detected.
  write_text(main(), pretty(old));
  ASSERT_TRUE(load_app_data_file(main()));
  EXPECT_EQ(read_text(dir() / "calendar-data.v3.backup.json"), old_bytes);

  // A current document keeps what migration would change.
  AppData current = old;
  // Holds the same annual flag and four accounts as the version 3 document, with only the number
  // raised. That both survive shows that these changes depend on the version and are not applied
  // on every load.
  current.version = 5;
  write_text(main(), pretty(current));
  loaded = load_app_data_file(main());
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->events[0].recurrence);
  EXPECT_EQ(loaded->settings.google.accounts.size(), 4u);
}

TEST_F(LoadAppData, RepeatedIdsAreRepairedBehindAVerifiedCopy) {
  // The first "A" keeps its id; the second and third are expected to become "A-recovered-1" and
  // "A-recovered-2".
  const std::string source = pretty(with_events({event("A"), event("A"), event("A")}));
  write_text(main(), source);
  auto loaded = load_app_data_file(main());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->events[1].id, "A-recovered-1");
  EXPECT_EQ(loaded->events[2].id, "A-recovered-2");
  EXPECT_EQ(read_text(main()), pretty(*loaded));
  // The copy's path is derived from both the file and its text, so the test needs the exact source
  // bytes to find it.
  EXPECT_EQ(read_text(id_repair_copy_path(main(), source)), source);
  EXPECT_EQ(read_text(backup()), source);

  // When the guard refuses, the load answers its message and writes nothing.
  const std::string again = pretty(with_events({event("B"), event("B")}));
  write_text(main(), again);
  // Plants different bytes where the guard's copy belongs. An existing copy that does not match
  // the source must stop the repair.
  write_text(id_repair_copy_path(main(), again), "{\"vers");
  // Taken after the planting. It also covers the files left by the successful repair above, none
  // of which may change.
  auto before = snapshot(dir());
  auto refused = load_app_data_file(main());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "ID修復前の退避が一致しません。元データは変更していません");
  EXPECT_EQ(snapshot(dir()), before);
}

TEST_F(LoadAppData, DocumentsAreBroughtWithinTheSaveLimitsAndWrittenBack) {
  AppData d = with_events({event("a"), event("b"), event("c")});
  // The three end dates cover missing, before the start and after the start. The first two are
  // expected to become the start date, the third to stay.
  d.events[0].endDate = "";
  d.events[1].endDate = "2024-05-09";
  d.events[2].endDate = "2024-05-11";
  // The email list is sorted and loses its duplicate, giving 30 and 60. With those two, only the
  // first three of the five popup reminders remain, five reminders in all.
  d.events[0].reminders.emailMinutes = {60, 30, 30};
  d.events[0].reminders.popupMinutes = {10, 20, 30, 40, 50};
  d.settings.notifications.volume = 150;
  d.settings.notifications.soundDurationSeconds = 0;
  d.settings.notifications.soundId = "custom";  // without a stored sound
  // 83 lies 2 from 85 and 3 from 80, so 85 is expected.
  d.settings.uiScalePercent = 83;
  GoogleAccount a, b;
  a.id = "a";
  b.id = "b";
  // Of the targets "a", "b", "a", "x", only one "a" may remain: "b" has sync off, the second "a"
  // is a repeat and "x" matches no account.
  b.syncEnabled = false;
  d.settings.google.accounts = {a, b};
  d.settings.google.defaultSyncTargets = {"a", "b", "a", "x"};
  write_text(main(), pretty(d));

  auto loaded = load_app_data_file(main());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->events[0].endDate, "2024-05-10");
  EXPECT_EQ(loaded->events[1].endDate, "2024-05-10");
  EXPECT_EQ(loaded->events[2].endDate, "2024-05-11");
  EXPECT_EQ(loaded->events[0].reminders.emailMinutes, (std::vector<std::uint32_t>{30, 60}));
  EXPECT_EQ(loaded->events[0].reminders.popupMinutes, (std::vector<std::uint32_t>{10, 20, 30}));
  EXPECT_EQ(loaded->settings.notifications.volume, 100);
  EXPECT_EQ(loaded->settings.notifications.soundDurationSeconds, 3);
  EXPECT_EQ(loaded->settings.notifications.soundId, "gentle-chimes");
  EXPECT_EQ(loaded->settings.uiScalePercent, 85);
  EXPECT_EQ(loaded->settings.google.defaultSyncTargets, std::vector<std::string>{"a"});
  EXPECT_EQ(read_text(main()), pretty(*loaded));
  // The document as it was before the adjustments stays available in the backup.
  EXPECT_EQ(read_text(backup()), pretty(d));

  // One load must be enough: the adjusted document needs nothing further, so loading it again
  // writes nothing.
  auto before = snapshot(dir());
  ASSERT_TRUE(load_app_data_file(main()));
  EXPECT_EQ(snapshot(dir()), before);
}

TEST_F(LoadAppData, ADocumentThatNeedsNothingIsNotRewrittenWhateverItsLayout) {
  // Compact text, so that any write-back would show as changed bytes.
  CalendarEvent undated = event("undated", "");
  // With both dates empty there is no start date to copy into the end date. The same event also
  // goes in among the deleted ones, which must come back unchanged as well.
  AppData no_dates = with_events({undated});
  no_dates.deletedEvents = {DeletedCalendarEvent{undated, "2024-05-10T00:00:00+00:00"}};
  const AppData documents[] = {with_events({event("a")}), no_dates};
  for (const auto& d : documents) {
    std::string compact;
    write_app_data_compact(d, compact);
    write_text(main(), compact);
    // Taken after the compact text is written, so only what the load does can make a difference.
    auto before = snapshot(dir());
    auto loaded = load_app_data_file(main());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, d);
    EXPECT_EQ(snapshot(dir()), before) << compact;
  }
}

// A reading handed to the load stands in for parsing the very same bytes and
// nothing else: with or without it, the load answers and writes the same.
TEST_F(LoadAppData, AReadingHandedOverCountsOnlyForTheSameBytes) {
  AppData needs_limits = with_events({event("a")});
  needs_limits.settings.notifications.volume = 150;
  const AppData other = with_events({event("b")});
  // Pairs the text with the document as parsed, before any limit is applied: the volume is still
  // 150. A load that uses the reading must therefore still adjust it and write it back.
  const ReadAppData reading{pretty(needs_limits), needs_limits};
  struct Case {
    const char* what;
    std::string main, backup;
  } cases[] = {
      {"the same bytes, brought within the limits", pretty(needs_limits), ""},
      {"other bytes", pretty(other), ""},
      {"other bytes by one space", pretty(other) + " ", ""},
      {"a broken main file and the bytes in its companion", "{\"vers", pretty(needs_limits)},
  };
  for (const Case& c : cases) {
    std::vector<std::string> outcomes;
    // Runs each case first without the reading and then with it, in separate folders, so the
    // second run cannot profit from files the first one left.
    for (const ReadAppData* known : {static_cast<const ReadAppData*>(nullptr), &reading}) {
      TempDir folder;
      const fs::path file = folder.path() / "calendar-data.json";
      write_text(file, c.main);
      if (!c.backup.empty()) write_text(folder.path() / "calendar-data.backup.json", c.backup);
      auto loaded = load_app_data_file(file, known);
      ASSERT_TRUE(loaded) << c.what << ": " << loaded.error();
      // Joins everything observable into one string: the returned document, both files, and the
      // numbers of history entries and set-aside copies. Those are only counted, so their names
      // may differ between the two runs.
      outcomes.push_back(pretty(*loaded) + "|" + read_text(file) + "|" +
                         read_text(folder.path() / "calendar-data.backup.json") + "|" +
                         std::to_string(history_entries(folder.path())) + "|" +
                         std::to_string(set_aside_copies(folder.path()).size()));
    }
    EXPECT_EQ(outcomes[1], outcomes[0]) << c.what;
  }
}

TEST_F(LoadAppData, SettingsOutsideTheirRangesTakeTheNearestAllowedValue) {
  struct Case {
    std::uint8_t scale, expected_scale, duration, expected_duration;
    const char* sound;
    const char* expected_sound;
  };
  // 82 goes to 80 because it is 2 away, against 3 for 85; 131 and 200 stop at 130, and 79 and 0
  // rise to 80. Durations are held between 3 and 60. Sound ids are matched exactly, so "Silent" is
  // unknown while "silent" is kept, and "custom" without a stored sound falls back as well.
  const Case cases[] = {
      {82, 80, 90, 60, "bell", "gentle-chimes"},     {130, 130, 3, 3, "silent", "silent"},
      {131, 130, 60, 60, "deep-drop", "deep-drop"},  {79, 80, 2, 3, "", "gentle-chimes"},
      {200, 130, 61, 60, "Silent", "gentle-chimes"}, {0, 80, 12, 12, "custom", "gentle-chimes"},
  };
  for (const auto& c : cases) {
    AppData d = default_app_data();
    d.settings.uiScalePercent = c.scale;
    d.settings.notifications.soundDurationSeconds = c.duration;
    d.settings.notifications.soundId = c.sound;
    // Every value fits in a byte, so the file is readable and only the limits are at work, unlike
    // the 256 case above.
    write_text(main(), pretty(d));
    auto loaded = load_app_data_file(main());
    ASSERT_TRUE(loaded) << loaded.error();
    // The cast makes the failure message show a number; a std::uint8_t would be streamed as a
    // character.
    EXPECT_EQ(loaded->settings.uiScalePercent, c.expected_scale) << int(c.scale);
    EXPECT_EQ(loaded->settings.notifications.soundDurationSeconds, c.expected_duration);
    EXPECT_EQ(loaded->settings.notifications.soundId, c.expected_sound);
  }
}

}  // namespace
}  // namespace vellarin
