#include "backup/export.h"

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

}  // namespace vellarin
