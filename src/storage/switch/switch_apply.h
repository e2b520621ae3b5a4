// Carrying out a checked data-folder switch: adopting a folder that already
// holds calendar data, or copying the current folder's own files into an
// empty one with a verified copy. Nothing is deleted or overwritten, and the
// storage-location file names the new folder only once it is complete.
#pragma once

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "storage/load_app_data.h"
#include "storage/switch/switch_inspect.h"

namespace vellarin {

enum class SwitchMode { copy_current, use_existing };

// "copyCurrent" or "useExisting", also as a one-key object whose value is null.
Result<SwitchMode> read_switch_mode(const nlohmann::json& value);

// Re-checks everything the inspection saw, then switches. Runs under the
// storage mutex. `target_read`: the caller has already read the target's
// snapshot with parse_supported_app_data, so an unchanged target is not read
// again. `known_target`: the target's data file as last read, which its load
// need not parse again while it holds the same bytes.
Result<DataWithDirectory> apply_storage_switch(const PendingStorageSwitch& pending, SwitchMode mode,
                                               bool target_read = false,
                                               const ReadAppData* known_target = nullptr);

}  // namespace vellarin
