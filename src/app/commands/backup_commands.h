// Commands of backups and restores: choose_backup_file, export_backup,
// get_auto_backup, configure_auto_backup, run_due_backup,
// preview_backup_restore, apply_backup_restore.
#pragma once

#include "app/commands/dispatcher.h"
#include "app/startup/desktop.h"

namespace vellarin {

void register_backup_commands(Dispatcher& dispatcher, const Desktop& desktop);

}  // namespace vellarin
