// Writing a data folder's "google-restore-state.json" atomically.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "records/restore_state.h"

namespace vellarin {

inline constexpr const char* kRestoreStateFileName = "google-restore-state.json";

Status write_restore_state_file(const std::filesystem::path& folder, const RestoreState& state,
                                bool pre_update_copy);

}  // namespace vellarin
