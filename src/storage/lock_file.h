// Lock files: an empty companion file kept open under an exclusive flock. It
// excludes other processes and other threads of this process alike; a second
// taker retries every 25 ms for 2 seconds. Lock files are never written,
// truncated or deleted.
#pragma once

#include <filesystem>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vellarin {

class LockFile {
 public:
  LockFile() = default;
  explicit LockFile(int fd) : fd_(fd) {}
  LockFile(LockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();

  bool held() const { return fd_ >= 0; }
  void release();

 private:
  int fd_ = -1;
};

// "calendar-data.json" -> "calendar-data.lock"; ".lock" is added to a name
// without an extension.
std::filesystem::path lock_file_path(const std::filesystem::path& guarded_file);

// Takes the lock of a guarded file, creating the file's folder when missing.
Result<LockFile> acquire_data_lock(const std::filesystem::path& guarded_file);

// Drops every path equal (as a path) to the one kept before it; `sorted` must
// be sorted with path_less.
std::vector<std::filesystem::path> dedup_folder_paths(std::vector<std::filesystem::path> sorted);

// Locks each "calendar-data.json" path in list order; on a failure releases
// what it took and answers that failure.
Result<std::vector<LockFile>> lock_data_folders(
    const std::vector<std::filesystem::path>& lock_list);

}  // namespace vellarin
