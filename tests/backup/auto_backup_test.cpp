// Automatic backups on real folders: the settings file, the commands and the
// runs with their pruning.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "backup/auto_backup.h"
#include "backup/manifest.h"
#include "backup/zip_reader.h"
#include "storage/lock_file.h"
#include "support/backup_fixture.h"
#include "support/fake_clock.h"

namespace vellarin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::FakeClock;
using testing::listing;
using testing::pretty;
using testing::read_text;
using testing::sample_data;
using testing::StorageSandbox;
using testing::write_text;

// The week of this day starts on Monday the 14th, which the weekly expectations rely on.
constexpr year_month_day kThursday = 2026y / December / 17;

TEST(BackupPeriodKey, DaysWeeksFromMondayAndMonths) {
  struct Case {
    const char* frequency;
    year_month_day date;
    const char* key;
  };
  // A week is named after its Monday, even across a year's end: 2 January 2027 is a Saturday, so
  // its weekly key is 2026-12-28, while its monthly key is already 2027-01.
  const Case cases[] = {
      {"daily", kThursday, "2026-12-17"},
      {"weekly", kThursday, "2026-12-14"},
      {"monthly", kThursday, "2026-12"},
      {"weekly", 2026y / December / 14, "2026-12-14"},
      {"weekly", 2026y / December / 20, "2026-12-14"},  // Sunday ends the week
      {"weekly", 2026y / December / 21, "2026-12-21"},
      {"weekly", 2027y / January / 2, "2026-12-28"},
      {"monthly", 2027y / January / 2, "2027-01"},
  };
  // Two dates share a period exactly when their keys are equal, so no date arithmetic is needed to
  // tell whether a backup is due. Names of intervals are matched exactly, including letter case.
  for (const Case& c : cases) EXPECT_EQ(backup_period_key(c.frequency, c.date).value(), c.key);
  for (const char* wrong : {"Daily", "hourly", ""})
    EXPECT_EQ(backup_period_key(wrong, kThursday).error(), "バックアップの間隔が正しくありません");
}

TEST(BackupTimestamps, FractionDigitsAsTheValueNeedsAndTheOffsetNeverZ) {
  // The last field is the offset from UTC in seconds, here 9 * 3600 = 32400 for +09:00.
  LocalTime tokyo{kThursday, 3, 40, 0, 9 * 3600};
  EXPECT_EQ(local_timestamp(tokyo, 0), "2026-12-17T03:40:00+09:00");
  // The fraction is given in nanoseconds and written in groups of three digits: 120'000'000 gives
  // .120, 123'456'000 gives six digits and 123'456'700 all nine. Zero leaves the fraction out.
  EXPECT_EQ(local_timestamp(tokyo, 120'000'000), "2026-12-17T03:40:00.120+09:00");
  EXPECT_EQ(local_timestamp(tokyo, 123'456'000), "2026-12-17T03:40:00.123456+09:00");
  EXPECT_EQ(local_timestamp(tokyo, 123'456'700), "2026-12-17T03:40:00.123456700+09:00");
  // The sign covers hours and minutes together: -12600 seconds must become -03:30, which rounding
  // the hours down would turn into -04:30.
  LocalTime west{kThursday, 23, 5, 9, -(3 * 3600 + 30 * 60)};
  EXPECT_EQ(local_timestamp(west, 0), "2026-12-17T23:05:09-03:30");
  EXPECT_EQ(utc_timestamp(timespec{0, 0}), "1970-01-01T00:00:00+00:00");
  // Times before 1970 are clamped to 0, so the text never carries a minus sign. The next value is
  // 1 * 1'000'000'000 + 5.
  EXPECT_EQ(nanosecond_text(timespec{-5, 0}), "0");
  EXPECT_EQ(nanosecond_text(timespec{1, 5}), "1000000005");
}

