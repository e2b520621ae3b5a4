/*
 * Drives the application's window and tray icon through GTK, and turns GTK signals into the window
 * events and menu choices that the application code handles. Callers work in physical pixels and
 * GTK in logical ones, so sizes and positions that cross this boundary are multiplied or divided
 * by an integer scale. The static handlers receive the GtkDesktop as their data, so it must
 * outlive the signals connected to it. adopt_main_window has to come before window events can be
 * delivered, and destroying that window ends in quit, which does not return.
 */
#include "shell/gtk_desktop.h"

#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/window/monitor_layout.h"
#include "app/window/window_events.h"

namespace vellarin {

namespace {

// Rounds up, so a size never comes out smaller than asked: 1001 physical pixels at scale 2 become
// 501 logical, which is 1002 physical.
int to_logical(std::int64_t physical, int scale) {
  return static_cast<int>(std::ceil(static_cast<double>(physical) / scale));
}

}  // namespace

// ---- the main window -------------------------------------------------------

int GtkMainWindow::scale() const {
  // At least 1, because callers divide by it.
  return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
}

Result<bool> GtkMainWindow::is_minimized() {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  // Before the window is realised there is no GDK window to ask, so it counts as not minimised.
  if (gdk == nullptr) return false;
  return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> GtkMainWindow::is_maximized() { return gtk_window_is_maximized(window_) != FALSE; }

Result<bool> GtkMainWindow::is_visible() { return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE; }

Status GtkMainWindow::show() {
  if (!gtk_widget_get_visible(GTK_WIDGET(window_))) {
    // GTK may place a window afresh when it is mapped again.
    if (hidden_at_) {
      // The move comes before the window is shown, so it appears in its old place. The stored
      // point is physical and is turned back into logical pixels: 200 at scale 2 is 100.
      gtk_window_move(window_, to_logical(hidden_at_->x, scale()),
                      to_logical(hidden_at_->y, scale()));
    }
    gtk_widget_show(GTK_WIDGET(window_));
  }
  return {};
}

Status GtkMainWindow::hide() {
  if (gtk_widget_get_visible(GTK_WIDGET(window_))) {
    // The position is read while the window is still visible. Hiding an already hidden window
    // skips this and keeps the point recorded earlier; a failed read keeps it too.
    if (auto at = outer_position()) hidden_at_ = *at;
    gtk_widget_hide(GTK_WIDGET(window_));
  }
  return {};
}

Status GtkMainWindow::unminimize() {
  gtk_window_deiconify(window_);
  return {};
}

Status GtkMainWindow::set_focus() {
  gtk_window_present(window_);
  return {};
}

Status GtkMainWindow::set_min_size(Size size) {
  GdkGeometry hints{};
  hints.min_width = to_logical(size.width, scale());
  hints.min_height = to_logical(size.height, scale());
  // The mask makes GTK use only the minimum fields of the hints; the zeroed rest is ignored.
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  return {};
}

Status GtkMainWindow::set_size(Size size) {
  // GTK requires a width and height above zero, so a zero size becomes 1.
  gtk_window_resize(window_, std::max(1, to_logical(size.width, scale())),
                    std::max(1, to_logical(size.height, scale())));
  return {};
}

Status GtkMainWindow::set_position(Point position) {
  gtk_window_move(window_, position.x / scale(), position.y / scale());
  return {};
}

// Centres the window in its monitor's work area, the part not taken by panels. The values all come
// from GDK or GTK in logical pixels, so no scale is applied.
Status GtkMainWindow::center() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  // An unrealised window is on no monitor yet, so the primary one is used. A display may name no
  // primary monitor, in which case the first one serves.
  GdkMonitor* monitor = gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk)
                                       : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return fail("no monitor");
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  if (gdk != nullptr) {
    GdkRectangle frame;
    // The frame extents include the window manager's decorations, so the whole frame is centred
    // and not just its content.
    gdk_window_get_frame_extents(gdk, &frame);
    width = frame.width;
    height = frame.height;
  } else {
    gtk_window_get_size(window_, &width, &height);
  }
  // With a work area starting at 0 and 1920 wide, a window 1200 wide goes to x = 360. A window
  // wider than the area gets a negative offset and overhangs both sides equally.
  gtk_window_move(window_, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  return {};
}

Status GtkMainWindow::maximize() {
  gtk_window_maximize(window_);
  return {};
}

Status GtkMainWindow::unmaximize() {
  gtk_window_unmaximize(window_);
  return {};
}

Status GtkMainWindow::set_skip_taskbar(bool skip) {
  gtk_window_set_skip_taskbar_hint(window_, skip);
  return {};
}

// The frame's top left corner in physical pixels. Without a GDK window it falls back on the
// position GTK itself holds, so hide and on_configure get a point in either case.
Result<Point> GtkMainWindow::outer_position() {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  int s = scale();
  if (gdk == nullptr) {
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    return Point{x * s, y * s};
  }
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  return Point{frame.x * s, frame.y * s};
}

Result<Size> GtkMainWindow::outer_size() {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  // Unlike the position, the size has no fallback: an unrealised window has no frame to measure.
  if (gdk == nullptr) return fail("the window is not realised");
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  auto s = static_cast<std::uint32_t>(scale());
  return Size{static_cast<std::uint32_t>(frame.width) * s,
              static_cast<std::uint32_t>(frame.height) * s};
}

// ---- the notification-area icon -------------------------------------------

struct GtkDesktop::Tray final : TrayIcon {
  std::string id;
  AppIndicator* indicator = nullptr;

