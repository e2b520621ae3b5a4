/*
 * Answers where the program and its data live, from /proc and the environment. Variables are read
 * through env_text, which treats an empty one as unset.
 */
#include "platform/process.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/os_error.h"

namespace vellarin {

namespace {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

Result<std::filesystem::path> executable_path() {
  std::string buffer(256, '\0');
  for (;;) {
    // readlink cuts a long path short without an error and adds no NUL. A completely filled buffer
    // may therefore hold a cut path, so the loop doubles it, 256 to 512 and on, until room is left
    // over.
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return fail(last_os_error_text());
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Both variables must be set; one alone counts as no package.
std::optional<PackageIdentity> current_package() {
  auto name = env_text("VELLARIN_PACKAGE_FULL_NAME");
  auto local_state = env_text("VELLARIN_PACKAGE_LOCAL_STATE");
  if (!name || !local_state) return std::nullopt;
  return PackageIdentity{*name, *local_state};
}

std::optional<std::filesystem::path> local_app_data() {
  // The first usable variable wins: LOCALAPPDATA, then XDG_DATA_HOME, then HOME.
  if (auto value = env_text("LOCALAPPDATA")) return std::filesystem::path(*value);
  // Relative values of XDG_DATA_HOME are to be ignored.
  if (auto xdg = env_text("XDG_DATA_HOME"); xdg && xdg->front() == '/')
    return std::filesystem::path(*xdg);
  if (auto home = env_text("HOME")) return std::filesystem::path(*home) / ".local" / "share";
  return std::nullopt;
}

}  // namespace vellarin
