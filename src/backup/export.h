// The manual backup: exporting the data folder to a ZIP the user named.
#pragma once

#include <string>

#include "records/result.h"

namespace vellarin {

// Under the storage mutex and the guarded frame; answers `destination`
// exactly as received.
Result<std::string> export_backup_body(const std::string& destination);

}  // namespace vellarin
