// The settings store that sign-in start registration lives in: two hives of
// keys holding named, typed values. On this platform it is a file of our own
// (and, for the start-at-sign-in entry, the desktop's autostart folder).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellarin {

enum class Hive { local_machine, current_user };

struct RegistryValue {
  enum class Type { text, expandable_text, binary, number, other };
  Type type = Type::text;
  std::string text;                 // text and expandable_text
  std::vector<std::uint8_t> bytes;  // binary
  std::uint32_t number = 0;         // number (a 32-bit word)
  bool operator==(const RegistryValue&) const = default;
};

struct RegistryError {
  enum class Kind { not_found, access_denied, other };
  Kind kind;
  std::string description;
};

template <class T>
using RegistryResult = std::expected<T, RegistryError>;

class Registry {
 public:
  virtual ~Registry() = default;

  // not_found when the key or the value is missing.
  virtual RegistryResult<RegistryValue> read_value(Hive hive, std::string_view key,
                                                   std::string_view name) = 0;
  // With `create_key` false a missing key is not_found and nothing is written.
  virtual RegistryResult<void> write_value(Hive hive, std::string_view key, std::string_view name,
                                           const RegistryValue& value, bool create_key) = 0;
  // not_found when the key or the value is missing.
  virtual RegistryResult<void> delete_value(Hive hive, std::string_view key,
                                            std::string_view name) = 0;
};

// The key of programs started at sign-in, and the key of their approval flags.
inline constexpr std::string_view kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kStartupApprovedKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// The file-backed registry "<local app data>/Vellarin/stand-ins/registry.json":
// both hives, each key an object of values; the machine hive refuses writes
// as access denied. Each change is one locked read-modify-write, written
// atomically.
std::unique_ptr<Registry> make_file_registry(const std::filesystem::path& local_app_data);

// The registry this desktop offers: the file-backed one, except that the
// current user's Run value "Vellarin" is the XDG autostart entry
// `autostart_folder`/vellarin.desktop (it exists exactly when the entry does,
// and writing it makes the entry start `executable` directly), and the
// approval flag "Vellarin" reads "disabled" while the entry carries the
// desktop's own switch-off (X-GNOME-Autostart-enabled=false or Hidden=true).
// While the entry exists its approval key exists too (the desktop's start-up
// settings), and writing an enabled flag removes that switch-off.
std::unique_ptr<Registry> make_desktop_registry(const std::filesystem::path& local_app_data,
                                                const std::filesystem::path& autostart_folder,
                                                const std::filesystem::path& executable);

// $XDG_CONFIG_HOME/autostart, or ~/.config/autostart; nothing without either.
std::optional<std::filesystem::path> xdg_autostart_folder();

// The Exec value of a desktop entry that starts `program` with no arguments,
// quoted and escaped by the Desktop Entry rules.
std::string desktop_entry_exec(std::string_view program);

}  // namespace vellarin