TEST(AutoBackupRecord, EveryKeyRequiredOthersSkipped) {
  AutoBackup record;
  // One owned entry is needed so that the round trip and the damaged entry further down have
  // something to work on.
  record.owned = {{"a.zip", std::string(64, 'a')}};
  const std::string text = write_auto_backup_pretty(record);
  EXPECT_EQ(read_auto_backup(text).value(), record);
  nlohmann::json with_extra = nlohmann::json::parse(text);
  with_extra["extra"] = {1, 2};
  EXPECT_TRUE(read_auto_backup(with_extra.dump()));
  // A missing key is an error and is not filled with a default, so a cut-down record cannot pass
  // for a fresh one.
  for (const char* key : {"version", "owned", "lastError"}) {
    nlohmann::json missing = nlohmann::json::parse(text);
    missing.erase(key);
    EXPECT_EQ(read_auto_backup(missing.dump()).error(), "missing field `" + std::string(key) + "`");
  }
  nlohmann::json null_value = nlohmann::json::parse(text);
  // A key that is present but null is refused as well; null does not stand for an empty text.
  null_value["directory"] = nullptr;
  EXPECT_FALSE(read_auto_backup(null_value.dump()));
  // The message has to name the place inside the list, not just the field.
  nlohmann::json bad_owned = nlohmann::json::parse(text);
  bad_owned["owned"][0] = 5;
  EXPECT_EQ(read_auto_backup(bad_owned.dump()).error(),
            "invalid type: integer `5`, expected OwnedBackup at owned[0]");
  // A repeated key is refused, though many JSON parsers would quietly keep the last value. Text
  // after the closing brace is refused too.
  EXPECT_FALSE(read_auto_backup(R"({"version":1,"version":1})"));
  EXPECT_FALSE(read_auto_backup(text + "x"));
}

// Gives each test its own storage sandbox with a data file to back up, an existing backup folder
// and a clock it can set. Tests call configure first and then run, moving the clock between runs
// so that a new period begins, and read the result from the settings file and the folder listing.
class AutoBackupFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(data_dir() / "calendar-data.json", pretty(sample_data()));
    // The folder has to exist beforehand, since enabling backups refuses a folder that is not
    // there and does not create it.
    fs::create_directories(backups());
  }
  fs::path data_dir() const { return sandbox_.default_dir(); }
  fs::path backups() const { return sandbox_.root() / "backups"; }
  fs::path settings_file() const { return auto_backup_settings_path().value(); }
  // Parses the file directly instead of going through get_auto_backup_body, whose loader may
  // repair the file and so hide what was really written.
  AutoBackup stored() const { return read_auto_backup(read_text(settings_file())).value(); }
  Result<AutoBackup> configure(bool enabled, const std::string& directory,
                               const std::string& frequency = "daily",
                               std::uint64_t generations = 10) {
    return configure_auto_backup_body(enabled, directory, frequency, generations, clock_.clock());
  }
  // There are three outcomes: an error, an empty optional when nothing was due, and the path of
  // the new archive. A test therefore needs value() to tell success from failure and the inner
  // optional to tell whether an archive was made.
  Result<std::optional<std::string>> run() {
    AutoBackupRunOptions options;
    options.clock = &clock_.clock();
    options.remove_archive = remove_;
    return run_due_backup_body(options);
  }
  // Matches on the general prefix only, so archives of other series are listed too, and leftovers
  // with that prefix would also show up.
  std::set<std::string> archives() const {
    std::set<std::string> names;
    for (const auto& name : listing(backups()))
      if (name.starts_with("vellarin-auto-")) names.insert(name);
    return names;
  }

  StorageSandbox sandbox_;
  FakeClock clock_{kThursday};
  // Replaces the deletion of old archives when set. Left empty, as it is by default, the run
  // really deletes files.
  std::function<int(const char*)> remove_;
};

