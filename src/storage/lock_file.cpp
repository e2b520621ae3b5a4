/*
 * Guards data files by holding an flock on a companion file. A LockFile owns one descriptor, and
 * the lock lasts as long as that ownership: a move hands it on, release or destruction closes it.
 * lock_data_folders collects one per path and needs a list without duplicates, because a second
 * descriptor of the same file conflicts with the first even within one thread.
 */
#include "storage/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/file_io.h"
#include "platform/os_error.h"
#include "platform/paths.h"

namespace vellarin {

namespace {

constexpr std::string_view kLockBusy =
    "ほかの画面が保存中、または保存先を利用できません。少し待ってお試しください: ";
constexpr auto kRetryPause = std::chrono::milliseconds(25);
constexpr auto kRetryWindow = std::chrono::seconds(2);

}  // namespace

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    // The lock already held is dropped first; overwriting fd_ would leave it open with no owner.
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LockFile::~LockFile() { release(); }

// A second call does nothing, since the exchange leaves fd_ at -1.
void LockFile::release() {
  // Closing the only descriptor of the open file drops the flock.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::filesystem::path lock_file_path(const std::filesystem::path& guarded_file) {
  std::filesystem::path lock = guarded_file;
  if (guarded_file.has_extension())
    lock.replace_extension(".lock");
  else
    lock += ".lock";
  return lock;
}

Result<LockFile> acquire_data_lock(const std::filesystem::path& guarded_file) {
  if (auto made = create_folders(guarded_file.parent_path()); !made)
    return fail("保存先を準備できません: " + made.error());
  const std::filesystem::path path = lock_file_path(guarded_file);
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Without O_TRUNC: the file is only ever created, never changed. CLOEXEC
    // keeps a child process from inheriting (and so holding) the lock.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return fail(std::string(kLockBusy) + last_os_error_text());
    int error = 0;
    // A signal may interrupt flock, which says nothing about the lock, so the call is repeated
    // without a pause.
    do {
      error = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    } while (error == EINTR);
    if (error == 0) return LockFile(fd);
    ::close(fd);
    const auto waited = std::chrono::steady_clock::now() - start;
    // Only a lock held elsewhere is worth waiting for; other errors fail at once. Waiting time is
    // cut to whole seconds, so 1.99 s counts as 1 and allows another try.
    if (error != EWOULDBLOCK || std::chrono::floor<std::chrono::seconds>(waited) >= kRetryWindow)
      return fail(std::string(kLockBusy) + os_error_text(error));
    std::this_thread::sleep_for(kRetryPause);
  }
}

// std::unique compares neighbours only, so duplicates that are apart in an unsorted list would
// survive.
std::vector<std::filesystem::path> dedup_folder_paths(std::vector<std::filesystem::path> sorted) {
  auto end = std::unique(sorted.begin(), sorted.end(),
                         [](const auto& kept, const auto& next) { return same_path(kept, next); });
  sorted.erase(end, sorted.end());
  return sorted;
}

Result<std::vector<LockFile>> lock_data_folders(
    const std::vector<std::filesystem::path>& lock_list) {
  std::vector<LockFile> locks;
  locks.reserve(lock_list.size());
  // Takers that follow one common order cannot each hold a lock the other is waiting for.
  for (const auto& path : lock_list) {
    auto lock = acquire_data_lock(path);
    if (!lock) return fail(std::move(lock.error()));  // `locks` releases what was taken
    locks.push_back(std::move(*lock));
  }
  return locks;
}

}  // namespace vellarin
