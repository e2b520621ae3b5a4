/*
 * Supplies the steps of the recovery template that do not depend on the record type: reading a
 * candidate, wording its errors, allowing an empty start and copying a broken main file aside. The
 * template calls allow_default_record only when neither the main file nor a companion is visible,
 * and set_aside_broken_file before a rewrite replaces a visible main file. A failure of either of
 * those two ends the whole load.
 */
#include "storage/load_json_with_recovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/file_io.h"
#include "platform/os_error.h"
#include "storage/atomic_writer.h"
#include "storage/recovery_history.h"

namespace vellarin {

std::filesystem::path recovery_backup_path(const std::filesystem::path& main) {
  return backup_file_path(main);
}

std::filesystem::path recovery_temporary_path(const std::filesystem::path& main) {
  return temporary_file_path(main);
}

Result<std::string> read_candidate_bytes(const std::filesystem::path& file) {
  auto bytes = read_file_bytes(file);
  if (!bytes) return fail("保存ファイルを読み込めません: " + bytes.error());
  return bytes;
}

std::string candidate_format_error(std::string_view description) {
  return "保存ファイルの形式が正しくありません: " + std::string(description);
}

Status allow_default_record(const std::filesystem::path& main) {
  // Only the calendar file has a history to consult; a file of another name may start from its
  // default at once.
  if (main.filename() != kCalendarDataFileName) return {};
  const std::filesystem::path history = main.parent_path() / kHistoryFolderName;
  if (!metadata_readable(history)) return {};
  DIR* dir = ::opendir(history.c_str());
  if (dir == nullptr) return fail("復旧履歴を確認できません: " + last_os_error_text());
  bool any = false;
  for (;;) {
    // readdir answers null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      any = errno != 0;  // an entry that cannot be read still counts
      break;
    }
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      any = true;
      break;
    }
  }
  ::closedir(dir);
  if (any)
    return fail(
        "予定データ本体が見つかりません。calendar-historyに復旧履歴があるため、"
        "空のカレンダーでの初期化を停止しました");
  return {};
}

Status set_aside_broken_file(const std::filesystem::path& main) {
  const auto error = [](std::string description) {
    return fail("壊れた保存ファイルを退避できません: " + description);
  };
  auto bytes = read_file_bytes(main);
  if (!bytes) return error(bytes.error());

  // Two recoveries within one second must not share a name: the earlier
  // copy may be the only one of its content. Later ones get a counter.
  const std::filesystem::path first = corrupt_file_path(main, std::chrono::system_clock::now());
  std::string first_name = first.filename().string();
  const std::string stem =
      first_name.substr(0, first_name.size() - std::string_view(".json").size());
  // The plain name is tried first, then the stem with "-1" up to "-999" before ".json".
  for (int n = 0; n < 1000; ++n) {
    std::filesystem::path copy =
        n == 0 ? first : first.parent_path() / (stem + "-" + std::to_string(n) + ".json");
    // O_EXCL makes the existence check and the creation one step, so a copy made in between cannot
    // be overwritten.
    int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return error(last_os_error_text());
    }
    Status written = write_all_and_sync(fd, *bytes);
    // The descriptor is closed even after a failed write, and a close error is reported only when
    // no earlier one exists.
    if (::close(fd) != 0 && written) written = fail(last_os_error_text());
    if (!written) return error(written.error());
    return {};
  }
  return error(os_error_text(EEXIST));
}

}  // namespace vellarin
