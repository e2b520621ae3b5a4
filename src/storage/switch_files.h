// Writing of the data-folder copy, with the system's description of a
// failure as the message.
#pragma once

#include <filesystem>
#include <string>

#include "records/result.h"

namespace vellarin {

// Writes every byte to an open descriptor, then flushes it to the disk.
Status write_all_and_sync(int fd, const std::string& bytes);

}  // namespace vellarin
