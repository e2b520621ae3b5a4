// What a data-folder switch looks at in a folder: the calendar data files it
// holds (a snapshot, compared byte for byte later) and whether it is empty.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace vellarin {

// One calendar data file found in a folder: its name and whole content.
struct DataCandidate {
  std::string name;
  std::string content;
  bool operator==(const DataCandidate&) const = default;
};

// At most three candidates, in the order the names are looked for.
using DataSnapshot = std::vector<DataCandidate>;

// Reads "calendar-data.json", "calendar-data.backup.json" and
// "calendar-data.json.tmp", in this order, skipping the absent ones.
Result<DataSnapshot> read_data_snapshot(const std::filesystem::path& folder);

// Whether read_data_snapshot would now read exactly `snapshot` from the
// folder (and fails where it would fail), comparing the files as they are
// read instead of holding them whole.
Result<bool> data_snapshot_unchanged(const std::filesystem::path& folder,
                                     const DataSnapshot& snapshot);

// Whether the folder is empty, a lone "calendar-data.lock" allowed.
Result<bool> scan_target_folder(const std::filesystem::path& folder);

}  // namespace vellarin
