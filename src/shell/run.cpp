/*
 * Starts the application and runs its event loop. The context is built first, on a thread with a
 * large stack; then the display is opened, the commands are registered, and the window with its
 * web view is made, adopted by the desktop object and shown before the final setup step. State,
 * dispatcher, context, desktop and web setup are function statics, because callbacks keep using
 * them while the loop runs. A failure of the context, the display or the setup step ends the start
 * with a message and status 101.
 */
#include "shell/run.h"

#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "app/commands/command_table.h"
#include "app/startup/app_context.h"
#include "app/window/setup.h"
#include "platform/opener.h"
#include "shell/file_pickers.h"
#include "shell/gtk_desktop.h"
#include "shell/web_view.h"
#include "storage/load_app_data.h"

namespace vellarin {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

int start_failed(const std::string& cause) {
  std::cerr << "Vellarinの起動に失敗しました: " << cause << std::endl;
  return 101;
}

// Builds the context on a thread of its own with a large stack, and waits.
Result<AppContext> build_context_on_thread(std::string_view blob) {
  // The job lives on this function's stack while the thread writes into it, which holds only
  // because the join comes before the return. Its context is an error until the thread replaces
  // it.
  struct Job {
    std::string_view blob;
    Result<AppContext> context = fail("the context was not built");
  } job{blob};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int started = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* j = static_cast<Job*>(data);
        pthread_setname_np(pthread_self(), "vellarin-context");
        j->context = build_app_context(j->blob);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  // There is no thread to join on this path.
  if (started != 0) return fail("cannot start the context thread");
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

// Returns the text of the file named by the variable, or nothing when the variable is unset or
// empty. A file that cannot be opened gives an empty text, not nothing.
std::optional<std::string> probe_script() {
  const char* file = std::getenv("VELLARIN_TEST_PROBE");
  if (file == nullptr || *file == '\0') return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int run(std::string_view asset_blob) {
  // The state outlives everything: the process ends from within the loop.
  static ShellState state;
  static Dispatcher dispatcher;

  Result<AppContext> built = build_context_on_thread(asset_blob);
  if (!built) return start_failed(built.error());
  static AppContext context = std::move(*built);

  // Has to come before gtk_init_check, which opens the display with the backends allowed here.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return start_failed("cannot open the display");

  auto icon = write_icon_png(context.icon_svg);
  static GtkDesktop desktop(state, icon.value_or(std::filesystem::path()));
  Desktop commands_desktop = headless_desktop();
  commands_desktop.folder_dialog = make_gtk_folder_dialog;
  commands_desktop.zip_dialog = make_gtk_zip_dialog;
  // The window is looked up at each call, since the commands are registered before it is created;
  // without one the handle is null. No capture is needed because desktop is static.
  commands_desktop.command_window = [] {
    AppWindow* window = desktop.main_window();
    return window != nullptr ? window->native_handle() : NativeWindowHandle(nullptr);
  };
  commands_desktop.shell = &desktop;
  commands_desktop.state = &state;
  register_commands(dispatcher, commands_desktop);

  static WebViewSetup web{&context, &dispatcher,
                          [](const std::string& url) { (void)open_url_in_browser(url); },
                          probe_script()};

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), kProductName);
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 620);
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(kCollapsedMinWidth);
  hints.min_height = static_cast<int>(kMinHeight);
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  if (icon) gtk_window_set_icon_from_file(GTK_WINDOW(window), icon->c_str(), nullptr);
  gtk_container_add(GTK_CONTAINER(window), create_web_view(web));
  desktop.adopt_main_window(GTK_WINDOW(window));
  gtk_widget_show_all(window);
  // Centred once; from now on the window stays where it is put.
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_NONE);
  gtk_window_present(GTK_WINDOW(window));

  Status setup = setup_app(state, desktop);
  if (!setup) return start_failed(setup.error());

  gtk_main();
  close_file_pickers();
  return 0;
}

}  // namespace vellarin
