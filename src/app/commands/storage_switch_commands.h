// The data-folder switch commands in the command table.
#pragma once

#include "app/commands/dispatcher.h"
#include "app/startup/desktop.h"

namespace vellarin {

void register_storage_switch_commands(Dispatcher& dispatcher, const Desktop& desktop);

}  // namespace vellarin
