// The one-time setup once the main window exists: the saved display mode and
// sidebar state, the notification-area icon and its menu, the window's
// minimum size, and the start of window tracking.
#pragma once

#include <cstdint>
#include <functional>

#include "app/window/desktop_shell.h"
#include "app/window/shell_state.h"
#include "base/result.h"
#include "records/app_data.h"

namespace vellarin {

inline constexpr const char* kTrayIconId = "main";
inline constexpr const char* kProductName = "Vellarin";

// The minimum content width with the sidebar collapsed and shown.
inline constexpr std::uint32_t kCollapsedMinWidth = 375;
inline constexpr std::uint32_t kSidebarMinWidth = 806;
inline constexpr std::uint32_t kMinHeight = 600;

// The icon "main" with the tooltip "Vellarin" and its two menu items.
TrayIconSpec tray_icon_spec();

// Reads the settings through `state` (the defaults when that fails). A
// failure ends the start.
Status setup_app(ShellState& state, DesktopShell& desktop);

}  // namespace vellarin