TEST_F(AutoBackupFolders,
       GetAnswersTheDefaultsWithoutWritingAndWaitsForTheLockOnlyAboutTwoSeconds) {
  // Reading creates the lock file but no settings file, so defaults stay unwritten until someone
  // configures.
  EXPECT_EQ(get_auto_backup_body().value(), AutoBackup{});
  EXPECT_FALSE(fs::exists(settings_file()));
  EXPECT_TRUE(fs::exists(lock_file_path(settings_file())));
  EXPECT_EQ(settings_file().filename(), "storage-location-backup-settings.json");

  // Holds the lock for the rest of the test, so the second read can only wait and give up.
  auto held = acquire_data_lock(settings_file());
  ASSERT_TRUE(held);
  auto started = steady_clock::now();
  auto refused = get_auto_backup_body();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(
      "ほかの画面が保存中、または保存先を利用できません。少し待ってお試しください: "));
  // Only the lower bound is checked; an upper one could fail on a busy machine. The 100 ms below
  // two seconds leave room for timing differences.
  EXPECT_GE(steady_clock::now() - started, milliseconds(1900));
}

TEST_F(AutoBackupFolders, ConfigureChecksInOrderAndStoresTheResolvedFolderOnlyWhenEnabled) {
  write_text(sandbox_.root() / "a-file", "x");
  fs::create_directories(data_dir() / "inside");
  fs::create_directories(data_dir().parent_path() / "data2");
  const std::string other = "バックアップ先は予定データとは別のフォルダーを指定してください";
  struct Case {
    bool enabled;
    std::string directory, frequency;
    std::uint64_t generations;
    std::string message;
  };
  // The first row is wrong in both interval and generations and gets the interval's message, which
  // fixes the order of the checks. The third row shows that the generations are checked even when
  // backups are disabled. The data folder itself, a folder inside it, its parent and a plain file
  // all share one message.
  const Case refused[] = {
      {true, backups().string(), "Daily", 0, "バックアップの間隔が正しくありません"},
      {true, backups().string(), "daily", 0, "残す世代数は1～100で指定してください"},
      {false, "", "weekly", 101, "残す世代数は1～100で指定してください"},
      {true, (sandbox_.root() / "none").string(), "daily", 1,
       "先にバックアップ用フォルダーを作成してください"},
      {true, data_dir().string(), "daily", 1, other},
      {true, (data_dir() / "inside").string(), "daily", 1, other},
      {true, data_dir().parent_path().string(), "daily", 1, other},
      {true, (sandbox_.root() / "a-file").string(), "daily", 1, other},
  };
  for (const Case& c : refused) {
    auto answer = configure(c.enabled, c.directory, c.frequency, c.generations);
    ASSERT_FALSE(answer) << c.directory;
    EXPECT_EQ(answer.error(), c.message) << c.directory;
    // A refused call must leave no settings file behind, otherwise a later row would start from a
    // half-accepted record.
    EXPECT_FALSE(fs::exists(settings_file()));
  }
  // A neighbour of the data folder is allowed, and 100 is the highest accepted number of
  // generations.
  EXPECT_TRUE(configure(true, (data_dir().parent_path() / "data2").string(), "daily", 100));
  // Disabled: any text, unchecked and unchanged.
  EXPECT_EQ(configure(false, "relative/なし/", "monthly", 1)->directory, "relative/なし/");
  EXPECT_EQ(configure(false, "", "monthly", 1)->directory, "");
  // The later calls replaced an existing record, and its earlier state stays beside it as a
  // companion file.
  EXPECT_TRUE(fs::exists(
      fs::path(settings_file()).replace_filename("storage-location-backup-settings.backup.json")));
}

