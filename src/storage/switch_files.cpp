/*
 * Pushes a whole buffer through a descriptor, continuing after short writes and EINTR, and reports
 * success only after fsync; the descriptor stays open for the caller to close.
 */
#include "storage/switch_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"

namespace vellarin {

Status write_all_and_sync(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    done += static_cast<size_t>(put);
  }
  if (::fsync(fd) != 0) return fail(last_os_error_text());
  return {};
}

}  // namespace vellarin
