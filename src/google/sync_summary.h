// What one synchronisation run did: counters and the warnings in the order
// they arose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vellarin {

struct SyncSummary {
  std::uint64_t accountsSynced = 0;
  std::uint64_t pulled = 0;
  std::uint64_t pushed = 0;
  std::uint64_t deleted = 0;
  std::uint64_t conflicts = 0;
  std::vector<std::string> warnings;
  bool operator==(const SyncSummary&) const = default;
};

}  // namespace vellarin
