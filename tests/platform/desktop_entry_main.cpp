// Starts the program of a desktop entry the way the desktop does at sign-in:
// `desktop_entry_main FILE`. Prints "ok" or the failure.
#include <gio/gdesktopappinfo.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  GDesktopAppInfo* app = g_desktop_app_info_new_from_filename(argv[1]);
  if (app == nullptr) {
    std::printf("unreadable entry\n");
    return 0;
  }
  GError* error = nullptr;
  if (g_app_info_launch(G_APP_INFO(app), nullptr, nullptr, &error)) {
    std::printf("ok\n");
  } else {
    std::printf("%s\n", error->message);
    g_error_free(error);
  }
  g_object_unref(app);
  return 0;
}
