// The start-at-sign-in entry on a Linux desktop: the current user's Run value
// "Vellarin" and its approval flag live in the XDG autostart entry, so the
// desktop really starts the program at sign-in and its own switch-off shows.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "platform/file_io.h"
#include "platform/linux/stand_in_file.h"
#include "platform/os_error.h"
#include "platform/registry.h"

namespace vellarin {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEntryName = "Vellarin";

// What the approval flag reads while the desktop has switched the entry off:
// a nonzero stamp in the last eight bytes, as a switch-off records.
const std::vector<std::uint8_t> kDisabledFlag = {3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};

bool enabled_flag(const RegistryValue& value) {
  if (value.type != RegistryValue::Type::binary) return false;
  if (value.bytes.size() < 8) return true;
  for (std::size_t i = value.bytes.size() - 8; i < value.bytes.size(); ++i)
    if (value.bytes[i] != 0) return false;
  return true;
}

std::string trim(std::string_view text) {
  auto start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  auto end = text.find_last_not_of(" \t");
  return std::string(text.substr(start, end - start + 1));
}

// A line of the entry that switches it off: the desktop's own keys.
bool switch_off_line(std::string_view line) {
  auto eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
  return (key == "X-GNOME-Autostart-enabled" && value == "false") ||
         (key == "Hidden" && value == "true");
}

RegistryError error_from(int error_number) {
  auto kind = error_number == ENOENT   ? RegistryError::Kind::not_found
              : error_number == EACCES ? RegistryError::Kind::access_denied
                                       : RegistryError::Kind::other;
  return {kind, os_error_text(error_number)};
}

class DesktopRegistry final : public Registry {
 public:
  DesktopRegistry(std::unique_ptr<Registry> file, fs::path folder, fs::path executable)
      : file_(std::move(file)),
        entry_(std::move(folder) / "vellarin.desktop"),
        executable_(std::move(executable)) {}

  RegistryResult<RegistryValue> read_value(Hive hive, std::string_view key,
                                           std::string_view name) override {
    if (is_run(hive, key, name)) {
      auto lines = read_entry();
      if (!lines) return std::unexpected(lines.error());
      RegistryValue value;
      for (const auto& line : *lines)
        if (line.starts_with("Exec=")) value.text = line.substr(5);
      return value;
    }
    if (is_approval(hive, key, name)) {
      auto lines = read_entry();
      if (!lines && lines.error().kind != RegistryError::Kind::not_found)
        return std::unexpected(lines.error());
      if (lines && switched_off(*lines)) {
        RegistryValue value;
        value.type = RegistryValue::Type::binary;
        value.bytes = kDisabledFlag;
        return value;
      }
    }
    return file_->read_value(hive, key, name);
  }

  RegistryResult<void> write_value(Hive hive, std::string_view key, std::string_view name,
                                   const RegistryValue& value, bool create_key) override {
    if (is_run(hive, key, name)) {
      if (value.type != RegistryValue::Type::text &&
          value.type != RegistryValue::Type::expandable_text)
        return std::unexpected(error_from(EINVAL));
      return write_entry(/*keep_switch_off=*/true);
    }
    if (is_approval(hive, key, name) && ::access(entry_.c_str(), F_OK) == 0) {
      // The desktop's own start-up settings keep this flag beside the entry,
      // so its key exists whenever the entry does: an enabled flag lifts the
      // desktop's switch-off.
      auto written = file_->write_value(hive, key, name, value, /*create_key=*/true);
      if (!written) return written;
      if (enabled_flag(value)) return write_entry(/*keep_switch_off=*/false);
      return {};
    }
    return file_->write_value(hive, key, name, value, create_key);
  }

  RegistryResult<void> delete_value(Hive hive, std::string_view key,
                                    std::string_view name) override {
    if (is_run(hive, key, name)) {
      if (::unlink(entry_.c_str()) != 0) return std::unexpected(error_from(errno));
      return {};
    }
    return file_->delete_value(hive, key, name);
  }

 private:
  static bool is_run(Hive hive, std::string_view key, std::string_view name) {
    return hive == Hive::current_user && key == kRunKey && name == kEntryName;
  }
  static bool is_approval(Hive hive, std::string_view key, std::string_view name) {
    return hive == Hive::current_user && key == kStartupApprovedKey && name == kEntryName;
  }
  static bool switched_off(const std::vector<std::string>& lines) {
    for (const auto& line : lines)
      if (switch_off_line(line)) return true;
    return false;
  }

  RegistryResult<std::vector<std::string>> read_entry() {
    auto text = read_file_bytes(entry_);
    if (!text) {
      struct stat st;
      if (::lstat(entry_.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return std::unexpected(error_from(ENOENT));
      return std::unexpected(RegistryError{RegistryError::Kind::other, text.error()});
    }
    std::vector<std::string> lines;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

  // The entry starts the executable itself: the desktop knows no script host.
  RegistryResult<void> write_entry(bool keep_switch_off) {
    std::string text = "[Desktop Entry]\nType=Application\nName=Vellarin\nExec=" +
                       desktop_entry_exec(executable_.native()) + "\nTerminal=false\n";
    if (keep_switch_off) {
      auto lines = read_entry();
      if (lines)
        for (const auto& line : *lines)
          if (switch_off_line(line)) text += line + "\n";
    }
    if (auto made = create_folders(entry_.parent_path()); !made)
      return std::unexpected(RegistryError{RegistryError::Kind::other, made.error()});
    if (auto replaced = replace_file_atomically(entry_, text); !replaced)
      return std::unexpected(RegistryError{RegistryError::Kind::other, replaced.error()});
    return {};
  }

  std::unique_ptr<Registry> file_;
  fs::path entry_;
  fs::path executable_;
};

}  // namespace

std::string desktop_entry_exec(std::string_view program) {
  // The program is always quoted; inside the quotes ", `, $ and \ take a
  // backslash, a literal % is doubled (field codes), and the key file's own
  // escapes then double every backslash and spell out control characters.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::optional<fs::path> xdg_autostart_folder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return fs::path(config) / "autostart";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return fs::path(home) / ".config" / "autostart";
  return std::nullopt;
}

std::unique_ptr<Registry> make_desktop_registry(const fs::path& local_app_data,
                                                const fs::path& autostart_folder,
                                                const fs::path& executable) {
  return std::make_unique<DesktopRegistry>(make_file_registry(local_app_data), autostart_folder,
                                           executable);
}

}  // namespace vellarin
