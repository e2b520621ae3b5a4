// Commands of the main window: show_main_window_for_notification.
#pragma once

#include "app/command_table.h"

namespace vellarin {

void register_window_commands(Dispatcher& dispatcher, const CommandHost& host);

}  // namespace vellarin
