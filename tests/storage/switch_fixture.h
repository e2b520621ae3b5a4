// Temporary folders and small file helpers for the data-folder switch tests.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "records/app_data.h"
#include "storage/normalise_app_data.h"

namespace vellarin::switch_test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "vellarin-switch-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every entry below a folder (links not followed) with a file's content, a
// folder's "<dir>" or a link's "-> target", keyed by the relative path.
inline std::map<std::string, std::string> folder_tree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string key = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      tree[key] = "-> " + fs::read_symlink(it->path()).string();
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      tree[key] = "<dir>";
    } else {
      tree[key] = read_file(it->path());
    }
  }
  return tree;
}

// A calendar document of `events` events in the file form.
inline AppData calendar(int events, std::uint32_t version = 5) {
  AppData data = default_app_data();
  data.version = version;
  for (int i = 0; i < events; ++i) {
    CalendarEvent event;
    event.id = "event-" + std::to_string(i);
    event.title = "予定" + std::to_string(i);
    event.date = "2026-12-0" + std::to_string(1 + i % 9);
    event.allDay = true;
    event.style.color = "sky";
    event.createdAt = "2026-12-01T00:00:00+00:00";
    event.updatedAt = event.createdAt;
    data.events.push_back(event);
  }
  // Already in the form a load keeps, so loading it writes nothing back.
  normalise_app_data(data);
  return data;
}

inline std::string calendar_json(int events, std::uint32_t version = 5) {
  std::string text;
  write_app_data_pretty(calendar(events, version), text);
  return text;
}

inline void write_location_file(const fs::path& file, const fs::path& folder) {
  write_file(file, "{\n  \"version\": 1,\n  \"dataDirectory\": \"" + folder.string() + "\"\n}");
}

}  // namespace vellarin::switch_test
