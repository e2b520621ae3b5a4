// A temporary folder that plays the packaged edition's LocalState and the
// per-user data folder, so storage code runs on real files without touching
// anything outside it. Environment variables are process-wide: create it
// before starting threads.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace vellarin::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vellarin-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return root_; }

 private:
  std::filesystem::path root_;
};

class StorageSandbox {
 public:
  StorageSandbox() {
    ::setenv("VELLARIN_PACKAGE_FULL_NAME", "Vellarin_1.0.0.0_x64__test", 1);
    ::setenv("VELLARIN_PACKAGE_LOCAL_STATE", local_state().c_str(), 1);
    ::setenv("LOCALAPPDATA", (temp_.path() / "local").c_str(), 1);
  }
  ~StorageSandbox() {
    ::unsetenv("VELLARIN_PACKAGE_FULL_NAME");
    ::unsetenv("VELLARIN_PACKAGE_LOCAL_STATE");
    ::unsetenv("LOCALAPPDATA");
  }
  const std::filesystem::path& root() const { return temp_.path(); }
  std::filesystem::path local_state() const { return temp_.path() / "LocalState"; }
  std::filesystem::path default_dir() const { return local_state() / "Vellarin" / "data"; }
  std::filesystem::path location_file() const {
    return local_state() / "Vellarin" / "storage-location.json";
  }

 private:
  TempDir temp_;
};

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string location_json(std::string_view folder) {
  return "{\n  \"version\": 1,\n  \"dataDirectory\": \"" + std::string(folder) + "\"\n}";
}

// Whether nobody holds the lock file right now (asked without waiting).
inline bool lock_is_free(const std::filesystem::path& lock_file) {
  int fd = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

}  // namespace vellarin::testing
