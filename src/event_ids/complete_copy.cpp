/*
 * Writes the bytes to a temporary file beside the copy, flushes and closes it, renames it to the
 * final name and then flushes the folder, each step running only if the ones before it succeeded.
 */
#include "event_ids/complete_copy.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_io.h"
#include "platform/os_error.h"

namespace vellarin {

CopyOutcome create_complete_copy(const std::filesystem::path& copy, std::string_view bytes,
                                 std::string& description) {
  if (metadata_readable(copy)) return CopyOutcome::exists;
  std::filesystem::path temporary = copy;
  temporary += ".tmp";
  // O_TRUNC lets a temporary file left by an interrupted attempt be reused; O_NOFOLLOW refuses a
  // link in its place.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    description = last_os_error_text();
    return CopyOutcome::cannot_create;
  }
  Status synced = write_all_and_sync(fd, bytes);
  bool written = synced.has_value();
  if (!written) description = synced.error();
  // Closes even after a failed write, but then keeps the write's error as the description.
  if (::close(fd) != 0 && written) {
    written = false;
    description = last_os_error_text();
  }
  if (!written) return CopyOutcome::cannot_complete;
  auto renamed = rename_without_replacing(temporary, copy);
  if (!renamed) {
    description = renamed.error();
    return CopyOutcome::cannot_complete;
  }
  // Something took the final name after the first check; it is kept and the temporary file
  // dropped.
  if (!*renamed) {
    ::unlink(temporary.c_str());
    return CopyOutcome::exists;
  }
  if (auto synced = sync_folder(copy.parent_path()); !synced) {
    description = synced.error();
    return CopyOutcome::cannot_complete;
  }
  return CopyOutcome::created;
}

}  // namespace vellarin
