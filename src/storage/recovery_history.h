// Recovery history of the calendar data file: "calendar-history" beside it
// holds whole past contents, one file each, never changed or pruned. An entry
// appears under its name only once it is completely on disk.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace vellarin {

inline constexpr std::string_view kCalendarDataFileName = "calendar-data.json";
inline constexpr std::string_view kHistoryFolderName = "calendar-history";

// Keeps `bytes` as a new entry when `target` is named "calendar-data.json";
// does nothing for any other name.
Status record_recovery_history(
    const std::filesystem::path& target, std::string_view bytes,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The document as a JSON value without the Google accounts' per-run fields
// (syncToken, lastSyncAt, lastError, needsReauth); nothing when the bytes do
// not parse.
std::optional<nlohmann::json> strip_volatile_sync_fields(std::string_view bytes);
// The same fields removed from a document's "settings" value.
void strip_volatile_sync_fields_of_settings(nlohmann::json& settings);

}  // namespace vellarin
