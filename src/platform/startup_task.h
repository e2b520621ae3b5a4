// The packaged edition's start-up task: a state the system owns, which the
// application reads, asks to enable, or disables. Here a file stands in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/result.h"

namespace vellarin {

// States: 0 disabled, 1 disabled by the user, 2 enabled, 3 disabled by
// policy, 4 enabled by policy; others are unknown.
class StartupTask {
 public:
  virtual ~StartupTask() = default;
  virtual Result<std::uint32_t> state() = 0;
  // Asks for the task to be enabled and answers the state that follows.
  virtual Result<std::uint32_t> request_enable() = 0;
  virtual Status disable() = 0;
};

// "<local app data>/Vellarin/stand-ins/startup-task.json" ({"state": N}; no
// file is state 0). Enabling turns 0 into 2, disabling 2 into 0; other states
// are the system's (or a test's) to set.
std::unique_ptr<StartupTask> make_file_startup_task(const std::filesystem::path& local_app_data);

}  // namespace vellarin
