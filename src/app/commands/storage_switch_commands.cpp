/*
 * Registers three commands for changing the data folder: one picks a folder, one previews a given
 * directory, one applies a switch from a token and a mode. All run as pool jobs, so an open dialog
 * does not hold up the main thread.
 */
#include "app/commands/storage_switch_commands.h"

#include "app/commands/data_commands.h"
#include "platform/folder_dialog.h"
#include "storage/switch/switch_commands.h"

namespace vellarin {

void register_storage_switch_commands(Dispatcher& dispatcher, const Desktop& desktop) {
  // The desktop is captured by copy, because the body runs long after the caller's reference may
  // be gone.
  dispatcher.add("choose_storage_directory", Runs::job, [desktop]() -> Answer {
    std::unique_ptr<FolderDialog> dialog = desktop.folder_dialog();
    Result<std::optional<std::string>> chosen =
        choose_storage_directory(*dialog, desktop.command_window());
    if (!chosen) return fail(chosen.error());
    // Choosing nothing is a success answered with null, not an error.
    return *chosen ? json_string(**chosen) : std::string("null");
  });
  dispatcher.add(
      "preview_storage_directory", Runs::job,
      [](const std::string& directory) -> Answer {
        Result<StorageSwitchPreview> preview = preview_storage_directory(directory);
        if (!preview) return fail(preview.error());
        return storage_switch_preview_json(*preview);
      },
      text_arg("directory"));
  dispatcher.add(
      "apply_storage_directory", Runs::job,
      [](const std::string& token, SwitchMode mode) -> Answer {
        Result<DataWithDirectory> switched = apply_storage_directory(token, mode);
        return calendar_answer(std::move(switched));
      },
      text_arg("token"), Arg<SwitchMode>{"mode", read_switch_mode});
}

}  // namespace vellarin
