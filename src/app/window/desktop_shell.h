// What the application logic sees of the desktop: the main window, the
// notification-area icon and the end of the process. The GTK shell implements
// these; tests use fakes. Every size and position is in physical pixels;
// sizes are of the content area, positions of the outer frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace vellarin {

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

class AppWindow {
 public:
  virtual ~AppWindow() = default;

  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual Status set_min_size(Size size) = 0;
  virtual Status set_size(Size size) = 0;
  virtual Status set_position(Point position) = 0;
  virtual Status center() = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  virtual Status set_skip_taskbar(bool skip) = 0;
  // The frame's top-left corner and the size with the frame.
  virtual Result<Point> outer_position() = 0;
  virtual Result<Size> outer_size() = 0;
  // The owner handle file pickers are shown over.
  virtual void* native_handle() = 0;
};

struct TrayMenuItem {
  std::string id;
  std::string text;
};

// The notification-area icon: an id, a tooltip and a menu. The shell routes
// its menu selections to on_tray_menu_event. The desktop's indicator service
// opens the menu on any click and reports no clicks itself, so
// on_tray_icon_event serves only a shell that can report them.
struct TrayIconSpec {
  std::string id;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual Status set_visible(bool visible) = 0;
};

struct MonitorRecord;

class DesktopShell {
 public:
  virtual ~DesktopShell() = default;

  // The window labelled "main"; null when there is none.
  virtual AppWindow* main_window() = 0;
  // Creates and registers the icon; it lives until the process ends.
  virtual Status create_tray_icon(const TrayIconSpec& tray_icon) = 0;
  // The icon registered under `id`; null when there is none.
  virtual TrayIcon* tray_icon(const std::string& id) = 0;
  // Every monitor, in the system's order.
  virtual Result<std::vector<MonitorRecord>> monitors() = 0;
  // Ends the process at once with `status`, without waiting for running
  // command jobs.
  virtual void quit(int status) = 0;
};

}  // namespace vellarin
