// Commands of the main window: show_main_window_for_notification,
// set_window_display_mode and set_sidebar_window_mode.
#pragma once

#include "app/commands/dispatcher.h"
#include "app/startup/desktop.h"

namespace vellarin {

void register_window_commands(Dispatcher& dispatcher, const Desktop& desktop);

}  // namespace vellarin
