// The desktop as GTK shows it: the main window's operations and events, and
// the notification-area icon (Ayatana AppIndicator). Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/window/desktop_shell.h"
#include "app/window/shell_state.h"

namespace vellarin {

class GtkMainWindow final : public AppWindow {
 public:
  explicit GtkMainWindow(GtkWindow* window) : window_(window) {}

  Result<bool> is_minimized() override;
  Result<bool> is_maximized() override;
  Result<bool> is_visible() override;
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status set_focus() override;
  Status set_min_size(Size size) override;
  Status set_size(Size size) override;
  Status set_position(Point position) override;
  Status center() override;
  Status maximize() override;
  Status unmaximize() override;
  Status set_skip_taskbar(bool skip) override;
  Result<Point> outer_position() override;
  Result<Size> outer_size() override;
  void* native_handle() override { return window_; }

  int scale() const;

 private:
  GtkWindow* window_;
  // Where a hidden window's frame was, so showing it again puts it back.
  std::optional<Point> hidden_at_;
};

class GtkDesktop final : public DesktopShell {
 public:
  // `icon_png`: the application icon's file; empty for none.
  GtkDesktop(ShellState& state, std::filesystem::path icon_png);
  ~GtkDesktop() override;

  // Takes the main window and delivers its events to on_window_event.
  void adopt_main_window(GtkWindow* window);

  AppWindow* main_window() override { return window_.get(); }
  Status create_tray_icon(const TrayIconSpec& tray_icon) override;
  TrayIcon* tray_icon(const std::string& id) override;
  Result<std::vector<MonitorRecord>> monitors() override;
  [[noreturn]] void quit(int status) override;

 private:
  struct Tray;
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_menu_item(GtkMenuItem*, gpointer self);

  ShellState& state_;
  std::filesystem::path icon_png_;
  std::unique_ptr<GtkMainWindow> window_;
  std::unique_ptr<Tray> tray_;
  std::optional<Point> last_position_;
  std::optional<Size> last_size_;
};

// Renders the icon (SVG) into a PNG in the user's runtime folder; nothing
// when that cannot be done.
std::optional<std::filesystem::path> write_icon_png(const std::string& svg);

}  // namespace vellarin
