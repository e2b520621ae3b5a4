// "google-restore-state.json": the Google accounts of a restored calendar
// that must reconnect and receive before they may send changes again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vellarin {

struct RestoreState {
  std::uint32_t version = 1;
  // Written in snake case, unlike the other files' keys.
  std::vector<std::string> pending_accounts;
  bool operator==(const RestoreState&) const = default;
};

// Two-space indentation, keys in order, no final newline.
std::string write_restore_state_pretty(const RestoreState& state);

}  // namespace vellarin
