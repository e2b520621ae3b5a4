// Before a repair of event ids rewrites the calendar data file, the file must
// still be exactly what was loaded, and a verified copy of it is kept beside
// it, named after the SHA-256 digest of its bytes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vellarin {

// "calendar-data.before-id-repair.<64 hex digits>.json" in the file's folder.
std::filesystem::path id_repair_copy_path(const std::filesystem::path& data_file,
                                          std::string_view source_bytes);

// Checks `data_file` against `source_bytes`, keeps (or verifies an existing)
// ID-repair copy, and checks the file once more. Changes nothing else.
Status guard_event_id_repair(const std::filesystem::path& data_file, std::string_view source_bytes);

inline constexpr std::string_view kIdRepairChangedMessage =
    "DATA_CHANGED: ID修復中に予定が変更されました。元データを保護して停止しました";

}  // namespace vellarin