TEST_F(AutoBackupFolders, AFolderChangeForgetsTheSeriesAndAFrequencyChangeThePeriod) {
  ASSERT_TRUE(configure(true, backups().string()));
  // Fills the owned list, the series and the last period, so the changes below have something to
  // keep or to forget.
  ASSERT_TRUE(run().value());
  const AutoBackup before = stored();
  ASSERT_EQ(before.owned.size(), 1u);

  // The canonical text again, typed while disabled and then enabled: no change.
  ASSERT_TRUE(configure(false, backups().string()));
  // The number of generations also drops from 10 to 5 here, which must not reset anything either.
  auto same = configure(true, backups().string(), "daily", 5);
  EXPECT_EQ(same->owned, before.owned);
  EXPECT_EQ(same->series, before.series);
  EXPECT_EQ(same->lastPeriod, before.lastPeriod);
  auto weekly = configure(true, backups().string(), "weekly", 5);
  EXPECT_EQ(weekly->owned, before.owned);
  // Keys of different intervals cannot be compared: the daily 2026-12-17 would say nothing about
  // the week of 2026-12-14. Clearing the period makes the next run due, while the archives stay
  // owned.
  EXPECT_EQ(weekly->lastPeriod, "");
  // A trailing "/" typed while disabled is another text than the folder's.
  ASSERT_TRUE(configure(false, backups().string() + "/", "weekly", 5));
  // The comparison is made on the text: the stored one ends in a slash and the resolved folder
  // does not, so this counts as a move and ownership of the old archives is given up.
  auto moved = configure(true, backups().string(), "weekly", 5);
  EXPECT_TRUE(moved->owned.empty());
  EXPECT_EQ(moved->series, "");
  EXPECT_EQ(archives().size(), 1u);  // the old archive stays on disk
}

TEST_F(AutoBackupFolders, RunsWhenDueAndRecordsFailuresUntilARunSucceeds) {
  // Off: null, nothing written.
  EXPECT_EQ(run().value(), std::nullopt);
  EXPECT_FALSE(fs::exists(settings_file()));

  ASSERT_TRUE(configure(true, backups().string(), "weekly"));
  // Still in the week that began on the 14th, which is why lastPeriod below is not the date of the
  // run.
  clock_.set(2026y / December / 20);  // Sunday
  auto first = run();
  ASSERT_TRUE(first && *first) << (first ? "" : first.error());
  // The answered path is built from the resolved folder, so it can differ in spelling from the one
  // configured if a link lies on the way.
  EXPECT_EQ(fs::path(**first).parent_path(), fs::canonical(backups()));
  EXPECT_TRUE(read_backup_zip(**first));
  const AutoBackup after_first = stored();
  EXPECT_EQ(after_first.lastPeriod, "2026-12-14");
  EXPECT_EQ(after_first.lastSource, fs::canonical(data_dir()).string());
  // Compares only the first five digits of the fraction and leaves the rest open.
  EXPECT_TRUE(after_first.lastSuccess.starts_with("2026-12-20T12:00:00.50000"))
      << after_first.lastSuccess;
  EXPECT_TRUE(after_first.lastSuccess.ends_with("+09:00"));
  // The prefix "vellarin-auto-" has 14 characters and the hyphen after the series is the 15th, so
  // substr skips exactly prefix, series and hyphen. The tail is taken from the name itself; what
  // is checked is that the name carries the recorded series.
  EXPECT_EQ(fs::path(**first).filename().string(),
            "vellarin-auto-" + after_first.series + "-" +
                fs::path(**first).filename().string().substr(15 + after_first.series.size()));
  // A run that is not due must not rewrite the settings, because it would then touch the file on
  // every timer call.
  const auto written = fs::last_write_time(settings_file());
  EXPECT_EQ(run().value(), std::nullopt);  // same week
  EXPECT_EQ(fs::last_write_time(settings_file()), written);
  clock_.set(2026y / December / 21);  // Monday
  ASSERT_TRUE(run().value());

  // A missing backup folder fails every call and keeps the period.
  fs::rename(backups(), sandbox_.root() / "unplugged");
  clock_.set(2026y / December / 28);
  // Two calls in a row show that a failure does not use up the period: lastPeriod stays at the
  // 21st, so the run is still due and fails again with the same message.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(run().error(), "自動バックアップ先を利用できません。接続状態を確認してください");
    EXPECT_EQ(stored().lastError, "自動バックアップ先を利用できません。接続状態を確認してください");
    EXPECT_EQ(stored().lastPeriod, "2026-12-21");
  }
  fs::rename(sandbox_.root() / "unplugged", backups());
  // On the same day, with the folder back, the run catches up and clears the recorded error.
  ASSERT_TRUE(run().value());
  EXPECT_EQ(stored().lastError, "");

  // Another data folder is due at once, within the same week.
  const fs::path second = sandbox_.root() / "second-data";
  // The period key has not changed since the last run, so only the change of source folder can
  // make this run due.
  write_text(second / "calendar-data.json", pretty(sample_data()));
  write_text(sandbox_.location_file(), testing::location_json(second.string()));
  ASSERT_TRUE(run().value());
  EXPECT_EQ(stored().lastSource, fs::canonical(second).string());
  // One archive each from the 20th, the 21st and the 28th, and one for the second data folder. Ten
  // generations are allowed, so nothing was pruned.
  EXPECT_EQ(archives().size(), 4u);
}

