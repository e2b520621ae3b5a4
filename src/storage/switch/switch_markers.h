// Marker files of a copy into a new data folder. While the pending marker
// exists the folder holds an unfinished copy and is used for nothing; a
// verified copy renames it to the completion marker, keeping its content.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"
#include "storage/data_location.h"

namespace vellarin {

inline constexpr const char* kCompleteMarkerPrefix = ".vellarin-migration-complete-";
inline constexpr const char* kMarkerContent = "Vellarin verified migration v1";

std::string copy_start_marker_error(const std::string& cause);
std::string copy_complete_marker_error(const std::string& cause);

// Creates the pending marker as a new file with its content, flushed.
Status create_pending_marker(const std::filesystem::path& target);

// Renames the pending marker to the completion marker of `token`.
Status complete_pending_marker(const std::filesystem::path& target, const std::string& token);

}  // namespace vellarin
