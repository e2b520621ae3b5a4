// Writing a backup archive: the calendar data as loaded (without the OAuth
// client and sync tokens) and the custom sounds, packed in memory, written to
// a new temporary file beside the destination, read back with the archive
// reader and compared, then moved into place without replacing anything.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "backup/clock.h"
#include "base/result.h"

namespace vellarin {

// Where a write spent its time (benchmarks).
struct BackupWriteTimings {
  std::chrono::nanoseconds load{}, pack{}, flush{}, read_back{};
};

struct BackupWriteOptions {
  const BackupClock* clock = &system_backup_clock();
  // Runs between the two reads of the data file (tests change it there).
  std::function<void()> before_second_read;
  BackupWriteTimings* timings = nullptr;
  // Receives the SHA-256 (lower-case hexadecimal) of the archive written.
  std::string* archive_sha256 = nullptr;
};

// `data_dir` is the data folder's canonical path; `destination` is used as
// given. Refuses to write over anything. While it writes, the archive lives in
// "<destination's stem>.zip.<nanoseconds>.tmp" beside the destination.
Status write_backup_zip(const std::filesystem::path& data_dir, const std::string& destination,
                        const BackupWriteOptions& options = {});

// For a file name of the writer's temporary archive form, the stem of the
// destination it was being written for ("b" for "b.zip.123.tmp"); otherwise
// nothing. A process killed while writing leaves such a file behind.
std::optional<std::string_view> temporary_archive_stem(std::string_view file_name);

}  // namespace vellarin
