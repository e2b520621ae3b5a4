// The three commands of a data-folder switch: pick a folder, preview a switch
// to it (kept in the pending slot), apply the previewed switch once.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "platform/folder_dialog.h"
#include "storage/load_app_data.h"
#include "storage/switch/switch_apply.h"
#include "storage/switch/switch_inspect.h"

namespace vellarin {

// Shows the folder dialog on a thread of its own and waits for it: the chosen
// path, nothing when cancelled, or the dialog's message.
Result<std::optional<std::string>> choose_storage_directory(FolderDialog& dialog,
                                                            NativeWindowHandle owner);

// Checks `directory` under the storage mutex and keeps the result as the one
// pending switch, replacing any earlier one.
Result<StorageSwitchPreview> preview_storage_directory(const std::string& directory);

// Takes the pending switch out of its slot, whatever the outcome, and applies
// it when `token` names it.
Result<DataWithDirectory> apply_storage_directory(const std::string& token, SwitchMode mode);

}  // namespace vellarin
