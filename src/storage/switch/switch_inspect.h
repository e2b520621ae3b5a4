// Checking a folder the user picked as the new data folder, and the preview
// of what a switch to it would do. The result of a check is kept in memory
// until one apply consumes it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "records/app_data.h"
#include "storage/load_app_data.h"
#include "storage/switch/switch_snapshot.h"

namespace vellarin {

struct PendingStorageSwitch {
  std::string token;
  std::filesystem::path default_dir;
  std::filesystem::path location_file;
  std::filesystem::path source_dir;  // resolved, or as configured when that failed
  std::filesystem::path target_dir;  // resolved
  DataSnapshot target_snapshot;
  // Absent when the current folder could not be read cleanly.
  std::optional<DataSnapshot> source_snapshot;
};

struct StorageSwitchPreview {
  std::string token;
  std::string source_directory;
  std::string target_directory;
  std::optional<std::size_t> source_event_count;
  std::optional<std::size_t> target_event_count;
};

// Compact JSON: token, sourceDirectory, targetDirectory, sourceEventCount,
// targetEventCount.
std::string storage_switch_preview_json(const StorageSwitchPreview& preview);

// "<pid>-<nanoseconds since 1970>".
std::string make_switch_token();

// The first candidate that parses decides: versions 1 to 5 are taken as they
// are (no migration or repair), any other version is refused. A candidate
// holding exactly `known->bytes` reads as `known->data` without a parse.
Result<AppData> parse_supported_app_data(const DataSnapshot& snapshot,
                                         const ReadAppData* known = nullptr);

// What an inspection keeps of the current folder, which it locks in any case.
enum class SourceSnapshot {
  none,    // not read: source_snapshot stays empty
  read,    // its data files as read, for the switch to compare under its lock
  usable,  // the same, but only when they hold data this version can use
};

// Checks the target and snapshots both folders, holding the storage-location
// lock and the current folder's lock while it reads. `target_data` receives
// what a target that is not empty was read as; `known_target` spares the
// parse of a target file holding exactly its bytes (see
// parse_supported_app_data).
Result<PendingStorageSwitch> inspect_storage_target(const std::filesystem::path& default_dir,
                                                    const std::filesystem::path& location_file,
                                                    const std::string& target_text,
                                                    SourceSnapshot source = SourceSnapshot::usable,
                                                    std::optional<AppData>* target_data = nullptr,
                                                    const ReadAppData* known_target = nullptr);

StorageSwitchPreview build_storage_preview(const PendingStorageSwitch& pending);

}  // namespace vellarin
