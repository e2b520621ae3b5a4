// The one way JSON documents reach the disk: a temporary file, flushed, then
// renamed over the target. An unchanged document is not written at all; the
// calendar data file also leaves recovery history of every real change. The
// writer takes no lock: callers hold the storage locks for the target.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vellarin {

struct AppData;
struct StorageLocation;

// Produces the document's pretty JSON text, or the JSON writer's description.
using Serialise = std::function<Result<std::string>()>;

struct WriteOptions {
  // Copy the current target to its backup companion before the rename.
  bool pre_update_copy = false;
  // When given, the target must still hold exactly these bytes at the rename.
  std::optional<std::string> expected;
  // Bytes the caller has read as well-formed JSON. A target holding exactly
  // these is known to be well-formed, which spares reading the new document
  // through once more to decide whether the write needs a history entry.
  const std::string* read_as_json = nullptr;
  // When given, receives the document's text once the target holds it (also
  // when it held it already and nothing was written).
  std::string* written = nullptr;
};

Status write_json_atomic(const std::filesystem::path& target, const Serialise& serialise,
                         const WriteOptions& options = {});

Status write_app_data_file(const std::filesystem::path& target, const AppData& data,
                           const WriteOptions& options = {});
Status write_storage_location_file(const std::filesystem::path& target,
                                   const StorageLocation& location, bool pre_update_copy);

// Companion files of a target: "x.json" -> "x.json.tmp", "x.backup.json",
// "x.corrupt-<seconds>.json". The stem is "data" when the name has none or
// is not valid UTF-8.
std::filesystem::path temporary_file_path(const std::filesystem::path& target);
std::filesystem::path backup_file_path(const std::filesystem::path& target);
std::filesystem::path corrupt_file_path(
    const std::filesystem::path& target,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Messages shared with the loaders.
std::string pre_update_backup_error(std::string_view description);
std::string tmp_flush_error(std::string_view description);
std::string commit_rename_error(std::string_view description);

}  // namespace vellarin
