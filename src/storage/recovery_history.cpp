/*
 * Keeps whole past contents of the calendar file as separate entries, and offers a view of such
 * contents without sync state. Recording tries an unnamed file first; an empty answer from that
 * route means the system does not support it, and the named route takes over, while a real error
 * is returned as it is. Both routes sync the entry and then the folder before reporting success.
 * The stripping functions work on values in memory only.
 */
#include "storage/recovery_history.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file_io.h"
#include "platform/os_error.h"

namespace vellarin {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEntryNotSaved = "復旧履歴を保存できません: ";
constexpr int kAttempts = 100;

// Time and process id separate entries of different processes, and the attempt number separates
// those of one process with the same time: 17-42-0.json, then 17-42-1.json.
std::string entry_name(long long nanoseconds, int attempt) {
  return std::to_string(nanoseconds) + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(attempt) + ".json";
}

// Closes the descriptor on each of the many return paths below. It cannot be copied, because two
// owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Writes the entry into an unnamed file of the folder and gives it a name
// only once its bytes are on disk, so a crash never leaves half an entry
// under a history name. Linking fails when the name exists, like a
// create-new open. Nothing when the file system has no unnamed files.
std::optional<Status> record_unnamed(const fs::path& folder, std::string_view bytes,
                                     long long nanoseconds) {
  Fd fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
  if (fd.get() < 0) {
    // These errors mean that the file system or kernel does not know O_TMPFILE, EISDIR being the
    // answer of older kernels. Others, such as a full disk, would hit the named route too and are
    // reported.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::nullopt;
    return fail(std::string(kEntryNotSaved) + last_os_error_text());
  }
  if (auto written = write_all(fd.get(), bytes); !written)
    return fail(std::string(kEntryNotSaved) + written.error());
  if (::fsync(fd.get()) != 0) return fail(std::string(kEntryNotSaved) + last_os_error_text());
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const fs::path entry = folder / entry_name(nanoseconds, attempt);
    // The unnamed file is reachable only through its /proc entry. That entry is a symbolic link,
    // so without AT_SYMLINK_FOLLOW the link itself would be the source instead of the file.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, entry.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      // fsync on the file covers its content only; the new name lasts through a crash once the
      // folder is synced as well.
      if (auto synced = sync_folder(folder); !synced)
        return fail(std::string(kEntryNotSaved) + synced.error());
      return Status{};
    }
    if (errno == EEXIST) continue;
    // ENOENT may also mean that the history folder has vanished, so the fallback is chosen only
    // when the /proc entry itself cannot be seen.
    if (errno == ENOENT && attempt == 0 && !metadata_readable(self))
      return std::nullopt;  // no /proc
    return fail(std::string(kEntryNotSaved) + last_os_error_text());
  }
  return fail("復旧履歴のファイル名を確保できません");
}

// Creates the entry directly under its final name. O_EXCL turns a taken name into EEXIST, which
// moves on to the next attempt number and leaves the earlier entry untouched.
Status record_named(const fs::path& folder, std::string_view bytes, long long nanoseconds) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const fs::path entry = folder / entry_name(nanoseconds, attempt);
    Fd fd(::open(entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
      if (errno == EEXIST) continue;
      return fail(std::string(kEntryNotSaved) + last_os_error_text());
    }
    if (auto written = write_all(fd.get(), bytes); !written)
      return fail(std::string(kEntryNotSaved) + written.error());
    if (::fsync(fd.get()) != 0) return fail(std::string(kEntryNotSaved) + last_os_error_text());
    if (auto synced = sync_folder(folder); !synced)
      return fail(std::string(kEntryNotSaved) + synced.error());
    return {};
  }
  return fail("復旧履歴のファイル名を確保できません");
}

}  // namespace

Status record_recovery_history(const fs::path& target, std::string_view bytes,
                               std::chrono::system_clock::time_point now) {
  if (target.filename().native() != kCalendarDataFileName) return {};
  const fs::path folder = target.parent_path() / kHistoryFolderName;
  if (auto made = create_folders(folder); !made)
    return fail("復旧履歴を作成できません: " + made.error());
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // A clock set before 1970 counts as 0, so a name never starts with a minus sign.
  const long long nanoseconds = since_epoch < 0 ? 0 : static_cast<long long>(since_epoch);
  if (auto unnamed = record_unnamed(folder, bytes, nanoseconds)) return *unnamed;
  return record_named(folder, bytes, nanoseconds);
}

// Each level may be missing or of another type, in which case the value stays as it is. Within the
// list, accounts that are not objects are skipped, and erasing an absent key does nothing.
void strip_volatile_sync_fields_of_settings(nlohmann::json& settings) {
  if (!settings.is_object()) return;
  auto google = settings.find("google");
  if (google == settings.end() || !google->is_object()) return;
  auto accounts = google->find("accounts");
  if (accounts == google->end() || !accounts->is_array()) return;
  for (auto& account : *accounts) {
    if (!account.is_object()) continue;
    for (const char* key : {"syncToken", "lastSyncAt", "lastError", "needsReauth"})
      account.erase(key);
  }
}

std::optional<nlohmann::json> strip_volatile_sync_fields(std::string_view bytes) {
  nlohmann::json value = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a parse failure comes back as a discarded value, which must not be used
  // as a document.
  if (value.is_discarded()) return std::nullopt;
  if (value.is_object()) {
    auto settings = value.find("settings");
    if (settings != value.end()) strip_volatile_sync_fields_of_settings(*settings);
  }
  return value;
}

}  // namespace vellarin
