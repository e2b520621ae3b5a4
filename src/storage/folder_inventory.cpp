/*
 * Lists the application's files in a data folder and copies them to a target, proving the copy
 * against the source. copy_and_verify_files takes an inventory, writes and rereads each file,
 * flushes the folders, then takes a second inventory and compares all the bytes again. Both
 * inventories are sorted the same way so that they can be compared directly. The first failure
 * ends the work and leaves the files copied so far in place, so a retry into the same target stops
 * at a name already there.
 */
#include "storage/folder_inventory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <system_error>

#include "platform/file_io.h"
#include "platform/os_error.h"
#include "platform/paths.h"

namespace vellarin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLinkRefused =
    "移行元にリンクが含まれています。リンク先のデータを個別に確認してください";
constexpr const char* kTargetTaken =
    "移行先にファイルが追加されたか、書込みできません。上書きせず停止しました";
constexpr const char* kSourceChanged =
    "コピー中に移行元が変更されました。保存先を切り替えず停止しました";

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Closes a descriptor on every path out of a scope.
struct FdCloser {
  // A negative value means there is nothing left to close.
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Makes the folders above a copied file, refusing to write through anything
// that appeared in the target under a folder's name.
Status make_target_folders(const fs::path& target, const fs::path& relative_folder,
                           std::set<fs::path>& made) {
  fs::path folder = target;
  for (const fs::path& part : relative_folder) {
    folder /= part;
    // Creating first and looking only after EEXIST leaves no gap between a check and the creation.
    if (::mkdir(folder.c_str(), 0777) == 0) {
      made.insert(folder);
      continue;
    }
    int err = errno;
    if (err != EEXIST) return fail(os_error_text(err));
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0) return fail(last_os_error_text());
    // A link is never written through, even one that leads to a folder.
    if (S_ISLNK(st.st_mode)) return fail(kTargetTaken);
    if (!S_ISDIR(st.st_mode)) return fail(os_error_text(EEXIST));
  }
  return {};
}

// Writes a new file that must not exist yet, and flushes it to the disk.
Status write_new_file(const fs::path& path, const std::string& bytes) {
  // O_EXCL makes the open fail on a name already taken, even by a dangling link, so an existing
  // file is never truncated.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(kTargetTaken);
  FdCloser closer{fd};
  if (Status written = write_all_and_sync(fd, bytes); !written) {
    return fail("コピーを完了できません: " + written.error());
  }
  // Disarmed before the explicit close, which would otherwise be repeated by the destructor on a
  // number that may already be reused. The explicit call is needed because close can report a late
  // write error.
  closer.fd = -1;
  if (::close(fd) != 0) return fail("コピーを完了できません: " + last_os_error_text());
  return {};
}

}  // namespace

bool is_own_data_entry(std::string_view name) {
  // Matches whole names or a prefix and suffix pair: "calendar-data.v3.backup.json" is kept, while
  // "calendar-data.lock" matches nothing and stays behind.
  return name == "calendar-data.json" || name == "calendar-data.json.tmp" ||
         name == "calendar-data.backup.json" || name == "google-restore-state.json" ||
         (starts_with(name, "calendar-data.v") && ends_with(name, ".backup.json")) ||
         (starts_with(name, "calendar-data.corrupt-") && ends_with(name, ".json")) ||
         name == "calendar-history" || name == "notification-sounds";
}

void sort_paths(std::vector<fs::path>& paths) {
  std::stable_sort(paths.begin(), paths.end(), path_less);
}

Status inventory_data_folder(const fs::path& source, const fs::path& relative,
                             std::vector<fs::path>& list) {
  const fs::path folder = relative.empty() ? source : source / relative;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return fail("移行元を確認できません: " + last_os_error_text());
  struct DirCloser {
    DIR* dir;
    ~DirCloser() { ::closedir(dir); }
  } closer{dir};

  std::vector<fs::path> subfolders;
  for (;;) {
    // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return fail(last_os_error_text());
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The list of own names applies to the top level only. Below it everything but a lock file is
    // kept, so unknown files inside the history folder are copied too.
    const bool kept = relative.empty() ? is_own_data_entry(name) : name != "calendar-data.lock";
    if (!kept) continue;

    struct stat st;
    // Looks at the entry itself, since following a link would hide it from the test below.
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(last_os_error_text());
    }
    const fs::path entry_relative = relative / entry->d_name;
    if (S_ISLNK(st.st_mode)) return fail(kLinkRefused);
    if (S_ISDIR(st.st_mode)) {
      subfolders.push_back(entry_relative);
    } else {
      // Folders never enter the list, so an empty one is not recreated in the target.
      list.push_back(entry_relative);
    }
  }
  for (const fs::path& subfolder : subfolders) {
    if (Status listed = inventory_data_folder(source, subfolder, list); !listed) return listed;
  }
  // Directory order is arbitrary, and the later comparison of two inventories depends on a fixed
  // order. The outermost call sorts last and settles it.
  sort_paths(list);
  return {};
}

Status copy_and_verify_files(const fs::path& source, const fs::path& target) {
  std::vector<fs::path> files;
  if (Status listed = inventory_data_folder(source, {}, files); !listed) return listed;

  std::set<fs::path> folders_to_flush{target};
  for (const fs::path& relative : files) {
    // A top-level file has an empty parent, for which no folder is made.
    if (Status made = make_target_folders(target, relative.parent_path(), folders_to_flush);
        !made) {
      return made;
    }
    // The entry may have become a link since the inventory, so links are refused again at the
    // read.
    Result<std::string> original = read_file_bytes(source / relative, LastLink::refuse);
    if (!original) return fail(original.error());
    const fs::path copy = target / relative;
    if (Status written = write_new_file(copy, *original); !written) return written;
    Result<std::string> copied = read_file_bytes(copy, LastLink::refuse);
    if (!copied) return fail(copied.error());
    if (*copied != *original) return fail("コピー先の照合に失敗しました");
    folders_to_flush.insert(copy.parent_path());
  }
  // The new names must reach the disk before anything records the target as
  // the data folder.
  for (const fs::path& folder : folders_to_flush) {
    if (Status synced = sync_folder(folder); !synced) {
      return fail("コピーを完了できません: " + synced.error());
    }
  }

  // The second inventory catches files added or removed during the copy, for example a new history
  // entry that makes this list one longer.
  std::vector<fs::path> again;
  if (Status listed = inventory_data_folder(source, {}, again); !listed) return listed;
  if (again != files) return fail(kSourceChanged);
  // Equal lists do not prove equal contents: a file edited after its turn keeps its name, and only
  // this second reading shows the difference.
  for (const fs::path& relative : files) {
    Result<std::string> original = read_file_bytes(source / relative, LastLink::refuse);
    if (!original) return fail(original.error());
    Result<std::string> copied = read_file_bytes(target / relative, LastLink::refuse);
    if (!copied) return fail(copied.error());
    if (*original != *copied) return fail(kSourceChanged);
  }
  return {};
}

}  // namespace vellarin
