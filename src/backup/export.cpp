/*
 * Runs the manual ZIP export under the storage mutex, and separately shows the ZIP file picker on
 * a short-lived thread that the caller waits for.
 */
#include "backup/export.h"

#include <thread>

#include "backup/zip_writer.h"
#include "storage/guarded.h"
#include "storage/storage_lock.h"

namespace vellarin {

Result<std::string> export_backup_body(const std::string& destination) {
  return with_storage_mutex("バックアップを開始できません", [&]() -> Result<std::string> {
    Status written = guarded_export_backup(
        destination, [](const std::filesystem::path& dir, const std::filesystem::path& dest) {
          return write_backup_zip(dir, dest.string());
        });
    if (!written) return fail(written.error());
    return destination;
  });
}

Result<std::optional<std::string>> choose_backup_file_body(ZipFileDialog& dialog,
                                                           NativeWindowHandle owner, bool save) {
  std::optional<FileChoice> choice;
  bool ended_abnormally = false;
  // A thread that cannot be started throws out of the job, which the
  // dispatcher answers with the runtime's description.
  std::thread picker([&] {
    // An exception leaving a thread function would terminate the process, so it is caught here and
    // reported as a flag. The captured locals are read only after join, when the thread can no
    // longer touch them.
    try {
      choice = dialog.pick_zip(owner, save);
    } catch (...) {
      ended_abnormally = true;
    }
  });
  picker.join();
  if (ended_abnormally || !choice) return fail("ZIP選択を完了できません");
  return std::move(*choice);
}

}  // namespace vellarin
