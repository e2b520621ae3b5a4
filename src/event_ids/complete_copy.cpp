#include "event_ids/complete_copy.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_io.h"
#include "platform/os_error.h"

namespace vellarin {

namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

CopyOutcome create_complete_copy(const std::filesystem::path& copy, std::string_view bytes,
                                 std::string& description) {
  if (metadata_readable(copy)) return CopyOutcome::exists;
  std::filesystem::path temporary = copy;
  temporary += ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    description = last_os_error_text();
    return CopyOutcome::cannot_create;
  }
  bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
  if (!written) description = last_os_error_text();
  if (::close(fd) != 0 && written) {
    written = false;
    description = last_os_error_text();
  }
  if (!written) return CopyOutcome::cannot_complete;
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, copy.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) {
      ::unlink(temporary.c_str());
      return CopyOutcome::exists;
    }
    description = last_os_error_text();
    return CopyOutcome::cannot_complete;
  }
  if (auto synced = sync_folder(copy.parent_path()); !synced) {
    description = synced.error();
    return CopyOutcome::cannot_complete;
  }
  return CopyOutcome::created;
}

}  // namespace vellarin
