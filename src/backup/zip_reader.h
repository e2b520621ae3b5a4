// The one reader every backup archive goes through before it is trusted: size
// and count limits checked before anything is inflated, member names, the
// manifest's sizes and digests, and the calendar data inside. It never writes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "backup/manifest.h"
#include "base/result.h"
#include "records/app_data.h"

namespace vellarin {

inline constexpr std::size_t kMaxArchiveEntries = 2048;

// "manifest.json", "calendar-data.json" or "notification-sounds/<one name>",
// each component usable as a file name on every system a backup may travel to.
bool is_valid_zip_entry_name(std::string_view name);

// The checks of the calendar data that depend on its bytes alone: the member
// name of the configured custom sound (if any), or the message.
Result<std::optional<std::string>> check_calendar_data_bytes(std::string_view bytes);

// A result of check_calendar_data_bytes the caller already has for `bytes`:
// an archive holding exactly these bytes is not parsed again.
struct CheckedCalendarData {
  std::string_view bytes;
  Result<std::optional<std::string>> result;
};

// The members other than "manifest.json", or the first check's message.
// `data`, when given, receives the calendar data as the check read it from
// the member's bytes (left empty when `checked` settled the check, or when
// the archive is refused).
Result<MemberMap> read_backup_zip(const std::filesystem::path& archive,
                                  const CheckedCalendarData* checked = nullptr,
                                  std::optional<AppData>* data = nullptr);
// The same checks on an open file; the descriptor stays the caller's.
Result<MemberMap> read_backup_zip_fd(int fd, const CheckedCalendarData* checked = nullptr,
                                     std::optional<AppData>* data = nullptr);

// Only the manifest, with the lower-level description on failure.
Result<Manifest> read_zip_manifest(const std::filesystem::path& archive);

}  // namespace vellarin
