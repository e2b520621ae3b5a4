/*
 * Keeps the settings record of automatic backups in a JSON file next to the storage location file,
 * and works out the key that names the period a date falls in. Reading and changing both run
 * through with_settings, which finds the path, takes the file's lock, loads the record and only
 * then calls the body. Loading goes through JSON recovery first and range checks second.
 * Configuring validates its arguments, takes the storage mutex before the file lock, and writes
 * the whole record back atomically.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/auto_backup.h"
#include "platform/paths.h"
#include "records/codec.h"
#include "storage/atomic_writer.h"
#include "storage/data_location.h"
#include "storage/load_json_with_recovery.h"
#include "storage/lock_file.h"
#include "storage/storage_lock.h"

namespace vellarin::record_codec {

template <>
struct Schema<OwnedBackup> {
  static constexpr std::string_view name = "OwnedBackup";
  static constexpr auto fields = std::make_tuple(VELLARIN_FIELD(OwnedBackup, name, true),
                                                 VELLARIN_FIELD(OwnedBackup, sha256, true));
};

template <>
struct Schema<AutoBackup> {
  static constexpr std::string_view name = "AutoBackup";
  static constexpr auto fields = std::make_tuple(
      VELLARIN_FIELD(AutoBackup, version, true), VELLARIN_FIELD(AutoBackup, enabled, true),
      VELLARIN_FIELD(AutoBackup, directory, true), VELLARIN_FIELD(AutoBackup, frequency, true),
      VELLARIN_FIELD(AutoBackup, generations, true), VELLARIN_FIELD(AutoBackup, series, true),
      VELLARIN_FIELD(AutoBackup, lastPeriod, true), VELLARIN_FIELD(AutoBackup, lastSource, true),
      VELLARIN_FIELD(AutoBackup, lastSuccess, true), VELLARIN_FIELD(AutoBackup, lastError, true),
      VELLARIN_FIELD(AutoBackup, owned, true));
};

}  // namespace vellarin::record_codec

namespace vellarin {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUnloadable = "自動バックアップの設定を読み込めません";
constexpr std::size_t kMaxOwned = 4096;

// Keeps the last two digits only: 7 gives "07", 123 gives "23".
std::string two_digits(unsigned value) {
  return {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

std::string date_text(std::chrono::year_month_day date, bool with_day) {
  std::string year = std::to_string(static_cast<int>(date.year()));
  while (year.size() < 4) year.insert(year.begin(), '0');
  std::string text = year + "-" + two_digits(static_cast<unsigned>(date.month()));
  if (with_day) text += "-" + two_digits(static_cast<unsigned>(date.day()));
  return text;
}

// Runs `body(record, path)` holding the settings file's lock.
template <class Body>
auto with_settings(Body&& body) -> std::invoke_result_t<Body, AutoBackup&, const fs::path&> {
  // The lock is taken before the load and lives until the body returns, so a body can read, change
  // and write the record without another lock holder getting in between. A failure at any step
  // returns before the body runs. The record is a local, so a body may move it out.
  auto path = auto_backup_settings_path();
  if (!path) return fail(path.error());
  auto lock = acquire_data_lock(*path);
  if (!lock) return fail(lock.error());
  auto record = load_auto_backup(*path);
  if (!record) return fail(record.error());
  return body(*record, std::as_const(*path));
}

}  // namespace

Result<AutoBackup> read_auto_backup(std::string_view text) {
  return record_codec::read_document<AutoBackup>(text);
}

std::string write_auto_backup_pretty(const AutoBackup& record) {
  return record_codec::write_document(record, true);
}

std::string write_auto_backup_compact(const AutoBackup& record) {
  return record_codec::write_document(record, false);
}

Result<fs::path> auto_backup_settings_path() {
  auto settings = locate_storage_settings();
  if (!settings) return fail(settings.error());
  const fs::path stem = settings->location_file.stem();
  // An empty stem would give the bare name "-backup-settings.json"; with a location file
  // "app.json" the result is "app-backup-settings.json" in the same folder.
  if (stem.empty()) return fail("設定先を確認できません");
  return settings->location_file.parent_path() / (lossy_utf8(stem.native()) + "-backup-settings.json");
}

Status write_auto_backup_file(const fs::path& path, const AutoBackup& record,
                              bool pre_update_copy) {
  return write_json_atomic(
      path, [&]() -> Result<std::string> { return write_auto_backup_pretty(record); },
      WriteOptions{pre_update_copy, std::nullopt});
}

Result<std::optional<AutoBackup>> load_auto_backup_file(const fs::path& path) {
  // The rewrite hook passes false, so a file rewritten by recovery asks for no pre-update copy.
  RecoveryInstance<AutoBackup> instance{
      .parse = read_auto_backup,
      .make_default = [] { return AutoBackup{}; },
      .rewrite = [](const fs::path& main,
                    const AutoBackup& record) { return write_auto_backup_file(main, record, false); },
      .serialise = [](const AutoBackup& record) -> Result<std::string> {
        return write_auto_backup_pretty(record);
      },
      .check_unreadable_main = {},
  };
  auto loaded = load_json_with_recovery(path, instance);
  if (!loaded) return fail(loaded.error());
  // No source means the record is just the default from make_default; nullopt lets a caller tell
  // that apart from settings that were really read.
  if (!loaded->source) return std::optional<AutoBackup>();
  return std::optional<AutoBackup>(std::move(loaded->record));
}

Result<AutoBackup> load_auto_backup(const fs::path& path) {
  auto loaded = load_auto_backup_file(path);
  if (!loaded) return fail(loaded.error());
  if (!*loaded) return AutoBackup{};
  const AutoBackup& record = **loaded;
  // These checks run after recovery, so a well-formed record with generations 0 or 101 fails the
  // load and is not replaced by defaults. Exactly 4096 owned entries still pass.
  if (record.version != 1 || record.generations < 1 || record.generations > 100 ||
      record.owned.size() > kMaxOwned)
    return fail(std::string(kUnloadable));
  return std::move(**loaded);
}

Result<std::string> backup_period_key(std::string_view frequency,
                                      std::chrono::year_month_day date) {
  using namespace std::chrono;
  if (frequency == "daily") return date_text(date, true);
  if (frequency == "weekly") {
    // c_encoding counts from Sunday as 0, so adding 6 modulo 7 makes Monday 0 and Sunday 6.
    // Thursday 2026-12-17 gives (4 + 6) % 7 = 3 and the key "2026-12-14". Working in sys_days
    // carries over month and year ends: 2027-01-01 gives "2026-12-28".
    sys_days day{date};
    // Days since the Monday on or before the date.
    unsigned since_monday = (weekday{day}.c_encoding() + 6) % 7;
    return date_text(year_month_day{day - days{since_monday}}, true);
  }
  if (frequency == "monthly") return date_text(date, false);
  return fail("バックアップの間隔が正しくありません");
}

Result<AutoBackup> get_auto_backup_body() {
  return with_settings([](AutoBackup& record, const fs::path&) -> Result<AutoBackup> {
    return std::move(record);
  });
}

Result<AutoBackup> configure_auto_backup_body(bool enabled, const std::string& directory,
                                              const std::string& frequency,
                                              std::uint64_t generations,
                                              const BackupClock& clock) {
  // The key itself is dropped; computing it only proves that the frequency is one of the three
  // known words, before any lock is taken.
  if (auto key = backup_period_key(frequency, clock.local(clock.now()).date); !key)
    return fail(key.error());
  if (generations < 1 || generations > 100) return fail("残す世代数は1～100で指定してください");
  return with_storage_mutex("バックアップ設定を開始できません", [&]() -> Result<AutoBackup> {
    return with_settings([&](AutoBackup& record, const fs::path& path) -> Result<AutoBackup> {
      // When backups are being switched off, the directory is stored as received and is not
      // checked, so this works even if the folder is gone.
      std::string folder = directory;
      if (enabled) {
        auto backup_dir = canonical_path(directory);
        if (!backup_dir) return fail("先にバックアップ用フォルダーを作成してください");
        auto data_dir = current_data_dir();
        if (!data_dir) return fail(data_dir.error());
        auto canonical_data = canonical_path(*data_dir);
        if (!canonical_data) return fail(canonical_data.error());
        struct stat info{};
        // Both paths are canonical before they are compared, and nesting is tested in both
        // directions. With data in /home/a/data, the folders /home/a/data, /home/a/data/zip and
        // /home/a are all refused.
        if (::stat(backup_dir->c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            same_path(*backup_dir, *canonical_data) || path_inside(*backup_dir, *canonical_data) ||
            path_inside(*canonical_data, *backup_dir))
          return fail("バックアップ先は予定データとは別のフォルダーを指定してください");
        folder = path_text(*backup_dir);
      }
      // The owned list, the series and the last period belong to one folder, so another folder
      // starts with all three empty.
      if (folder != record.directory) {
        record.owned.clear();
        record.series.clear();
        record.lastPeriod.clear();
      }
      // Daily and weekly keys look alike, "2026-12-14" being both a Monday and its week, so a
      // value from the old frequency could be mistaken for one of the new.
      if (frequency != record.frequency) record.lastPeriod.clear();
      record.enabled = enabled;
      record.directory = std::move(folder);
      record.frequency = frequency;
      record.generations = generations;
      // Must be asked before the write, which creates the file; a first save has nothing to copy.
      const bool existed = metadata_readable(path);
      if (Status s = write_auto_backup_file(path, record, existed); !s) return fail(s.error());
      return std::move(record);
    });
  });
}

}  // namespace vellarin
