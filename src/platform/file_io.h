// Small file-system operations with the system's description on failure.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace vellarin {

// Whether the entry exists. Only "not found" (the entry or a folder on its
// way) counts as absent; any other failure to read the metadata is an error
// with the system's description.
Result<bool> path_exists(const std::filesystem::path& path);

// Whether the entry's metadata can be read at all (links not followed).
bool metadata_readable(const std::filesystem::path& path);

// What reading does with a symbolic link as the file's last component.
enum class LastLink { follow, refuse };

// With LastLink::refuse a link is refused, and a pipe put in place of a file
// reads as empty instead of blocking.
Result<std::string> read_file_bytes(const std::filesystem::path& path,
                                    LastLink last_link = LastLink::follow);

// Reads a regular file (a link to one is followed) holding at most `limit`
// bytes. Nothing when the path names something else (a pipe or a device is
// never read, nor waited on) or the file holds more; at most limit + 1 bytes
// are read, whatever the file claims its size is.
Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& path,
                                                     std::size_t limit);

// Reads an open file from its current position to its end.
Result<std::string> read_open_file(int fd);

// Whether reading the open file from its current position to its end gives
// exactly `bytes`. Compared as it is read, a piece at a time, so that a large
// file is never held whole; read to its end even once it differs, and failing
// as read_open_file would.
Result<bool> open_file_holds(int fd, std::string_view bytes);
// The same for a file opened as read_file_bytes opens it (links followed).
Result<bool> file_holds(const std::filesystem::path& path, std::string_view bytes);

// An open descriptor, closed when it goes.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { close(); }
  int get() const { return fd_; }
  // The result of close(2), 0 when nothing was open.
  int close();

 private:
  int fd_;
};

// Creates the folder and every missing folder above it.
Status create_folders(const std::filesystem::path& folder);

// Writes every byte to an open descriptor.
Status write_all(int fd, std::string_view bytes);

// Writes every byte to an open descriptor, then flushes it to the disk.
Status write_all_and_sync(int fd, std::string_view bytes);

// Gives `from` the name `to` unless `to` exists: true when renamed, false when
// the name was taken. Network shares and many user-space file systems know no
// rename flags; there a plain rename follows a check that the name is free,
// which callers make safe by holding the folder's lock.
Result<bool> rename_without_replacing(const std::filesystem::path& from,
                                      const std::filesystem::path& to);

// Flushes a folder's entries (a rename or a new name inside it) to the disk.
Status sync_folder(const std::filesystem::path& folder);

}  // namespace vellarin