TEST_F(AutoBackupFolders, PruningDeletesOnlyUnchangedArchivesOfItsOwnSeries) {
  // Neither file is in the owned list. The second one even has the automatic prefix, so deleting
  // by name pattern would wrongly take it.
  write_text(backups() / "manual.zip", "exported by hand");
  write_text(backups() / "vellarin-auto-1-1-1.zip", "another series");
  ASSERT_TRUE(configure(true, backups().string(), "daily", 3));
  std::vector<std::string> made;
  // Five daily runs with a limit of 3: the fourth deletes the first archive and the fifth deletes
  // the second, which leaves made[2] to made[4].
  for (int day = 0; day < 5; ++day) {
    clock_.set(year_month_day{sys_days{kThursday} + days{day}});
    made.push_back(fs::path(*run().value()).filename().string());
  }
  EXPECT_EQ(archives(),
            (std::set<std::string>{"vellarin-auto-1-1-1.zip", made[2], made[3], made[4]}));
  EXPECT_TRUE(fs::exists(backups() / "manual.zip"));
  EXPECT_EQ(stored().lastError, "");

  // Keeps its own day counter, which goes on from day 5, so each call falls into a new period and
  // is due.
  auto next_day = [&, day = 5]() mutable {
    clock_.set(year_month_day{sys_days{kThursday} + days{day++}});
    return run();
  };
  // Deleted by the user: dropped without a notice.
  fs::remove(backups() / made[2]);
  ASSERT_TRUE(next_day().value());
  EXPECT_EQ(stored().lastError, "");
  // The list held made[2], made[3] and made[4]; the new archive makes four, and dropping the
  // missing made[2] brings it back to the limit without another deletion.
  EXPECT_EQ(stored().owned.size(), 3u);
  // Changed by the user: kept on disk and released with the notice; the
  // next one, unchanged, is deleted.
  write_text(backups() / made[3], "changed");
  // With a limit of 2 the next run starts from made[3], made[4] and the previous day's archive and
  // adds one, so two have to go. The changed made[3] is only released, made[4] is deleted, and two
  // entries remain.
  ASSERT_TRUE(configure(true, backups().string(), "daily", 2));
  ASSERT_TRUE(next_day().value());
  EXPECT_EQ(stored().lastError,
            "新しいZIPは保存済みです。内容などが変わった古いファイルは削除せず、自動管理から外して"
            "残しました。");
  EXPECT_EQ(read_text(backups() / made[3]), "changed");
  EXPECT_FALSE(fs::exists(backups() / made[4]));
  EXPECT_EQ(stored().owned.size(), 2u);

  // A delete that fails keeps the entry and stops.
  remove_ = [](const char*) {
    // Behaves like a failing C remove: -1 as the result and the reason in errno.
    errno = EBUSY;
    return -1;
  };
  ASSERT_TRUE(configure(true, backups().string(), "daily", 1));
  ASSERT_TRUE(next_day().value());
  EXPECT_EQ(stored().lastError,
            "新しいZIPは保存済みです。古い世代を安全に整理できなかったため残しました。");
  // Two entries plus the new archive. Nothing is dropped although the limit is 1, because an entry
  // whose file could not be deleted has to stay owned for a later run to try again.
  EXPECT_EQ(stored().owned.size(), 3u);
  remove_ = nullptr;
  ASSERT_TRUE(next_day().value());
  // The leftovers are caught up in one run: three old entries and the new archive shrink to the
  // single one allowed, and the notice disappears.
  EXPECT_EQ(stored().owned.size(), 1u);
  EXPECT_EQ(stored().lastError, "");
}