  Status set_visible(bool visible) override {
    // The passive status takes the icon out of the notification area while the indicator and its
    // menu stay in place.
    app_indicator_set_status(indicator,
                             visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return {};
  }
};

GtkDesktop::GtkDesktop(ShellState& state, std::filesystem::path icon_png)
    : state_(state), icon_png_(std::move(icon_png)) {}

// Defined here because Tray is complete only in this file, and destroying the unique_ptr that
// holds it needs the full type.
GtkDesktop::~GtkDesktop() = default;

// Builds the menu first and then the indicator that shows it. The desktop keeps the result only
// once everything has succeeded, so a failure leaves tray_ as it was.
Status GtkDesktop::create_tray_icon(const TrayIconSpec& tray_icon) {
  GtkWidget* menu = gtk_menu_new();
  for (const TrayMenuItem& item : tray_icon.menu) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    // The entry owns its own copy of the id, freed along with it, because the spec may be gone by
    // the time the user clicks. on_menu_item reads it back under the same key.
    g_object_set_data_full(G_OBJECT(entry), "vellarin-item-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(on_menu_item), this);
    gtk_widget_show(entry);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  auto tray = std::make_unique<Tray>();
  tray->id = tray_icon.id;
  if (!icon_png_.empty()) {
    // The indicator looks an icon up by name within a folder, so the path is split:
    // "/run/x/vellarin.png" gives the name "vellarin" and the folder "/run/x".
    tray->indicator = app_indicator_new_with_path(
        tray_icon.id.c_str(), icon_png_.stem().c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
        icon_png_.parent_path().c_str());
  } else {
    tray->indicator =
        app_indicator_new(tray_icon.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  }
  if (tray->indicator == nullptr) return fail("通知領域のアイコンを作成できません");
  app_indicator_set_title(tray->indicator, tray_icon.tooltip.c_str());
  app_indicator_set_menu(tray->indicator, GTK_MENU(menu));
  tray_ = std::move(tray);
  return {};
}

TrayIcon* GtkDesktop::tray_icon(const std::string& id) {
  // Only one icon is held; another id, or a call before the icon exists, gives null.
  return tray_ != nullptr && tray_->id == id ? tray_.get() : nullptr;
}

// Lists the monitors in GDK's order, each with its full area and its work area. Each monitor is
// scaled by its own factor: a width of 1920 at scale 2 is reported as 3840.
Result<std::vector<MonitorRecord>> GtkDesktop::monitors() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return fail("no display");
  std::vector<MonitorRecord> records;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    // A null entry is left out, so the list may be shorter than GDK's count.
    if (monitor == nullptr) continue;
    // GDK reports logical pixels; its integer scale makes them physical.
    int s = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle area, work;
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    records.push_back({area.x * s, area.y * s, static_cast<std::uint32_t>(area.width * s),
                       static_cast<std::uint32_t>(area.height * s), work.x * s, work.y * s,
                       static_cast<std::uint32_t>(work.width * s),
                       static_cast<std::uint32_t>(work.height * s), scale_milli(s)});
  }
  return records;
}

void GtkDesktop::on_menu_item(GtkMenuItem* item, gpointer self) {
  auto* desktop = static_cast<GtkDesktop*>(self);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vellarin-item-id"));
  // The application code decides what the id means; this handler only passes it on.
  if (id != nullptr) on_tray_menu_event(desktop->state_, *desktop, id);
}

void GtkDesktop::quit(int status) {
  // Running command jobs are not waited for: the process ends here.
  std::fflush(stdout);
  // _Exit does not flush the C streams and runs no destructors or exit handlers, so buffered
  // output has to be written out first.
  std::fflush(stderr);
  std::_Exit(status);
}

// ---- window events ---------------------------------------------------------

void GtkDesktop::adopt_main_window(GtkWindow* window) {
  // Set before the handlers are connected, because on_configure dereferences it.
  window_ = std::make_unique<GtkMainWindow>(window);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
}

// GTK sends one signal for moves and resizes alike. Comparing with the last reported values splits
// it into separate events and drops repeats. Both values start empty, so the first signal reports
// the size and, if it can be read, the position.
gboolean GtkDesktop::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* desktop = static_cast<GtkDesktop*>(self);
  GtkMainWindow& window = *desktop->window_;
  auto s = static_cast<std::uint32_t>(window.scale());
  Size size{static_cast<std::uint32_t>(event->width) * s,
            static_cast<std::uint32_t>(event->height) * s};
  auto position = window.outer_position();
  if (position && desktop->last_position_ != *position) {
    // Stored before the event goes out, so a configure signal raised while it is handled is
    // compared with the new position. The size below follows the same order.
    desktop->last_position_ = *position;
    on_window_event(desktop->state_, *desktop,
                    WindowEvent::moved(*position));
  }
  if (desktop->last_size_ != size) {
    desktop->last_size_ = size;
    on_window_event(desktop->state_, *desktop, WindowEvent::resized(size));
  }
  // FALSE lets GTK's remaining handlers see the signal too.
  return FALSE;
}

gboolean GtkDesktop::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* desktop = static_cast<GtkDesktop*>(self);
  // Minimising brings no configure event; it counts as a resize, as on
  // desktops that report a minimised window's new size.
  if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0) {
    on_window_event(desktop->state_, *desktop,
                    WindowEvent::resized(desktop->last_size_.value_or(Size{})));
  } else {
    on_window_event(desktop->state_, *desktop, WindowEvent::other());
  }
  return FALSE;
}

