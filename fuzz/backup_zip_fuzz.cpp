// Any bytes as a backup archive: the reader must answer a member map or one
// message without crashing, reading out of bounds or inflating without
// limit. An accepted archive must hold the calendar data and never the
// manifest.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "backup/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fd = ::memfd_create("archive", MFD_CLOEXEC);
  if (fd < 0) return 0;
  for (std::size_t done = 0; done < size;) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) {
      ::close(fd);
      return 0;
    }
    done += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  auto members = vellarin::read_backup_zip_fd(fd);
  ::close(fd);
  if (members && (!members->contains("calendar-data.json") || members->contains("manifest.json")))
    std::abort();
  return 0;
}
