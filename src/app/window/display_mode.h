// Where the window lives on the desktop (taskbar button, notification-area
// icon, or both) and the room the window needs for the sidebar.
#pragma once

#include "app/window/desktop_shell.h"
#include "app/window/shell_state.h"
#include "base/result.h"
#include "records/settings.h"

namespace vellarin {

inline constexpr const char* kNoMainWindowMessage = "メインウィンドウを確認できません";

// Puts `mode` into effect on the window and the icon; the shell's state is
// left as it is.
Status apply_window_display_mode(DesktopShell& shell, WindowDisplayMode mode);

// Applies `mode`, then records it for the window-event handler.
Status set_window_display_mode(DesktopShell& shell, ShellState& state, WindowDisplayMode mode);

// The minimum size for the sidebar's state; showing the sidebar widens a
// window that is too narrow for it, collapsing never shrinks one.
Status set_sidebar_window_mode(DesktopShell& shell, bool collapsed);

}  // namespace vellarin
