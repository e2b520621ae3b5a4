// The window-state file "window-state.json" in the default data folder: one
// placement per monitor layout, at most 12, oldest first. Loading and saving
// never fail: a file that cannot be used holds no profiles, and a save that
// fails is dropped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/window/shell_state.h"
#include "base/result.h"

namespace vellarin {

inline constexpr std::size_t kMaxWindowProfiles = 12;

struct WindowProfile {
  std::string layoutId;
  WindowPlacement placement;
  bool operator==(const WindowProfile&) const = default;
};

struct WindowStateFile {
  std::uint32_t version = 2;
  std::vector<WindowProfile> profiles;
  bool operator==(const WindowStateFile&) const = default;
};

// The older document: one placement for whatever monitors were attached.
struct LegacyWindowState {
  std::uint32_t version = 1;
  WindowPlacement placement;
};

using WindowStateOnDisk = std::variant<WindowStateFile, LegacyWindowState>;

// Strict: every member required, none twice, whole integers in range; a
// profile must be an object, the documents may also be arrays.
Result<WindowStateOnDisk> read_window_state_json(std::string_view text);
// Two-space indentation, no final line break.
std::string write_window_state_pretty(const WindowStateFile& state);

// In `folder` (the default data folder). `key` names the current layout, for
// the migration of a legacy document.
WindowStateFile load_window_state(const std::filesystem::path& folder, const std::string& key);
void save_window_profile(const std::filesystem::path& folder, const std::string& key,
                         const WindowPlacement& placement);

// The same in the running edition's default data folder.
WindowStateFile load_window_state(const std::string& key);
void save_window_profile(const std::string& key, const WindowPlacement& placement);

}  // namespace vellarin
