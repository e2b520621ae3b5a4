/*
 * Prepares the main window at start: settings are read, the display mode recorded and applied, the
 * minimum size set, the window placed for the current monitors, and tracking begun. Each step
 * relies on the ones before it, and a failing desktop call or placement ends the setup. Tracking
 * starts suspended and is released only once a placement is known.
 */
#include "app/window/setup.h"

#include "app/window/display_mode.h"
#include "app/window/monitor_layout.h"
#include "app/window/window_events.h"
#include "app/window/window_placement.h"

namespace vellarin {

TrayIconSpec tray_icon_spec() {
  return {kTrayIconId,
          kProductName,
          {{kShowCalendarItem, "カレンダーを表示"}, {kQuitCalendarItem, "終了"}}};
}

Status setup_app(ShellState& state, DesktopShell& desktop) {
  Result<AppData> stored = state.read_data();
  // A failed read is not an error here; the default settings are used.
  AppData data = stored ? std::move(*stored) : default_app_data();
  const AppSettings& settings = data.settings;

  state.display_mode.with([&](WindowDisplayMode& mode) { mode = settings.windowDisplayMode; });

  if (Status made = desktop.create_tray_icon(tray_icon_spec()); !made) return made;
  // This follows the icon's creation, as a missing icon would be passed over and its visibility
  // left unset.
  if (Status applied = apply_window_display_mode(desktop, settings.windowDisplayMode); !applied)
    return applied;

  AppWindow* window = desktop.main_window();
  // Without a window there is nothing to place, and tracking stays suspended.
  if (window == nullptr) return {};

  std::uint32_t min_width = settings.sidebarCollapsed ? kCollapsedMinWidth : kSidebarMinWidth;
  if (Status sized = window->set_min_size({min_width, kMinHeight}); !sized) return sized;

  Result<MonitorLayout> layout = monitor_layout_key(desktop);
  if (!layout) return fail(layout.error());
  Result<WindowPlacement> placed =
      restore_window_geometry(state, *window, layout->key, layout->records, min_width);
  if (!placed) return fail(placed.error());

  // Key and placement are set under one lock, so an event cannot see the new key with the old
  // placement.
  state.tracker.with([&](WindowTracking& t) {
    t.layout_key = layout->key;
    t.placement = *placed;
    t.last_save = state.now();
    t.suspended = false;
  });
  // Every start records the placement once.
  state.save_profile(layout->key, *placed);
  return {};
}

}  // namespace vellarin
