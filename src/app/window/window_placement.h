// Putting the main window back where it was last used on the current monitor
// arrangement: the profile's rectangle fitted into the work area it overlaps
// most, or a default size centred.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/window/desktop_shell.h"
#include "app/window/monitor_layout.h"
#include "app/window/shell_state.h"

namespace vellarin {

// The saved placement fitted into the work area that holds most of it;
// nothing when it overlaps no work area (the default placement then).
std::optional<WindowPlacement> fit_placement(const WindowPlacement& saved,
                                             const std::vector<MonitorRecord>& monitors,
                                             std::uint32_t min_width);

// Applies the profile saved for `key` (loaded through `state`), or the
// default placement, and reports the placement applied: content size, outer
// position.
Result<WindowPlacement> restore_window_geometry(ShellState& state, AppWindow& window,
                                                const std::string& key,
                                                const std::vector<MonitorRecord>& monitors,
                                                std::uint32_t min_width);

}  // namespace vellarin
