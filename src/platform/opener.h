// Hands a web address to the user's default browser, or a file to the
// application the desktop associates with its type. Nothing here waits for
// the started program, and no command line is ever built for a shell.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace vellarin {

// Why a launch failed: a number for the user's message and the system's
// description for diagnostics.
struct LaunchFailure {
  int code = 0;
  std::string description;
};

using LaunchResult = std::expected<void, LaunchFailure>;

// Codes of a failed file launch, as the messages that name them expect.
inline constexpr int kLaunchNoApplication = 31;
inline constexpr int kLaunchFileNotFound = 2;
inline constexpr int kLaunchAccessDenied = 5;

class Opener {
 public:
  virtual ~Opener() = default;

  // Opens `url` in the default browser. A failure's code is the launcher's own
  // error code (GIO's or the spawn's).
  virtual LaunchResult open_url(const std::string& url) = 0;

  // Opens an existing file with its type's default application. A failure's
  // code is kLaunchFileNotFound, kLaunchAccessDenied or kLaunchNoApplication.
  virtual LaunchResult open_file(const std::filesystem::path& file) = 0;
};

// The desktop's own launcher. With VELLARIN_TEST_BROWSER set to a program,
// that program is started instead, with the address (for a file, its file://
// URI) as its one argument.
std::unique_ptr<Opener> make_system_opener();

// The same launches without an object, for callers that need no stand-in.
LaunchResult open_url_in_browser(const std::string& url);
LaunchResult open_file_with_default_app(const std::filesystem::path& file);

}  // namespace vellarin
