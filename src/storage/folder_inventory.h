// The application's own files in a data folder, and the verified copy of them
// that moves a data folder. Nothing here ever replaces or deletes a file.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vellarin {

// Whether a top-level entry of a data folder belongs to the application:
// the calendar file and its companions, set-aside and pre-migration copies,
// the restore state, the history and the custom sounds.
bool is_own_data_entry(std::string_view name);

// Sorts paths stably, component by component, each component by its bytes.
void sort_paths(std::vector<std::filesystem::path>& paths);

// Appends the own files below `relative` (empty: the top level) of `source`
// to `list`, as paths relative to `source`, and sorts the list. Fails when a
// kept entry is a symbolic link.
Status inventory_data_folder(const std::filesystem::path& source,
                             const std::filesystem::path& relative,
                             std::vector<std::filesystem::path>& list);

// Copies the own files of `source` into `target` as new files, reads every
// copy back, and checks that the source did not change meanwhile.
Status copy_and_verify_files(const std::filesystem::path& source,
                             const std::filesystem::path& target);

}  // namespace vellarin
