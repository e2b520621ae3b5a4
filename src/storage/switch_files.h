// File operations of the data-folder copy that the shared file helpers do not
// offer, with the system's description of a failure as the message.
#pragma once

#include <filesystem>
#include <string>

#include "records/result.h"

namespace vellarin {

// Reads a whole file, refusing a symbolic link in its last component.
Result<std::string> read_file_no_follow(const std::filesystem::path& path);

// Writes every byte to an open descriptor, then flushes it to the disk.
Status write_all_and_sync(int fd, const std::string& bytes);

}  // namespace vellarin
