// What a restore needs of the data-folder switch: checking the folder a
// backup is restored into, and making the restored folder the data folder.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"
#include "records/app_data.h"
#include "storage/load_app_data.h"

namespace vellarin {

// Both folders resolved as a switch inspection resolves them.
struct RestoreTarget {
  std::filesystem::path target_dir;
  std::filesystem::path source_dir;
};

// The target must be an existing folder, empty apart from a lock file,
// without an unfinished copy, and neither the current data folder nor
// inside or around it.
Result<RestoreTarget> validate_restore_target(const std::filesystem::path& default_dir,
                                              const std::filesystem::path& location_file,
                                              const std::string& target_text);

// Switches to the restored folder as an adopting switch does, after checking
// that the data folder is still `expected_source` and that the folder still
// holds `expected` data. The current folder's files are compared as they
// were read, under the switch's lock, whether or not they hold usable data.
// `restored_file`: the restored "calendar-data.json" as last read (see
// ReadAppData), not parsed again while the folder holds the same bytes.
Result<DataWithDirectory> switch_to_restored_folder(const std::filesystem::path& default_dir,
                                                    const std::filesystem::path& location_file,
                                                    const std::filesystem::path& target_dir,
                                                    const std::filesystem::path& expected_source,
                                                    const AppData& expected,
                                                    const ReadAppData* restored_file = nullptr);

}  // namespace vellarin
