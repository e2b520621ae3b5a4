#include <sys/stat.h>
#include <unistd.h>

#include "backup/auto_backup.h"
#include "backup/manifest.h"
#include "backup/zip_writer.h"
#include "platform/paths.h"
#include "storage/guarded.h"
#include "storage/lock_file.h"
#include "storage/storage_lock.h"

namespace vellarin {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReleasedNotice =
    "新しいZIPは保存済みです。内容などが変わった古いファイルは削除せず、自動管理から外して残しまし"
    "た。";
constexpr std::string_view kKeptNotice =
    "新しいZIPは保存済みです。古い世代を安全に整理できなかったため残しました。";

std::string series_prefix(const AutoBackup& settings) {
  return std::string(kAutoBackupPrefix) + settings.series + "-";
}

bool belongs_to_series(const std::string& name, const std::string& prefix) {
  return name.starts_with(prefix) && name.ends_with(".zip") &&
         name.find_first_of("/\\") == std::string::npos;
}

// Deletes the oldest archives beyond `generations`, each only while it is
// still exactly the archive this series wrote. Never fails the run.
void prune(AutoBackup& settings, const fs::path& backup_dir, const AutoBackupRunOptions& options) {
  const std::string prefix = series_prefix(settings);
  while (settings.owned.size() > settings.generations) {
    const OwnedBackup& oldest = settings.owned.front();
    const fs::path candidate = backup_dir / oldest.name;
    struct stat info {};
    if (::lstat(candidate.c_str(), &info) != 0 && errno == ENOENT) {
      settings.owned.erase(settings.owned.begin());
      continue;
    }
    bool ours = belongs_to_series(oldest.name, prefix) && ::lstat(candidate.c_str(), &info) == 0 &&
                S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) <= kArchiveLimit;
    ours = ours && file_has_sha256(candidate, oldest.sha256);
    if (!ours) {
      settings.lastError = kReleasedNotice;
      settings.owned.erase(settings.owned.begin());
      continue;
    }
    const auto& remove = options.remove_archive ? options.remove_archive : ::unlink;
    if (remove(candidate.c_str()) != 0) {
      settings.lastError = kKeptNotice;
      return;
    }
    settings.owned.erase(settings.owned.begin());
  }
}

// Removes the writer's temporary archives for archive names of this series,
// which a run killed while writing leaves behind. None can be in use: a series
// belongs to one settings record, whose lock this run holds, and a manual
// export of the same data (in this process, or in another one using the same
// storage-location file) waits on the storage mutex and the storage-location
// lock held here. Other series' temporary files stay: they may belong to
// another installation's run writing into the same folder right now. A file
// that cannot be removed is tried again by the next run.
void remove_stale_temporaries(const fs::path& backup_dir, const std::string& prefix) {
  std::error_code error;
  for (fs::directory_iterator it(backup_dir, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    auto stem = temporary_archive_stem(name);
    if (!stem || !belongs_to_series(std::string(*stem) + ".zip", prefix)) continue;
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
      ::unlink(it->path().c_str());
  }
}

}  // namespace

Result<std::optional<std::string>> run_auto_backup(const fs::path& data_dir, AutoBackup& settings,
                                                   std::chrono::year_month_day today,
                                                   const AutoBackupRunOptions& options) {
  const BackupClock& clock = *options.clock;
  auto key = backup_period_key(settings.frequency, today);
  if (!key) return fail(key.error());
  auto canonical_data = canonical_path(data_dir);
  if (!canonical_data) return fail(canonical_data.error());
  const std::string source = path_text(*canonical_data);
  if (*key == settings.lastPeriod && source == settings.lastSource) return std::nullopt;

  auto backup_dir = canonical_path(settings.directory);
  if (!backup_dir) return fail("自動バックアップ先を利用できません。接続状態を確認してください");
  struct stat info {};
  if (::stat(backup_dir->c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      same_path(*backup_dir, *canonical_data) || path_inside(*backup_dir, *canonical_data) ||
      path_inside(*canonical_data, *backup_dir))
    return fail("バックアップ先は予定データとは別のフォルダーを指定してください");

  if (settings.series.empty()) {
    settings.series = std::to_string(::getpid()) + "-" + nanosecond_text(clock.now());
    if (options.series_started) options.series_started(settings);
  }
  remove_stale_temporaries(*backup_dir, series_prefix(settings));
  const std::string name = series_prefix(settings) + nanosecond_text(clock.now()) + ".zip";
  const fs::path destination = *backup_dir / name;

  // The digest of what was written: once the archive has its name it is
  // recorded, whatever reading it back from the folder would meet.
  std::string digest;
  BackupWriteOptions write_options;
  write_options.clock = &clock;
  write_options.archive_sha256 = &digest;
  if (Status s = write_backup_zip(*canonical_data, destination.string(), write_options); !s)
    return fail(s.error());

  settings.owned.push_back(OwnedBackup{name, std::move(digest)});
  const timespec now = clock.now();
  settings.lastPeriod = std::move(*key);
  settings.lastSource = source;
  settings.lastSuccess = local_timestamp(clock.local(now), now.tv_nsec);
  settings.lastError.clear();
  prune(settings, *backup_dir, options);
  return path_text(destination);
}

Result<std::optional<std::string>> run_due_backup_body(const AutoBackupRunOptions& options) {
  using Answer = Result<std::optional<std::string>>;
  return with_storage_mutex("バックアップを開始できません", [&]() -> Answer {
    auto path = auto_backup_settings_path();
    if (!path) return fail(path.error());
    auto lock = acquire_data_lock(*path);
    if (!lock) return fail(lock.error());
    std::optional<std::string> stored;
    auto settings = load_auto_backup(*path, &stored);
    if (!settings) return fail(settings.error());
    if (!settings->enabled) return std::nullopt;

    AutoBackupRunOptions run_options = options;
    // A new series is recorded before its first archive is written, so that
    // the next run knows the temporary archive of a run killed meanwhile as
    // its own. Best effort: the record is written again at the end, and that
    // write's failure is answered.
    run_options.series_started = [&](const AutoBackup& record) {
      if (store_auto_backup(*path, record, stored)) stored = write_auto_backup_pretty(record);
    };
    Answer run = guarded_run_auto_backup(
        std::ref(*settings), [&](const fs::path& dir, std::reference_wrapper<AutoBackup> record) {
          const BackupClock& clock = *options.clock;
          return run_auto_backup(dir, record.get(), clock.local(clock.now()).date, run_options);
        });
    if (!run) settings->lastError = run.error();
    if (Status s = store_auto_backup(*path, *settings, stored); !s) return fail(s.error());
    return run;
  });
}

}  // namespace vellarin