gboolean GtkDesktop::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* desktop = static_cast<GtkDesktop*>(self);
  bool prevent = on_window_event(desktop->state_, *desktop, WindowEvent::close_requested());
  // TRUE stops GTK's default action and keeps the window. FALSE lets GTK destroy it, which leads
  // to on_destroy and ends the process.
  return prevent ? TRUE : FALSE;
}

gboolean GtkDesktop::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* desktop = static_cast<GtkDesktop*>(self);
  on_window_event(desktop->state_, *desktop, WindowEvent::focus(true));
  return FALSE;
}

gboolean GtkDesktop::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* desktop = static_cast<GtkDesktop*>(self);
  on_window_event(desktop->state_, *desktop, WindowEvent::focus(false));
  return FALSE;
}

void GtkDesktop::on_destroy(GtkWidget*, gpointer self) {
  // The only window has closed: the application ends.
  static_cast<GtkDesktop*>(self)->quit(0);
}

// ---- the icon file -----------------------------------------------------------

std::optional<std::filesystem::path> write_icon_png(const std::string& svg) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
  // There is no loader when gdk-pixbuf has no SVG support installed; the caller then gets no icon
  // path.
  if (loader == nullptr) return std::nullopt;
  // Set before any data is written, so the drawing is rendered at 64 by 64 pixels rather than at
  // its own size.
  gdk_pixbuf_loader_set_size(loader, 64, 64);
  // Closing tells the loader that the data is complete, and the image is taken only if both steps
  // succeed.
  bool loaded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg.data()),
                                        svg.size(), nullptr) &&
                gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<std::filesystem::path> written;
  if (pixbuf != nullptr) {
    std::filesystem::path folder = std::filesystem::path(g_get_user_runtime_dir()) / "vellarin";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::filesystem::path file = folder / "vellarin.png";
    // Written aside and renamed, so a second instance never sees half a file.
    std::filesystem::path temp = folder / ("vellarin.png." + std::to_string(::getpid()));
    // If the folder could not be created, ec is set and nothing is saved.
    if (!ec && gdk_pixbuf_save(pixbuf, temp.c_str(), "png", nullptr, nullptr)) {
      // Both names are in one folder, so the rename replaces an existing icon in a single step.
      // The process id keeps two running instances from writing to the same temporary file.
      std::filesystem::rename(temp, file, ec);
      if (!ec) written = file;
    }
  }
  // The loader owns the pixbuf, so it is released only after the image has been saved.
  g_object_unref(loader);
  return written;
}

}  // namespace vellarin