TEST_F(AutoBackupFolders, ARunRemovesOnlyTheTemporaryArchivesItsSeriesLeft) {
  ASSERT_TRUE(configure(true, backups().string()));
  ASSERT_TRUE(run().value());
  // The series is known only after a first run has recorded it, so the leftover names can be built
  // only now. A name counts as a leftover when the prefix is followed by digits, ".zip.", digits
  // and ".tmp", and by nothing else.
  const std::string prefix = "vellarin-auto-" + stored().series + "-";
  // What a run of this series killed while writing leaves.
  const std::vector<std::string> stale = {
      prefix + "1797000000000000000.zip.1797000000100000000.tmp", prefix + "1.zip.2.tmp"};
  // Another installation's run may be writing its own right now; the rest
  // are not the writer's names for this series.
  const std::vector<std::string> others = {"vellarin-auto-1-1-1.zip.2.tmp",
                                           "notes.zip.tmp",
                                           "x.zip.1.tmpx",
                                           prefix + "1.zip.tmp",
                                           prefix + "1.zip.x.tmp",
                                           prefix + "1.zip.2.tmp.zip",
                                           "manual.zip",
                                           "manual.zip.3.tmp",
                                           prefix + "1.ZIP.2.TMP"};
  for (const auto& name : stale) write_text(backups() / name, "partial archive");
  // These miss the pattern by another series, a missing or non-numeric second number, extra
  // characters at the end, or capital letters. Their own content lets the test see that they were
  // not rewritten either.
  for (const auto& name : others) write_text(backups() / name, "not ours");
  // A directory and a symbolic link with fully matching names must stay as well: the name alone is
  // not enough, the entry has to be a regular file.
  fs::create_directories(backups() / (prefix + "5.zip.6.tmp"));
  fs::create_symlink(backups() / "manual.zip", backups() / (prefix + "7.zip.8.tmp"));

  // A new day makes the run due; cleaning up is observed here as part of a run that writes an
  // archive.
  clock_.set(2026y / December / 18);
  ASSERT_TRUE(run().value());
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(backups() / name)) << name;
  for (const auto& name : others) EXPECT_EQ(read_text(backups() / name), "not ours") << name;
  EXPECT_TRUE(fs::is_directory(backups() / (prefix + "5.zip.6.tmp")));
  // Asks about the link itself, since exists would follow it to manual.zip.
  EXPECT_TRUE(fs::is_symlink(backups() / (prefix + "7.zip.8.tmp")));
  EXPECT_EQ(stored().owned.size(), 2u);
  EXPECT_EQ(stored().lastError, "");
}

