// Starting the calendar at sign-in. The packaged edition switches its
// start-up task; the portable edition writes "autostart.vbs" into
// "<local app data>/Vellarin" and registers a Run entry "Vellarin" that
// starts it (on this desktop: the XDG autostart entry).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/commands/dispatcher.h"
#include "app/services/edition.h"
#include "base/result.h"
#include "platform/registry.h"
#include "platform/startup_task.h"

namespace vellarin {

// What the three commands reach of the system; tests put fakes in.
struct AutoStartServices {
  PackageProbe package_probe;
  // The task "VellarinStartup"; the error is the cause.
  std::function<Result<std::unique_ptr<StartupTask>>()> startup_task;
  std::function<std::unique_ptr<Registry>()> registry;
  std::function<Result<std::filesystem::path>()> executable;
  std::function<std::optional<std::filesystem::path>()> local_app_data;
};

// The stand-ins of this desktop: the package stand-in, the task and registry
// files, and the XDG autostart entry.
AutoStartServices system_auto_start_services();

// A task state read as on or off; the other states are a message.
std::variant<bool, std::string> startup_task_message(std::uint32_t state);

// The script that starts `executable` at sign-in, as it is stored: FF FE and
// UTF-16LE, CR LF after every line. The path must be valid UTF-8.
std::string autostart_script_bytes(std::string_view executable);

// The facility of the portable edition. Errors are the causes.
struct AutoStartEntry {
  std::string name = "Vellarin";
  std::string program = "wscript.exe";
  std::string arguments;  // one: the script's full path in double quotes
};
// Switching on rewrites the approval flag where its key exists, so a
// switch-off made in the system's start-up settings is lifted; a repair keeps
// the flag as the user left it and renews only the Run value.
enum class Approval { rewrite, keep };
Status register_auto_start_entry(Registry& registry, const AutoStartEntry& entry,
                                 Approval approval = Approval::rewrite);
Status unregister_auto_start_entry(Registry& registry, const AutoStartEntry& entry);
Result<bool> auto_start_entry_registered(Registry& registry, const AutoStartEntry& entry);

Result<bool> get_auto_start_state(const AutoStartServices& services);
Status set_auto_start_state(const AutoStartServices& services, bool enabled);
Status repair_auto_start(const AutoStartServices& services);

// get_auto_start_state, set_auto_start_state and repair_auto_start.
void register_auto_start_commands(Dispatcher& dispatcher,
                                  AutoStartServices services = system_auto_start_services());

}  // namespace vellarin
