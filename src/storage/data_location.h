// Which folder holds the user's data: the default folder of each edition, the
// per-PC storage-location file that may name another folder, and the checks
// a configured folder must pass before anything uses it. Nothing here takes a
// lock or writes a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vellarin {

struct DefaultDataDir {
  std::filesystem::path directory;
  bool portable = true;
};

struct StorageSettings {
  std::filesystem::path default_dir;
  bool portable = true;
  std::filesystem::path location_file;
};

// Content of the storage-location file.
struct StorageLocation {
  std::uint32_t version = 1;
  std::string data_directory;
};

// Decided anew on every call.
Result<DefaultDataDir> resolve_default_data_dir();
Result<StorageSettings> locate_storage_settings();

// The portable storage-location file name for a default data folder:
// 16 hex digits of FNV-1a 64 over the Unicode lower-cased path, then ".json".
std::string storage_location_file_name(const std::filesystem::path& default_dir);

// Reads a storage-location file or its backup companion.
Result<StorageLocation> parse_storage_location_file(const std::filesystem::path& file);

// The configured data folder (the default one when no file exists).
Result<std::filesystem::path> read_storage_location(const std::filesystem::path& default_dir,
                                                    const std::filesystem::path& location_file);

// Fails when the folder holds an unfinished copy.
Status check_pending_copy_marker(const std::filesystem::path& folder);

// The current data folder: the default folder as computed, or the canonical
// path of another configured folder that holds calendar data.
Result<std::filesystem::path> verify_configured_data_dir(
    const std::filesystem::path& default_dir, const std::filesystem::path& location_file);

Result<std::filesystem::path> current_data_dir();

inline constexpr std::string_view kPendingCopyMarker = ".vellarin-migration-pending";

// Bodies of the two folder queries.
struct StorageInfo {
  std::string directory;
  std::string default_directory;
  bool available = false;
};

Result<std::string> get_data_directory();
Result<StorageInfo> get_storage_info();
// Compact JSON with the keys directory, defaultDirectory, available.
std::string storage_info_json(const StorageInfo& info);

// The storage-location record in its two JSON forms.
Result<StorageLocation> read_storage_location_json(std::string_view text);
// Pretty form; fails with the JSON writer's description when the folder path
// is not valid UTF-8.
Result<std::string> write_storage_location_pretty(const StorageLocation& location);

}  // namespace vellarin
