// "google-restore-state.json": the Google accounts of a restored calendar
// that must reconnect and receive before they may send changes again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vellarin {

struct RestoreState {
  std::uint32_t version = 1;
  // Written in snake case, unlike the other files' keys.
  std::vector<std::string> pending_accounts;
  bool operator==(const RestoreState&) const = default;
};

// The object form needs both keys, refuses a key given twice and skips
// others; the array form holds exactly the two values in key order. Values
// are not checked here: a run refuses a version it does not know.
Result<RestoreState> read_restore_state(std::string_view text);

// Two-space indentation, keys in order, no final newline.
std::string write_restore_state_pretty(const RestoreState& state);

}  // namespace vellarin
