/*
 * Reacts to window and icon events, keeping the tracked placement current and saving it from time
 * to time. An event first hides the window if the display mode asks for it, then updates the
 * placement under the tracker's lock, and saves only after that lock is released. Showing the
 * window again also places it anew when the monitors have changed, with tracking suspended
 * meanwhile.
 */
#include "app/window/window_events.h"

#include <optional>

#include "app/window/monitor_layout.h"
#include "app/window/setup.h"
#include "app/window/window_placement.h"
#include "records/app_data.h"

namespace vellarin {

bool save_interval_passed(std::chrono::steady_clock::duration since_last_save) {
  return since_last_save >= std::chrono::milliseconds(700);
}

namespace {

// Copies the mode out so that no lock is held while the window is called. The result is empty when
// the state is poisoned, and then matches no mode.
std::optional<WindowDisplayMode> current_mode(ShellState& state) {
  std::optional<WindowDisplayMode> mode;
  state.display_mode.with([&](WindowDisplayMode& m) { mode = m; });
  return mode;
}

}  // namespace

// Returns true when the close request must be refused because the window was to be hidden instead.
bool on_window_event(ShellState& state, DesktopShell& desktop, const WindowEvent& event) {
  using Kind = WindowEvent::Kind;
  AppWindow* window = desktop.main_window();
  bool prevent_close = false;

  if (event.kind == Kind::Resized && window != nullptr) {
    auto minimized = window->is_minimized();
    if (minimized && *minimized && current_mode(state) == WindowDisplayMode::Tray) {
      (void)window->hide();
    }
  }
  if (event.kind == Kind::CloseRequested) {
    // With Taskbar, or with no readable mode, the close goes ahead.
    auto mode = current_mode(state);
    if (mode == WindowDisplayMode::Tray || mode == WindowDisplayMode::Both) {
      prevent_close = true;
      if (window != nullptr) (void)window->hide();
    }
  }

  bool maximized = false;
  // A minimised or hidden window reports no placement worth keeping: its
  // geometry is not recorded (the last good one is saved instead).
  bool away = false;
  // The window is asked before the tracker is locked. A question that fails counts as not
  // maximized and not away.
  if (window != nullptr) {
    auto answer = window->is_maximized();
    maximized = answer && *answer;
    auto minimized = window->is_minimized();
    auto visible = window->is_visible();
    away = (minimized && *minimized) || (visible && !*visible);
  }

  std::optional<std::pair<std::string, WindowPlacement>> to_save;
  state.tracker.with([&](WindowTracking& t) {
    if (t.suspended) return;
    // The maximized flag is kept apart from the geometry: size and position stay those from before
    // maximizing.
    t.placement.maximized = maximized;
    if (event.kind == Kind::Resized && !maximized && !away) {
      t.placement.width = event.size.width;
      t.placement.height = event.size.height;
    }
    if (event.kind == Kind::Moved && !maximized && !away) {
      t.placement.x = event.position.x;
      t.placement.y = event.position.y;
    }
    if (t.layout_key.empty()) return;
    auto now = state.now();
    // Closing and losing the focus save without waiting. Otherwise, with a last save at 0 ms, a
    // move at 300 ms only updates the placement and one at 700 ms also saves it.
    bool at_once = event.kind == Kind::CloseRequested ||
                   (event.kind == Kind::Focused && !event.focused);
    if (!at_once && !save_interval_passed(now - t.last_save)) return;
    t.last_save = now;
    to_save.emplace(t.layout_key, t.placement);
  });
  if (to_save && window != nullptr) {
    // Only on the layout the placement was taken on: after the monitors
    // changed, saving waits until the window is placed for the new layout.
    auto layout = monitor_layout_key(desktop);
    if (layout && layout->key == to_save->first) state.save_profile(to_save->first, to_save->second);
  }
  return prevent_close;
}

// An unknown item id is ignored.
void on_tray_menu_event(ShellState& state, DesktopShell& desktop, const std::string& item_id) {
  if (item_id == kShowCalendarItem) {
    show_main_window(state, desktop);
  } else if (item_id == kQuitCalendarItem) {
    desktop.quit(0);
  }
}

void on_tray_icon_event(ShellState& state, DesktopShell& desktop, const TrayIconEvent& event) {
  // Reacting to the release alone makes one click, with its press and release, show the window
  // once.
  if (event.kind == TrayIconEvent::Kind::Click && event.button == TrayIconEvent::Button::Left &&
      event.button_state == TrayIconEvent::ButtonState::Released) {
    show_main_window(state, desktop);
  }
}

// Failures on the way to placing the window do not stop it from being shown.
void show_main_window(ShellState& state, DesktopShell& desktop) {
  AppWindow* window = desktop.main_window();
  if (window == nullptr) return;
  if (auto layout = monitor_layout_key(desktop)) {
    // Stays empty when the tracker is poisoned, and the window is then shown where it is.
    std::optional<bool> same;
    state.tracker.with([&](WindowTracking& t) { same = t.layout_key == layout->key; });
    if (same && !*same) {
      // Moving and resizing the window may raise events of their own; suspended, they cannot
      // overwrite the placement.
      state.tracker.with([](WindowTracking& t) { t.suspended = true; });
      auto data = state.read_data();
      std::uint32_t min_width =
          data && data->settings.sidebarCollapsed ? kCollapsedMinWidth : kSidebarMinWidth;
      auto placed = restore_window_geometry(state, *window, layout->key, layout->records, min_width);
      state.tracker.with([&](WindowTracking& t) {
        // If placing failed, the old key stays, so the next call on this layout tries again.
        if (placed) {
          t.layout_key = layout->key;
          t.placement = *placed;
          t.last_save = state.now();
          state.save_profile(layout->key, *placed);
        }
        // Tracking resumes whether or not the placing worked.
        t.suspended = false;
      });
    }
  }
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

}  // namespace vellarin
