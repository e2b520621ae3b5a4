/*
 * Takes the shell from stored settings to a tracked main window: the display mode is recorded, the
 * icon created and shown, then the minimum size set. The first failing desktop call ends the
 * setup. Tracking is released last, so window events leave the placement alone until then.
 */
#include "app/setup.h"

#include "app/window_events.h"

namespace vellarin {

TrayIconSpec tray_icon_spec() {
  return {kTrayIconId,
          kProductName,
          {{kShowCalendarItem, "カレンダーを表示"}, {kQuitCalendarItem, "終了"}}};
}

Status setup_app(ShellState& state, DesktopShell& desktop,
                 const std::function<Result<AppData>()>& read_data) {
  Result<AppData> stored = read_data();
  // Unreadable data does not stop the start; the default settings stand in.
  AppData data = stored ? std::move(*stored) : default_app_data();
  const AppSettings& settings = data.settings;

  state.display_mode.with([&](WindowDisplayMode& mode) { mode = settings.windowDisplayMode; });

  if (Status made = desktop.create_tray_icon(tray_icon_spec()); !made) return made;
  // Until the display modes take effect the icon is always offered.
  if (TrayIcon* icon = desktop.tray_icon(kTrayIconId); icon != nullptr) {
    if (Status shown = icon->set_visible(true); !shown) return shown;
  }

  AppWindow* window = desktop.main_window();
  // No window still counts as success, but tracking is not released.
  if (window == nullptr) return {};

  std::uint32_t min_width = settings.sidebarCollapsed ? kCollapsedMinWidth : kSidebarMinWidth;
  if (Status sized = window->set_min_size({min_width, kMinHeight}); !sized) return sized;

  state.tracker.with([&](WindowTracking& t) {
    t.last_save = state.now();
    t.suspended = false;
  });
  return {};
}

}  // namespace vellarin
