/*
 * Builds the whole command table by handing one dispatcher to each feature. Names must differ
 * across features, because adding a name again replaces the earlier command without an error. The
 * desktop goes only to features that use it.
 */
#include "app/commands/command_table.h"

#include "app/commands/backup_commands.h"
#include "app/commands/data_commands.h"
#include "app/commands/google_account_commands.h"
#include "app/commands/google_sync_commands.h"
#include "app/commands/storage_switch_commands.h"
#include "app/commands/window_commands.h"
#include "app/services/auto_start.h"
#include "app/services/custom_sound.h"
#include "app/services/user_manual.h"

namespace vellarin {

void register_commands(Dispatcher& dispatcher, const Desktop& desktop) {
  register_data_commands(dispatcher);
  register_storage_switch_commands(dispatcher, desktop);
  register_custom_sound_commands(dispatcher);
  register_auto_start_commands(dispatcher);
  // The manual needs only the desktop's opener, wrapped here as its services.
  register_user_manual_commands(dispatcher, system_user_manual_services(desktop.opener));
  register_window_commands(dispatcher, desktop);
  register_backup_commands(dispatcher, desktop);
  register_google_account_commands(dispatcher);
  register_google_sync_commands(dispatcher);
}

}  // namespace vellarin
