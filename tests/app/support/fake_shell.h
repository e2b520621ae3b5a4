// A window, an icon and a clock that tests control: the desktop side of the
// shell logic without a display. Every window operation is logged by name.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/window/desktop_shell.h"
#include "app/window/monitor_layout.h"
#include "app/window/shell_state.h"

namespace vellarin::testing {

// Each operation logs its name before it looks in `failing`, so failed calls are logged too. The
// flags are independent: maximizing leaves `size` alone and showing does not unminimize.
class FakeWindow final : public AppWindow {
 public:
  std::vector<std::string> log;
  bool minimized = false, maximized = false, visible = true, skip_taskbar = false;
  Size min_size, size{960, 620};
  Point position{80, 60};
  // The frame added around the content (none by default, as under Xvfb).
  Size frame;
  // Names of operations that fail.
  std::map<std::string, std::string> failing;

  Result<bool> is_minimized() override { return query("is_minimized", minimized); }
  Result<bool> is_maximized() override { return query("is_maximized", maximized); }
  Result<bool> is_visible() override { return query("is_visible", visible); }
  Status show() override { return act("show", [&] { visible = true; }); }
  Status hide() override { return act("hide", [&] { visible = false; }); }
  Status unminimize() override { return act("unminimize", [&] { minimized = false; }); }
  Status set_focus() override { return act("set_focus", [] {}); }
  Status set_min_size(Size s) override { return act("set_min_size", [&] { min_size = s; }); }
  Status set_size(Size s) override { return act("set_size", [&] { size = s; }); }
  Status set_position(Point p) override { return act("set_position", [&] { position = p; }); }
  // Leaves only a log entry; `position` keeps its value, so tests must look at the log to see a
  // centring.
  Status center() override { return act("center", [] {}); }
  Status maximize() override { return act("maximize", [&] { maximized = true; }); }
  Status unmaximize() override { return act("unmaximize", [&] { maximized = false; }); }
  Status set_skip_taskbar(bool skip) override {
    return act("set_skip_taskbar", [&] { skip_taskbar = skip; });
  }
  // Returns `position` unchanged whatever the frame is; the frame counts only in outer_size.
  Result<Point> outer_position() override {
    log.push_back("outer_position");
    if (failing.contains("outer_position")) return fail(failing["outer_position"]);
    return position;
  }
  Result<Size> outer_size() override {
    log.push_back("outer_size");
    if (failing.contains("outer_size")) return fail(failing["outer_size"]);
    // A content size of 806 × 600 with a frame of 10 × 30 gives 816 × 630.
    return Size{size.width + frame.width, size.height + frame.height};
  }
  void* native_handle() override { return this; }

 private:
  Result<bool> query(const std::string& name, bool value) {
    log.push_back(name);
    if (failing.contains(name)) return fail(failing[name]);
    return value;
  }
  // An operation named in `failing` returns before `change` runs, so the window keeps its earlier
  // state. Names must match exactly; a misspelt one never fails anything.
  template <class F>
  Status act(const std::string& name, F change) {
    log.push_back(name);
    if (failing.contains(name)) return fail(failing[name]);
    change();
    return {};
  }
};

// An empty `visibility` means the icon was never told anything, which differs from being hidden.
class FakeTray final : public TrayIcon {
 public:
  std::vector<bool> visibility;  // every set_visible, in order
  Status set_visible(bool visible) override {
    visibility.push_back(visible);
    return {};
  }
};

// Owns the window and the icon and hands out plain pointers. The window exists from the start, and
// resetting it makes main_window() return null. The icon exists only after create_tray_icon, and
// creating another destroys the one before.
class FakeShell final : public DesktopShell {
 public:
  std::unique_ptr<FakeWindow> window = std::make_unique<FakeWindow>();
  std::unique_ptr<FakeTray> tray;
  std::vector<TrayIconSpec> created;
  std::vector<int> quits;
  std::string tray_failure;
  // Runs when the icon is created, before it exists.
  std::function<void()> on_create;

  AppWindow* main_window() override { return window.get(); }
  Status create_tray_icon(const TrayIconSpec& tray_icon) override {
    // The hook runs even when creation is about to fail; a failure then leaves `created` and
    // `tray` as they were.
    if (on_create) on_create();
    if (!tray_failure.empty()) return fail(tray_failure);
    created.push_back(tray_icon);
    tray = std::make_unique<FakeTray>();
    return {};
  }
  TrayIcon* tray_icon(const std::string& id) override {
    // Only the id of the icon created last is known; any other id gives null.
    return tray != nullptr && !created.empty() && created.back().id == id ? tray.get() : nullptr;
  }
  // Records the status and returns, so the calling code runs on after a quit.
  void quit(int status) override { quits.push_back(status); }

  // One 1920 × 1080 monitor with a 40-pixel taskbar, unless a test changes it.
  std::vector<MonitorRecord> screens{{0, 0, 1920, 1080, 0, 0, 1920, 1040, 1000}};
  std::string monitors_failure;
  Result<std::vector<MonitorRecord>> monitors() override {
    if (!monitors_failure.empty()) return fail(monitors_failure);
    return screens;
  }
};

// A monotonic clock that moves only when told.
struct FakeClock {
  // Starting at one hour keeps a reading of this clock distinct from a default time_point, which
  // is zero.
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  // The function holds a pointer to this object, so it sees later advances, but the FakeClock must
  // outlive it and stay in place.
  MonotonicClock clock() {
    return [this] { return now; };
  }
  void advance(std::chrono::nanoseconds by) { now += by; }
};

}  // namespace vellarin::testing
