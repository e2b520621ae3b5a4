// Opening the bundled manual "Vellarin操作説明書.pdf" with the desktop's
// application for PDF files: beside the executable in the portable edition,
// in "docs" beside the executable's folder in the packaged one.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "app/commands/dispatcher.h"
#include "app/services/edition.h"
#include "base/result.h"
#include "platform/opener.h"

namespace vellarin {

inline constexpr const char* kUserManualFileName = "Vellarin操作説明書.pdf";

struct UserManualServices {
  PackageProbe package_probe;
  std::function<Result<std::filesystem::path>()> executable;
  std::function<std::unique_ptr<Opener>()> opener;
};

UserManualServices system_user_manual_services(std::function<std::unique_ptr<Opener>()> opener);

// Where the manual belongs for the running edition.
Result<std::filesystem::path> user_manual_path(const UserManualServices& services);

Status open_user_manual(const UserManualServices& services);

void register_user_manual_commands(Dispatcher& dispatcher, UserManualServices services);

}  // namespace vellarin