TEST_F(AutoBackupFolders, TheLoaderRecoversFromCompanionsButNeverReplacesARefusedRecord) {
  ASSERT_TRUE(configure(true, backups().string()));
  ASSERT_TRUE(configure(true, backups().string(), "weekly"));  // leaves a pre-update copy
  const AutoBackup good = stored();
  nlohmann::json lacking = nlohmann::json::parse(read_text(settings_file()));
  // Without a required key the record cannot be read at all, which sends the loader to the
  // companion files.
  lacking.erase("owned");
  write_text(settings_file(), lacking.dump());
  auto recovered = get_auto_backup_body();
  ASSERT_TRUE(recovered) << recovered.error();
  EXPECT_EQ(recovered->frequency, "daily");  // the pre-update copy's record
  // The recovered record is also written back, so the next read finds a whole file again.
  EXPECT_EQ(stored(), *recovered);
  bool set_aside = false;
  // The damaged file is renamed with a "corrupt" mark and not discarded, so its content can still
  // be looked at.
  for (const auto& name : listing(settings_file().parent_path()))
    set_aside |= name.starts_with("storage-location-backup-settings.corrupt-");
  EXPECT_TRUE(set_aside);

  using Change = std::function<void(nlohmann::json&)>;
  // These records are complete and well formed but hold values that are not accepted: another
  // version, zero generations, and a list of 4097 entries. Falling back to an older copy here
  // would throw away a record that another program version may have written.
  const Change changes[] = {
      [](nlohmann::json& j) { j["version"] = 2; },
      [](nlohmann::json& j) { j["generations"] = 0; },
      [](nlohmann::json& j) {
        j["owned"] = nlohmann::json::array();
        for (int i = 0; i < 4097; ++i) j["owned"].push_back({{"name", "a"}, {"sha256", "b"}});
      },
  };
  for (const Change& change : changes) {
    // Starts from the good record each time, so the changes do not add up and each one is refused
    // on its own.
    nlohmann::json refused = nlohmann::json::parse(write_auto_backup_pretty(good));
    change(refused);
    write_text(settings_file(), refused.dump());
    EXPECT_EQ(get_auto_backup_body().error(), "自動バックアップの設定を読み込めません");
    // The file has to stay as it was, byte for byte, even though a usable companion lies beside
    // it.
    EXPECT_EQ(read_text(settings_file()), refused.dump());
  }
}

}  // namespace
}  // namespace vellarin

