#include "platform/opener.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vellarin {

namespace {

struct GErrorOwner {
  GError* error = nullptr;
  ~GErrorOwner() {
    if (error != nullptr) g_error_free(error);
  }
  std::string message() const { return error != nullptr ? error->message : "unknown error"; }
};

template <class T>
struct GObjectOwner {
  T* object = nullptr;
  ~GObjectOwner() {
    if (object != nullptr) g_object_unref(object);
  }
};

const char* test_browser() {
  const char* program = std::getenv("VELLARIN_TEST_BROWSER");
  return program != nullptr && *program != '\0' ? program : nullptr;
}

// Starts `program` with `argument` as its only argument and does not wait for
// it. GLib reaps the child through an intermediate process, so no zombie is
// left behind; its output goes nowhere, so a caller reading ours to the end is
// never held up by it.
LaunchResult spawn_detached(const char* program, const std::string& argument) {
  std::string program_text = program;
  std::string argument_text = argument;
  char* argv[] = {program_text.data(), argument_text.data(), nullptr};
  GErrorOwner error;
  if (!g_spawn_async(nullptr, argv, nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
                     nullptr, nullptr, nullptr, &error.error)) {
    return std::unexpected(LaunchFailure{error.error->code, error.message()});
  }
  return {};
}

int code_for_errno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return kLaunchFileNotFound;
    case EACCES:
    case EPERM:
      return kLaunchAccessDenied;
    default:
      return kLaunchNoApplication;
  }
}

int code_for_launch_error(const GError* error) {
  if (error->domain == G_IO_ERROR) {
    if (error->code == G_IO_ERROR_NOT_FOUND) return kLaunchFileNotFound;
    if (error->code == G_IO_ERROR_PERMISSION_DENIED) return kLaunchAccessDenied;
  }
  if (error->domain == G_SPAWN_ERROR && error->code == G_SPAWN_ERROR_ACCES)
    return kLaunchAccessDenied;
  return kLaunchNoApplication;
}

class SystemOpener final : public Opener {
 public:
  LaunchResult open_url(const std::string& url) override { return open_url_in_browser(url); }
  LaunchResult open_file(const std::filesystem::path& file) override {
    return open_file_with_default_app(file);
  }
};

}  // namespace

std::unique_ptr<Opener> make_system_opener() { return std::make_unique<SystemOpener>(); }

LaunchResult open_url_in_browser(const std::string& url) {
  if (const char* program = test_browser()) return spawn_detached(program, url);
  GErrorOwner error;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error.error))
    return std::unexpected(LaunchFailure{error.error->code, error.message()});
  return {};
}

LaunchResult open_file_with_default_app(const std::filesystem::path& file) {
  // Report a missing or unreadable file as such before asking for its
  // application: GIO would describe both as a failed type lookup.
  struct stat info;
  if (::stat(file.c_str(), &info) != 0)
    return std::unexpected(LaunchFailure{code_for_errno(errno), std::strerror(errno)});
  if (::access(file.c_str(), R_OK) != 0)
    return std::unexpected(LaunchFailure{code_for_errno(errno), std::strerror(errno)});

  GObjectOwner<GFile> handle{g_file_new_for_path(file.c_str())};
  if (const char* program = test_browser()) {
    char* uri = g_file_get_uri(handle.object);
    auto result = spawn_detached(program, uri);
    g_free(uri);
    return result;
  }

  GErrorOwner error;
  GObjectOwner<GAppInfo> app{g_file_query_default_handler(handle.object, nullptr, &error.error)};
  if (app.object == nullptr) {
    int code = error.error != nullptr && error.error->domain == G_IO_ERROR &&
                       error.error->code == G_IO_ERROR_PERMISSION_DENIED
                   ? kLaunchAccessDenied
                   : kLaunchNoApplication;
    return std::unexpected(LaunchFailure{code, error.message()});
  }
  // The file goes to the application as a file object: GIO passes it as one
  // argument of its own, whatever characters its path holds.
  GList files{handle.object, nullptr, nullptr};
  if (!g_app_info_launch(app.object, &files, nullptr, &error.error))
    return std::unexpected(LaunchFailure{code_for_launch_error(error.error), error.message()});
  return {};
}

}  // namespace vellarin
