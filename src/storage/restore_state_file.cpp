/*
 * Saves the restore state by handing write_json_atomic the target path, a callback that produces
 * the pretty text, and the caller's choice about a pre-update copy.
 */
#include "storage/restore_state_file.h"

#include "storage/atomic_writer.h"

namespace vellarin {

Status write_restore_state_file(const std::filesystem::path& folder, const RestoreState& state,
                                bool pre_update_copy) {
  return write_json_atomic(
      folder / kRestoreStateFileName,
      [&]() -> Result<std::string> { return write_restore_state_pretty(state); },
      WriteOptions{pre_update_copy, std::nullopt});
}

}  // namespace vellarin
