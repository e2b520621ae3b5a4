// What the process knows about where and how it runs: the executable, the
// package it was installed from (if any) and the per-user data folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace vellarin {

// Full path of the running executable; the error is the system's description.
Result<std::filesystem::path> executable_path();

// The package identity of a packaged install. A process without one is the
// portable edition.
struct PackageIdentity {
  std::string full_name;
  std::filesystem::path local_state;  // the package's own LocalState folder
};

// Nothing for the portable edition. A packaging wrapper announces the package
// through VELLARIN_PACKAGE_FULL_NAME and VELLARIN_PACKAGE_LOCAL_STATE; both
// must be set and non-empty.
std::optional<PackageIdentity> current_package();

// The per-user local application data folder: $LOCALAPPDATA if set, else
// $XDG_DATA_HOME (when absolute), else ~/.local/share. Nothing when none of
// these can be determined.
std::optional<std::filesystem::path> local_app_data();

}  // namespace vellarin
