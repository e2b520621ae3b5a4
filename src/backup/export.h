// The manual backup: exporting the data folder to a ZIP the user named.
#pragma once

#include <optional>
#include <string>

#include "platform/zip_dialog.h"

#include "base/result.h"

namespace vellarin {

// Under the storage mutex and the guarded frame; answers `destination`
// exactly as received.
Result<std::string> export_backup_body(const std::string& destination);

// Shows the save picker (`save`) or the open picker on a thread of its own and
// waits for it: the chosen path, nothing when cancelled, or the dialog's
// message.
Result<std::optional<std::string>> choose_backup_file_body(ZipFileDialog& dialog,
                                                           NativeWindowHandle owner, bool save);

}  // namespace vellarin
