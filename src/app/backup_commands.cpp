/*
 * Registers the file chooser and the export as jobs. Each handler calls its body function, passes
 * a failure on as the error, and turns a success into JSON text.
 */
#include "app/backup_commands.h"

#include "backup/export.h"

namespace vellarin {

void register_backup_commands(Dispatcher& dispatcher, const Desktop& desktop) {
  dispatcher.add(
      "choose_backup_file", Runs::job,
      [desktop](bool save) -> Answer {
        std::unique_ptr<ZipFileDialog> dialog = desktop.zip_dialog();
        auto chosen = choose_backup_file_body(*dialog, desktop.command_window(), save);
        if (!chosen) return fail(chosen.error());
        // An empty choice is a success and answers null.
        return *chosen ? json_string(**chosen) : std::string("null");
      },
      bool_arg("save"));
  // A job that ends abnormally answers the runtime's description alone.
  dispatcher.add(
      "export_backup", Runs::job,
      [](const std::string& destination) -> Answer {
        auto written = export_backup_body(destination);
        if (!written) return fail(written.error());
        return json_string(*written);
      },
      text_arg("destination"));
}

}  // namespace vellarin
