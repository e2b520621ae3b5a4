// Restoring a backup into an empty folder that then becomes the data folder:
// a preview that validates the archive and the target and remembers them in
// one pending slot, and an apply that writes every file as new, checks it,
// holds the Google accounts back and switches.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "backup/clock.h"
#include "base/result.h"
#include "records/app_data.h"
#include "storage/load_app_data.h"

namespace vellarin {

struct RestorePreview {
  std::string token;
  std::string createdAt;
  std::uint64_t eventCount = 0;
  std::uint64_t deletedEventCount = 0;
  std::uint64_t soundCount = 0;
  std::uint64_t googleAccountCount = 0;
  std::string targetDirectory;
};

// Compact JSON, keys in the order above.
std::string restore_preview_json(const RestorePreview& preview);

Result<RestorePreview> preview_backup_restore_body(
    const std::string& archive, const std::string& target,
    const BackupClock& clock = system_backup_clock());
Result<DataWithDirectory> apply_backup_restore_body(
    const std::string& token, const BackupClock& clock = system_backup_clock());

// What a restore leaves: the data as reloaded from its folder, and the data
// file's bytes with what they were read as (absent when they could not be
// read apart from the reload).
struct RestoredFolder {
  AppData data;
  std::optional<ReadAppData> file;
};

// Writes the archive's members into the empty `target` (the caller holds its
// lock), then the restored data as reloaded from there. `before_writing`
// runs once the folder was found empty (tests plant things there).
Result<RestoredFolder> restore_into_folder(const std::filesystem::path& archive,
                                           const std::filesystem::path& target,
                                           const BackupClock& clock = system_backup_clock(),
                                           const std::function<void()>& before_writing = {});

// Without the OAuth client and with every sync token emptied.
AppData strip_restored_google_state(AppData data);

inline constexpr std::string_view kRestoredAccountError =
    "ZIP復元後は再認証し、最初にGoogle側を受信・照合します";

}  // namespace vellarin
