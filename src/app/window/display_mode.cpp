/*
 * Carries the display mode and the sidebar's state over to the window and the icon. Changing the
 * mode touches the desktop first and the shared state second, so a refused change leaves the
 * recorded mode as it was. The sidebar's state is not recorded here; it only alters the window's
 * size limits and, if needed, its size.
 */
#include "app/window/display_mode.h"

#include <algorithm>

#include "app/window/setup.h"

namespace vellarin {

Status apply_window_display_mode(DesktopShell& shell, WindowDisplayMode mode) {
  AppWindow* window = shell.main_window();
  if (window == nullptr) return fail(kNoMainWindowMessage);
  // Tray drops the taskbar button and keeps the icon, Taskbar does the reverse, and Both keeps the
  // two.
  if (Status s = window->set_skip_taskbar(mode == WindowDisplayMode::Tray); !s)
    return fail("タスクバー表示を変更できません: " + s.error());
  TrayIcon* icon = shell.tray_icon(kTrayIconId);
  // A missing icon is no failure; the taskbar part has already been applied.
  if (icon == nullptr) return {};
  if (Status s = icon->set_visible(mode != WindowDisplayMode::Taskbar); !s)
    return fail("タスクトレイ表示を変更できません: " + s.error());
  return {};
}

Status set_window_display_mode(DesktopShell& shell, ShellState& state, WindowDisplayMode mode) {
  if (Status applied = apply_window_display_mode(shell, mode); !applied) return applied;
  bool stored = state.display_mode.with([&](WindowDisplayMode& m) { m = mode; });
  if (!stored) return fail("ウィンドウ表示設定を更新できません");
  return {};
}

Status set_sidebar_window_mode(DesktopShell& shell, bool collapsed) {
  AppWindow* window = shell.main_window();
  if (window == nullptr) return fail(kNoMainWindowMessage);
  std::uint32_t min_width = collapsed ? kCollapsedMinWidth : kSidebarMinWidth;
  if (Status s = window->set_min_size({min_width, kMinHeight}); !s)
    return fail("ウィンドウの最小サイズを変更できません: " + s.error());
  if (collapsed) return {};
  Result<Size> outer = window->outer_size();
  if (!outer) return fail("現在のウィンドウサイズを確認できません: " + outer.error());
  // A reported size of 700 by 500 asks for 806 by 600; a reported width of 806 is left alone.
  if (outer->width > kSidebarMinWidth - 1) return {};
  if (Status s = window->set_size({kSidebarMinWidth, std::max(outer->height, kMinHeight)}); !s)
    return fail("サイドバー表示幅へ広げられません: " + s.error());
  return {};
}

}  // namespace vellarin
