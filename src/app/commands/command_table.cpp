#include "app/command_table.h"

#include "app/auto_start.h"
#include "app/backup_commands.h"
#include "app/custom_sound.h"
#include "app/data_commands.h"
#include "app/google_account_commands.h"
#include "app/google_sync_commands.h"
#include "app/storage_switch_commands.h"
#include "app/user_manual.h"
#include "app/window_commands.h"

namespace vellarin {

void register_commands(Dispatcher& dispatcher, const Desktop& desktop) {
  register_data_commands(dispatcher);
  register_storage_switch_commands(dispatcher, desktop);
  register_custom_sound_commands(dispatcher);
  register_auto_start_commands(dispatcher);
  register_user_manual_commands(dispatcher, system_user_manual_services(desktop.opener));
  register_window_commands(dispatcher, desktop);
  register_backup_commands(dispatcher, desktop);
  register_google_account_commands(dispatcher);
  register_google_sync_commands(dispatcher);
}

}  // namespace vellarin
