// A private desktop for launch tests: empty XDG folders, a recording program
// that writes the arguments it got (count first, one per line), and optionally
// a desktop entry making it the default application of one content type.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vellarin::testing {

class PrivateDesktop {
 public:
  PrivateDesktop() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vellarin-desk-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    for (const char* dir : {"data", "config", "dirs", "cdirs"})
      std::filesystem::create_directories(root_ / dir);
    // The system's content types, but none of its applications.
    std::filesystem::create_directory_symlink("/usr/share/mime", root_ / "dirs" / "mime");
    set("XDG_DATA_HOME", root_ / "data");
    set("XDG_CONFIG_HOME", root_ / "config");
    set("XDG_DATA_DIRS", root_ / "dirs");
    set("XDG_CONFIG_DIRS", root_ / "cdirs");
    ::unsetenv("VELLARIN_TEST_BROWSER");
    recorder_ = root_ / "recorder";
    std::ofstream(recorder_) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > "
                             << record_path().string() << ".part && mv " << record_path().string()
                             << ".part " << record_path().string() << "\n";
    ::chmod(recorder_.c_str(), 0755);
  }
  ~PrivateDesktop() {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& recorder() const { return recorder_; }
  std::filesystem::path record_path() const { return root_ / "record.txt"; }

  // Makes the recorder the default application for `mime_type`.
  void associate(const std::string& mime_type) {
    std::filesystem::create_directories(root_ / "data" / "applications");
    std::ofstream(root_ / "data" / "applications" / "vellarin-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder_.string()
        << " %f\nMimeType=" << mime_type << ";\n";
    std::ofstream(root_ / "config" / "mimeapps.list")
        << "[Default Applications]\n"
        << mime_type << "=vellarin-recorder.desktop\n";
  }

  void use_test_browser() { set("VELLARIN_TEST_BROWSER", recorder_); }

  // The arguments the recorder got, waiting for it to finish (it was not
  // waited for by the launcher) for up to half a minute; empty when it never
  // ran.
  std::vector<std::string> recorded_arguments() const {
    for (int i = 0; i < 1500 && !std::filesystem::exists(record_path()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(record_path());
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) lines.push_back(line);
    if (lines.empty()) return {};
    if (std::to_string(lines.size() - 1) != lines[0]) return {"bad count: " + lines[0]};
    return {lines.begin() + 1, lines.end()};
  }

 private:
  void set(const char* name, const std::filesystem::path& value) {
    const char* old = std::getenv(name);
    if (saved_.end() ==
        std::find_if(saved_.begin(), saved_.end(), [&](const auto& s) { return s.first == name; }))
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }

  std::filesystem::path root_, recorder_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace vellarin::testing