namespace vellarin {
namespace {

// Whole processes on other dates, as the page's timer would call them.
TEST(AutoBackupCommands, RunThroughTheCommandLineOnTheDatesFaketimeGives) {
  StorageSandbox sandbox;
  write_text(sandbox.default_dir() / "calendar-data.json", pretty(sample_data()));
  const fs::path backups = sandbox.root() / "backups";
  fs::create_directories(backups);
  // The extra lastSuccess is not an argument of the command and must be ignored, not stored.
  const std::string configure = nlohmann::json{
      {"enabled", true},
      {"directory", backups.string()},
      {"frequency", "weekly"},
      {"generations", 2},
      {"lastSuccess", "ignored"}}.dump();
  auto configured = testing::run_program(VELLARIN_INVOKE_BIN, {"configure_auto_backup", configure});
  ASSERT_EQ(configured.code, 0) << configured.out;

  ::setenv("TZ", "Asia/Tokyo", 1);
  ::setenv("FAKETIME_DONT_FAKE_MONOTONIC", "1", 1);
  // faketime is preloaded ahead of the sanitizer runtime in sanitizer builds.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Copied before setenv, because changing the variable may invalidate the pointer that getenv
  // returned.
  const std::string asan_before = asan ? asan : "";
  ::setenv("ASAN_OPTIONS", (asan_before + ":verify_asan_link_order=0").c_str(), 1);
  // The "@" makes faketime start the clock at the given time and let it run on, so timeouts in the
  // child process still work.
  auto run_on = [](const char* when) {
    return testing::run_program("/usr/bin/faketime",
                                {"-f", when, VELLARIN_INVOKE_BIN, "run_due_backup", "{}"});
  };
  auto sunday = run_on("@2026-12-20 10:00:00");
  auto sunday_again = run_on("@2026-12-20 23:00:00");
  // Half past midnight on Monday in Tokyo is still Sunday 15:30 in UTC, so this run is due only if
  // the week is taken from the local date.
  auto monday = run_on("@2026-12-21 00:30:00");
  auto settings = testing::run_program(VELLARIN_INVOKE_BIN, {"get_auto_backup", "{}"});
  ::unsetenv("TZ");
  ::unsetenv("FAKETIME_DONT_FAKE_MONOTONIC");
  ::setenv("ASAN_OPTIONS", asan_before.c_str(), 1);

  EXPECT_EQ(sunday.code, 0);
  // The command prints its answer as JSON, hence the quote before the path and the one after
  // ".zip" below.
  EXPECT_TRUE(sunday.out.starts_with("\"" + fs::canonical(backups).string() + "/vellarin-auto-"))
      << sunday.out;
  EXPECT_EQ(sunday_again.out, "null\n");
  EXPECT_TRUE(monday.out.ends_with(".zip\"\n")) << monday.out;
  auto record = nlohmann::json::parse(settings.out);
  EXPECT_EQ(record["lastPeriod"], "2026-12-21");
  // The last digit of the seconds is left open because the child's clock keeps running while it
  // starts and writes.
  EXPECT_TRUE(record["lastSuccess"].get<std::string>().starts_with("2026-12-21T00:30:0"));
  EXPECT_TRUE(record["lastSuccess"].get<std::string>().ends_with("+09:00"));
  EXPECT_EQ(record["owned"].size(), 2u);
}

// Once the archive has its name, a folder whose entries cannot be flushed
// fails neither the export nor the automatic backup, which records it.
TEST(BackupCommands, AFailedFolderFlushAfterTheMoveFailsNoBackup) {
  // The environment changes below affect only child processes started from here on; the library
  // loaded in this test process stays as it is.
  StorageSandbox sandbox;
  write_text(sandbox.default_dir() / "calendar-data.json", pretty(sample_data()));
  const fs::path unsyncable = sandbox.root() / "unsyncable";
  fs::create_directories(unsyncable);
  const std::string configure = nlohmann::json{
      {"enabled", true},
      {"directory", unsyncable.string()},
      {"frequency", "daily"},
      {"generations", 2}}.dump();
  // Configured before the preload is set, so writing the settings here does not meet the failing
  // flush.
  ASSERT_EQ(testing::run_program(VELLARIN_INVOKE_BIN, {"configure_auto_backup", configure}).code,
            0);

  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asan_before = asan ? asan : "";
  ::setenv("ASAN_OPTIONS", (asan_before + ":verify_asan_link_order=0").c_str(), 1);
  ::setenv("LD_PRELOAD", VELLARIN_FSYNC_FAILS_LIB, 1);
  const fs::path manual = unsyncable / "manual.zip";
  auto exported = testing::run_program(
      VELLARIN_INVOKE_BIN,
      {"export_backup", nlohmann::json{{"destination", manual.string()}}.dump()});
  // Runs under the same preload as the export, so both ways of writing an archive are covered.
  auto automatic = testing::run_program(VELLARIN_INVOKE_BIN, {"run_due_backup", "{}"});
  ::unsetenv("LD_PRELOAD");
  ::setenv("ASAN_OPTIONS", asan_before.c_str(), 1);

  EXPECT_EQ(exported.out, nlohmann::json(manual.string()).dump() + "\n");
  // Reading the archive back shows that its content had been written completely before the move
  // gave it its final name.
  EXPECT_TRUE(read_backup_zip(manual)) << "complete under its name";
  ASSERT_EQ(automatic.code, 0) << automatic.out;
  const fs::path written = nlohmann::json::parse(automatic.out).get<std::string>();
  // Asked after the preload is gone, so this shows what the run itself left in the settings file.
  auto record = nlohmann::json::parse(
      testing::run_program(VELLARIN_INVOKE_BIN, {"get_auto_backup", "{}"}).out);
  ASSERT_EQ(record["owned"].size(), 1u) << record.dump();
  EXPECT_EQ(record["owned"][0]["name"], written.filename().string());
  // The recorded hash has to match the file on disk: pruning later compares the two, and a
  // mismatch would release the archive as changed instead of deleting it.
  EXPECT_EQ(record["owned"][0]["sha256"], file_sha256_hex(written).value());
  // The flush failure must not appear as a failed run, since the archive exists and is owned.
  EXPECT_EQ(record["lastError"], "");
}

}  // namespace
}  // namespace vellarin
