/*
 * Wraps the Linux calls on files, folders and descriptors, turning a failure into the system's own
 * text. A path holding a NUL is turned away before it reaches the system. Whole-file reads share
 * one growing buffer loop, while comparisons go piece by piece through a fixed buffer. Descriptors
 * that are read from are owned by UniqueFd, so each early return closes them, and reads and writes
 * interrupted by a signal are tried again.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/os_error.h"

namespace vellarin {

namespace {

// The system would stop reading a path at a NUL and act on a shorter one;
// such a path names nothing, as on systems whose calls refuse it outright.
bool holds_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

}  // namespace

Result<bool> path_exists(const std::filesystem::path& path) {
  if (holds_nul(path)) return fail(os_error_text(EINVAL));
  struct stat st;
  // The link itself is examined, so a link whose target is gone still exists.
  if (::lstat(path.c_str(), &st) == 0) return true;
  // A missing folder on the way means the entry is missing too.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return fail(last_os_error_text());
}

bool metadata_readable(const std::filesystem::path& path) {
  if (holds_nul(path)) return false;
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

namespace {

// Reads an open descriptor to its end, but no more than `limit` bytes.
// `expected` is the size to make room for.
Result<std::string> read_up_to(int fd, std::size_t expected, std::size_t limit) {
  // At least one byte of room: an empty buffer would stay empty when doubled, and a read of zero
  // bytes would look like the end of the file.
  std::string bytes(std::max<std::size_t>(std::min(expected, limit), 1), '\0');
  std::size_t have = 0;
  while (have < limit) {
    // The expected size is only a hint; a file that turns out longer doubles the buffer, up to the
    // limit.
    if (have == bytes.size()) bytes.resize(std::min(bytes.size() * 2, limit));
    ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  // Cuts off the room that was never filled.
  bytes.resize(have);
  return bytes;
}

}  // namespace

Result<std::string> read_file_bytes(const std::filesystem::path& path, LastLink last_link) {
  if (holds_nul(path)) return fail(os_error_text(EINVAL));
  int flags = O_RDONLY | O_CLOEXEC;
  // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK lets a pipe without a writer open at
  // once and read as ended.
  if (last_link == LastLink::refuse) flags |= O_NOFOLLOW | O_NONBLOCK;
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return fail(last_os_error_text());
  UniqueFd owned(fd);
  return read_open_file(fd);
}

Result<std::string> read_open_file(int fd) {
  struct stat st;
  std::size_t expected = 65536;
  // The extra byte leaves room for the read that finds the end: a 10-byte file gets 11 bytes, so
  // the buffer need not double just to learn that nothing follows.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    expected = static_cast<std::size_t>(st.st_size) + 1;
  return read_up_to(fd, expected, SIZE_MAX);
}

Result<bool> open_file_holds(int fd, std::string_view bytes) {
  std::array<char, 1 << 16> piece;
  std::size_t offset = 0;
  bool same = true;
  for (;;) {
    ssize_t n = ::read(fd, piece.data(), piece.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    if (n == 0) break;
    const auto got = static_cast<std::size_t>(n);
    // While `same` holds, offset is at most bytes.size(), so the subtraction cannot wrap. The
    // length is compared first, which keeps memcmp inside `bytes`.
    if (same &&
        (got > bytes.size() - offset || std::memcmp(piece.data(), bytes.data() + offset, got) != 0))
      same = false;
    if (same) offset += got;
  }
  // A file that is only a beginning of `bytes` never differs, but leaves offset short of the full
  // size.
  return same && offset == bytes.size();
}

Result<bool> file_holds(const std::filesystem::path& path, std::string_view bytes) {
  if (holds_nul(path)) return fail(os_error_text(EINVAL));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  UniqueFd owned(fd);
  return open_file_holds(fd, bytes);
}

Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& path,
                                                     std::size_t limit) {
  if (holds_nul(path)) return fail(os_error_text(EINVAL));
  // Not blocking: opening a pipe for reading would wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(last_os_error_text());
  UniqueFd owned(fd);
  struct stat st;
  // The open descriptor is examined, not the path, so what is checked is what gets read even if
  // the name is given to something else meanwhile.
  if (::fstat(fd, &st) != 0) return fail(last_os_error_text());
  if (!S_ISREG(st.st_mode)) {
    // A folder is an error, unlike a pipe or a device, which gives nothing.
    if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
    return std::optional<std::string>();
  }
  // One byte past the limit tells a file that is too large.
  auto bytes = read_up_to(fd, static_cast<std::size_t>(st.st_size) + 1, limit + 1);
  if (!bytes) return fail(bytes.error());
  if (bytes->size() > limit) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*bytes));
}

int UniqueFd::close() {
  int result = fd_ >= 0 ? ::close(fd_) : 0;
  // Forgetting the number keeps the destructor from closing it again, when it might already belong
  // to another file.
  fd_ = -1;
  return result;
}

Status create_folders(const std::filesystem::path& folder) {
  // A bare file name has an empty parent path, which needs no folder made.
  if (folder.empty()) return {};
  if (holds_nul(folder)) return fail(os_error_text(EINVAL));
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(error.message());
  return {};
}

Status sync_folder(const std::filesystem::path& folder) {
  if (holds_nul(folder)) return fail(os_error_text(EINVAL));
  // An empty path, the parent of a bare file name, stands for the current folder.
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  if (::fsync(fd) != 0) {
    // The text is taken before close, which could overwrite errno.
    std::string error = last_os_error_text();
    ::close(fd);
    return fail(std::move(error));
  }
  ::close(fd);
  return {};
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    // A write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status write_all_and_sync(int fd, std::string_view bytes) {
  if (Status written = write_all(fd, bytes); !written) return written;
  if (::fsync(fd) != 0) return fail(last_os_error_text());
  return {};
}

Result<bool> rename_without_replacing(const std::filesystem::path& from,
                                      const std::filesystem::path& to) {
  if (holds_nul(from) || holds_nul(to)) return fail(os_error_text(EINVAL));
  // With this flag the kernel checks the name and renames in one step, so no other process can
  // take the name in between.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  const int err = errno;
  if (err == EEXIST) return false;
  // EINVAL and ENOSYS lead to the plain rename below; other errors are final.
  if (err != EINVAL && err != ENOSYS) return fail(os_error_text(err));
  // A dangling link also counts as a taken name, since links are not followed here.
  if (metadata_readable(to)) return false;
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error_text());
  return true;
}

}  // namespace vellarin
