/*
 * Fills the dispatcher by calling each feature's registration in turn. The desktop goes only to
 * the storage switch and backup commands; the others need just the dispatcher.
 */
#include "app/command_table.h"

#include "app/backup_commands.h"
#include "app/data_commands.h"
#include "app/google_account_commands.h"
#include "app/google_sync_commands.h"
#include "app/storage_switch_commands.h"

namespace vellarin {

void register_commands(Dispatcher& dispatcher, const Desktop& desktop) {
  register_data_commands(dispatcher);
  register_storage_switch_commands(dispatcher, desktop);
  register_google_account_commands(dispatcher);
  register_google_sync_commands(dispatcher);
  register_backup_commands(dispatcher, desktop);
}

}  // namespace vellarin
