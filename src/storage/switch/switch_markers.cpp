/*
 * Marks a folder copy as begun and later as done: one function creates a marker file, the other
 * renames it. Each ends by syncing the folder, so success is reported only once the directory
 * change has been flushed too.
 */
#include "storage/switch/switch_markers.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_io.h"
#include "platform/os_error.h"

namespace vellarin {

std::string copy_start_marker_error(const std::string& cause) {
  return "コピー開始を記録できません: " + cause;
}

std::string copy_complete_marker_error(const std::string& cause) {
  return "コピー完了を記録できません: " + cause;
}

Status create_pending_marker(const std::filesystem::path& target) {
  const std::filesystem::path marker = target / kPendingCopyMarker;
  // O_EXCL makes a marker that already exists fail with EEXIST instead of being reused.
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(copy_start_marker_error(last_os_error_text()));
  Status written = write_all_and_sync(fd, kMarkerContent);
  // Closed even after a failed write, so the descriptor does not leak; the write's error is then
  // the one returned.
  int close_rc = ::close(fd);
  int close_err = errno;
  if (!written) return written;
  if (close_rc != 0) return fail(os_error_text(close_err));
  // The marker must be on the disk before the first copied file is.
  return sync_folder(target);
}

Status complete_pending_marker(const std::filesystem::path& target, const std::string& token) {
  const std::filesystem::path pending = target / kPendingCopyMarker;
  const std::filesystem::path complete = target / (kCompleteMarkerPrefix + token);
  auto renamed = rename_without_replacing(pending, complete);
  if (!renamed) return fail(copy_complete_marker_error(renamed.error()));
  // False means the completion name is already taken, so EEXIST supplies the text.
  if (!*renamed) return fail(copy_complete_marker_error(os_error_text(EEXIST)));
  if (Status synced = sync_folder(target); !synced) {
    return fail(copy_complete_marker_error(synced.error()));
  }
  return {};
}

}  // namespace vellarin
