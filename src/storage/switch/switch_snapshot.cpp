/*
 * Reads the calendar files of a folder into memory and later compares the folder with that
 * reading. Both walks use the same name table in the same order, skip names that stat cannot find
 * and refuse anything but regular files. A separate scan answers whether a folder holds more than
 * its lock file.
 */
#include "storage/switch/switch_snapshot.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "platform/file_io.h"
#include "platform/os_error.h"

namespace vellarin {

namespace {
constexpr const char* kCandidateNames[] = {"calendar-data.json", "calendar-data.backup.json",
                                           "calendar-data.json.tmp"};
}  // namespace

Result<DataSnapshot> read_data_snapshot(const std::filesystem::path& folder) {
  DataSnapshot snapshot;
  for (const char* name : kCandidateNames) {
    const std::filesystem::path path = folder / name;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) continue;
    // A pipe would block the reader for good, and a device could feed it
    // without end; neither holds calendar data.
    if (!S_ISREG(st.st_mode)) return fail("予定データを読み込めません");
    Result<std::string> content = read_file_bytes(path);
    if (!content) return fail("予定データを読み込めません");
    snapshot.push_back({name, std::move(*content)});
  }
  return snapshot;
}

Result<bool> data_snapshot_unchanged(const std::filesystem::path& folder,
                                     const DataSnapshot& snapshot) {
  // Every candidate is looked at, as the reading would, even once one differs.
  bool same = true;
  // Moves only on a match, relying on the snapshot being in table order. With a snapshot of the
  // backup alone, it waits while calendar-data.json is looked at and steps on at the backup.
  auto expected = snapshot.begin();
  for (const char* name : kCandidateNames) {
    const bool was_there = expected != snapshot.end() && expected->name == name;
    const std::filesystem::path path = folder / name;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      if (was_there) same = false;
      continue;
    }
    if (!S_ISREG(st.st_mode)) return fail("予定データを読み込めません");
    // For a file the snapshot lacks, the answer does not matter, as it already counts as a
    // difference; the call is made so that an unreadable file still fails.
    Result<bool> holds = file_holds(path, was_there ? std::string_view(expected->content) : "");
    if (!holds) return fail("予定データを読み込めません");
    if (!was_there || !*holds) same = false;
    if (was_there) ++expected;
  }
  return same && expected == snapshot.end();
}

Result<bool> scan_target_folder(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return fail("フォルダーの内容を確認できません");
  bool empty = true;
  for (;;) {
    // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      int err = errno;
      ::closedir(dir);
      if (err != 0) return fail(os_error_text(err));
      return empty;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || name == "calendar-data.lock") continue;
    empty = false;
    break;
  }
  ::closedir(dir);
  return empty;
}

}  // namespace vellarin
