/*
 * Connects backup and restore commands to the functions that do the work. The dispatcher reads the
 * named arguments, the handler passes them to a body function, and the outcome becomes JSON text
 * or an error. File work and dialogs run as jobs, the automatic backup settings as blocking calls.
 * The restore alone answers with a whole calendar, through the helper the data commands share.
 */
#include "app/commands/backup_commands.h"

#include "app/commands/data_commands.h"
#include "backup/auto_backup.h"
#include "backup/export.h"
#include "backup/restore.h"

namespace vellarin {

void register_backup_commands(Dispatcher& dispatcher, const Desktop& desktop) {
  dispatcher.add(
      "choose_backup_file", Runs::job,
      [desktop](bool save) -> Answer {
        // A new dialog is made for each call, from the handler's own copy of the desktop.
        std::unique_ptr<ZipFileDialog> dialog = desktop.zip_dialog();
        auto chosen = choose_backup_file_body(*dialog, desktop.command_window(), save);
        if (!chosen) return fail(chosen.error());
        // Two layers: a failed result is an error, while a result holding no path answers null.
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

  // Both take the settings file's lock, so neither runs on the caller's thread.
  dispatcher.add("get_auto_backup", Runs::blocking, []() -> Answer {
    auto record = get_auto_backup_body();
    if (!record) return fail(record.error());
    return write_auto_backup_compact(*record);
  });
  // Answers with the record the body returns, in the same form as get_auto_backup.
  dispatcher.add(
      "configure_auto_backup", Runs::blocking,
      [](bool enabled, const std::string& directory, const std::string& frequency,
         std::uint64_t generations) -> Answer {
        auto record = configure_auto_backup_body(enabled, directory, frequency, generations);
        if (!record) return fail(record.error());
        return write_auto_backup_compact(*record);
      },
      bool_arg("enabled"), text_arg("directory"), text_arg("frequency"), u64_arg("generations"));
  dispatcher.add("run_due_backup", Runs::job, []() -> Answer {
    auto written = run_due_backup_body();
    if (!written) return fail(written.error());
    // Null means the run succeeded without a written backup to name.
    return *written ? json_string(**written) : std::string("null");
  });

  dispatcher.add(
      "preview_backup_restore", Runs::job,
      [](const std::string& archive, const std::string& target) -> Answer {
        auto preview = preview_backup_restore_body(archive, target);
        if (!preview) return fail(preview.error());
        return restore_preview_json(*preview);
      },
      text_arg("archive"), text_arg("target"));
  dispatcher.add(
      "apply_backup_restore", Runs::job,
      [](const std::string& token) -> Answer {
        auto restored = apply_backup_restore_body(token);
        // The calendar is moved, not copied; calendar_answer also handles the failed result, so no
        // check is needed here.
        return calendar_answer(std::move(restored));
      },
      text_arg("token"));
}

}  // namespace vellarin
