// Automatic backups: the per-PC settings record beside the storage-location
// file, the period a date belongs to, the two settings commands, and the run
// that writes a due archive and prunes the oldest archives of its series.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/clock.h"
#include "base/result.h"

namespace vellarin {

struct OwnedBackup {
  std::string name;
  std::string sha256;
  bool operator==(const OwnedBackup&) const = default;
};

struct AutoBackup {
  std::uint32_t version = 1;
  bool enabled = false;
  std::string directory;
  std::string frequency = "daily";
  std::uint64_t generations = 10;
  std::string series;
  std::string lastPeriod;
  std::string lastSource;
  std::string lastSuccess;
  std::string lastError;
  std::vector<OwnedBackup> owned;
  bool operator==(const AutoBackup&) const = default;
};

// Every key required; other keys skipped.
Result<AutoBackup> read_auto_backup(std::string_view text);
std::string write_auto_backup_pretty(const AutoBackup& record);
std::string write_auto_backup_compact(const AutoBackup& record);

// "<storage stem>-backup-settings.json" beside the storage-location file.
Result<std::filesystem::path> auto_backup_settings_path();
// Nothing when no file (nor companion) exists.
Result<std::optional<AutoBackup>> load_auto_backup_file(const std::filesystem::path& path);
// The defaults when there is no file; a record of another version, with
// generations outside 1..100 or over 4096 archives is refused. `stored`, when
// given, receives the bytes the file now holds (nothing without a file).
Result<AutoBackup> load_auto_backup(const std::filesystem::path& path,
                                    std::optional<std::string>* stored = nullptr);
Status write_auto_backup_file(const std::filesystem::path& path, const AutoBackup& record,
                              bool pre_update_copy);
// Writes the record unless the file holds it already (`stored`, its bytes as
// loaded), with the pre-update copy whenever the file exists.
Status store_auto_backup(const std::filesystem::path& path, const AutoBackup& record,
                         const std::optional<std::string>& stored);

// "daily": the date; "weekly": the Monday on or before it; "monthly": year
// and month.
Result<std::string> backup_period_key(std::string_view frequency, std::chrono::year_month_day date);

// The settings lock file only, never the storage mutex.
Result<AutoBackup> get_auto_backup_body();
Result<AutoBackup> configure_auto_backup_body(bool enabled, const std::string& directory,
                                              const std::string& frequency,
                                              std::uint64_t generations,
                                              const BackupClock& clock = system_backup_clock());

inline constexpr std::string_view kAutoBackupPrefix = "vellarin-auto-";

struct AutoBackupRunOptions {
  const BackupClock* clock = &system_backup_clock();
  // Deletes an old archive (tests make it fail).
  std::function<int(const char* path)> remove_archive;
  // Told the record once a new series is named, before its first archive is
  // written.
  std::function<void(const AutoBackup& settings)> series_started;
};

// The new archive's path, nothing when off or not due, or the message (also
// kept in lastError).
Result<std::optional<std::string>> run_due_backup_body(const AutoBackupRunOptions& options = {});

// One run on a locked data folder: `settings` is changed in place.
Result<std::optional<std::string>> run_auto_backup(const std::filesystem::path& data_dir,
                                                   AutoBackup& settings,
                                                   std::chrono::year_month_day today,
                                                   const AutoBackupRunOptions& options);

}  // namespace vellarin
