// Preloaded into a tool's process by the backup tests: flushing a folder
// named "unsyncable" fails with EIO, as on a disk that is going away, while
// every other flush goes through.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const Fsync next = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    char link[64], path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n > 0) {
      path[n] = '\0';
      const char* name = std::strrchr(path, '/');
      if (name != nullptr && std::strcmp(name, "/unsyncable") == 0) {
        errno = EIO;
        return -1;
      }
    }
  }
  return next(fd);
}
